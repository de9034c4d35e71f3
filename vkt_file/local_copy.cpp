/*
 * Gives the local side its copy tools: a descriptor owner, a libsodium generic hash of content,
 * and a streaming copy that honours stop and progress, using copy_file_range when possible. It
 * also checks a file against an expected hash, maps final names to hidden temporary names and
 * back, and tests whether a folder can be written.
 */
#include "vkt_file/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vkt {
namespace {

constexpr const char* kTempSuffix = ".vkt_file~";

// r arrives carrying the size and the bytes already written, so a copy handed over from
// copy_file_range keeps counting where the kernel stopped. stop is checked before each block and
// progress reported after each one; at end of file r is returned with its kind unchanged.
StreamResult Buffered(int in, int out, ContentHash* hash, const std::function<bool()>& stop,
                      const std::function<void(long long, long long)>& progress, StreamResult r) {
  char block[kCopyBlock];
  for (;;) {
    if (stop && stop()) {
      r.kind = StreamResult::kStopped;
      return r;
    }
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.kind = StreamResult::kReadFailed;
      r.error_code = errno;
      return r;
    }
    if (n == 0) return r;
    if (hash) hash->Update(block, static_cast<size_t>(n));
    if (!WriteAll(out, block, static_cast<size_t>(n), r.written)) {
      r.kind = StreamResult::kWriteFailed;
      r.error_code = errno;
      return r;
    }
    if (progress) progress(r.written, r.size);
  }
}

}  // namespace

void UniqueFd::Reset() {
  // Reset is safe to repeat: the descriptor is closed once and then marked -1.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ContentHash::ContentHash() {
  // A function-local static runs sodium_init once per process, even with several threads; its
  // result is not checked.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  // No key, and the library's default output length.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES);
}

void ContentHash::Update(const void* data, size_t size) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::string ContentHash::Final() {
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

bool WriteAll(int fd, const char* data, size_t size, long long& written) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes gets ENOSPC so the caller's errno names a cause.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
    // written is added to, not reset, so it keeps the caller's running count across calls.
    written += n;
  }
  return true;
}

StreamResult StreamFile(int in, int out, ContentHash* hash, const std::function<bool()>& stop,
                        const std::function<void(long long, long long)>& progress) {
  StreamResult r;
  struct stat st {};
  // The size is only for progress totals; it stays at its default when fstat fails.
  if (::fstat(in, &st) == 0) r.size = static_cast<long long>(st.st_size);
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Hashing needs the bytes in user space, so the kernel copy cannot be used.
  if (hash) return Buffered(in, out, hash, stop, progress, r);
  for (;;) {
    if (stop && stop()) {
      r.kind = StreamResult::kStopped;
      return r;
    }
    // Null offsets make the kernel use and advance both files' own positions, which is why
    // Buffered can continue from them.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Disk full, file too large and quota errors would fail the same way through the buffer, so
    // they are returned at once.
    if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
      r.kind = StreamResult::kWriteFailed;
      r.error_code = errno;
      return r;
    }
    // Not possible between these files (or a fault that the plain path names better): the rest
    // goes through the buffer from where the kernel stopped.
    if (n < 0) return Buffered(in, out, nullptr, stop, progress, r);
    if (n == 0) {
      // A file that grew or shrank while copied ends where reading ends.
      return r;
    }
    r.written += n;
    if (progress) progress(r.written, r.size);
  }
}

bool ContentMatches(int fd, const std::string& expected) {
  ContentHash hash;
  char block[kCopyBlock];
  off_t at = 0;
  for (;;) {
    // pread from an explicit offset reads from the start whatever the descriptor's position. A
    // read error answers false, never a match.
    ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return hash.Final() == expected;
    hash.Update(block, static_cast<size_t>(n));
    at += n;
  }
}

std::optional<FileTimes> LocalFileTimes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTimes{st.st_atime, st.st_mtime};
}

std::string TempNameFor(const std::string& path) {
  std::filesystem::path p(path);
  // Example: "/d/f.txt" gives "/d/.f.txt.vkt_file~", a hidden name in the same folder.
  return (p.parent_path() / ("." + p.filename().string() + kTempSuffix)).string();
}

std::string FinalNameOf(const std::string& temp_name) {
  const size_t suffix = std::strlen(kTempSuffix);
  // Takes a bare file name, since a full path starts with '/' and fails the '.' test.
  // ".f.txt.vkt_file~" gives "f.txt". A name of only '.' plus the suffix is rejected, so the
  // result is never empty on success.
  if (temp_name.size() <= suffix + 1 || temp_name[0] != '.' || !temp_name.ends_with(kTempSuffix)) return {};
  return temp_name.substr(1, temp_name.size() - suffix - 1);
}

bool CanWriteFolderProbe(const std::string& folder) {
  // An unnamed file vanishes on close and can never clash with a real file of the folder.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.ok()) return true;
  // Only errors meaning that O_TMPFILE is unsupported lead to the named probe; any other error,
  // such as refused permission, answers false.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  std::string probe = folder + "/test.tmp.XXXXXX";
  int raw = ::mkstemp(probe.data());
  if (raw < 0) return false;
  UniqueFd named(raw);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace vkt
