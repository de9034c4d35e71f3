// The operator console's HTTP side: the page and its pictures, the long poll of the event feed,
// the commands as POST requests, the configuration report of the details vehicle and the upload
// of report files for the manual import.
// Every request must name this server by an IP address, "localhost" or the machine's own name
// (a page that reached us through a rebound host name gets nothing), every POST must carry the
// per-start token that the served page holds and no cross-site marks, so a page of another origin
// can neither press a button nor read the token.
// Start and Stop: the owner's thread; requests are served on the server's own pool of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vkt/ui/console_feed.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace vkt {

struct ConsoleHandlers {
  // Runs one command (a JSON object text) on the window; answers {"ok":bool,...} as JSON, or an
  // empty text when the window is gone.
  std::function<std::string(const std::string& command)> command;
  // The page of the details vehicle's configuration report; empty for an empty page.
  std::function<std::filesystem::path()> reportFile;
  // Stored uploads (their paths in the upload folder) go to the manual import; false when the
  // import is not enabled.
  std::function<bool(const std::vector<std::filesystem::path>& files)> import;
  std::filesystem::path uploadFolder;
  // The page's language: "pol" or another code.
  std::function<std::string()> language;
};

class ConsoleServer {
 public:
  static constexpr int kPoolThreads = 16;
  static constexpr int kMaxPollSeconds = 4;  // below the keep-alive time-out
  static constexpr size_t kMaxUpload = 8 * 1024 * 1024;
  static constexpr size_t kMaxUploadFiles = 64;
  static constexpr size_t kMaxCommand = 4096;

  ConsoleServer(ConsoleFeed& feed, ConsoleHandlers handlers);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Binds bind:port (port 0: any free port) and serves on a thread of its own; false when the
  // address cannot be bound.
  bool Start(const std::string& bind, int port);
  void Stop();
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // Bytes of long-poll answers sent so far.
  uint64_t EventBytes() const { return eventBytes_.load(); }

  // Whether a Host header names this server in a way no rebound name can.
  bool HostAllowed(const std::string& host) const;

 private:
  bool PostAllowed(const httplib::Request& req) const;
  void Routes();

  ConsoleFeed& feed_;
  ConsoleHandlers handlers_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  std::string token_;
  std::string hostName_;
  int port_ = 0;
  std::atomic<uint64_t> eventBytes_{0};
};

// A name an upload may be stored under: the last path part, only letters, digits, ".", "_" and
// "-", at most 64 characters, not starting with "."; empty when nothing usable is left.
std::string SanitizedUploadName(const std::string& name);

}  // namespace vkt
