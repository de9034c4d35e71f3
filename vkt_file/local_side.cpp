/*
 * Makes a local folder one side of a copy. Listing leaves out temporary names and reports whether
 * any part of the tree could not be read. Receiving writes each file under its temporary name and
 * holds an flock on it while it sets times and optionally checks a read-back hash, then hands the
 * open descriptor to the batch as pending. RemoveStrayCopies deletes only temporary files that no
 * one holds locked, which is why Receive locks before it writes. RelativePath and IsInsideRoot
 * turn a full path back into a root-relative one and reject any that could leave the root.
 */
#include "vkt_file/local_side.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/find.h"

namespace vkt {
namespace fs = std::filesystem;

namespace {

// False when the folder exists but it, or with subfolders one of them, cannot be read: a
// listing of it may then miss files. A missing folder holds nothing and counts as read.
bool LocalTreeReadable(const std::string& root, bool subfolders) {
  std::error_code ec;
  // An error while testing existence counts as unreadable, while a folder that is plainly absent
  // counts as read.
  if (!fs::exists(root, ec)) return !ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  // increment(ec) reports through ec, so the next pass checks it, and an error that ends the loop
  // is caught by the final return.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    // Folders whose names start with a dot are not descended into, so a failure inside them does
    // not count.
    if (subfolders && !name.empty() && name[0] != '.' && it->is_directory(ec) &&
        !LocalTreeReadable(it->path().string(), true))
      return false;
  }
  return !ec;
}

bool IsTempName(const std::string& path) {
  // Only the last path part is tested, so a folder in the path may carry any name.
  const size_t slash = path.rfind('/');
  return !FinalNameOf(slash == std::string::npos ? path : path.substr(slash + 1)).empty();
}

// Only a write failure carries the source size and the written bytes on to the outcome, and a read
// failure reports just the errno text and code.
CopyOutcome FromStream(const StreamResult& r) {
  CopyOutcome o;
  switch (r.kind) {
    case StreamResult::kOk:
      return o;
    case StreamResult::kStopped:
      o.kind = CopyOutcome::kStopped;
      return o;
    case StreamResult::kReadFailed:
      return CopyOutcome::Failed(CopyOutcome::kReadFailed, std::strerror(r.error_code), r.error_code);
    case StreamResult::kWriteFailed:
      o = CopyOutcome::Failed(CopyOutcome::kShortWrite, std::strerror(r.error_code), r.error_code);
      o.size = r.size;
      o.written = r.written;
      return o;
  }
  return o;
}

}  // namespace

// Example: root "/data/" and path "/data/a/b" give "a/b". "/database/x" gives empty because the
// character after the root is not '/', and "/data/" itself gives empty. With root "/" the root
// becomes empty, and "/x" gives "x".
std::string RelativePath(const std::string& path, const std::string& root) {
  std::string r = root;
  if (!r.empty() && r.back() == '/') r.pop_back();
  if (path.size() <= r.size() + 1 || path.compare(0, r.size(), r) != 0 || path[r.size()] != '/') return {};
  return path.substr(r.size() + 1);
}

// Each level between slashes is checked, so "a//b" and "a/b/" fail on an empty level and "a/../b"
// fails on "..".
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

bool LocalSide::Open(const std::string& dir) {
  fs::path p(dir);
  // A relative folder is taken from base_, else from the current folder. Lexical normalisation
  // folds "." and ".." without looking at the disk, and trailing slashes go except for "/" itself.
  // Open never fails; RootExists checks the folder.
  if (p.is_relative()) p = (base_.empty() ? fs::current_path() : base_) / p;
  root_ = p.lexically_normal().string();
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  return true;
}

bool LocalSide::RootExists() {
  std::error_code ec;
  return fs::is_directory(root_, ec);
}

bool LocalSide::List(const std::vector<std::string>& masks, bool subfolders, std::vector<SyncFile>& out) {
  std::vector<std::string> paths;
  for (size_t m = 0; m < masks.size(); ++m) FindFiles(root_, masks[m], paths, m == 0, subfolders ? -1 : 0);
  out.clear();
  // Copies still in progress (or left by a crash) are no files of the folder.
  for (auto& p : paths)
    if (!IsTempName(p)) out.push_back({std::move(p), std::nullopt});
  // out is filled either way, and false tells the caller the listing may lack files from an
  // unreadable folder.
  return LocalTreeReadable(root_, subfolders);
}

std::string LocalSide::Join(const std::string& relative) const {
  // The root "/" takes no extra separator, else paths would start with "//".
  return root_ == "/" ? "/" + relative : root_ + "/" + relative;
}

bool LocalSide::FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

long long LocalSide::FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(std::strerror(errno));
  return static_cast<long long>(st.st_size);
}

