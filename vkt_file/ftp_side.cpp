/*
 * FtpSide works a folder on an FTP server as one side of a copy through FtpClient connections kept
 * in clients_. Slot 0 serves listings, existence checks, sizes, folder creation and deletes, while
 * higher slots log in lazily in Connection and carry transfers. Open resets the per-section caches
 * (folder_files_, known_folders_, lost_) and keeps slot 0 when the server is unchanged. FileExists
 * fills folder_files_ one folder at a time, and Changed and Delete keep it current. NoteLost runs
 * around each transfer so that a dropped connection makes Reachable false.
 */
#include "vkt_file/ftp_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vkt {
namespace {

// Changes into each level of path in turn ("/a", "/a/b", ...), creating the ones missing.
bool CreateFtpLevels(FtpClient& client, const std::string& path) {
  // slash starts at the first '/' after position 0, and substr(0, npos) yields the whole path on
  // the last pass. Example "/a/b": levels "/a" then "/a/b", and then true. An empty path gives one
  // empty level, which is skipped, and true.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string level = path.substr(0, slash);
    // A level is made only when it cannot be entered. A level that can be neither entered nor made
    // ends the walk with false, and deeper levels are not tried.
    if (!level.empty() && level != "/" && !client.ChangeDir(level) && !client.MakeDir(level)) return false;
    if (slash == std::string::npos) return true;
  }
}

// Examples: "/a/b.txt" gives {"/a", "b.txt"}, "/b.txt" gives {"/", "b.txt"}, and "b.txt" gives
// {"", "b.txt"}. An empty folder means the path held no '/'.
std::pair<std::string, std::string> SplitFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameServer(const FtpAddress& a, const FtpAddress& b) {
  // Credentials are compared too, so a changed user or password forces a fresh login.
  return a.valid && b.valid && a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password;
}

// An unnamed file in the temporary folder: an FTP file on its way to another server.
UniqueFd UnnamedTempFile() {
  const std::string dir = std::filesystem::temp_directory_path().string();
  // An O_TMPFILE file has no name at all. Where that fails, mkstemp makes a named file and unlink
  // removes the name at once, and the descriptor alone keeps the data. If both fail the returned
  // descriptor is not ok and errno is left from mkstemp.
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.ok()) return fd;
  std::string name = dir + "/vkt_file.XXXXXX";
  fd = UniqueFd(::mkstemp(name.data()));
  if (fd.ok()) ::unlink(name.c_str());
  return fd;
}

}  // namespace

FtpSide::FtpSide(int slots, int connect_timeout_ms, int stall_seconds) : connect_timeout_ms_(connect_timeout_ms) {
  // Creates slots + 1 clients, slot 0 plus one per parallel transfer; slots = 3 gives four. None
  // is connected here.
  for (int i = 0; i <= slots; ++i) {
    clients_.push_back(std::make_unique<FtpClient>());
    clients_.back()->SetStallTimeout(stall_seconds);
  }
}

bool FtpSide::Open(const std::string& dir) {
  FtpAddress address = ParseFtpUrl(dir);
  root_ = address.path;
  folder_files_.clear();
  known_folders_.clear();
  lost_ = false;
  // The comparison must use the previous address_, before it is overwritten on the next line.
  const bool same = SameServer(address, address_);
  address_ = address;
  // The run's connection serves every section on the same server, as long as it still answers.
  if (same && clients_[0]->Connected() && clients_[0]->ChangeDir("/")) return true;
  // Transfer slots are only disconnected here and log in again on first use through Connection.
  Disconnect();
  return clients_[0]->Connect(address_, connect_timeout_ms_);
}

void FtpSide::Disconnect() {
  for (auto& c : clients_) c->Disconnect();
}

FtpClient& FtpSide::Connection(int slot) {
  // at() throws for a slot beyond those made in the constructor. Slot 0 is never reconnected here,
  // and a slot whose login fails is returned unconnected, so callers check Connected.
  FtpClient& c = *clients_.at(static_cast<size_t>(slot));
  if (slot > 0 && !c.Connected()) c.Connect(address_, connect_timeout_ms_);
  return c;
}

