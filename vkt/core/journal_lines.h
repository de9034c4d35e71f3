// The event log's trouble lines on standard error with a systemd priority prefix, so that
// "journalctl -u vkt -p warning" shows what needs attention. The day log does not change.
// A full pipe never holds the writer up: lines that do not fit are counted and reported later.
// Main thread only.
#pragma once

#include <cstddef>
#include <string_view>

namespace vkt {

namespace journal {
inline constexpr int kByKind = 0;  // the priority the entry kind gives
inline constexpr int kNotice = 5;  // routine lines that the kinds put into the error list
}  // namespace journal

// "<3>" for errors the administrator sees too (kinds with bits 8 and 16), "<4>" for the other
// kinds of the error list, nothing (-1) for the rest.
int JournalPriority(int kind);

class JournalLines {
 public:
  explicit JournalLines(int fd = 2) : fd_(fd) {}
  void SetFd(int fd) { fd_ = fd; }
  // Writes the line when the entry kind has a priority, or with the given one.
  void Write(int kind, std::string_view line, int priority = journal::kByKind);

 private:
  bool WriteLine(int priority, std::string_view line);

  int fd_;
  size_t dropped_ = 0;
};

}  // namespace vkt
