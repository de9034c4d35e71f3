// One side of a copy section, a local folder or an FTP folder, as the copy thread sees it: open
// it, list it, ask about and remove its files, and move a file's bytes to or from the other side.
// The copy rules live in the copy thread and talk to this interface only.
// Its copy thread, except ReadInto, OpenForReading and Receive, which transfer threads also call,
// each with its own slot (slot 0 is the copy thread's own).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vkt_file/findftp.h"
#include "vkt_file/local_copy.h"

namespace vkt {

struct SyncFile {
  std::string path;
  std::optional<TFileInfoFtp> ftp;  // the listing date of a file on an FTP server
};

// How a transfer learns that it must stop and where it reports the bytes moved.
struct TransferControl {
  std::function<bool()> stop;                                    // asked between blocks
  std::function<void(long long done, long long size)> progress;  // may be empty
};

// What became of one copy, for the copy thread's log lines.
struct CopyOutcome {
  enum Kind {
    kOk,          // the copy is final
    kPending,     // written under its temporary name; final once its batch is committed
    kStopped,     // abandoned on a stop request
    kReadFailed,  // the source could not be read (message)
    kCreate,      // the destination could not be created
    kShortWrite,  // the destination took fewer bytes than the source holds
    kMismatch,    // the read-back check differed
    kOther,       // any other failure (message)
  } kind = kOk;
  long long size = 0;     // kShortWrite: the source's size
  long long written = 0;  // kShortWrite: bytes that reached the destination
  int error_code = 0;
  std::string message;

  static CopyOutcome Failed(Kind kind, std::string message, int code = 0) {
    CopyOutcome o;
    o.kind = kind;
    o.message = std::move(message);
    o.error_code = code;
    return o;
  }
};

// A copy made final by a batch commit, or refused by it.
struct CommittedCopy {
  std::string path;
  bool ok = false;
  std::string message;  // why not
};

class SyncSide {
 public:
  virtual ~SyncSide() = default;

  virtual bool IsFtp() const = 0;
  // Takes the section's setting for this side; false when an FTP server cannot be reached.
  virtual bool Open(const std::string& dir) = 0;
  // Local: the folder as an absolute path; FTP: the address's path.
  const std::string& Root() const { return root_; }
  // Source check: the folder exists (local) or the server changes into it (FTP).
  virtual bool RootExists() = 0;
  // Destination check: the folder exists or is made (FTP); a local folder is made per file.
  virtual bool MakeRoot() { return true; }
  // Files matching any mask; false when some folder could not be read (the list may miss files).
  virtual bool List(const std::vector<std::string>& masks, bool subfolders, std::vector<SyncFile>& out) = 0;
  // Root + "/" + relative.
  virtual std::string Join(const std::string& relative) const = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Throws std::runtime_error when the size cannot be had.
  virtual long long FileSize(const std::string& path) = 0;
  // Makes sure the folder of path exists; folder gets its name for the log line.
  virtual bool EnsureFolderOf(const std::string& path, std::string& folder) = 0;
  virtual bool Delete(const std::string& path) = 0;
  // The removal rule may act on the other side only while this side can be reached.
  virtual bool Reachable() = 0;
  virtual std::optional<FileTimes> Times(const SyncFile& file) = 0;
  // Destination role: removes temporary files of earlier runs whose final file is in place or
  // whose source is gone.
  virtual void RemoveStrayCopies(SyncSide& /*source*/, bool /*subfolders*/) {}
  // The copy thread learnt that path now exists (or not) on this side.
  virtual void Changed(const std::string& /*path*/, bool /*exists*/) {}
  // End of a section and end of the run.
  virtual void CloseSection() {}
  virtual void CloseRun() {}
  virtual void Disconnect() {}

  // Source role: appends the file's bytes to fd, feeding the hash when one is given.
  virtual CopyOutcome ReadInto(const std::string& path, int fd, ContentHash* hash, const TransferControl& control,
                               int slot) = 0;
  // Source role: a descriptor to read the file's bytes from, at offset 0.
  virtual UniqueFd OpenForReading(const std::string& path, CopyOutcome& outcome, const TransferControl& control,
                                  int slot) = 0;
  // Destination role: copies source's file to path here.
  virtual CopyOutcome Receive(SyncSide& source, const SyncFile& file, const std::string& path,
                              const std::optional<FileTimes>& times, bool verify, const TransferControl& control,
                              int slot) = 0;
  // Destination role: true when enough copies wait for a commit.
  virtual bool BatchFull() const { return false; }
  // Destination role: makes every pending copy durable and final.
  virtual std::vector<CommittedCopy> Commit() { return {}; }
  // Destination role: drops pending copies (an exception ended the section).
  virtual void Abandon() {}

 protected:
  std::string root_;
};

}  // namespace vkt
