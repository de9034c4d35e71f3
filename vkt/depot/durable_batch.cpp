#include "vkt/depot/durable_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>

#include "common/flush_folder.h"

namespace vkt {

namespace fs = std::filesystem;

bool WriteWholeFile(int fd, const uint8_t* data, size_t length, std::chrono::system_clock::time_point moment) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ::futimens(fd, times);
  return true;
}

DurableBatch::~DurableBatch() {
  for (Entry& e : entries_) {
    if (e.fd < 0) continue;
    ::close(e.fd);
    ::unlink(e.temporary.c_str());
  }
}

DurableBatch::Written DurableBatch::Add(const fs::path& path, const uint8_t* data, size_t length,
                                        std::chrono::system_clock::time_point moment) {
  Entry e{path, path, -1};
  e.temporary += ".tmp";
  const int fd = ::open(e.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    entries_.push_back(std::move(e));
    return Written::kCreateFailed;
  }
  const bool ok = WriteWholeFile(fd, data, length, moment);
  if (ok) {
    // Start the write-back now, so that the flushes of the commit find the whole batch on its way
    // and one journal commit covers every file.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    e.fd = fd;
  } else {
    ::close(fd);
    ::unlink(e.temporary.c_str());
  }
  entries_.push_back(std::move(e));
  return ok ? Written::kOk : Written::kWriteFailed;
}

namespace {

// Runs flush(i) for every i at once, the first on the calling thread: flushes that wait on the
// disk together share its journal commit and cache flush instead of paying one each in turn.
std::vector<bool> FlushTogether(size_t count, const std::function<bool(size_t)>& flush) {
  std::vector<char> ok(count, 0);
  std::vector<std::thread> helpers;
  helpers.reserve(count > 0 ? count - 1 : 0);
  for (size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back([&ok, &flush, i] { ok[i] = flush(i); });
    } catch (const std::system_error&) {
      ok[i] = flush(i);  // no thread to spare: this one waits in turn
    }
  }
  if (count > 0) ok[0] = flush(0);
  for (std::thread& t : helpers) t.join();
  return {ok.begin(), ok.end()};
}

}  // namespace

std::vector<bool> DurableBatch::Commit() {
  std::vector<bool> placed(entries_.size(), false);
  std::vector<size_t> written;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].fd >= 0) written.push_back(i);
  const std::vector<bool> flushed = FlushTogether(written.size(), [&](size_t k) {
    return ::fsync(entries_[written[k]].fd) == 0;  // with the time the archive compares by
  });
  for (size_t k = 0; k < written.size(); ++k) {
    Entry& e = entries_[written[k]];
    const bool closed = ::close(e.fd) == 0;
    e.fd = -1;
    if (flushed[k] && closed && ::rename(e.temporary.c_str(), e.path.c_str()) == 0) placed[written[k]] = true;
    else ::unlink(e.temporary.c_str());
  }
  std::vector<fs::path> folders;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!placed[i]) continue;
    const fs::path folder = entries_[i].path.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  const std::vector<bool> folderFlushed =
      FlushTogether(folders.size(), [&](size_t k) { return FlushFolder(folders[k]); });
  for (size_t k = 0; k < folders.size(); ++k)
    if (folderFlushed[k]) flushedFolders_.push_back(folders[k]);
  entries_.clear();
  return placed;
}

bool DurableBatch::FolderFlushed(const fs::path& folder) const {
  return std::find(flushedFolders_.begin(), flushedFolders_.end(), folder) != flushedFolders_.end();
}

}  // namespace vkt
