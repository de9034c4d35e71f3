// Local copies written under their temporary names that become final together: one flush of the
// file system for the batch's data, then the renames, then one more flush for the folders. A
// final name never points at data that has not reached the disk.
// Add: any thread (the transfer threads); Commit, Abandon: the copy thread while no Add runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vkt_file/local_copy.h"
#include "vkt_file/sync_side.h"

namespace vkt {

class LocalBatch {
 public:
  // Bounds of one batch: open descriptors (less where the process may open fewer), and the work
  // a crash could cost.
  static constexpr size_t kMaxFiles = 2048;
  static constexpr long long kMaxBytes = 256LL << 20;
  static size_t MaxFiles();

  void Add(std::string temp, std::string path, UniqueFd fd, long long bytes);
  bool Full() const;
  std::vector<CommittedCopy> Commit();
  // Drops the temporary files.
  void Abandon();

 private:
  struct Item {
    std::string temp;
    std::string path;
    UniqueFd fd;  // holds the lock that tells a later run the file is in use
  };
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  long long bytes_ = 0;
};

}  // namespace vkt
