#include "vkt_file/local_batch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <filesystem>


namespace vkt {

void LocalBatch::Add(std::string temp, std::string path, UniqueFd fd, long long bytes) {
  std::lock_guard lock(mutex_);
  items_.push_back({std::move(temp), std::move(path), std::move(fd)});
  bytes_ += bytes;
}

size_t LocalBatch::MaxFiles() {
  // A quarter of the descriptors this process may open, so that both copy threads fit.
  static const size_t max = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxFiles;
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 4, 64, kMaxFiles);
  }();
  return max;
}

bool LocalBatch::Full() const {
  std::lock_guard lock(mutex_);
  return items_.size() >= MaxFiles() || bytes_ >= kMaxBytes;
}

std::vector<CommittedCopy> LocalBatch::Commit() {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    bytes_ = 0;
  }
  std::vector<CommittedCopy> out(items.size());
  if (items.empty()) return out;
  // One flush of the file system for the whole batch's data: a flush per file would ask the disk
  // to empty its cache once per file. Its result covers write-back errors since the first file
  // of the batch was opened.
  const int fd = items.front().fd.get();
  int failed = ::syncfs(fd) == 0 ? 0 : errno;
  bool renamed = false;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    out[i].path = item.path;
    if (failed == 0 && ::rename(item.temp.c_str(), item.path.c_str()) == 0) {
      out[i].ok = true;
      renamed = true;
      continue;
    }
    out[i].message = std::strerror(failed ? failed : errno);
    ::unlink(item.temp.c_str());
  }
  // The new names (and new folders) are durable only once their folders are: one more flush of
  // the file system covers every folder of the batch. Until then no source may go.
  if (renamed && ::syncfs(fd) != 0) {
    failed = errno;
    for (auto& c : out)
      if (c.ok) {
        c.ok = false;
        c.message = std::strerror(failed);
      }
  }
  return out;
}

void LocalBatch::Abandon() {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) ::unlink(item.temp.c_str());
  items_.clear();
  bytes_ = 0;
}

}  // namespace vkt
