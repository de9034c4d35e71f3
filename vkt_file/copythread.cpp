/*
 * TCopyThread works through the sync sections whose BackgroundMode matches its own, in order. For
 * each one it opens a source and a destination side, local or FTP, created on first use and kept
 * for later sections. It lists both, copies the source files ShouldCopy picks, and then removes
 * one-sided files as SyncDir says. Copies run inline, or through a TransferPool when an FTP side
 * is involved and Transfers exceeds 1. A copy that comes back pending waits in pending_, keyed by
 * destination path, until the destination's Commit finishes it in a batch. Finish turns each
 * outcome into log lines, a destination list entry, a source deletion or a failed mark.
 */
#include "vkt_file/copythread.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "vkt_file/ftp_side.h"
#include "vkt_file/ftp_url.h"
#include "vkt_file/transfer_pool.h"

namespace vkt {

namespace {

// Empty pieces are dropped. Example: "*.txt;;*.dat;" gives {"*.txt", "*.dat"}.
std::vector<std::string> SplitMasks(const std::string& masks) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t semi = masks.find(';', start);
    std::string mask = masks.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!mask.empty()) out.push_back(mask);
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

// How long each TakeFinished waits while waiting for a free slot or settling; this is also the
// pace of pool progress updates.
constexpr std::chrono::milliseconds kProgressLook{50};

}  // namespace

TCopyThread::TCopyThread(TSyncSettings settings, bool background, Callbacks callbacks, Options options)
    : settings_(std::move(settings)), background_(background), callbacks_(std::move(callbacks)), options_(options) {}

TCopyThread::~TCopyThread() {
  Terminate();
  WaitFor();
}

void TCopyThread::Pause(int ms) {
  if (options_.pauses) Sleep(std::chrono::milliseconds(ms));
}

void TCopyThread::Log(const std::string& text) {
  // Passwords in FTP addresses are masked before the text leaves the thread.
  if (callbacks_.OnLog) callbacks_.OnLog(MaskFtpPasswords(text) + (background_ ? " (BackgroundMode)" : ""));
}

void TCopyThread::Status(const std::string& first, const std::string& second) {
  if (callbacks_.OnStatus) callbacks_.OnStatus(first, second);
}

void TCopyThread::Progress(int overall, int file) {
  // -1 leaves a value unchanged; stored values let FileProgress skip repeats.
  if (overall != -1) overall_ = overall;
  if (file != -1) file_ = file;
  if (callbacks_.OnProgress) callbacks_.OnProgress(overall, file);
}

void TCopyThread::FileProgress(long long done, long long size) {
  if (!callbacks_.OnProgress || size <= 0) return;
  // Example: 512 of 2048 bytes gives 25, which is sent only if file_ is not already 25.
  int p = static_cast<int>(done * 100 / size);
  if (p != file_) Progress(-1, p);
}

void TCopyThread::Execute() {
  if (callbacks_.OnStart) callbacks_.OnStart();
  overall_ = 0;
  file_ = 0;
  Progress(0, 0);
  int total = 0;
  // total counts only the matching sections, giving the n/total shown in the log.
  for (const auto& s : settings_.Sections)
    if (s.BackgroundMode == background_) ++total;
  int n = 0;
  // Termination is checked between sections; a running section relies on its own stop checks.
  for (size_t index = 0; index < settings_.Sections.size() && !Terminated(); ++index) {
    const TSyncSection& section = settings_.Sections[index];
    if (section.BackgroundMode != background_) continue;
    ++n;
    try {
      DoSection(section, static_cast<int>(index), n, total);
    } catch (const std::exception& e) {
      Log(std::string("Copy thread error:") + e.what());
    } catch (...) {
      Log("Copy thread error");
    }
    // What an exception left unfinished is dropped, never made final.
    pool_.reset();
    pending_.clear();
    if (dst_) dst_->Abandon();
  }
  // Each FTP side's run is closed once, after all sections, since the sides are reused between
  // them.
  for (auto* side : {ftp_src_.get(), ftp_dst_.get()})
    if (side) side->CloseRun();
  Status("Done", "");
  Pause(500);
  Progress(100, -1);
  Status("", "");
  // OnFinish is called only when finish_enabled_ is set.
  if (finish_enabled_ && callbacks_.OnFinish) callbacks_.OnFinish();
}

