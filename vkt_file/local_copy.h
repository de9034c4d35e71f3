// Local file work of a copy: streaming a file's bytes between descriptors (in-kernel where the
// file systems allow, else through one fixed buffer), the content hash of the read-back check,
// file times, the temporary name of a copy in progress and the write probe of a folder.
// Any thread (no state).
#pragma once

#include <sodium.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace vkt {

// Reads and compares go in blocks of this size; stop requests are seen between blocks.
inline constexpr size_t kCopyBlock = 10000;
// An in-kernel copy moves this much between two looks at stop requests and progress.
inline constexpr size_t kKernelCopyChunk = 1 << 20;

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// A running hash of the bytes written, so that the read-back check needs no copy of them.
class ContentHash {
 public:
  ContentHash();
  void Update(const void* data, size_t size);
  std::string Final();

 private:
  crypto_generichash_state state_;
};

struct FileTimes {
  std::time_t access = 0;
  std::time_t write = 0;
};

// How a stream between descriptors ended.
struct StreamResult {
  enum Kind { kOk, kStopped, kReadFailed, kWriteFailed } kind = kOk;
  long long size = 0;     // the source's size when known, else the bytes read
  long long written = 0;  // bytes that reached the destination
  int error_code = 0;
};

// Appends all of in's bytes to out. Without a hash the kernel copies them where source and
// destination allow it; with one they pass a fixed buffer of kCopyBlock bytes. progress gets the
// bytes moved so far; stop ends the stream between blocks.
StreamResult StreamFile(int in, int out, ContentHash* hash, const std::function<bool()>& stop,
                        const std::function<void(long long done, long long size)>& progress);

// Writes all of data to fd; false with errno set when the file takes less.
bool WriteAll(int fd, const char* data, size_t size, long long& written);

// True when fd's content from its start hashes to expected.
bool ContentMatches(int fd, const std::string& expected);

std::optional<FileTimes> LocalFileTimes(const std::string& path);

// ".name.vkt_file~" beside path: the name a copy is written under until it is durable.
std::string TempNameFor(const std::string& path);
// The final name that a temporary name stands for; empty when name is no such name.
std::string FinalNameOf(const std::string& temp_name);

// Creates and at once drops a probe file in folder; false when the folder cannot be written.
bool CanWriteFolderProbe(const std::string& folder);

}  // namespace vkt
