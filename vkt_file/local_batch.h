// Local copies written under their temporary names that become final together: one flush of the
// file system for the batch, then the renames, then one flush per folder. A final name never
// points at data that has not reached the disk.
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
  // Bounds of one batch: open descriptors, and the work a crash could cost.
  static constexpr size_t kMaxFiles = 256;
  static constexpr long long kMaxBytes = 256LL << 20;

  void Add(std::string temp, std::string path, UniqueFd fd, long long bytes);
  // A folder made for the batch: its entry in parent must be durable too.
  void AddNewFolder(std::string parent);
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
  std::vector<std::string> new_folder_parents_;
  long long bytes_ = 0;
};

}  // namespace vkt
