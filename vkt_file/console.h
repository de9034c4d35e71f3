// The synchroniser's web page on loopback: its static files, the long poll of the page feed
// and the three buttons as POST commands. Commands must carry the header
// "X-Requested-With: vkt_file" and every request a loopback Host, so that no other web page in
// the operator's browser can press a button or read the log.
// Start and Stop: the owner's thread; requests are served on the server's own threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/http_server.h"
#include "vkt_file/page_feed.h"

namespace vkt {

class SyncConsole {
 public:
  // press runs a button on the window's thread and tells whether it was enabled.
  SyncConsole(PageFeed& feed, std::function<bool(std::string_view)> press);
  ~SyncConsole();
  SyncConsole(const SyncConsole&) = delete;
  SyncConsole& operator=(const SyncConsole&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own; false when the
  // port cannot be bound.
  bool Start(int port);
  void Stop();
  int Port() const { return http_ ? http_->Port() : 0; }

  static constexpr int kMaxPollSeconds = 4;  // below the keep-alive time-out

 private:
  PageFeed& feed_;
  std::function<bool(std::string_view)> press_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace vkt