std::unique_ptr<SyncSide>& TCopyThread::SideFor(const std::string& dir, std::unique_ptr<SyncSide>& local,
                                                std::unique_ptr<SyncSide>& ftp) {
  // An FTP side gets the Transfers count when it exceeds 1, and 0 otherwise.
  if (IsFtpAddress(dir)) {
    if (!ftp) ftp = std::make_unique<FtpSide>(settings_.Transfers > 1 ? settings_.Transfers : 0,
                                               settings_.FtpConnTimeout, options_.stall_seconds);
    return ftp;
  }
  if (!local) local = std::make_unique<LocalSide>(settings_.BaseFolder, [this](const std::string& l) { Log(l); });
  return local;
}

void TCopyThread::DoSection(const TSyncSection& section, int index, int n, int total) {
  Status("Copying...", "");
  Pause(500);
  // The overall percent before section n. Example: n 3 of 4 gives 50.
  const int overall = (n - 1) * 100 / total;
  if (overall != overall_) {
    Progress(overall, -1);
    Pause(200);
  }
  Log(fmt::format("Copying... {}/{}", n, total));

  // src_ and dst_ point into the sides this thread owns, which stay alive across sections.
  src_ = SideFor(section.SrcDir, local_src_, ftp_src_).get();
  dst_ = SideFor(section.DstDir, local_dst_, ftp_dst_).get();
  const auto masks = SplitMasks(section.SrcMask);

  if (src_->IsFtp()) Status("Copying...", "mIsSrcFtp>0");
  // A side that cannot be opened ends the section before any copy; a destination failure also
  // disconnects the source.
  if (!src_->Open(section.SrcDir)) {
    Log(fmt::format("SrcFtp-Nie mozna nawiazac polaczenia z zrodlowym serwerem FTP ({})", index));
    return;
  }
  if (!src_->RootExists()) {
    Log("Brak katalogu: " + section.SrcDir);
    return;
  }

  Status("Copying...", "SearchSubDirsSrc");
  source_list_.clear();
  std::vector<SyncFile> listed;
  // Whether each listing was complete is kept for RemoveOneSided.
  src_listed_whole_ = src_->List(masks, section.SearchSubDirs, listed);
  for (auto& f : listed) source_list_.push_back({std::move(f), false});

  Status("Copying...", "SearchSubDirsDst");
  if (!dst_->Open(section.DstDir)) {
    Log(fmt::format("DstFtp-Nie mozna nawiazac polaczenia z docelowym serwerem FTP ({})", index));
    src_->Disconnect();
    return;
  }
  if (!dst_->MakeRoot()) {
    Log("DstFtp-Nie można utworzyć katalogu: " + dst_->Root());
    src_->Disconnect();
    dst_->Disconnect();
    return;
  }
  dst_->RemoveStrayCopies(*src_, section.SearchSubDirs);
  // Only the paths of the destination listing are kept.
  dst_listed_whole_ = dst_->List(masks, section.SearchSubDirs, listed);
  destination_list_.clear();
  for (auto& f : listed) destination_list_.push_back(std::move(f.path));

  // Several copies at once where a server's round trips would otherwise set the pace.
  if ((src_->IsFtp() || dst_->IsFtp()) && settings_.Transfers > 1)
    pool_ = std::make_unique<TransferPool>(settings_.Transfers, [this] { return Terminated(); });
  // Files are copied in listing order, stopping early once terminated.
  for (size_t i = 0; i < source_list_.size() && !Terminated(); ++i) DoFile(section, i);
  // Settle waits for every queued copy and commits the pending batch, so the failed flags and
  // destination_list_ are final before any removal.
  Settle(section);
  pool_.reset();

  Status("Synchronizing...", "");
  Log(fmt::format("Synchronizing... {}/{}", n, total));
  Pause(500);
  // Dropping failed entries means a "SRC" removal never deletes a source whose copy did not
  // succeed.
  std::erase_if(source_list_, [](const SourceEntry& e) { return e.failed; });
  SyncFolders(section.SyncDir);

  Status("Closing connections...", "");
  Log(fmt::format("Closing connections... {}/{}", n, total));
  Pause(500);
  src_->CloseSection();
  dst_->CloseSection();
}

