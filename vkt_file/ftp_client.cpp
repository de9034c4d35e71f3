/*
 * Runs FTP commands through libcurl on one easy handle that is run inside the client's own multi
 * handle, which keeps the control connection open between commands. Each public command checks its
 * path, builds a URL or a list of raw quote commands and goes through Perform. Perform sets every
 * option anew, runs the handle to the end, notes whether the connection is still open, resets the
 * handle and turns a failure into LastError. Bodies, reply lines and progress reach the caller
 * through Curl's static callbacks, which read per-command pointers that Perform clears afterwards.
 */
#include "vkt_file/ftp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "vkt_file/ftp_url.h"

namespace vkt {
namespace {

void GlobalInit() {
  static std::once_flag once;
  // libcurl's global set-up runs once per process, whichever client is made first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kTransferPiece = 256 * 1024;

// Used for commands that move no file or listing, so the sequence runs without a data transfer.
void NoBody(void* h) { curl_easy_setopt(static_cast<CURL*>(h), CURLOPT_NOBODY, 1L); }

// Owns the quote command list for one Perform and frees it when Perform returns.
struct SList {
  curl_slist* list = nullptr;
  explicit SList(const std::vector<std::string>& lines) {
    for (const auto& l : lines) list = curl_slist_append(list, l.c_str());
  }
  ~SList() { curl_slist_free_all(list); }
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
};

}  // namespace

struct FtpClient::Curl {
  CURL* handle = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::vector<std::string> replies;  // server replies of the last command sequence
  std::string* sink = nullptr;       // body of a listing
  const std::function<bool(const char*, size_t)>* write_to = nullptr;  // body of a RETR
  const std::function<long(char*, size_t)>* read_from = nullptr;      // body of a STOR
  bool transfer = false;             // progress reports wanted
  std::function<bool(long long, long long)>* on_transfer = nullptr;

  CURLM* multi = nullptr;  // holds the live connection between commands

  Curl() {
    handle = curl_easy_init();
    multi = curl_multi_init();
  }
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
    if (multi) curl_multi_cleanup(multi);  // QUIT on a live connection
  }

  // curl_easy_perform on the client's own multi handle. libcurl 7.88 may miss the wake-up for a
  // passive data connection and then sleeps a whole second; a short poll bounds that wait.
  CURLcode Run() {
    // The easy handle stays in the multi handle after the run until LiveConnection takes it out,
    // so each Run must be followed by LiveConnection before the next Run can add it again.
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    for (int running = 1;;) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (!running) break;
      curl_multi_poll(multi, nullptr, 0, 5, nullptr);
    }
    int left = 0;
    // The transfer's own result comes from its DONE message, while a failure of the multi handle
    // above stays CURLE_FAILED_INIT.
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) rc = m->data.result;
    return rc;
  }
  // The connection is found through the multi handle: asked before the handle leaves it.
  bool LiveConnection() {
    curl_socket_t sock = CURL_SOCKET_BAD;
    curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &sock);
    curl_multi_remove_handle(multi, handle);
    return sock != CURL_SOCKET_BAD;
  }

  static size_t Header(char* data, size_t size, size_t n, void* self) {
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto* c = static_cast<Curl*>(self);
    // Each header line is a server reply line; at most 1000 are kept, so a long reply cannot grow
    // the list without bound.
    if (c->replies.size() < 1000) c->replies.push_back(std::move(line));
    return size * n;
  }
  static size_t Write(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<Curl*>(self);
    // Returning fewer bytes than given makes libcurl fail the transfer, so a false from the sink,
    // or body data with neither target set, ends the command with an error.
    if (c->write_to) return (*c->write_to)(data, size * n) ? size * n : 0;
    if (!c->sink) return 0;
    c->sink->append(data, size * n);
    return size * n;
  }
  static size_t Read(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<Curl*>(self);
    if (!c->read_from) return 0;
    long got = (*c->read_from)(data, size * n);
    // A negative count from the source becomes libcurl's abort code, which fails the upload.
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
  static int Progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* c = static_cast<Curl*>(self);
    // Only RETR and STOR set transfer. The two directions are added because one transfer moves
    // data only one way. Any non-zero return makes libcurl abort.
    if (!c->transfer || !c->on_transfer || !*c->on_transfer) return 0;
    return (*c->on_transfer)(static_cast<long long>(dlnow + ulnow), static_cast<long long>(dltotal + ultotal)) ? 0
                                                                                                             : 1;
  }
};

