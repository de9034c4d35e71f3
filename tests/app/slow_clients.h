// Many slow clients of one kind on loopback, all driven from one thread: each connects from its
// source address, sends its opening, then trickles bytes at its own pace until the server closes
// the connection, and after a pause connects again, until stopped or its time is up. What the
// server did to them is counted.
// Start, Stop and Figures: the test's thread; the clients run on a thread of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vkt {

struct SlowKind {
  const char* name;
  std::string opening;       // sent as soon as the connection is up
  bool answerFirst = false;  // the opening is a whole request whose answer comes before the trickle
  std::string trickle;       // sent a byte at a time, from the start again when used up; empty: silence
  std::chrono::milliseconds pace{1000};  // between trickled bytes; client i waits pace + (i % 8) * spread
  std::chrono::milliseconds spread{125};
};

struct SlowFigures {
  int connected = 0;                 // connections that came up
  int notConnected = 0;              // connects refused, failed or not up within 5 s
  int peakOpen = 0;                  // most connections up at once, as the clients saw them
  std::map<int, int> answers;        // answers by status
  int refusalsWithoutRetry = 0;      // 503 answers without Retry-After or Connection: close
  int closedByServer = 0;
  // Longest time a connection stayed up after its connect or its answer: until the server closed
  // it, or until the end for one still up.
  std::chrono::milliseconds longestHold{0};
  // Shortest time from a connect or an answer to the server's close.
  std::chrono::milliseconds shortestHold = std::chrono::milliseconds::max();
};

class SlowClients {
 public:
  // address(i): the source address of client i (in 127.0.0.0/8).
  SlowClients(SlowKind kind, int count, std::function<std::string(int)> address, int port);
  ~SlowClients() { Stop(); }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Runs the clients for at most the given time.
  void Start(std::chrono::seconds atMost);
  // Stops the clients and closes all their connections.
  void Stop();
  const SlowKind& Kind() const { return kind_; }
  SlowFigures Figures() const { return figures_; }  // after Stop

 private:
  struct Client;
  void Run(std::chrono::seconds atMost);

  const SlowKind kind_;
  const int count_;
  const std::function<std::string(int)> address_;
  const int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  SlowFigures figures_;
};

}  // namespace vkt
