// Local file work of a copy: reading a source in 10,000-byte blocks, writing a destination so
// that a failed copy never leaves a torn file behind, read-back verification, file times and
// the write probe of a folder.
// Any thread (no state).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vkt {

inline constexpr size_t kCopyBlock = 10000;

struct FileTimes {
  std::time_t access = 0;
  std::time_t write = 0;
};

enum class ReadResult { kOk, kStopped, kFailed };

// Reads the whole file into buffer block by block. progress gets the position after each block;
// stop is asked between blocks and ends the read with kStopped. error gets the failure's text.
ReadResult ReadLocalFile(const std::string& path, std::string& buffer,
                         const std::function<void(long long position, long long size)>& progress,
                         const std::function<bool()>& stop, std::string& error);

std::optional<FileTimes> LocalFileTimes(const std::string& path);

// What went wrong in WriteLocalCopy, for the caller's log lines.
struct WriteFailure {
  enum Kind { kNone, kCreate, kShortWrite, kMismatch, kOther } kind = kNone;
  long long written = 0;
  int error_code = 0;
  std::string message;
};

// Writes data as path: into a temporary file beside it, flushed to the disk, given times when
// asked, read back and compared when verify is set, then renamed over path. On any failure the
// temporary file is removed and an existing path is left as it was.
WriteFailure WriteLocalCopy(const std::string& path, const std::string& data,
                            const std::optional<FileTimes>& times, bool verify);

// Creates and at once drops a probe file in folder; false when the folder cannot be written.
bool CanWriteFolderProbe(const std::string& folder);

}  // namespace vkt
