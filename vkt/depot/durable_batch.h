// A few new files made durable together: each is written under a temporary name, then all are
// flushed at once (one flush per file, side by side), renamed into place, and their folders
// flushed side by side, so that a name never points to data that has not reached the disk and
// the batch costs about two disk commits, not two per file.
// The thread that made it (one batch per store).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vkt {

// Writes all `length` bytes to `fd` and gives the file the modification time `moment`; false on
// a short or failed write.
bool WriteWholeFile(int fd, const uint8_t* data, size_t length, std::chrono::system_clock::time_point moment);

class DurableBatch {
 public:
  enum class Written { kOk, kCreateFailed, kWriteFailed };

  DurableBatch() = default;
  ~DurableBatch();  // removes the temporary files of a batch that was not committed
  DurableBatch(const DurableBatch&) = delete;
  DurableBatch& operator=(const DurableBatch&) = delete;

  // Writes the bytes under path + ".tmp" with the given modification time; a failed write leaves
  // nothing behind. The file joins the batch only when it was written whole.
  Written Add(const std::filesystem::path& path, const uint8_t* data, size_t length,
              std::chrono::system_clock::time_point moment);

  // Flushes every written file, renames each to its name and flushes their folders. Returns,
  // per Add in order, whether that file now stands under its name.
  std::vector<bool> Commit();
  // After Commit: whether the folder's entry list reached the disk (false for a folder the batch
  // placed nothing in).
  bool FolderFlushed(const std::filesystem::path& folder) const;

 private:
  struct Entry {
    std::filesystem::path path;
    std::filesystem::path temporary;
    int fd = -1;  // open until the commit has flushed it; -1 when the write failed
  };
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> flushedFolders_;
};

}  // namespace vkt
