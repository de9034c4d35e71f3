/*
 * Keeps one outgoing TCP connection to the display gateway on a non-blocking socket. Connect
 * resolves the host and tries each address in turn within a time limit. Connected drains and
 * discards whatever the gateway has sent while checking that the stream is still open, and Send
 * pushes the text out, waiting for room when the socket is full. A failure in Connected or Send
 * closes the socket, so the next Connect starts from nothing.
 */
#include "vkt/net/matrix_link_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vkt {
namespace {

constexpr std::chrono::milliseconds kSendLimit{5000};

// A non-blocking connect returns EINPROGRESS, and the socket turns writable once the attempt ends;
// SO_ERROR then tells whether it worked. A poll timeout or error gives up on this address.
bool ConnectOne(const addrinfo& a, std::chrono::milliseconds limit, SocketFd& out) {
  SocketFd s(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!s.Valid()) return false;
  if (::connect(s.Get(), a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{s.Get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }
  const int one = 1;
  ::setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(s);
  return true;
}

}  // namespace

bool MatrixLinkClient::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  Disconnect();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // Stops at the first address that connects; ConnectOne assigns socket_ only on success, so after
  // a total failure it stays empty.
  for (const addrinfo* a = found; a && !ok; a = a->ai_next) ok = ConnectOne(*a, limit, socket_);
  ::freeaddrinfo(found);
  return ok;
}

bool MatrixLinkClient::Connected() {
  if (!socket_.Valid()) return false;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;  // the gateway's own talk: not ours to read
    // EAGAIN means the socket is open and nothing is pending; recv returning 0 means the gateway
    // closed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    Disconnect();  // end of stream or an error
    return false;
  }
}

bool MatrixLinkClient::Send(std::string_view bytes) {
  if (!socket_.Valid()) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket stays non-blocking after ConnectOne, so a full send buffer shows up as EAGAIN,
    // and poll waits up to five seconds for room before the link is dropped.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket_.Get(), POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(kSendLimit.count())) > 0) continue;
    }
    Disconnect();
    return false;
  }
  return true;
}

}  // namespace vkt
