/*
 * Entries go into a fixed array of slots under a named mutex: Queue claims a free slot, and
 * WritePending drains every ready one in slot order through WriteEntry. WriteEntry sends an entry
 * to the recent list, the window lists, the day file, the running files and the journal, as its
 * kind bits say. OpenDayFile opens the day file and writes its header. A failed line write closes
 * the file and reopens a new one at once, while a failed open waits kReopenPause before the next
 * try. A writer switch lets the timer sleep while the queue is empty, and the current moment sits
 * in an atomic so any thread can stamp entries.
 */
#include "vkt/core/event_log.h"

#include <algorithm>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>

#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"

namespace vkt {

namespace {

constexpr auto kReopenPause = std::chrono::seconds(60);

// EINTR is retried; a write of zero bytes counts as a failure, so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

TEventLog::~TEventLog() { CloseDayFile(); }

void TEventLog::Attach(TKonfiguracja& config, const TJezyk& texts, std::filesystem::path depot) {
  config_ = &config;
  texts_ = &texts;
  depot_ = std::move(depot);
}

int TEventLog::Queue(std::string_view text, int kind, int port, bool withTime, int journalPriority) {
  NamedLock lock(kMutexLogQueue);
  for (int i = 0; i < kSlots; ++i) {
    sLogi& slot = slots_[i];
    // A slot is free only with both flags clear; busy is set first and ready last.
    if (slot.busy || slot.ready) continue;
    slot.busy = 1;
    slot.text = std::string(text);
    slot.kind = static_cast<uint8_t>(kind);
    slot.withTime = withTime ? 1 : 0;
    slot.time = CurrentMoment();
    slot.port = static_cast<uint8_t>(port);
    slot.journal = static_cast<uint8_t>(journalPriority);
    slot.ready = 1;
    // The first entry after the writer went to sleep wakes it, under the same mutex that
    // WritePending switches it off under.
    if (writer_asleep_) {
      writer_asleep_ = false;
      if (writer_switch_) writer_switch_(true);
    }
    return i;
  }
  // With the queue full the entry is lost and only counted.
  drops_.fetch_add(1, std::memory_order_relaxed);
  return -1;
}

void TEventLog::QueueAndWrite(std::string_view text, int kind, int port, bool withTime) {
  int slot = Queue(text, kind, port, withTime);
  // Up to five rounds of writing and checking, 10 ms apart: a full queue is tried again after a
  // write has freed slots, and the call returns once WritePending has cleared the slot's ready
  // flag; after five rounds it returns anyway.
  for (int attempt = 0; attempt < 5; ++attempt) {
    WritePending();
    if (slot < 0) {
      slot = Queue(text, kind, port, withTime);
    } else {
      NamedLock lock(kMutexLogQueue);
      if (slots_[slot].ready != 1) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TEventLog::WritePending() {
  // A timed lock, so a timer tick does not block behind a producer holding the queue.
  NamedLock lock(kMutexLogQueue, std::chrono::milliseconds(10));
  if (!lock.Owns()) return;
  for (auto& slot : slots_) {
    if (!slot.ready) continue;
    WriteEntry(slot);
    // The slot is freed only after its entry has been written.
    slot.ready = 0;
    slot.busy = 0;
  }
  // An entry queued by a write above (a new day file) keeps the writer awake.
  if (writer_switch_ && !writer_asleep_ &&
      std::none_of(slots_.begin(), slots_.end(), [](const sLogi& s) { return s.ready != 0; })) {
    writer_asleep_ = true;
    writer_switch_(false);
  }
}

void TEventLog::SetWriterSwitch(std::function<void(bool on)> writerSwitch) {
  NamedLock lock(kMutexLogQueue);
  writer_switch_ = std::move(writerSwitch);
  writer_asleep_ = false;
}

std::string TEventLog::Prefix(const sLogi& entry) const {
  std::string prefix;
  // Ports 1 to 8 get their name and "=>" when the port's location flag is set, otherwise "->";
  // without a configuration port 3 reads "p-3->". Any other port gets five spaces.
  if (entry.port >= 1 && entry.port <= 8) {
    const int i = entry.port - 1;
    prefix = config_ ? config_->PortName[i] : "p-" + std::to_string(entry.port);
    prefix += config_ && config_->PortLokalizacja[i] ? "=>" : "->";
  } else {
    prefix = "     ";
  }
  if (entry.withTime) prefix += LongTime(entry.time);
  return prefix;
}

std::chrono::system_clock::time_point TEventLog::Now() const {
  const auto moment = CurrentMoment();
  // A zero moment means SetCurrentMoment was never called.
  return moment.time_since_epoch().count() == 0 ? std::chrono::system_clock::now() : moment;
}

std::string TEventLog::Text(int n) const {
  // Without texts, text n shows as "<Text n+1>".
  return texts_ ? texts_->Text(n) : "<Text " + std::to_string(n + 1) + ">";
}

std::filesystem::path TEventLog::InDepot(const std::filesystem::path& p) const {
  // Relative paths go under the depot when one is set.
  return p.is_absolute() || depot_.empty() ? p : depot_ / p;
}

void TEventLog::WriteEntry(const sLogi& entry) {
  const std::string prefix = Prefix(entry);
  const std::string listLine = prefix + " " + entry.text;
  // The files get two spaces after the prefix, the lists one.
  const std::string fileLine = prefix + "  " + entry.text;
  recent_.Add(entry.time, entry.kind, entry.port, entry.text);

  if (entry.kind & log_kind::kDayFile) {
    // After a failed open, no new try until next_reopen_ has passed.
    if (day_fd_ < 0 && resume_after_failure_ && Now() >= next_reopen_)
      OpenDayFile(DayFileReason::kStartUp, true, {});
    // A failed line write closes the file and opens the next one of the day, marked as reopened;
    // the line itself is not written again.
    if (day_fd_ >= 0 && !WriteDayFile(Utf8ToCp1250(fileLine) + "\r\n")) {
      CloseDayFile();
      OpenDayFile(DayFileReason::kStartUp, true, {});
    }
  }
  if (entry.kind & log_kind::kMonitor) lists_.ListBoxLogMonitorVKT.Append(listLine);
  if (entry.kind & log_kind::kError) lists_.ListBoxLogErr.Append(listLine);
  if (entry.kind & log_kind::kAdmin) {
    lists_.ListBoxFileAdmin.Append(listLine);
    AppendRunningFile(log_kind::kAdmin, "AdminVKT.txt", fileLine);
  }
  if (entry.kind & log_kind::kFile) {
    lists_.ListBoxFileVKT.Append(listLine);
    AppendRunningFile(log_kind::kFile, "FileVKT.txt", fileLine);
  }
  if (entry.kind & log_kind::kExternal) {
    lists_.ListBoxLogExt.Append(listLine);
    AppendRunningFile(log_kind::kExternal, "LogWiFi.txt", fileLine);
  }
  journal_.Write(entry.kind, listLine, entry.journal);
}

void TEventLog::AppendRunningFile(int bit, const char* name, const std::string& line) {
  const std::filesystem::path path = InDepot(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, Utf8ToCp1250(line) + "\r\n");
  // A failed close also counts as a failed write.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) {
    running_failed_ &= ~bit;
  } else if (!(running_failed_ & bit)) {
    running_failed_ |= bit;  // once until it works again, or every line would report it
    Problem(fmt::format("Błąd zapisu pliku {}", path.string()));
  }
}

bool TEventLog::WriteDayFile(std::string_view bytes) { return day_fd_ >= 0 && WriteAll(day_fd_, bytes); }

void TEventLog::CloseDayFile() {
  if (day_fd_ >= 0) ::close(day_fd_);
  day_fd_ = -1;
}

void TEventLog::Problem(const std::string& text) {
  // Its entry reaches standard error through the journal lines.
  Queue(text, log_kind::kMonitor | log_kind::kError, 0, true);
}

bool TEventLog::OpenDayFile(DayFileReason reason, bool reopened, const std::filesystem::path& iniPath) {
  CloseDayFile();
  const auto now = Now();
  const std::tm t = LocalTime(now);
  const int year = t.tm_year + 1900, month = t.tm_mon + 1;

  std::error_code ec;
  const std::filesystem::path folder = InDepot(config_ ? config_->Logi : "Logi") / fmt::format("Y{:04d}", year);
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path path;
  // Takes the first unused number of the day: with 00 and 01 present, 02 is used; when every
  // number to 98 exists, 99 is taken and truncated.
  for (int n = 0; n <= 99; ++n) {
    path = folder / fmt::format("L{}{:02d}-{:02d}.txt", MonthLetter(month), t.tm_mday, n);
    if (n == 99 || !std::filesystem::exists(path, ec)) break;
  }
  day_path_ = std::filesystem::absolute(path, ec);
  day_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (day_fd_ < 0) {
    resume_after_failure_ = true;
    next_reopen_ = now + kReopenPause;
    Problem(fmt::format("Nie można utworzyć pliku logu {}", path.string()));
    return false;
  }

  // The counter lives in the configuration when one is attached; otherwise own_start_ counts.
  int& start = config_ ? config_->Start : own_start_;
  ++start;
  const std::string stamp = fmt::format("{} -> {}-{:02d}-{:02d}  {}:{:02d}:{:02d}", start, year, month, t.tm_mday,
                                        t.tm_hour, t.tm_min, t.tm_sec);
  const std::string opening = Text(reason == DayFileReason::kMidnight ? text::kDayChange : text::kProgramStart);
  // The header line is also queued with kind 56, that is kError, kAdmin and kFile, so it reaches
  // those lists and FileVKT.txt but not the day file, whose header already holds it.
  std::string header = fmt::format("{} {} \r\nSoftware: {}\r\n", opening, stamp, title_);
  // Its kind lists it among the errors; in the journal it is the start it is.
  Queue(fmt::format("{} {} Software: {}", opening, stamp, title_), 56, 0, false, journal::kNotice);
  // A throwing header source loses only its own lines; the rest of the header is still written.
  try {
    if (header_.system) header += header_.system();
  } catch (const std::exception&) {
  }
  header += fmt::format("Link: {}. \r\n", config_ && config_->IrdaMode() ? "IRDA" : "KBX-3000MR");
  try {
    if (header_.serial) header += header_.serial();
  } catch (const std::exception&) {
  }
  bool ok = WriteDayFile(Utf8ToCp1250(header));
  if (ok && !iniPath.empty()) {
    // An INI file that cannot be read leaves ok as it is; a copy that is read goes in framed by
    // star lines.
    if (auto ini = ReadFileBytes(iniPath)) {
      ok = WriteDayFile(Utf8ToCp1250("********************** " + iniPath.string() + " **********************\n\r")) &&
           WriteDayFile(*ini) &&
           WriteDayFile("\n\r********************** END **********************\n\r\n\r\n\r");
    }
  }
  if (!ok) {
    // The disk refuses even the header: try again later rather than on every entry.
    CloseDayFile();
    resume_after_failure_ = true;
    next_reopen_ = now + kReopenPause;
    Problem(fmt::format("Błąd zapisu pliku logu {}", day_path_.string()));
    return false;
  }
  // A successful open ends the wait that follows a failure.
  resume_after_failure_ = false;

  const std::string where = Text(text::kLogFile) + day_path_.string();
  if (reason == DayFileReason::kMidnight) {
    Queue(Text(text::kNewDay) + " " + where, log_kind::kEvent, 0, true);
    if (file_set_listing_) file_set_listing_();
  } else {
    Queue(Text(text::kProgramStart) + ". " + where, log_kind::kEvent, 0, true);
  }
  if (reopened) {
    Queue(Text(text::kLogFileReopened) + ". " + where, log_kind::kEvent, 0, true);
    if (file_set_listing_) file_set_listing_();
  }
  return true;
}

void TEventLog::LoadAdminFile() {
  const auto lines = ReadTextLines(InDepot("AdminVKT.txt"));
  if (!lines) return;
  const size_t from = lines->size() > 1000 ? lines->size() - 1000 : 0;
  for (size_t i = from; i < lines->size(); ++i) lists_.ListBoxFileAdmin.Append((*lines)[i]);
}

void TEventLog::SetCurrentMoment(std::chrono::system_clock::time_point now) {
  // Nanoseconds in a 64-bit atomic, so Queue on any thread reads the moment without the queue's
  // mutex.
  moment_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

std::chrono::system_clock::time_point TEventLog::CurrentMoment() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(moment_ns_.load())));
}

}  // namespace vkt
