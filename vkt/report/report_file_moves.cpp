/*
 * Writes and moves files without ever overwriting an existing name. WriteNewFile writes the bytes
 * into a temporary file that mkstemp creates in the target folder. It syncs and closes that file,
 * optionally sets its modification time, and then hard-links it to the final name.
 * CopyWithoutReplacing and PutBack are built on WriteNewFile. FreePath picks a name that is not
 * taken in any letter case, and MoveInto renames a file under such a name.
 */
#include "vkt/report/report_file_moves.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "common/text.h"
#include "vkt/depot/depot_tree.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

// Closes and removes the temporary file unless it was handed over.
class TempFile {
 public:
  // The trailing X characters are the template that mkstemp rewrites in place, which is why path_
  // is a std::string with a writable data(). Keeping the file in the target folder keeps the later
  // hard link on one file system.
  explicit TempFile(const fs::path& folder) : path_((folder / ".vkt-copy-XXXXXX").string()) {
    // On failure mkstemp returns -1, which Open reports.
    fd_ = ::mkstemp(path_.data());
  }
  // path_ is never cleared, so the temporary name is unlinked on every exit of WriteNewFile; after
  // a successful link only the final name refers to the data.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Open() const { return fd_ >= 0; }
  // Loops because write may store fewer bytes than asked. An interrupted call is retried, and an
  // error or a zero-byte write fails. The fsync makes the content durable before the name is
  // linked.
  bool Write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return ::fsync(fd_) == 0;
  }
  // fd_ is cleared first so the destructor does not close the descriptor a second time, even when
  // close fails.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

bool WriteNewFile(const fs::path& path, std::string_view bytes, std::optional<fs::file_time_type> time) {
  // A bare file name has an empty parent, so the current folder is used.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // This check rejects a name that differs only in letter case; the later link guards only the
  // exact name.
  if (ExistsNoCase(folder, path.filename().string())) return false;
  TempFile temp(folder);
  if (!temp.Open() || !temp.Write(bytes) || !temp.Close()) return false;
  std::error_code ec;
  // A failure to set the time is ignored, and the file then keeps the time of its writing.
  if (time) fs::last_write_time(temp.Path(), *time, ec);
  // A hard link never replaces an existing name, so a file that appeared meanwhile is kept.
  if (::link(temp.Path().c_str(), path.c_str()) != 0) return false;
  return true;
}

bool CopyWithoutReplacing(const fs::path& from, const fs::path& to) {
  const auto bytes = ReadFileBytes(from);
  if (!bytes) return false;
  std::error_code ec;
  const auto time = fs::last_write_time(from, ec);
  // When the source time cannot be read, the copy keeps the time at which it was written.
  return WriteNewFile(to, *bytes, ec ? std::nullopt : std::optional(time));
}

fs::path FreePath(const fs::path& folder, std::string_view name) {
  std::string candidate(name);
  // Suffixes go after the whole name and count up from 1. For example, with A.R01 and A.R01~1
  // taken, the result is folder/A.R01~2.
  for (int n = 1; ExistsNoCase(folder, candidate); ++n) candidate = std::string(name) + "~" + std::to_string(n);
  return folder / candidate;
}

std::optional<fs::path> MoveInto(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const fs::path target = FreePath(folder, file.filename().string());
  // On failure the file stays where it was and nullopt is returned.
  fs::rename(file, target, ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<fs::path> PutBack(const fs::path& original, const fs::path& holding, std::string_view bytes,
                                fs::file_time_type time) {
  // The original place is tried first; WriteNewFile refuses it when a file of that name has
  // reappeared there.
  if (WriteNewFile(original, bytes, time)) return original;
  std::error_code ec;
  // A failure here is not checked separately; the write that follows then fails and nullopt is
  // returned.
  fs::create_directories(holding, ec);
  const fs::path kept = FreePath(holding, original.filename().string());
  if (WriteNewFile(kept, bytes, time)) return kept;
  return std::nullopt;
}

}  // namespace vkt
