// A folder on an FTP server as one side of a copy section. The side keeps its connections for the
// whole run: slot 0 for listings and commands, and one more per parallel transfer, each opened
// when first needed. What a folder holds is listed once per section and then kept up to date.
// Its copy thread; ReadInto, OpenForReading and Receive also from transfer threads, each with its
// own slot.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "vkt_file/ftp_client.h"
#include "vkt_file/sync_side.h"

namespace vkt {

class FtpSide : public SyncSide {
 public:
  // slots: the parallel transfers besides slot 0.
  FtpSide(int slots, int connect_timeout_ms, int stall_seconds);

  bool IsFtp() const override { return true; }
  bool Open(const std::string& dir) override;
  bool RootExists() override;
  bool MakeRoot() override;
  bool List(const std::vector<std::string>& masks, bool subfolders, std::vector<SyncFile>& out) override;
  std::string Join(const std::string& relative) const override { return FtpJoin(root_, relative); }
  bool FileExists(const std::string& path) override;
  long long FileSize(const std::string& path) override;
  bool EnsureFolderOf(const std::string& path, std::string& folder) override;
  bool Delete(const std::string& path) override;
  // Connected, and no transfer connection of this section has dropped.
  bool Reachable() override { return clients_[0]->Connected() && !lost_; }
  std::optional<FileTimes> Times(const SyncFile& file) override;
  void Changed(const std::string& path, bool exists) override;
  void CloseRun() override { Disconnect(); }
  void Disconnect() override;

  CopyOutcome ReadInto(const std::string& path, int fd, ContentHash* hash, const TransferControl& control,
                       int slot) override;
  UniqueFd OpenForReading(const std::string& path, CopyOutcome& outcome, const TransferControl& control,
                          int slot) override;
  CopyOutcome Receive(SyncSide& source, const SyncFile& file, const std::string& path,
                      const std::optional<FileTimes>& times, bool verify, const TransferControl& control,
                      int slot) override;

  // For tests: the client of slot 0.
  FtpClient& Control() { return *clients_[0]; }

 private:
  // The slot's connection, logged in when it is not yet.
  FtpClient& Connection(int slot);
  // Notes a transfer connection that the server dropped.
  void NoteLost(const FtpClient& c) {
    if (!c.Connected()) lost_ = true;
  }

  const int connect_timeout_ms_;
  FtpAddress address_;
  std::vector<std::unique_ptr<FtpClient>> clients_;
  std::map<std::string, std::set<std::string>> folder_files_;  // folder -> file names
  std::set<std::string> known_folders_;
  std::atomic<bool> lost_{false};
};

}  // namespace vkt
