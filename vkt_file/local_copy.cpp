#include "vkt_file/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vkt {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string TempNameFor(const std::string& path) {
  std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".vkt_file~")).string();
}

// Compares the file's content with data in 10,000-byte blocks.
bool SameContent(int fd, const std::string& data) {
  std::vector<char> block(kCopyBlock);
  size_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return at == data.size();
    if (at + static_cast<size_t>(n) > data.size() || std::memcmp(block.data(), data.data() + at, n) != 0) return false;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

ReadResult ReadLocalFile(const std::string& path, std::string& buffer,
                         const std::function<void(long long, long long)>& progress,
                         const std::function<bool()>& stop, std::string& error) {
  buffer.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return ReadResult::kFailed;
  }
  buffer.reserve(static_cast<size_t>(st.st_size));
  char block[kCopyBlock];
  for (;;) {
    if (stop && stop()) {
      buffer.clear();
      return ReadResult::kStopped;
    }
    ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      buffer.clear();
      return ReadResult::kFailed;
    }
    if (n == 0) return ReadResult::kOk;
    buffer.append(block, static_cast<size_t>(n));
    if (progress) progress(static_cast<long long>(buffer.size()), static_cast<long long>(st.st_size));
  }
}

std::optional<FileTimes> LocalFileTimes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTimes{st.st_atime, st.st_mtime};
}

WriteFailure WriteLocalCopy(const std::string& path, const std::string& data,
                            const std::optional<FileTimes>& times, bool verify) {
  WriteFailure f;
  const std::string temp = TempNameFor(path);
  Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) {
    f.kind = WriteFailure::kCreate;
    return f;
  }
  auto fail = [&](WriteFailure::Kind kind, int code) {
    f.kind = kind;
    f.error_code = code;
    f.message = std::strerror(code);
    ::unlink(temp.c_str());
    return f;
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f.written = static_cast<long long>(done);
      return fail(WriteFailure::kShortWrite, n < 0 ? errno : ENOSPC);
    }
    done += static_cast<size_t>(n);
  }
  f.written = static_cast<long long>(done);
  // The copy must be on the disk before it replaces anything.
  if (::fsync(fd.get()) != 0) return fail(WriteFailure::kOther, errno);
  if (times) {
    struct timespec ts[2] = {{times->access, 0}, {times->write, 0}};
    if (::futimens(fd.get(), ts) != 0) return fail(WriteFailure::kOther, errno);
  }
  if (verify && !SameContent(fd.get(), data)) return fail(WriteFailure::kMismatch, EIO);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(WriteFailure::kOther, errno);
  return f;
}

bool CanWriteFolderProbe(const std::string& folder) {
  // An unnamed file vanishes on close and can never clash with a real file of the folder.
  Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.ok()) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  std::string probe = folder + "/test.tmp.XXXXXX";
  int raw = ::mkstemp(probe.data());
  if (raw < 0) return false;
  Fd named(raw);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace vkt
