// Location service under load: 50 clients on loopback (25 per server) ask "$ANT_VKT3*" as fast as
// they can while antenna events are recorded at 1,000 a second. Prints requests per second, the
// reply latency (median, p99) and whether every record reached each server exactly once.
//   phase "full":  the lists start with 200,000 records under a large CntRec, so every request
//                  gets a record (throughput and latency);
//   phase "bound": CntRec 300 and no backlog, so requests race the recorder (nothing may be lost
//                  while the clients keep up).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vkt/net/location_service.h"

namespace vkt {
namespace {

using Clock = std::chrono::steady_clock;
// Clients are split between the two servers by c % 2, so even-numbered clients use the first
// server and odd-numbered clients the second.
constexpr int kClients = 50;
constexpr auto kRun = std::chrono::seconds(3);

// Each client thread writes only its own ClientResult, and the results are merged only after every
// client has been joined.
struct ClientResult {
  std::vector<double> latencyUs;
  std::vector<uint32_t> sequences;
  long requests = 0;
};

sParamPojazdu Event(uint32_t sequence) {
  sParamPojazdu r;
  r.group = 1;
  r.address = 1;
  r.PojNr = static_cast<uint16_t>(sequence & 0xFFFF);
  r.line = static_cast<uint16_t>(sequence >> 16);
  return r;
}

// Fields are the text before each ';', so anything after the last ';' is dropped. Field 12 gives
// the high half and field 11 the low half, the reverse of Event. at() throws if a reply has fewer
// than 13 fields.
uint32_t SequenceOf(const std::string& reply) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t semi; (semi = reply.find(';', start)) != std::string::npos; start = semi + 1)
    fields.push_back(reply.substr(start, semi - start));
  return static_cast<uint32_t>(std::stoul(fields.at(12)) << 16 | std::stoul(fields.at(11)));
}

// A client keeps one request open at a time: it sends the next request only after a full
// CRLF-ended reply arrives or the wait ends.
void RunClient(uint16_t port, std::chrono::milliseconds replyLimit, Clock::time_point end, ClientResult& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  char buffer[4096];
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    // MSG_NOSIGNAL turns a closed connection into a send error instead of a SIGPIPE that would
    // stop the process.
    if (::send(fd, "$ANT_VKT3*", 10, MSG_NOSIGNAL) != 10) break;
    ++out.requests;
    bool replied = false;
    while (!replied) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(replyLimit.count())) <= 0) break;  // an empty list: no reply
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      const size_t eol = pending.find("\r\n");
      // A reply split across reads stays in pending until its CRLF arrives.
      if (eol == std::string::npos) continue;
      out.sequences.push_back(SequenceOf(pending.substr(0, eol)));
      pending.erase(0, eol + 2);
      replied = true;
    }
    // Latency is recorded only for answered requests, so timeouts add to requests but not to the
    // reply rate.
    if (replied)
      out.latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  // Replies still on their way when the run ended belong to the count too.
  for (;;) {
    // Reading ends after 200 ms without data or when the connection closes; every complete line is
    // counted.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find("\r\n")) != std::string::npos; pending.erase(0, eol + 2))
      out.sequences.push_back(SequenceOf(pending.substr(0, eol)));
  }
  ::close(fd);
}

void Phase(const char* name, int cntRec, uint32_t backlog, std::chrono::milliseconds replyLimit) {
  AntennaEventLists lists(cntRec, SystemClock::Instance());
  // Every recorded event passes this same ports array to the lists.
  const uint8_t ports[kPortCount] = {1, 0, 0, 0, 0, 0, 0, 0};
  // recorded is shared with the recorder thread, which advances it during the run; the main thread
  // reads it again only after joining that thread.
  uint32_t recorded = 0;
  for (; recorded < backlog; ++recorded) lists.Record(ports, Event(recorded));

  LocationServiceSettings settings;
  // Port 0 asks for system-chosen ports, so the clients take the real ones from service.Port(0)
  // and service.Port(1).
  settings.port = 0;
  settings.bind = "127.0.0.1";
  LocationService service(lists, settings, "BENCH");
  if (!service.Start()) {
    std::puts("cannot start the service");
    return;
  }
  const auto end = Clock::now() + kRun;
  std::thread recorder([&] {
    auto next = Clock::now();
    // sleep_until on a grid that moves forward 1 ms each step keeps late wakeups from piling up,
    // so about 3,000 events are recorded in the 3-second run.
    while (Clock::now() < end) {
      lists.Record(ports, Event(recorded++));
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<ClientResult> results(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back(RunClient, service.Port(c % 2), replyLimit, end, std::ref(results[c]));
  for (auto& t : clients) t.join();
  recorder.join();
  // The service is stopped and joined before the lists are read, so Size reflects what no server
  // will still send.
  service.Stop();
  service.Join();

  std::vector<double> latency;
  long requests = 0;
  std::vector<uint32_t> perServer[2];
  for (int c = 0; c < kClients; ++c) {
    latency.insert(latency.end(), results[c].latencyUs.begin(), results[c].latencyUs.end());
    perServer[c % 2].insert(perServer[c % 2].end(), results[c].sequences.begin(), results[c].sequences.end());
    requests += results[c].requests;
  }
  std::sort(latency.begin(), latency.end());
  // The percentile index is q * (n - 1), rounded down; with 1,000 samples p99 is the value at
  // index 989. An empty list gives 0.
  auto pct = [&](double q) { return latency.empty() ? 0.0 : latency[static_cast<size_t>(q * (latency.size() - 1))]; };
  const double seconds = std::chrono::duration<double>(kRun).count();
  std::printf("%s: %d clients, CntRec %d, %u events recorded (%u during the run)\n", name, kClients, cntRec, recorded,
              recorded - backlog);
  std::printf("  requests %.0f/s, replies %.0f/s, latency median %.1f us, p99 %.1f us\n", requests / seconds,
              latency.size() / seconds, pct(0.5), pct(0.99));
  for (int s = 0; s < 2; ++s) {
    auto& got = perServer[s];
    std::sort(got.begin(), got.end());
    // After sorting, std::unique keeps one copy of each sequence; the difference in size is the
    // number of repeated deliveries.
    const size_t duplicates = got.size() - static_cast<size_t>(std::unique(got.begin(), got.end()) - got.begin());
    const long remaining = lists.Size(s);
    // Lost is recorded minus distinct delivered minus still listed; 3,000 recorded, 2,990
    // delivered and 5 left gives 5 lost.
    const long lost = static_cast<long>(recorded) - static_cast<long>(got.size() - duplicates) - remaining;
    std::printf("  server %d: delivered %zu, left in list %ld, duplicates %zu, lost %ld%s\n", s + 1,
                got.size() - duplicates, remaining, duplicates, lost, lost > 0 ? " (beyond the bound)" : "");
  }
}

}  // namespace
}  // namespace vkt

int main() {
  // The full phase preloads 200,000 events and waits up to 200 ms for a reply; the bound phase
  // starts empty with CntRec 300 and a 5 ms wait.
  vkt::Phase("full", 1000000, 200000, std::chrono::milliseconds(200));
  vkt::Phase("bound", 300, 0, std::chrono::milliseconds(5));
  return 0;
}
