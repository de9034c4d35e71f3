#include "vkt/core/journal_lines.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vkt/core/event_log.h"

namespace vkt {

int JournalPriority(int kind) {
  if (!(kind & log_kind::kError)) return -1;
  return (kind & log_kind::kAdmin) ? 3 : 4;
}

void JournalLines::Write(int kind, std::string_view line, int priority) {
  if (priority == journal::kByKind) priority = JournalPriority(kind);
  if (priority < 0 || fd_ < 0) return;
  if (dropped_ > 0) {
    if (!WriteLine(4, std::to_string(dropped_) + " lines of the event log were not written to standard error")) {
      ++dropped_;
      return;
    }
    dropped_ = 0;
  }
  if (!WriteLine(priority, line)) ++dropped_;
}

bool JournalLines::WriteLine(int priority, std::string_view line) {
  // A write of at most PIPE_BUF bytes to a pipe that polls writable completes at once and whole.
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
  std::string text = "<" + std::to_string(priority) + ">";
  text.append(line.substr(0, PIPE_BUF - text.size() - 1));
  // One journal entry a line: a line break inside would start an entry without the priority.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  ssize_t n;
  do n = ::write(fd_, text.data(), text.size());
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace vkt
