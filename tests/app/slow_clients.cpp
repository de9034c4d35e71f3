/*
 * Drives every slow client from one epoll loop on the thread that Start spawns. Each client moves
 * from resting to connecting, then to awaiting its answer or straight to trickling, and back to
 * resting when the server closes it or a step fails; resting waits one pace before the next
 * connect. Timers in each client's due field are checked after every wait. The figures are written
 * only by that thread, so Stop's join must come before Figures is read.
 */
#include "tests/app/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/app/loopback_http.h"

namespace vkt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{5000};
constexpr size_t kLongestHead = 65536;  // an answer head past this is counted as status 0

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

// One slot per client, reused across reconnects; up clears the per-connection fields.
struct SlowClients::Client {
  enum class State { kResting, kConnecting, kAwaitingAnswer, kTrickling };
  State state = State::kResting;
  int fd = -1;
  Clock::time_point due;    // resting: connect; connecting: give up; trickling: the next byte
  Clock::time_point since;  // the connect or the answer
  size_t next = 0;          // of the trickle
  bool answered = false;    // only a connection's first answer is read
  std::string head;
  sockaddr_in from{};
};

SlowClients::SlowClients(SlowKind kind, int count, std::function<std::string(int)> address, int port)
    : kind_(std::move(kind)), count_(count), address_(std::move(address)), port_(port) {}

void SlowClients::Start(std::chrono::seconds atMost) {
  stop_ = false;
  figures_ = {};
  thread_ = std::thread([this, atMost] { Run(atMost); });
}

void SlowClients::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SlowClients::Run(std::chrono::seconds atMost) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const sockaddr_in server = Address("127.0.0.1", port_);
  const Clock::time_point start = Clock::now(), end = start + atMost;
  // The due of a client awaiting its answer: past the end, so no timer fires and only the answer
  // moves it on.
  const Clock::time_point never = end + std::chrono::hours(1);
  std::vector<Client> clients(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) {
    clients[i].from = Address(address_(i), 0);
    clients[i].due = start + milliseconds(2 * i);  // a ramp rather than one burst of SYNs
  }
  // Example: pace 1000 ms and spread 125 ms give client 11 (11 % 8 = 3) a pace of 1375 ms.
  const auto pace = [&](int i) { return kind_.pace + kind_.spread * (i % 8); };
  int open = 0;

  // Only connections that came up count in open, so a failed or timed-out connect leaves it
  // unchanged.
  const auto rest = [&](int i, Clock::time_point now) {
    Client& c = clients[i];
    if (c.state == Client::State::kAwaitingAnswer || c.state == Client::State::kTrickling) --open;
    ::close(c.fd);
    c.fd = -1;
    c.state = Client::State::kResting;
    c.due = now + pace(i);
  };
  const auto up = [&](int i, Clock::time_point now) {
    Client& c = clients[i];
    ++figures_.connected;
    figures_.peakOpen = std::max(figures_.peakOpen, ++open);
    c.since = now;
    c.next = 0;
    c.answered = false;
    c.head.clear();
    (void)!::send(c.fd, kind_.opening.data(), kind_.opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    c.state = kind_.answerFirst ? Client::State::kAwaitingAnswer : Client::State::kTrickling;
    c.due = kind_.answerFirst ? never : now + pace(i);
    // Interest switches from EPOLLOUT, which reported the connect, to input and peer close; u64
    // carries the client's index back to the loop.
    epoll_event e{EPOLLIN | EPOLLRDHUP, {.u64 = static_cast<uint64_t>(i)}};
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &e);
  };
  const auto connect = [&](int i, Clock::time_point now) {
    Client& c = clients[i];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);  // the port at connect: more of them
    epoll_event e{EPOLLOUT, {.u64 = static_cast<uint64_t>(i)}};
    // A nonblocking connect returning EINPROGRESS is normal and completes as EPOLLOUT. Any other
    // failure counts as not connected and rests the client, which retries after its pace.
    if (c.fd < 0 || ::bind(c.fd, reinterpret_cast<const sockaddr*>(&c.from), sizeof c.from) != 0 ||
        (::connect(c.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) ||
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &e) != 0) {
      ++figures_.notConnected;
      rest(i, now);
      return;
    }
    c.state = Client::State::kConnecting;
    c.due = now + kConnectLimit;
  };
  const auto read = [&](int i, Clock::time_point now) {
    Client& c = clients[i];
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // Drained for now; the next epoll event resumes reading.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      // Zero is the server's orderly close. Any other error, such as a reset, is counted the same
      // way, with the hold measured from the connect or the answer.
      if (n <= 0) {
        ++figures_.closedByServer;
        const auto held = std::chrono::duration_cast<milliseconds>(now - c.since);
        figures_.longestHold = std::max(figures_.longestHold, held);
        figures_.shortestHold = std::min(figures_.shortestHold, held);
        rest(i, now);
        return;
      }
      // Later bytes are still read and dropped, so the server's close is still seen.
      if (c.answered) continue;
      c.head.append(buffer, static_cast<size_t>(n));
      // The head grows until the blank line arrives or 65536 bytes have come; a head cut off there
      // has no blank line and parses as status 0.
      if (c.head.find("\r\n\r\n") == std::string::npos && c.head.size() < kLongestHead) continue;
      Reply reply = ParseReply(c.head);
      ++figures_.answers[reply.status];
      // The name is matched in lower case, but the connection value must be exactly "close".
      if (reply.status == 503 && (reply.headers["retry-after"].empty() || reply.headers["connection"] != "close"))
        ++figures_.refusalsWithoutRetry;
      c.answered = true;
      c.head.clear();
      // Later holds are measured from the answer, not the connect.
      c.since = now;
      if (c.state == Client::State::kAwaitingAnswer) {
        c.state = Client::State::kTrickling;
        c.due = now + pace(i);
      }
    }
  };

  epoll_event events[256];
  // The 20 ms wait bounds how late a due timer fires.
  while (!stop_ && Clock::now() < end) {
    const int n = ::epoll_wait(epoll, events, 256, 20);
    const Clock::time_point now = Clock::now();
    for (int e = 0; e < n; ++e) {
      const int i = static_cast<int>(events[e].data.u64);
      Client& c = clients[i];
      if (c.state != Client::State::kConnecting) {
        read(i, now);
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0 && !(events[e].events & (EPOLLERR | EPOLLHUP))) {
        up(i, now);
      } else {
        ++figures_.notConnected;
        rest(i, now);
      }
    }
    for (int i = 0; i < count_; ++i) {
      Client& c = clients[i];
      // Timers run after the events, so a client that an event just rested is not due yet.
      if (c.due > now) continue;
      switch (c.state) {
        case Client::State::kResting: connect(i, now); break;
        // Not up within kConnectLimit after its connect began.
        case Client::State::kConnecting:
          ++figures_.notConnected;
          rest(i, now);
          break;
        case Client::State::kTrickling:
          if (!kind_.trickle.empty())
            (void)!::send(c.fd, &kind_.trickle[c.next++ % kind_.trickle.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          c.due = now + pace(i);
          break;
        case Client::State::kAwaitingAnswer: break;
      }
    }
  }
  const Clock::time_point now = Clock::now();
  for (Client& c : clients) {
    // A connection still up at the end counts toward the longest hold only; the shortest hold
    // covers server closes alone.
    if (c.state == Client::State::kAwaitingAnswer || c.state == Client::State::kTrickling)
      figures_.longestHold = std::max(figures_.longestHold, std::chrono::duration_cast<milliseconds>(now - c.since));
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(epoll);
}

}  // namespace vkt