bool FtpSide::RootExists() { return clients_[0]->ChangeDir(root_); }

bool FtpSide::MakeRoot() { return clients_[0]->ChangeDir(root_) || CreateFtpLevels(*clients_[0], root_); }

bool FtpSide::List(const std::vector<std::string>& masks, bool subfolders, std::vector<SyncFile>& out) {
  std::vector<FtpFoundFile> found;
  bool whole = true;
  for (size_t m = 0; m < masks.size(); ++m)
    if (!FindFtpFiles(*clients_[0], root_, masks[m], found, m == 0, subfolders ? -1 : 0)) whole = false;
  out.clear();
  for (auto& f : found) out.push_back({std::move(f.path), f.info});
  return whole;
}

bool FtpSide::FileExists(const std::string& path) {
  const auto [folder, name] = SplitFolder(path);
  // A path without '/' names no folder and is reported absent.
  if (folder.empty()) return false;
  auto it = folder_files_.find(folder);
  if (it == folder_files_.end()) {
    // A folder that cannot be listed holds no file for us (and is made when a copy needs it).
    auto items = clients_[0]->List(folder);
    std::set<std::string> files;
    // A listing that fails is cached as an empty set, so that folder is not listed again this
    // section. Only kFile names count: a folder or link of that name is not a file.
    if (items)
      for (const auto& item : *items)
        if (item.kind == FtpItemKind::kFile) files.insert(item.name);
    it = folder_files_.emplace(folder, std::move(files)).first;
  }
  return it->second.count(name) != 0;
}

void FtpSide::Changed(const std::string& path, bool exists) {
  const auto [folder, name] = SplitFolder(path);
  auto it = folder_files_.find(folder);
  // A folder not yet cached is left alone; its first FileExists lists it fresh.
  if (it == folder_files_.end()) return;
  if (exists)
    it->second.insert(name);
  else
    it->second.erase(name);
}

long long FtpSide::FileSize(const std::string& path) {
  FtpClient& c = *clients_[0];
  long long size = c.Size(path);
  // A negative SIZE answer means the server gave none.
  if (size >= 0) return size;
  // Without a SIZE answer the file itself tells its size.
  size = 0;
  // The whole file is downloaded only to count its bytes. A failed download throws runtime_error
  // carrying the client's last error.
  if (!c.Retrieve(path, [&size](const char*, size_t n) {
        size += static_cast<long long>(n);
        return true;
      }))
    throw std::runtime_error(c.LastError());
  return size;
}

bool FtpSide::EnsureFolderOf(const std::string& path, std::string& folder) {
  const std::string parent = SplitFolder(path).first;
  // folder is set even when the call fails. A path without '/' falls back to "/".
  folder = parent.empty() ? std::string("/") : parent;
  if (known_folders_.count(folder)) return true;
  const bool ok = clients_[0]->ChangeDir(folder) || CreateFtpLevels(*clients_[0], folder);
  // Only successes are cached, so a folder that could not be made is tried again next time.
  if (ok) known_folders_.insert(folder);
  return ok;
}

bool FtpSide::Delete(const std::string& path) {
  // The cache changes only after the server confirms the delete.
  if (!clients_[0]->Delete(path)) return false;
  Changed(path, false);
  return true;
}

std::optional<FileTimes> FtpSide::Times(const SyncFile& file) {
  // Access and modification times both take FileDate; without FTP details both are 0.
  const std::time_t date = file.ftp ? file.ftp->FileDate : 0;
  return FileTimes{date, date};
}