FtpClient::FtpClient() {
  GlobalInit();
  curl_ = std::make_unique<Curl>();
}

FtpClient::~FtpClient() = default;

void FtpClient::Reset() {
  // Destroying the old Curl cleans up its multi handle, which closes the connection it holds.
  curl_ = std::make_unique<Curl>();
  connected_ = false;
}

bool FtpClient::SafePath(const std::string& path) {
  // The length-3 string holds CR, LF and NUL, since a plain literal would stop at the NUL. Paths
  // must be absolute because DirUrl skips their first character.
  if (path.empty() || path.front() != '/' || path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error_ = "Invalid path";
    return false;
  }
  return true;
}

std::string FtpClient::DirUrl(const std::string& path) const {
  // "%2F" makes the path absolute instead of relative to the log-in folder.
  std::string url = base_ + "%2F";
  size_t pos = 1;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty()) {
      char* escaped = curl_easy_escape(curl_->handle, part.data(), static_cast<int>(part.size()));
      url += escaped;
      url += '/';
      curl_free(escaped);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  // The trailing slash makes libcurl treat the URL as a folder rather than as a file name.
  if (url.back() != '/') url += '/';
  return url;
}

std::string FtpClient::FileUrl(const std::string& path) const {
  size_t slash = path.rfind('/');
  // Example: "/in/f.txt" splits at its last slash into "/in" and "f.txt", giving the folder URL
  // followed by the escaped name.
  std::string name = path.substr(slash + 1);
  char* escaped = curl_easy_escape(curl_->handle, name.data(), static_cast<int>(name.size()));
  std::string url = DirUrl(path.substr(0, slash)) + escaped;
  curl_free(escaped);
  return url;
}

bool FtpClient::Perform(const std::string& url, const std::vector<std::string>& commands,
                        const std::function<void(void*)>& options) {
  CURL* h = curl_->handle;
  if (!h) {
    error_ = "FTP client unavailable";
    return false;
  }
  // The quote commands go over the control connection before the URL's own transfer, and the list
  // must live until Run ends.
  SList quote(commands);
  curl_->replies.clear();
  curl_->errbuf[0] = 0;
  // Every option is set anew on each call because curl_easy_reset below clears them all.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_->errbuf);
  if (!address_.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, address_.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, address_.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(h, CURLOPT_FTPPORT, static_cast<char*>(nullptr));
  // PASV with the server's address ignored works like EPSV, and spares a look-up of the host per
  // transfer (EPSV is still used on IPv6, where PASV cannot work).
  curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
  curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(stall_seconds_));
  // Fewer than 1 byte per second for stall_seconds_ aborts a transfer that has stopped moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds_));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Curl::Header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, curl_.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Curl::Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, curl_.get());
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &Curl::Read);
  curl_easy_setopt(h, CURLOPT_READDATA, curl_.get());
  // Larger pieces than libcurl's 16 KB: far fewer calls for a large file, little memory.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferPiece);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferPiece);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Curl::Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, curl_.get());
  curl_->on_transfer = &OnTransfer;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
  if (quote.list) curl_easy_setopt(h, CURLOPT_QUOTE, quote.list);
  if (options) options(h);

  CURLcode rc = curl_->Run();
  // LiveConnection runs first so the handle always leaves the multi handle, even when the client
  // already counted as disconnected.
  connected_ = curl_->LiveConnection() && connected_;
  curl_easy_reset(h);  // keeps the live connection for the next command
  // These pointers refer to the caller's sink, source or text, which end with the call; clearing
  // them keeps a later command's callbacks away from them.
  curl_->sink = nullptr;
  curl_->write_to = nullptr;
  curl_->read_from = nullptr;
  curl_->transfer = false;
  if (rc == CURLE_OK) return true;
  // The error is libcurl's detailed message, or its generic text for the code, with the server's
  // last reply appended when there is one.
  error_ = curl_->errbuf[0] ? curl_->errbuf : curl_easy_strerror(rc);
  if (!curl_->replies.empty() && !curl_->replies.back().empty()) error_ += " (" + curl_->replies.back() + ")";
  error_ = MaskFtpPasswords(error_);
  return false;
}

