// The five log lists of the main window as plain lines: each keeps a bounded number of lines, a
// change counter a console can poll, and the widest line seen (for the horizontal scroll range).
// Append: main thread only. Reading (Lines, Changes, MaxWidth): any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vkt {

class TLogList {
 public:
  // When the list holds more than limit lines, an append first removes trim lines from the top.
  TLogList(size_t limit, size_t trim) : limit_(limit), trim_(trim) {}

  void Append(std::string line);
  std::vector<std::string> Lines() const;
  size_t Size() const;
  // Rises by one with every change.
  uint64_t Changes() const;
  // The widest line appended so far, in characters.
  size_t MaxWidth() const;

 private:
  const size_t limit_;
  const size_t trim_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  uint64_t changes_ = 0;
  size_t max_width_ = 0;
};

struct TLogLists {
  TLogList ListBoxLogMonitorVKT{1000, 100};
  TLogList ListBoxLogErr{5000, 1};
  TLogList ListBoxFileAdmin{1000, 1};
  TLogList ListBoxFileVKT{1000, 1};
  TLogList ListBoxLogExt{5000, 1};
};

}  // namespace vkt