void TCopyThread::DoFile(const TSyncSection& section, size_t i) {
  SourceEntry& entry = source_list_[i];
  entry.failed = false;
  const std::string s = entry.file.path;
  // r is the path relative to the source root; it fixes the destination path and is checked for
  // climbing out.
  const std::string r = RelativePath(s, src_->Root());
  // A name that would climb out of the destination is never copied (nor removed later).
  if (!IsInsideRoot(r)) {
    Log("Nieprawidłowa nazwa pliku: " + s);
    entry.failed = true;
    return;
  }
  const std::string d = dst_->Join(r);
  // The same file listed twice (by two masks): its first copy must be final before it is judged.
  if (pending_.count(d)) Settle(section);
  // Example of the second status text: "(007/120) sub/a.txt".
  Status("NULL", fmt::format("({:03d}/{:03d}) ", i + 1, source_list_.size()) + r);

  // 1 means copy, 0 means skip, and -1 is an error.
  const int flag = ShouldCopy(s, d);
  if (flag == 1) {
    std::string folder;
    if (!dst_->EnsureFolderOf(d, folder)) {
      Log("HDD-Nie można utworzyć katalogu: " + folder);
      // Not copied: the source must survive a "SRC" removal.
      entry.failed = true;
      return;
    }
    StartCopy(section, i, d);
  } else if (flag == 0) {
    // A skipped file's source is still deleted when DeleteSrc is set.
    if (section.DeleteSrc) DeleteSource(s);
  } else {
    Log("CopyFlag error (-1)");
    entry.failed = true;
  }
}

int TCopyThread::ShouldCopy(const std::string& s, const std::string& d) {
  // CopyIfExists 0 copies only missing files, 1 copies missing files or those whose sizes differ,
  // 2 always copies, and any other value is an error. Exceptions are caught only in case 1.
  switch (settings_.CopyIfExists) {
    case 0:
      return dst_->FileExists(d) ? 0 : 1;
    case 1:
      try {
        if (!dst_->FileExists(d)) return 1;
        return src_->FileSize(s) != dst_->FileSize(d) ? 1 : 0;
      } catch (const std::exception& e) {
        Log(e.what());
        return -1;
      }
    case 2:
      return 1;
    default:
      return -1;
  }
}

void TCopyThread::StartCopy(const TSyncSection& section, size_t i, const std::string& d) {
  // file is taken by value because the queued task keeps its own copy and may run later on a pool
  // slot.
  const SyncFile file = source_list_[i].file;
  std::optional<FileTimes> times;
  if (settings_.SameDateTime) times = src_->Times(file);
  const bool verify = settings_.StrongCheck;
  // Without a pool, the copy runs on this thread in slot 0, and an exception becomes a kOther
  // outcome.
  if (!pool_) {
    TransferControl control;
    control.stop = [this] { return Terminated(); };
    control.progress = [this](long long done, long long size) { FileProgress(done, size); };
    CopyOutcome outcome;
    try {
      outcome = dst_->Receive(*src_, file, d, times, verify, control, 0);
    } catch (const std::exception& e) {
      outcome = CopyOutcome::Failed(CopyOutcome::kOther, e.what());
    }
    Finish(section, i, d, outcome);
    return;
  }
  while (pool_->Busy() >= static_cast<size_t>(pool_->Slots())) TakeFinished(section, kProgressLook);
  // The task captures these pointers, so it uses this section's sides.
  SyncSide* src = src_;
  SyncSide* dst = dst_;
  pool_->Queue(i, [=](int slot, const TransferControl& control) {
    return dst->Receive(*src, file, d, times, verify, control, slot);
  });
  // A zero wait collects whatever has already ended, without blocking.
  TakeFinished(section, std::chrono::milliseconds(0));
}

void TCopyThread::TakeFinished(const TSyncSection& section, std::chrono::milliseconds wait) {
  auto done = pool_->Take(wait);
  // While nothing has ended, the pool's combined progress is shown as the file progress.
  if (done.empty()) {
    auto [bytes, size] = pool_->Progress();
    FileProgress(bytes, size);
  }
  for (auto& [i, outcome] : done) {
    const SourceEntry& entry = source_list_[i];
    // d is derived the same way as in DoFile.
    const std::string d = dst_->Join(RelativePath(entry.file.path, src_->Root()));
    Finish(section, i, d, outcome);
  }
}