bool LocalSide::EnsureFolderOf(const std::string& path, std::string& folder) {
  // For "/x" the cut leaves an empty string, which stands for "/". The result is whether the
  // folder is a directory afterwards, so one that existed already also counts.
  folder = path.substr(0, path.rfind('/'));
  if (folder.empty()) folder = "/";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

bool LocalSide::Delete(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool LocalSide::Reachable() {
  if (CanWriteFolderProbe(root_)) return true;
  log_("Error! Nie można zapisać:" + Join("test.tmp"));
  return false;
}

void LocalSide::RemoveStrayCopies(SyncSide& source, bool subfolders) {
  std::vector<std::string> found;
  FindFiles(root_, ".*.vkt_file~", found, true, subfolders ? -1 : 0);
  for (const auto& temp : found) {
    const fs::path p(temp);
    // The final name is rebuilt beside the temporary one and made relative to the root, and a name
    // that would lead outside the root is left alone.
    const std::string final_path = (p.parent_path() / FinalNameOf(p.filename().string())).string();
    const std::string relative = RelativePath(final_path, root_);
    if (!IsInsideRoot(relative)) continue;
    // A temporary file is kept while its final file is absent here but the source still has that
    // file.
    if (!FileExists(final_path) && source.FileExists(source.Join(relative))) continue;
    // A copy of this run or of the other thread holds its lock: not a stray.
    UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // O_NOFOLLOW refuses a symlink bearing the temporary name. The lock attempt does not wait, so
    // a file locked by any holder is skipped. A lock taken here lasts until fd closes, after the
    // unlink.
    if (!fd.ok() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(temp.c_str()) == 0) log_("Usunięto plik tymczasowy: " + temp);
  }
}

CopyOutcome LocalSide::ReadInto(const std::string& path, int fd, ContentHash* hash, const TransferControl& control,
                                int /*slot*/) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return CopyOutcome::Failed(CopyOutcome::kReadFailed, std::strerror(errno), errno);
  // The stream goes straight into the caller's descriptor, and with a hash the same bytes also
  // feed it.
  return FromStream(StreamFile(in.get(), fd, hash, control.stop, control.progress));
}

UniqueFd LocalSide::OpenForReading(const std::string& path, CopyOutcome& outcome, const TransferControl&,
                                   int /*slot*/) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) outcome = CopyOutcome::Failed(CopyOutcome::kReadFailed, std::strerror(errno), errno);
  return in;
}

// The copy is left pending under a temporary name beside path, and the batch later makes it final
// through Commit or drops it through Abandon. Times are set after the last write, since writing
// would change them, and the read-back check runs last, against the hash of the bytes that were
// written.
CopyOutcome LocalSide::Receive(SyncSide& source, const SyncFile& file, const std::string& path,
                               const std::optional<FileTimes>& times, bool verify, const TransferControl& control,
                               int slot) {
  const std::string temp = TempNameFor(path);
  // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW refuses a symlink in its place.
  // The mode 0666 is still narrowed by the umask.
  UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.ok()) return CopyOutcome::Failed(CopyOutcome::kCreate, std::strerror(errno), errno);
  // Held until the copy is final: a later run's clean-up leaves a locked file alone.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  ContentHash hash;
  CopyOutcome o = source.ReadInto(file.path, fd.get(), verify ? &hash : nullptr, control, slot);
  if (o.kind == CopyOutcome::kOk && times) {
    // Times are whole seconds, and the nanosecond parts are zero.
    struct timespec ts[2] = {{times->access, 0}, {times->write, 0}};
    if (::futimens(fd.get(), ts) != 0) o = CopyOutcome::Failed(CopyOutcome::kOther, std::strerror(errno), errno);
  }
  if (o.kind == CopyOutcome::kOk && verify && !ContentMatches(fd.get(), hash.Final()))
    o = CopyOutcome::Failed(CopyOutcome::kMismatch, "", EIO);
  // Any failure removes the temporary file, so a failed copy leaves nothing under that name.
  if (o.kind != CopyOutcome::kOk) {
    ::unlink(temp.c_str());
    return o;
  }
  struct stat st {};
  ::fstat(fd.get(), &st);
  // A large file goes to the disk at once, while the next one is copied; small ones are left to
  // the batch's flush, which writes them together.
  if (st.st_size >= static_cast<off_t>(kKernelCopyChunk)) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // The batch takes ownership of the descriptor, and with it the lock, until it commits or
  // abandons the copy.
  batch_.Add(temp, path, std::move(fd), static_cast<long long>(st.st_size));
  o.kind = CopyOutcome::kPending;
  return o;
}

}  // namespace vkt