bool FtpClient::Connect(const FtpAddress& address, int connect_timeout_ms) {
  Reset();
  address_ = address;
  if (!address.valid) {
    error_ = "Invalid FTP address";
    return false;
  }
  base_ = "ftp://" + address.host + ":" + std::to_string(address.port) + "/";
  // connected_ must be true before the first Perform, which keeps it true only when it already was
  // and the connection stayed open.
  connected_ = true;
  connect_timeout_ms_ = connect_timeout_ms;
  // "*" lets a server without FEAT still log us in.
  bool ok = Perform(base_, {"*FEAT"}, NoBody);
  if (!ok) {
    Reset();
    return false;
  }
  mlsd_offered_ = false;
  // FEAT lists one feature per line after a blank, for example " MLST type*;size*;modify*;". A
  // case-insensitive prefix test for " MLST" or " MLSD" turns MLSD listings on.
  for (const auto& line : curl_->replies) {
    std::string upper;
    for (char c : line) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper.rfind(" MLST", 0) == 0 || upper.rfind(" MLSD", 0) == 0) mlsd_offered_ = true;
  }
  return true;
}

void FtpClient::Disconnect() { Reset(); }

}  // namespace vkt

namespace vkt {

bool FtpClient::ChangeDir(const std::string& path) {
  if (!connected_ || !SafePath(path)) return false;
  return Perform(DirUrl(path), {}, NoBody);
}

std::optional<std::vector<FtpListItem>> FtpClient::List(const std::string& folder) {
  if (!connected_ || !SafePath(folder)) return std::nullopt;
  std::string text;
  // MLSD is used only when the tests allow it and the server offered it; otherwise libcurl's
  // default LIST is used.
  const bool mlsd = mlsd_allowed_ && mlsd_offered_;
  curl_->sink = &text;
  bool ok = Perform(DirUrl(folder), {}, [mlsd](void* h) {
    if (mlsd) curl_easy_setopt(static_cast<CURL*>(h), CURLOPT_CUSTOMREQUEST, "MLSD");
  });
  if (!ok) return std::nullopt;
  return ParseFtpListing(text, mlsd ? FtpListingFormat::kMlsd : FtpListingFormat::kList, std::time(nullptr));
}

long long FtpClient::Size(const std::string& path) {
  if (!connected_ || !SafePath(path)) return -1;
  // SIZE is refused in ASCII mode by some servers, and a listing may have left it on.
  if (!Perform(base_, {"TYPE I", "SIZE " + path}, NoBody)) return -1;
  // The newest 213 reply wins. For example, "213 1048576" gives 1048576, and a reply that stoll
  // cannot read gives -1.
  for (auto it = curl_->replies.rbegin(); it != curl_->replies.rend(); ++it) {
    if (it->rfind("213 ", 0) == 0) {
      try {
        return std::stoll(it->substr(4));
      } catch (...) {
        return -1;
      }
    }
  }
  return -1;
}

bool FtpClient::Retrieve(const std::string& path, const std::function<bool(const char*, size_t)>& sink) {
  if (!connected_ || !SafePath(path)) return false;
  curl_->write_to = &sink;
  curl_->transfer = true;
  return Perform(FileUrl(path), {}, nullptr);
}

bool FtpClient::Store(const std::string& path, const std::function<long(char*, size_t)>& source, long long size) {
  if (!connected_ || !SafePath(path)) return false;
  curl_->read_from = &source;
  curl_->transfer = true;
  return Perform(FileUrl(path), {}, [size](void* h) {
    // UPLOAD turns the request for the file URL into a STOR, and the size is handed to libcurl
    // ahead of the data.
    curl_easy_setopt(static_cast<CURL*>(h), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(static_cast<CURL*>(h), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  });
}

bool FtpClient::MakeDir(const std::string& path) {
  if (!connected_ || !SafePath(path)) return false;
  // MKD and DELE are raw quote commands on the base URL that carry the path as given, without URL
  // escaping; a refused command fails Perform.
  return Perform(base_, {"MKD " + path}, NoBody);
}

bool FtpClient::Delete(const std::string& path) {
  if (!connected_ || !SafePath(path)) return false;
  return Perform(base_, {"DELE " + path}, NoBody);
}

}  // namespace vkt
