#include "vkt_file/copythread.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/find.h"
#include "vkt_file/ftp_url.h"

namespace vkt {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitMasks(const std::string& masks) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t semi = masks.find(';', start);
    std::string mask = masks.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!mask.empty()) out.push_back(mask);
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

std::string AbsoluteRoot(const std::string& dir, const fs::path& base) {
  fs::path p(dir);
  if (p.is_relative()) p = (base.empty() ? fs::current_path() : base) / p;
  std::string root = p.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string LocalJoin(const std::string& root, const std::string& relative) {
  return root == "/" ? "/" + relative : root + "/" + relative;
}

// False when the folder exists but it, or with subfolders one of them, cannot be read: a
// listing of it may then miss files. A missing folder holds nothing and counts as read.
bool LocalTreeReadable(const std::string& root, bool subfolders) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return !ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (subfolders && !name.empty() && name[0] != '.' && it->is_directory(ec) &&
        !LocalTreeReadable(it->path().string(), true))
      return false;
  }
  return !ec;
}

// Changes into each level of path in turn ("/a", "/a/b", ...), creating the ones missing.
bool CreateFtpLevels(FtpClient& client, const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string level = path.substr(0, slash);
    if (!level.empty() && level != "/" && !client.ChangeDir(level) && !client.MakeDir(level)) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string RelativePath(const std::string& path, const std::string& root) {
  std::string r = root;
  if (!r.empty() && r.back() == '/') r.pop_back();
  if (path.size() <= r.size() + 1 || path.compare(0, r.size(), r) != 0 || path[r.size()] != '/') return {};
  return path.substr(r.size() + 1);
}

bool IsInsideRoot(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string level = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

TCopyThread::TCopyThread(TSyncSettings settings, bool background, Callbacks callbacks, Options options)
    : settings_(std::move(settings)), background_(background), callbacks_(std::move(callbacks)), options_(options) {
  src_.client.SetStallTimeout(options_.stall_seconds);
  dst_.client.SetStallTimeout(options_.stall_seconds);
  // A stop abandons a download (nothing is written then); an upload is let finish.
  src_.client.OnTransfer = [this](long long done) {
    FileProgress(done, transfer_size_);
    return !terminated_.load();
  };
  dst_.client.OnTransfer = [this](long long done) {
    FileProgress(done, transfer_size_);
    return true;
  };
}

TCopyThread::~TCopyThread() {
  Terminate();
  WaitFor();
}

void TCopyThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TCopyThread::Terminate() {
  {
    std::lock_guard lock(wake_mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TCopyThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TCopyThread::Pause(int ms) {
  if (!options_.pauses) return;
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void TCopyThread::Log(const std::string& text) {
  if (callbacks_.OnLog) callbacks_.OnLog(MaskFtpPasswords(text) + (background_ ? " (BackgroundMode)" : ""));
}

void TCopyThread::Status(const std::string& first, const std::string& second) {
  if (callbacks_.OnStatus) callbacks_.OnStatus(first, second);
}

void TCopyThread::Progress(int overall, int file) {
  if (overall != -1) overall_ = overall;
  if (file != -1) file_ = file;
  if (callbacks_.OnProgress) callbacks_.OnProgress(overall, file);
}

void TCopyThread::FileProgress(long long done, long long size) {
  if (!callbacks_.OnProgress || size <= 0) return;
  int p = static_cast<int>(done * 100 / size);
  if (p != file_) Progress(-1, p);
}

void TCopyThread::Execute() {
  if (callbacks_.OnStart) callbacks_.OnStart();
  overall_ = 0;
  file_ = 0;
  Progress(0, 0);
  int total = 0;
  for (const auto& s : settings_.Sections)
    if (s.BackgroundMode == background_) ++total;
  int n = 0;
  for (size_t index = 0; index < settings_.Sections.size() && !terminated_; ++index) {
    const TSyncSection& section = settings_.Sections[index];
    if (section.BackgroundMode != background_) continue;
    ++n;
    try {
      DoSection(section, static_cast<int>(index), n, total);
    } catch (const std::exception& e) {
      Log(std::string("Copy thread error:") + e.what());
    } catch (...) {
      Log("Copy thread error");
    }
  }
  Status("Done", "");
  Pause(500);
  Progress(100, -1);
  Status("", "");
  if (finish_enabled_ && callbacks_.OnFinish) callbacks_.OnFinish();
}

void TCopyThread::ListSide(Side& side, const TSyncSection& section, const std::vector<std::string>& masks,
                           std::vector<std::string>& out, std::vector<SourceEntry>* entries) {
  const int depth = section.SearchSubDirs ? -1 : 0;
  out.clear();
  if (entries) entries->clear();
  if (side.ftp) {
    std::vector<FtpFoundFile> found;
    for (size_t m = 0; m < masks.size(); ++m)
      if (!FindFtpFiles(side.client, side.root, masks[m], found, m == 0, depth)) side.listed_whole = false;
    for (auto& f : found) {
      out.push_back(f.path);
      if (entries) entries->push_back({f.path, f.info, false});
    }
  } else {
    for (size_t m = 0; m < masks.size(); ++m) FindFiles(side.root, masks[m], out, m == 0, depth);
    side.listed_whole = LocalTreeReadable(side.root, section.SearchSubDirs);
    if (entries)
      for (const auto& p : out) entries->push_back({p, std::nullopt, false});
  }
}

void TCopyThread::DoSection(const TSyncSection& section, int index, int n, int total) {
  Status("Copying...", "");
  Pause(500);
  const int overall = (n - 1) * 100 / total;
  if (overall != overall_) {
    Progress(overall, -1);
    Pause(200);
  }
  Log(fmt::format("Copying... {}/{}", n, total));

  src_.ftp = IsFtpAddress(section.SrcDir);
  dst_.ftp = IsFtpAddress(section.DstDir);
  src_.listed_whole = dst_.listed_whole = true;
  const auto masks = SplitMasks(section.SrcMask);

  if (src_.ftp) {
    Status("Copying...", "mIsSrcFtp>0");
    src_.address = ParseFtpUrl(section.SrcDir);
    src_.root = src_.address.path;
    if (!src_.client.Connect(src_.address, settings_.FtpConnTimeout)) {
      Log(fmt::format("SrcFtp-Nie mozna nawiazac polaczenia z zrodlowym serwerem FTP ({})", index));
      return;
    }
  } else {
    src_.root = AbsoluteRoot(section.SrcDir, settings_.BaseFolder);
  }
  std::error_code ec;
  const bool source_there = src_.ftp ? src_.client.ChangeDir(src_.root) : fs::is_directory(src_.root, ec);
  if (!source_there) {
    Log("Brak katalogu: " + section.SrcDir);
    return;
  }

  Status("Copying...", "SearchSubDirsSrc");
  std::vector<std::string> source_paths;
  ListSide(src_, section, masks, source_paths, &source_list_);

  Status("Copying...", "SearchSubDirsDst");
  if (dst_.ftp) {
    dst_.address = ParseFtpUrl(section.DstDir);
    dst_.root = dst_.address.path;
    if (!dst_.client.Connect(dst_.address, settings_.FtpConnTimeout)) {
      Log(fmt::format("DstFtp-Nie mozna nawiazac polaczenia z docelowym serwerem FTP ({})", index));
      if (src_.ftp) src_.client.Disconnect();
      return;
    }
    if (!dst_.client.ChangeDir(dst_.root) && !CreateFtpLevels(dst_.client, dst_.root)) {
      Log("DstFtp-Nie można utworzyć katalogu: " + dst_.root);
      src_.client.Disconnect();
      dst_.client.Disconnect();
      return;
    }
  } else {
    dst_.root = AbsoluteRoot(section.DstDir, settings_.BaseFolder);
  }
  ListSide(dst_, section, masks, destination_list_, nullptr);

  for (size_t i = 0; i < source_list_.size() && !terminated_; ++i) DoFile(section, i);

  Status("Synchronizing...", "");
  Log(fmt::format("Synchronizing... {}/{}", n, total));
  Pause(500);
  std::erase_if(source_list_, [](const SourceEntry& e) { return e.failed; });
  SyncFolders(section.SyncDir);

  Status("Closing connections...", "");
  Log(fmt::format("Closing connections... {}/{}", n, total));
  Pause(500);
  CloseFtp();
}

void TCopyThread::DoFile(const TSyncSection& section, size_t i) {
  SourceEntry& entry = source_list_[i];
  entry.failed = false;
  const std::string s = entry.path;
  const std::string r = RelativePath(s, src_.root);
  // A name that would climb out of the destination is never copied (nor removed later).
  if (!IsInsideRoot(r)) {
    Log("Nieprawidłowa nazwa pliku: " + s);
    entry.failed = true;
    return;
  }
  const std::string d = dst_.ftp ? FtpJoin(dst_.root, r) : LocalJoin(dst_.root, r);
  Status("NULL", fmt::format("({:03d}/{:03d}) ", i + 1, source_list_.size()) + r);

  const int flag = ShouldCopy(s, d);
  if (flag == 1) {
    if (!DestinationFolderReady(d)) {
      // Not copied: the source must survive a "SRC" removal.
      entry.failed = true;
      return;
    }
    if (KopiujPlik(s, d, entry.ftp)) {
      destination_list_.push_back(d);
      if (section.DeleteSrc) DeleteSource(s);
    } else {
      entry.failed = true;
    }
  } else if (flag == 0) {
    if (section.DeleteSrc) DeleteSource(s);
  } else {
    Log("CopyFlag error (-1)");
    entry.failed = true;
  }
}

bool TCopyThread::DestinationFolderReady(const std::string& d) {
  std::string folder = d.substr(0, d.rfind('/'));
  if (folder.empty()) folder = "/";
  bool ok = false;
  if (dst_.ftp) {
    ok = dst_.client.ChangeDir(folder) || CreateFtpLevels(dst_.client, folder);
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    ok = fs::is_directory(folder, ec);
  }
  if (!ok) Log("HDD-Nie można utworzyć katalogu: " + folder);
  return ok;
}

int TCopyThread::ShouldCopy(const std::string& s, const std::string& d) {
  auto exists = [&] {
    std::error_code ec;
    return dst_.ftp ? FtpFileExists(dst_.client, d) : fs::exists(d, ec);
  };
  auto size_of = [&](Side& side, const std::string& path) -> long long {
    if (!side.ftp) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(std::strerror(errno));
      return static_cast<long long>(st.st_size);
    }
    long long size = side.client.Size(path);
    if (size >= 0) return size;
    // Without a SIZE answer the file itself tells its size.
    std::string whole;
    if (!side.client.Retrieve(path, whole)) throw std::runtime_error(side.client.LastError());
    return static_cast<long long>(whole.size());
  };
  switch (settings_.CopyIfExists) {
    case 0:
      return exists() ? 0 : 1;
    case 1:
      try {
        if (!exists()) return 1;
        return size_of(src_, s) != size_of(dst_, d) ? 1 : 0;
      } catch (const std::exception& e) {
        Log(e.what());
        return -1;
      }
    case 2:
      return 1;
    default:
      return -1;
  }
}

bool TCopyThread::KopiujPlik(const std::string& s, const std::string& d, const std::optional<TFileInfoFtp>& ftp) {
  struct Release {
    std::string& buffer;
    ~Release() { std::string().swap(buffer); }
  } release{buffer_};
  buffer_.clear();

  if (src_.ftp) {
    transfer_size_ = src_.client.Size(s);
    if (!src_.client.Retrieve(s, buffer_)) {
      if (!terminated_) Log(src_.client.LastError());
      return false;
    }
  } else {
    std::string error;
    auto progress = [this](long long position, long long size) { FileProgress(position, size); };
    auto stop = [this] { return terminated_.load(); };
    ReadResult r = ReadLocalFile(s, buffer_, dst_.ftp ? nullptr : std::function<void(long long, long long)>(progress),
                                 stop, error);
    if (r == ReadResult::kStopped) return false;
    if (r == ReadResult::kFailed) {
      Log(error);
      return false;
    }
  }

  std::optional<FileTimes> times;
  if (settings_.SameDateTime)
    times = src_.ftp ? std::optional<FileTimes>(FileTimes{ftp ? ftp->FileDate : 0, ftp ? ftp->FileDate : 0})
                     : LocalFileTimes(s);

  bool ok = false;
  try {
    if (dst_.ftp) {
      transfer_size_ = static_cast<long long>(buffer_.size());
      ok = dst_.client.Store(d, buffer_);
      if (ok) {
        Log("Saved file: " + d);
      } else {
        Log(dst_.client.LastError());
        // A torn upload must not pass for the file at the next run.
        dst_.client.Delete(d);
      }
    } else {
      WriteFailure f = WriteLocalCopy(d, buffer_, times, settings_.StrongCheck);
      switch (f.kind) {
        case WriteFailure::kNone:
          Log("Saved file: " + d);
          ok = true;
          break;
        case WriteFailure::kCreate:
          break;
        case WriteFailure::kShortWrite:
          Log("HDD-Nieprawidłowy rozmiar pliku po skopiowaniu. Usunięto: " + d);
          Log(fmt::format("HDD-Rozmiar:{} / Zapisano:{}", buffer_.size(), f.written));
          Log(fmt::format("Error ({}):{}", f.error_code, f.message));
          break;
        case WriteFailure::kMismatch:
          Log("Różna zawartość pliku po skopiowaniu. Usunięto: " + d);
          break;
        case WriteFailure::kOther:
          Log(f.message);
          break;
      }
    }
  } catch (const std::exception& e) {
    Log(e.what());
    ok = false;
  } catch (...) {
    Log("Exception in KopiujPlik() - Memory->Desitination section");
    ok = false;
  }
  Progress(-1, 100);
  return ok;
}

void TCopyThread::DeleteSource(const std::string& s) {
  if (src_.ftp) {
    Log((src_.client.Delete(s) ? "SrcFtp-Deleted file: " : "SrcFtp-Can't delete file: ") + s);
    return;
  }
  try {
    Log((::unlink(s.c_str()) == 0 ? "HDD-Deleted file: " : "HDD-Can't delete file: ") + s);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

bool TCopyThread::CanWriteFolder(const std::string& folder) {
  if (CanWriteFolderProbe(folder)) return true;
  Log("Error! Nie można zapisać:" + LocalJoin(folder, "test.tmp"));
  return false;
}

bool TCopyThread::Reachable(Side& side) { return side.ftp ? side.client.Connected() : CanWriteFolder(side.root); }

bool TCopyThread::FtpFileExists(FtpClient& client, const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  auto items = client.List(folder);
  if (!items) return false;
  for (const auto& item : *items)
    if (item.kind == FtpItemKind::kFile && item.name == name) return true;
  return false;
}

void TCopyThread::SyncFolders(const std::string& sync_dir) {
  std::vector<std::string> source_paths;
  for (const auto& e : source_list_) source_paths.push_back(e.path);
  if (sync_dir == "SRC") RemoveOneSided(src_, source_paths, dst_, destination_list_);
  if (sync_dir == "DST") RemoveOneSided(dst_, destination_list_, src_, source_paths);
}

void TCopyThread::RemoveOneSided(Side& from, const std::vector<std::string>& paths, Side& other,
                                 const std::vector<std::string>& other_paths) {
  // A file missing from an incomplete listing is not known to be missing.
  if (!other.listed_whole) {
    Log("Niepełna lista plików, nic nie usunięto: " + other.root);
    return;
  }
  std::set<std::string> others;
  for (const auto& p : other_paths) others.insert(RelativePath(p, other.root));
  for (const auto& path : paths) {
    if (terminated_) return;
    const std::string r = RelativePath(path, from.root);
    if (!IsInsideRoot(r) || others.count(r) || !Reachable(other)) continue;
    try {
      bool there = false;
      bool removed = false;
      if (from.ftp) {
        there = FtpFileExists(from.client, path);
        removed = there && from.client.Delete(path);
      } else {
        std::error_code ec;
        there = fs::exists(path, ec);
        removed = there && ::unlink(path.c_str()) == 0;
      }
      if (there) Log((removed ? "Usunięto plik: " : "Nie można usunąć pliku: ") + path);
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
}

void TCopyThread::CloseFtp() {
  if (src_.ftp) src_.client.Disconnect();
  if (dst_.ftp) dst_.client.Disconnect();
}

}  // namespace vkt
