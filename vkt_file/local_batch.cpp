#include "vkt_file/local_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/flush_folder.h"

namespace vkt {

void LocalBatch::Add(std::string temp, std::string path, UniqueFd fd, long long bytes) {
  std::lock_guard lock(mutex_);
  items_.push_back({std::move(temp), std::move(path), std::move(fd)});
  bytes_ += bytes;
}

void LocalBatch::AddNewFolder(std::string parent) {
  std::lock_guard lock(mutex_);
  new_folder_parents_.push_back(std::move(parent));
}

bool LocalBatch::Full() const {
  std::lock_guard lock(mutex_);
  return items_.size() >= kMaxFiles || bytes_ >= kMaxBytes;
}

std::vector<CommittedCopy> LocalBatch::Commit() {
  std::vector<Item> items;
  std::vector<std::string> parents;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    parents.swap(new_folder_parents_);
    bytes_ = 0;
  }
  std::vector<CommittedCopy> out(items.size());
  std::map<std::string, std::vector<size_t>> folders;
  // One flush of the file system for the whole batch: a flush per file would ask the disk to
  // empty its cache once per file. Its result covers write-back errors since the first file of
  // the batch was opened.
  int flushed = 0;
  if (!items.empty() && ::syncfs(items.front().fd.get()) != 0) flushed = errno;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    out[i].path = item.path;
    if (flushed != 0) {
      out[i].message = std::strerror(flushed);
      ::unlink(item.temp.c_str());
      continue;
    }
    if (::rename(item.temp.c_str(), item.path.c_str()) != 0) {
      out[i].message = std::strerror(errno);
      ::unlink(item.temp.c_str());
      continue;
    }
    out[i].ok = true;
    folders[std::filesystem::path(item.path).parent_path().string()].push_back(i);
  }
  // A new name is durable only once its folder is (and a new folder once its parent is); until
  // then no source may go.
  for (const auto& parent : parents) folders[parent];
  for (const auto& [folder, members] : folders) {
    if (FlushFolder(folder)) continue;
    const std::string why = std::strerror(errno);
    for (size_t i : members) {
      out[i].ok = false;
      out[i].message = why;
    }
  }
  return out;
}

void LocalBatch::Abandon() {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) ::unlink(item.temp.c_str());
  items_.clear();
  new_folder_parents_.clear();
  bytes_ = 0;
}

}  // namespace vkt
