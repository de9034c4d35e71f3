// One run of the synchroniser over the copy sections of its kind (normal or background): lists
// both sides of each section, copies by the copy rule, deletes copied sources when asked and
// removes one-sided files by the section's removal rule. Reports go through the callbacks only.
// Start, Terminate, WaitFor and the destructor: the owner's thread. Callbacks run on the copy
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vkt_file/findftp.h"
#include "vkt_file/ftp_client.h"
#include "vkt_file/local_copy.h"
#include "vkt_file/settings.h"

namespace vkt {

class TCopyThread {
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
  ~TCopyThread();
  TCopyThread(const TCopyThread&) = delete;
  TCopyThread& operator=(const TCopyThread&) = delete;

  void Start();
  // The run stops at its next check: before each section, file and removal, between blocks.
  void Terminate();
  bool Terminated() const { return terminated_; }
  void WaitFor();
  // Used when the window closes: the end of the run is not reported any more.
  void DisableFinish() { finish_enabled_ = false; }
  bool Background() const { return background_; }

  // The whole run on the calling thread (tests and benchmarks).
  void Execute();

 private:
  struct SourceEntry {
    std::string path;
    std::optional<TFileInfoFtp> ftp;
    bool failed = false;
  };
  struct Side {
    bool ftp = false;
    std::string root;  // local: absolute folder; FTP: the address's path
    FtpAddress address;
    FtpClient client;
    bool listed_whole = true;  // the listing saw every folder
  };

  void DoSection(const TSyncSection& section, int index, int n, int total);
  void ListSide(Side& side, const TSyncSection& section, const std::vector<std::string>& masks,
                std::vector<std::string>& out, std::vector<SourceEntry>* entries);
  void DoFile(const TSyncSection& section, size_t i);
  int ShouldCopy(const std::string& s, const std::string& d);
  bool KopiujPlik(const std::string& s, const std::string& d, const std::optional<TFileInfoFtp>& ftp);
  void DeleteSource(const std::string& s);
  void SyncFolders(const std::string& sync_dir);
  void RemoveOneSided(Side& from, const std::vector<std::string>& paths, Side& other,
                      const std::vector<std::string>& other_paths);
  bool Reachable(Side& side);
  bool DestinationFolderReady(const std::string& d);
  bool CanWriteFolder(const std::string& folder);
  bool FtpFileExists(FtpClient& client, const std::string& path);
  void CloseFtp();

  void Log(const std::string& text);
  void Status(const std::string& first, const std::string& second);
  void Progress(int overall, int file);
  void FileProgress(long long done, long long size);
  void Pause(int ms);

  const TSyncSettings settings_;
  const bool background_;
  const Callbacks callbacks_;
  const Options options_;

  Side src_;
  Side dst_;
  std::vector<SourceEntry> source_list_;
  std::vector<std::string> destination_list_;
  std::string buffer_;
  long long transfer_size_ = 0;
  int overall_ = 0;
  int file_ = 0;

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finish_enabled_{true};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// The part of path after root and one separator; empty when path is not inside root.
std::string RelativePath(const std::string& path, const std::string& root);
// True when relative stays inside its root: no empty, "." or ".." level, no "\", not absolute.
bool IsInsideRoot(const std::string& relative);

}  // namespace vkt