CopyOutcome FtpSide::ReadInto(const std::string& path, int fd, ContentHash* hash, const TransferControl& control,
                              int slot) {
  FtpClient& c = Connection(slot);
  // Connection may just have failed to log in; NoteLost records that before the check.
  NoteLost(c);
  if (!c.Connected()) return CopyOutcome::Failed(CopyOutcome::kReadFailed, c.LastError());
  // A stop abandons a download: nothing of it becomes a file. The size comes from the transfer's
  // own SIZE.
  long long size = -1;
  c.OnTransfer = [&](long long done, long long total) {
    if (total > 0) size = total;
    if (control.progress && total > 0) control.progress(done, total);
    // Returning false asks the client to abandon the download as soon as stop reports true.
    return !(control.stop && control.stop());
  };
  long long written = 0;
  int write_error = 0;
  const bool ok = c.Retrieve(path, [&](const char* data, size_t n) {
    if (hash) hash->Update(data, n);
    if (WriteAll(fd, data, n, written)) return true;
    // errno is read right after WriteAll fails, before anything can overwrite it.
    write_error = errno;
    return false;
  });
  // The callback captures this call's locals by reference and must not outlive it.
  c.OnTransfer = nullptr;
  NoteLost(c);
  // A write error is reported before the transfer result, since it is what aborted the download.
  if (write_error) {
    CopyOutcome o = CopyOutcome::Failed(CopyOutcome::kShortWrite, std::strerror(write_error), write_error);
    o.size = size;
    o.written = written;
    return o;
  }
  if (ok) return {};
  // A failed transfer counts as stopped when stop is true by now.
  if (control.stop && control.stop()) return CopyOutcome::Failed(CopyOutcome::kStopped, "");
  return CopyOutcome::Failed(CopyOutcome::kReadFailed, c.LastError());
}

UniqueFd FtpSide::OpenForReading(const std::string& path, CopyOutcome& outcome, const TransferControl& control,
                                 int slot) {
  UniqueFd fd = UnnamedTempFile();
  if (!fd.ok()) {
    // errno here is the one left by the failed temporary file creation.
    outcome = CopyOutcome::Failed(CopyOutcome::kReadFailed, std::strerror(errno), errno);
    return fd;
  }
  outcome = ReadInto(path, fd.get(), nullptr, control, slot);
  // A failed download returns an empty descriptor, which closes the temporary file and discards
  // its data.
  if (outcome.kind != CopyOutcome::kOk) return {};
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

CopyOutcome FtpSide::Receive(SyncSide& source, const SyncFile& file, const std::string& path,
                             const std::optional<FileTimes>& /*times*/, bool /*verify*/,
                             const TransferControl& control, int slot) {
  CopyOutcome o;
  UniqueFd in = source.OpenForReading(file.path, o, control, slot);
  if (!in.ok()) {
    // A source that gives no descriptor but reports success still yields a read failure, never a
    // silent success.
    if (o.kind == CopyOutcome::kOk) o = CopyOutcome::Failed(CopyOutcome::kReadFailed, "");
    return o;
  }
  struct stat st {};
  ::fstat(in.get(), &st);
  // The size from fstat goes both to Store and to the progress total.
  const long long size = static_cast<long long>(st.st_size);
  FtpClient& c = Connection(slot);
  NoteLost(c);
  if (!c.Connected()) return CopyOutcome::Failed(CopyOutcome::kOther, c.LastError());
  // An upload once begun is let finish.
  c.OnTransfer = [&](long long done, long long) {
    if (control.progress && size > 0) control.progress(done, size);
    return true;
  };
  int read_error = 0;
  const bool ok = c.Store(path, [&](char* buffer, size_t n) -> long {
    for (;;) {
      ssize_t got = ::read(in.get(), buffer, n);
      // got is 0 at the end of the file, which ends the upload.
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) {
        read_error = errno;
        return -1;
      }
    }
  }, size);
  c.OnTransfer = nullptr;
  NoteLost(c);
  if (ok) return {};
  // A local read error explains the failure better than the server's last message.
  const std::string why = read_error ? std::strerror(read_error) : c.LastError();
  // A torn upload must not pass for the file at the next run.
  c.Delete(path);
  return CopyOutcome::Failed(CopyOutcome::kOther, why);
}

}  // namespace vkt
