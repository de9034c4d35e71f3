// A local (or mounted network) folder as one side of a copy section. As a destination it writes
// each copy under a temporary name and makes copies final in batches (LocalBatch).
// Its copy thread; ReadInto, OpenForReading and Receive also from transfer threads.
#pragma once

#include <filesystem>
#include <functional>

#include "vkt_file/local_batch.h"
#include "vkt_file/sync_side.h"

namespace vkt {

class LocalSide : public SyncSide {
 public:
  using LogFn = std::function<void(const std::string&)>;
  // base: the folder relative settings are taken from (empty: the current folder).
  LocalSide(std::filesystem::path base, LogFn log) : base_(std::move(base)), log_(std::move(log)) {}
  ~LocalSide() override { Abandon(); }

  bool IsFtp() const override { return false; }
  bool Open(const std::string& dir) override;
  bool RootExists() override;
  bool List(const std::vector<std::string>& masks, bool subfolders, std::vector<SyncFile>& out) override;
  std::string Join(const std::string& relative) const override;
  bool FileExists(const std::string& path) override;
  long long FileSize(const std::string& path) override;
  bool EnsureFolderOf(const std::string& path, std::string& folder) override;
  bool Delete(const std::string& path) override;
  bool Reachable() override;
  std::optional<FileTimes> Times(const SyncFile& file) override { return LocalFileTimes(file.path); }
  void RemoveStrayCopies(SyncSide& source, bool subfolders) override;

  CopyOutcome ReadInto(const std::string& path, int fd, ContentHash* hash, const TransferControl& control,
                       int slot) override;
  UniqueFd OpenForReading(const std::string& path, CopyOutcome& outcome, const TransferControl& control,
                          int slot) override;
  CopyOutcome Receive(SyncSide& source, const SyncFile& file, const std::string& path,
                      const std::optional<FileTimes>& times, bool verify, const TransferControl& control,
                      int slot) override;
  bool BatchFull() const override { return batch_.Full(); }
  std::vector<CommittedCopy> Commit() override { return batch_.Commit(); }
  void Abandon() override { batch_.Abandon(); }

 private:
  const std::filesystem::path base_;
  const LogFn log_;
  LocalBatch batch_;
};

// The part of path after root and one separator; empty when path is not inside root.
std::string RelativePath(const std::string& path, const std::string& root);
// True when relative stays inside its root: no empty, "." or ".." level, no "\", not absolute.
bool IsInsideRoot(const std::string& relative);

}  // namespace vkt
