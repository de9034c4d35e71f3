/*
 * Reads a staged file for transmission through a descriptor with positional reads, or, in no-file
 * mode, makes up a filler block. Open resolves the name part by part without regard to case and
 * chooses the mode; ReadBlock, ReadAt and Size then answer from the descriptor or from the no-file
 * constants. Close in no-file mode only leaves that mode.
 */
#include "vkt/depot/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

#include "vkt/depot/depot_tree.h"
#include "vkt/depot/file_kinds.h"

namespace vkt {

namespace fs = std::filesystem;

bool ResolveStagedName(const fs::path& folder, std::string_view name, fs::path& out) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  fs::path at = folder;
  size_t start = 0;
  // "RK_POJ/123/RK090315.011" gives three parts, each matched in the folder reached so far; the
  // last ends at name.size(), start passes it and the loop stops.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // One part failing IsPlainFileName rejects the whole name and leaves out untouched.
    if (!IsPlainFileName(part)) return false;
    at = ResolveNoCase(at, part);
    start = end + 1;
  }
  out = at;
  return true;
}

int StagedFile::Open(const fs::path& folder, std::string_view name, int kind) {
  // Reset first, so a failed open leaves ordinary mode.
  no_file_ = false;
  if (kind >= kFileKindCount) {
    no_file_ = true;
    return 1;
  }
  fs::path path;
  if (!ResolveStagedName(folder, name, path)) return 0;
  std::error_code ec;
  // A missing path, or one that is not a regular file, is no-file mode, not a failure.
  if (!fs::is_regular_file(path, ec)) {
    no_file_ = true;
    return 1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The old descriptor is closed only after the new one opened, so a failed open keeps it.
  CloseHandle();
  fd_ = fd;
  file_time_ = fs::last_write_time(path, ec);
  return 1;
}

size_t StagedFile::ReadBlock(int i, int n, uint8_t* buffer, int kind, uint32_t& offset) {
  if (n <= 0) return 0;
  if (no_file_) {
    std::memset(buffer, kFiller, n);
    // For n = 64 all 64 bytes are written, the first four cleared for kRk and kLd, and 63
    // returned.
    if ((kind == file_kind::kRk || kind == file_kind::kLd) && n >= 4) std::memset(buffer, 0, 4);
    offset = 1;
    return static_cast<size_t>(n - 1);
  }
  // Offset in 32-bit arithmetic: i = 3, n = 512 gives 1536.
  offset = static_cast<uint32_t>(i) * static_cast<uint32_t>(n);
  return ReadAt(offset, buffer, static_cast<size_t>(n));
}

size_t StagedFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  if (no_file_ || fd_ < 0) return 0;
  size_t done = 0;
  while (done < count) {
    // pread leaves the file position alone; EINTR retries, end of file or another error stops with
    // the bytes read so far.
    const ssize_t got = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

uint64_t StagedFile::Size() const {
  if (no_file_) return kNoFileSize;
  struct stat st {};
  // 0 when no descriptor is open or fstat fails.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void StagedFile::Close() {
  if (no_file_) {
    no_file_ = false;
    return;
  }
  CloseHandle();
}

void StagedFile::CloseHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vkt
