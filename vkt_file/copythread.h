// One run of the synchroniser over the copy sections of its kind (normal or background): lists
// both sides of each section, copies by the copy rule, deletes copied sources when asked and
// removes one-sided files by the section's removal rule. The rules are written here once; each
// side is a SyncSide (local folder or FTP folder). Local copies become final in durable batches;
// with an FTP side several copies run at once ([Main] Transfers). Reports go through the
// callbacks only.
// Start, Terminate, WaitFor and the destructor: the owner's thread. Callbacks run on the copy
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/worker_thread.h"

#include "vkt_file/local_side.h"
#include "vkt_file/settings.h"
#include "vkt_file/sync_side.h"

namespace vkt {

class TransferPool;

class TCopyThread : public WorkerThread {
 public:
  struct Callbacks {
    std::function<void()> OnStart;
    std::function<void()> OnFinish;
    std::function<void(int overall, int file)> OnProgress;            // -1: unchanged
    std::function<void(const std::string&, const std::string&)> OnStatus;  // "NULL": unchanged
    std::function<void(const std::string&)> OnLog;
  };
  struct Options {
    bool pauses = true;      // the pauses that let the operator read the status texts
    int stall_seconds = 60;  // an FTP command or transfer without progress this long fails
  };

  TCopyThread(TSyncSettings settings, bool background, Callbacks callbacks, Options options);
  TCopyThread(TSyncSettings settings, bool background, Callbacks callbacks)
      : TCopyThread(std::move(settings), background, std::move(callbacks), Options{}) {}
  ~TCopyThread() override;
  TCopyThread(const TCopyThread&) = delete;
  TCopyThread& operator=(const TCopyThread&) = delete;

  // Terminate: the run stops at its next check, before each section, file and removal, between
  // blocks.
  // Used when the window closes: the end of the run is not reported any more.
  void DisableFinish() { finish_enabled_ = false; }
  bool Background() const { return background_; }

  // The whole run on the calling thread (tests and benchmarks).
  void Execute();

 private:
  void Execute(std::stop_token) override { Execute(); }
  struct SourceEntry {
    SyncFile file;
    bool failed = false;
  };
  void DoSection(const TSyncSection& section, int index, int n, int total);
  void DoFile(const TSyncSection& section, size_t i);
  int ShouldCopy(const std::string& s, const std::string& d);
  // Starts one copy (KopiujPlik); its outcome comes back through Finish.
  void StartCopy(const TSyncSection& section, size_t i, const std::string& d);
  void Finish(const TSyncSection& section, size_t i, const std::string& d, const CopyOutcome& outcome);
  // Handles the copies that have ended; waits up to wait for one.
  void TakeFinished(const TSyncSection& section, std::chrono::milliseconds wait);
  // Lets every copy under way end and makes the pending ones durable and final.
  void Settle(const TSyncSection& section);
  void CommitBatch(const TSyncSection& section);
  void DeleteSource(const std::string& s);
  void SyncFolders(const std::string& sync_dir);
  void RemoveOneSided(SyncSide& from, const std::vector<std::string>& paths, SyncSide& other,
                      const std::vector<std::string>& other_paths, bool other_listed_whole);
  std::unique_ptr<SyncSide>& SideFor(const std::string& dir, std::unique_ptr<SyncSide>& local,
                                     std::unique_ptr<SyncSide>& ftp);

  void Log(const std::string& text);
  void Status(const std::string& first, const std::string& second);
  void Progress(int overall, int file);
  void FileProgress(long long done, long long size);
  void Pause(int ms);

  const TSyncSettings settings_;
  const bool background_;
  const Callbacks callbacks_;
  const Options options_;

  // Each kind of side lives for the whole run, so that an FTP connection serves every section.
  std::unique_ptr<SyncSide> local_src_, ftp_src_, local_dst_, ftp_dst_;
  SyncSide* src_ = nullptr;
  SyncSide* dst_ = nullptr;
  bool src_listed_whole_ = true;
  bool dst_listed_whole_ = true;
  std::vector<SourceEntry> source_list_;
  std::vector<std::string> destination_list_;
  // Copies written and waiting for their batch to be committed: destination -> source entry.
  std::map<std::string, size_t> pending_;
  bool committing_ = false;
  std::unique_ptr<TransferPool> pool_;
  int overall_ = 0;
  int file_ = 0;

  std::atomic<bool> finish_enabled_{true};
};

}  // namespace vkt
