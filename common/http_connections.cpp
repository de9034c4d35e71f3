/*
 * Keeps the table of open connections, with a reaper thread started by the constructor. While any
 * connection is open, the reaper wakes every 250 ms and shuts down each socket whose deadline has
 * passed. When the table is empty it sleeps until Enter adds one. Enter counts connections per
 * address and enforces the caps. HeadArrived, BodyArrived and Answered move the atomic deadline
 * from phase to phase. Leave drops the entry before the server closes the socket. The destructor
 * sets stopping_ under the lock and joins the reaper.
 */
#include "common/http_connections.h"

#include <sys/socket.h>

namespace vkt {

namespace {
// How late past its deadline a connection may be cut; the reaper only runs while any is open.
constexpr std::chrono::milliseconds kReapEvery{250};
}  // namespace

HttpConnections::HttpConnections(HttpLimits limits) : limits_(limits) {
  reaper_ = std::thread([this] { Reap(); });
}

HttpConnections::~HttpConnections() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  reaper_.join();
}

bool HttpConnections::MayConnect(const std::string& address) const {
  std::lock_guard lock(lock_);
  const auto it = byAddress_.find(address);
  // The 17th through 20th connections from one address are entered but marked. With the defaults
  // 16 + 4, an address holding 20 is refused the 21st outright.
  const bool may = it == byAddress_.end() || it->second < limits_.perAddress + limits_.refusedBeyond;
  if (!may) ++refusals_;
  return may;
}

HttpConnections::Connection* HttpConnections::Enter(int fd, const std::string& address) {
  auto owned = std::make_unique<Connection>();
  Connection* c = owned.get();
  c->fd = fd;
  c->address = address;
  c->waitingSince = Clock::now();
  // The deadline is kept as clock ticks in an atomic because Due writes it without taking the
  // lock.
  c->deadline = Ticks(c->waitingSince + limits_.head);
  bool wasEmpty = false;
  {
    std::lock_guard lock(lock_);
    // The reaper only sleeps on the condition when the table is empty, so only that case needs a
    // notify, which is sent after the lock is released.
    wasEmpty = open_.empty();
    // The count is raised before the test, so with perAddress 16 the 17th connection (count 17) is
    // marked.
    c->marked = ++byAddress_[address] > limits_.perAddress;
    if (!c->marked && open_.size() >= limits_.connections) {
      // The connection that has kept the server waiting longest goes, not the new one; those
      // being answered stay.
      Connection* oldest = nullptr;
      for (const auto& [p, owner] : open_)
        if (p->waitingForClient && !p->cut && !p->marked && (!oldest || p->waitingSince < oldest->waitingSince))
          oldest = p;
      // The pushed-out connection stays in open_ until its server calls Leave, so the table
      // briefly holds more than the cap.
      if (oldest) {
        oldest->cut = true;
        ::shutdown(oldest->fd, SHUT_RDWR);
      } else {
        // With nothing to push out, the newcomer is marked and gets a 503 instead.
        c->marked = true;
      }
      ++refusals_;
    } else if (c->marked) {
      ++refusals_;
    }
    open_.emplace(c, std::move(owned));
  }
  if (wasEmpty) wake_.notify_all();
  return c;
}

void HttpConnections::Leave(Connection* c) {
  std::lock_guard lock(lock_);
  const auto it = open_.find(c);
  // A pointer that already left, or never entered, is ignored.
  if (it == open_.end()) return;
  const auto count = byAddress_.find(c->address);
  // A count is removed at zero so byAddress_ holds only addresses with open connections.
  if (count != byAddress_.end() && --count->second == 0) byAddress_.erase(count);
  // Erasing destroys the Connection, so the caller's pointer is dangling from here on.
  open_.erase(it);
}

void HttpConnections::Due(Connection* c, Clock::time_point when) { c->deadline = Ticks(when); }

void HttpConnections::HeadArrived(Connection* c, std::chrono::milliseconds bodyAllowed) {
  {
    std::lock_guard lock(lock_);
    // With no body awaited the connection is being answered, so Enter will never push it out.
    c->waitingForClient = bodyAllowed.count() > 0;
  }
  const auto now = Clock::now();
  Due(c, bodyAllowed.count() > 0 ? now + bodyAllowed : now + limits_.answer);
}

void HttpConnections::BodyArrived(Connection* c) {
  {
    std::lock_guard lock(lock_);
    c->waitingForClient = false;
  }
  Due(c, Clock::now() + limits_.answer);
}

void HttpConnections::Answered(Connection* c) {
  {
    std::lock_guard lock(lock_);
    // waitingSince restarts, so a kept-alive connection's age counts from its last answer.
    c->waitingForClient = true;
    c->waitingSince = Clock::now();
  }
  Due(c, Clock::now() + limits_.head);
}

size_t HttpConnections::Open() const {
  std::lock_guard lock(lock_);
  return open_.size();
}

// exchange reads and resets in one step, so a refusal counted between the two is not lost.
uint64_t HttpConnections::TakeRefusals() { return refusals_.exchange(0); }

void HttpConnections::Reap() {
  std::unique_lock lock(lock_);
  while (!stopping_) {
    if (open_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !open_.empty(); });
      continue;
    }
    const int64_t now = Ticks(Clock::now());
    for (const auto& [c, owner] : open_) {
      const int64_t due = c->deadline.load();
      // cut stops a second shutdown; the entry stays until its server calls Leave.
      if (!c->cut && due <= now) {
        c->cut = true;
        // The server sees the end of the stream on its own thread and closes the connection; the
        // descriptor stays ours until Leave, which comes under this lock.
        ::shutdown(c->fd, SHUT_RDWR);
      }
    }
    // Only stopping_ ends this wait early; a notify from Enter just resumes the wait.
    wake_.wait_for(lock, kReapEvery, [this] { return stopping_; });
  }
}

}  // namespace vkt