void TCopyThread::Finish(const TSyncSection& section, size_t i, const std::string& d, const CopyOutcome& o) {
  SourceEntry& entry = source_list_[i];
  switch (o.kind) {
    case CopyOutcome::kPending:
      // A pending copy waits in pending_. A full batch is committed at once, unless this call came
      // from inside CommitBatch.
      pending_[d] = i;
      Progress(-1, 100);
      if (!committing_ && dst_->BatchFull()) CommitBatch(section);
      return;
    case CopyOutcome::kOk:
      Log("Saved file: " + d);
      // Recording d keeps a "DST" removal from deleting the new copy.
      destination_list_.push_back(d);
      dst_->Changed(d, true);
      Progress(-1, 100);
      if (section.DeleteSrc) DeleteSource(entry.file.path);
      return;
    case CopyOutcome::kStopped:
    case CopyOutcome::kCreate:
      break;
    case CopyOutcome::kShortWrite:
      Log("HDD-Nieprawidłowy rozmiar pliku po skopiowaniu. Usunięto: " + d);
      Log(fmt::format("HDD-Rozmiar:{} / Zapisano:{}", o.size, o.written));
      Log(fmt::format("Error ({}):{}", o.error_code, o.message));
      break;
    case CopyOutcome::kMismatch:
      Log("Różna zawartość pliku po skopiowaniu. Usunięto: " + d);
      break;
    case CopyOutcome::kReadFailed:
    case CopyOutcome::kOther:
      if (!o.message.empty()) Log(o.message);
      break;
  }
  // Every outcome not handled above marks the entry failed; a stopped copy leaves the file
  // progress where it was.
  entry.failed = true;
  if (o.kind != CopyOutcome::kStopped) Progress(-1, 100);
}

void TCopyThread::Settle(const TSyncSection& section) {
  while (pool_ && pool_->Busy() > 0) TakeFinished(section, kProgressLook);
  CommitBatch(section);
}

void TCopyThread::CommitBatch(const TSyncSection& section) {
  // committing_ prevents reentry: Finish, reached through TakeFinished below, must not start a
  // second commit.
  if (pending_.empty() || committing_) return;
  // Copies still being written may join the batch: they end first.
  committing_ = true;
  while (pool_ && pool_->Busy() > 0) TakeFinished(section, kProgressLook);
  committing_ = false;
  std::map<std::string, size_t> batch;
  // The swap sends pending results that arrive while finishing to a fresh map; Commit results for
  // paths outside the batch are ignored.
  batch.swap(pending_);
  for (const auto& c : dst_->Commit()) {
    auto it = batch.find(c.path);
    if (it == batch.end()) continue;
    if (c.ok) {
      Finish(section, it->second, c.path, CopyOutcome{});
    } else {
      Finish(section, it->second, c.path, CopyOutcome::Failed(CopyOutcome::kOther, c.message));
    }
  }
}

void TCopyThread::DeleteSource(const std::string& s) {
  // The log prefix depends on whether the source is FTP or a local disk.
  const bool ftp = src_->IsFtp();
  try {
    const bool ok = src_->Delete(s);
    if (ftp)
      Log((ok ? "SrcFtp-Deleted file: " : "SrcFtp-Can't delete file: ") + s);
    else
      Log((ok ? "HDD-Deleted file: " : "HDD-Can't delete file: ") + s);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

void TCopyThread::SyncFolders(const std::string& sync_dir) {
  std::vector<std::string> source_paths;
  for (const auto& e : source_list_) source_paths.push_back(e.file.path);
  // "SRC" deletes source files with no destination counterpart; "DST" deletes destination files
  // with no source counterpart; any other value removes nothing.
  if (sync_dir == "SRC") RemoveOneSided(*src_, source_paths, *dst_, destination_list_, dst_listed_whole_);
  if (sync_dir == "DST") RemoveOneSided(*dst_, destination_list_, *src_, source_paths, src_listed_whole_);
}

void TCopyThread::RemoveOneSided(SyncSide& from, const std::vector<std::string>& paths, SyncSide& other,
                                 const std::vector<std::string>& other_paths, bool other_listed_whole) {
  // A file missing from an incomplete listing is not known to be missing.
  if (!other_listed_whole) {
    // An incomplete listing of the other side stops every removal in the section.
    Log("Niepełna lista plików, nic nie usunięto: " + other.Root());
    return;
  }
  std::set<std::string> others;
  for (const auto& p : other_paths) others.insert(RelativePath(p, other.Root()));
  for (const auto& path : paths) {
    if (Terminated()) return;
    const std::string r = RelativePath(path, from.Root());
    // A path is skipped when it lies outside the root, exists on the other side, or the other side
    // is not reachable; the reachability check is repeated for each file.
    if (!IsInsideRoot(r) || others.count(r) || !other.Reachable()) continue;
    try {
      const bool there = from.FileExists(path);
      // Deletion is tried only for a file that still exists, and only that case is logged.
      const bool removed = there && from.Delete(path);
      if (there) Log((removed ? "Usunięto plik: " : "Nie można usunąć pliku: ") + path);
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
}

}  // namespace vkt
