// The TCP client of the line display link: connects to MatrixLink with a time limit, sends text,
// and notices when the gateway has gone. Whatever the gateway sends is read and dropped.
// Its owner's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "vkt/net/socket_fd.h"

namespace vkt {

class MatrixLinkClient {
 public:
  // False when the host cannot be reached within the limit.
  bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds limit);
  void Disconnect() { socket_.Reset(); }
  // Still open: no end of stream and no error seen on the socket.
  bool Connected();
  // Sends all bytes; on failure the connection is closed.
  bool Send(std::string_view bytes);

 private:
  SocketFd socket_;
};

}  // namespace vkt
