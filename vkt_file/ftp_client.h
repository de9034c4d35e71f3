// One FTP control connection of a copy thread, on libcurl: log-in with a connect time-out,
// passive mode always (PASV ignoring the address a server names; EPSV on IPv6), binary transfers,
// detailed listings (MLSD when the server offers it, LIST otherwise), SIZE, streamed RETR and
// STOR, CWD, MKD and DELE. The connection stays open from Connect to Disconnect. Paths are absolute server
// paths ("/in/file.txt"); a path holding a line break is refused, so that no name from a
// listing can smuggle in a command.
// Its copy thread only (one object per side).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vkt_file/ftp_listing.h"
#include "vkt_file/ftp_url.h"

namespace vkt {

class FtpClient {
 public:
  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Logs in; any failure leaves the client disconnected and its reason in LastError().
  bool Connect(const FtpAddress& address, int connect_timeout_ms);
  // QUIT, then closes the connection.
  void Disconnect();
  // True while logged in and the last command left the control connection open.
  bool Connected() const { return connected_; }
  // Time without any progress after which a stalled command or transfer fails.
  void SetStallTimeout(int seconds) { stall_seconds_ = seconds; }
  // Tests use LIST even where MLSD is offered.
  void SetUseMlsd(bool on) { mlsd_allowed_ = on; }

  bool ChangeDir(const std::string& path);
  // The detailed listing of a folder; nullopt when the folder cannot be listed.
  std::optional<std::vector<FtpListItem>> List(const std::string& folder);
  // The SIZE reply; -1 when it is not 213.
  long long Size(const std::string& path);
  // RETR; sink takes each piece as it comes and returns false to abort the transfer.
  bool Retrieve(const std::string& path, const std::function<bool(const char*, size_t)>& sink);
  // STOR of size bytes; source fills the buffer it is given and returns the bytes put in it,
  // 0 at the end, -1 to abort.
  bool Store(const std::string& path, const std::function<long(char*, size_t)>& source, long long size);
  bool MakeDir(const std::string& path);
  bool Delete(const std::string& path);

  // Called during RETR and STOR with the bytes moved so far and the file's size (0 while not
  // known); returning false aborts the transfer.
  std::function<bool(long long done, long long size)> OnTransfer;

  const std::string& LastError() const { return error_; }

 private:
  struct Curl;
  // options sets what this command needs on the curl handle.
  bool Perform(const std::string& url, const std::vector<std::string>& commands,
               const std::function<void(void*)>& options);
  bool SafePath(const std::string& path);
  std::string DirUrl(const std::string& path) const;
  std::string FileUrl(const std::string& path) const;
  void Reset();

  std::unique_ptr<Curl> curl_;
  std::string base_;  // "ftp://host:port/"
  FtpAddress address_;
  bool connected_ = false;
  bool mlsd_allowed_ = true;
  bool mlsd_offered_ = false;
  int stall_seconds_ = 60;
  int connect_timeout_ms_ = 5000;
  std::string error_;
};

}  // namespace vkt
