/*
 * Runs one poll loop over every port's line plus an eventfd that interrupts it. Bytes read from a
 * line pass through that port's RequestParser; each finished frame is logged to SimState and
 * offered to every vehicle the port reaches, and each answer is encoded and filed in the port's
 * scheduled map at its due time. Each pass moves due answers into the tx queue and writes them,
 * either at once or byte by byte at line rate, then sleeps until the next mark deadline, due
 * answer or byte slot. Steady-clock times become wall microseconds through anchors taken in the
 * constructor.
 */
#include "tools/kbxsim/simulator.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tools/kbxsim/wake_delay.h"

namespace vkt::kbxsim {
namespace {

// One byte of 8N1 at 115200 baud: ten bits.
constexpr auto kByteTime = std::chrono::nanoseconds(86'806);
// The server writes a frame and its transfer mark with one call; a mark this late is missing.
constexpr auto kMarkWait = std::chrono::milliseconds(20);
// The depot server's raised priority of its transmission threads.
constexpr int kRaisedNice = -10;

// Group and address of a request, where its layout has them.
std::pair<int, int> Addressing(const RequestFrame& frame) {
  const auto& p = frame.payload;
  size_t at = 0;
  switch (frame.Type()) {
    case frame::kQuery: case frame::kQueryOnRequest: case frame::kQueryTwx: case frame::kQueryMote:
    case frame::kWriteInit: case frame::kWriteInitTwx: case frame::kWriteInitMote:
    case frame::kReadInit: case frame::kReadInitTwx: case frame::kReadInitMote: at = 2; break;
    case frame::kData: case frame::kDataTwx: case frame::kDataMote:
    case frame::kConfirm: case frame::kConfirmTwx: case frame::kConfirmMote: at = 1; break;
    default: return {-1, -1};
  }
  // Group and address are two consecutive payload bytes, at offset 2 for queries and transfer
  // starts and at offset 1 for data and confirm frames; a query payload of 3 bytes is too short
  // and yields (-1, -1).
  if (p.size() <= at + 1) return {-1, -1};
  return {p[at], p[at + 1]};
}

int PortCount(const SimOptions& o) {
  // With --ports 0, two --link and no --device this gives 2; with none of the three given it gives
  // 1.
  return std::max({o.ports, static_cast<int>(o.devices.size()), static_cast<int>(o.links.size()), 1});
}

}  // namespace

// state_ reads fleet_ and options_, which are declared, and so constructed, before it.
Simulator::Simulator(Fleet fleet, SimOptions options)
    : fleet_(std::move(fleet)),
      options_(std::move(options)),
      state_(fleet_, PortCount(options_), options_.frameLogLimit) {
  for (int i = 0; i < PortCount(options_); ++i) {
    const size_t k = static_cast<size_t>(i);
    // Port k+1 serves devices[k] when there is one and otherwise a new pty, linked as links[k]
    // only when k is past the devices list and inside the links list.
    LineEnd line = k < options_.devices.size() ? LineEnd::OpenDevice(options_.devices[k])
                                               : LineEnd::OpenPty(k < options_.links.size() ? options_.links[k] : "");
    state_.SetPortPath(i + 1, line.Path());
    ports_.push_back(std::make_unique<Port>(std::move(line)));
  }
  if (!options_.capture.empty()) capture_ = std::make_unique<ByteCapture>(options_.capture);
  // Reserving first keeps each SimVehicle at a fixed address while the rest are added.
  vehicles_.reserve(fleet_.vehicles.size());
  for (size_t i = 0; i < fleet_.vehicles.size(); ++i) vehicles_.emplace_back(fleet_.vehicles[i], i, fleet_, state_);
  // Stop writes to this eventfd so the loop's ppoll ends before its time-out.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
  // Both anchors are taken together, so WallOf maps a steady time 1.5 ms after this line to
  // wallAnchorUs_ + 1500.
  steadyAnchor_ = Clock::now();
  wallAnchorUs_ = WallMicros();
}

Simulator::~Simulator() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Simulator::Start() {
  // A second Start keeps the running loop.
  if (loop_.joinable()) return;
  loop_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

void Simulator::Stop() {
  if (!loop_.joinable()) return;
  loop_.request_stop();
  const uint64_t one = 1;
  // Without this write the loop would notice the stop only when ppoll times out, up to a second
  // later.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  loop_.join();
  // The flush comes after the join, so no chunk is recorded after it.
  if (capture_) capture_->Flush();
}

std::vector<std::string> Simulator::PortPaths() const {
  std::vector<std::string> paths;
  for (const auto& port : ports_) paths.push_back(port->line.Path());
  return paths;
}

int64_t Simulator::WallOf(Clock::time_point t) const {
  return wallAnchorUs_ + std::chrono::duration_cast<std::chrono::microseconds>(t - steadyAnchor_).count();
}

void Simulator::Loop(std::stop_token stop) {
  // The buses answer from processors of their own: at the server's priority (where allowed) a
  // busy machine holds the simulator back no more than the server.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRaisedNice);
  // One pollfd per port, then one last entry for the eventfd.
  std::vector<pollfd> fds(ports_.size() + 1);
  WakeDelay wakeDelay;
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    // The wait is capped at one second, so the loop passes at least that often even on a quiet
    // line.
    Clock::time_point wake = now + std::chrono::seconds(1);
    for (size_t i = 0; i < ports_.size(); ++i) {
      Port& port = *ports_[i];
      // Order matters: a frame whose mark expired is heard first, its answer may already be due,
      // and Release fills tx before Flush writes it in the same pass.
      ExpireMark(i, now);
      Release(port, now);
      Flush(i, now);
      if (port.parser.MarkPending()) wake = std::min(wake, port.markDeadline);
      if (!port.scheduled.empty()) wake = std::min(wake, port.scheduled.begin()->first);
      // Pending output wakes the loop at once, or at its next byte slot at line rate; a blocked
      // line waits for POLLOUT instead.
      if (!port.tx.empty() && !port.txBlocked) wake = std::min(wake, options_.lineRate ? port.txNext : now);
      // A negative fd makes ppoll skip a lost port.
      fds[i].fd = port.gone ? -1 : port.line.Fd();
      fds[i].events = static_cast<short>(POLLIN | (port.txBlocked ? POLLOUT : 0));
      fds[i].revents = 0;
    }
    fds.back() = {wakeFd_, POLLIN, 0};
    // Clamped at zero because this pass's work may already have run past the wake time.
    const auto wait = std::max(wake - Clock::now(), Clock::duration::zero());
    const timespec timeout{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                           static_cast<long>((wait % std::chrono::seconds(1)).count())};
    wakeDelay.Sleeping();
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    // Any ppoll error other than an interruption ends the loop.
    if (ready < 0 && errno != EINTR) break;
    // Bytes are stamped when they woke the loop, not when a busy machine let it read them. That
    // moment is known when one line alone ended the wait before its time-out; otherwise the
    // bytes may have come at any time up to now, and now it is.
    std::optional<Clock::time_point> wokeAt;
    if (const auto late = wakeDelay.Woke(); late && ready == 1) {
      const Clock::time_point woke = Clock::now() - *late;
      // A moment at or after the planned wake may be the time-out itself, so only an earlier one
      // is kept.
      if (woke < wake) wokeAt = woke;
    }
    for (size_t i = 0; i < ports_.size(); ++i) {
      Port& port = *ports_[i];
      if (fds[i].revents & POLLOUT) port.txBlocked = false;
      if (fds[i].revents & POLLIN) Receive(i, wokeAt);
      // When POLLIN comes with the error bits, Receive's read decides whether the line is lost.
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[i].revents & POLLIN) && !port.gone) {
        std::fprintf(stderr, "kbxsim: line %s is gone\n", port.line.Path().c_str());
        port.gone = true;
      }
    }
  }
}

void Simulator::Receive(size_t index, std::optional<Clock::time_point> wokeAt) {
  Port& port = *ports_[index];
  uint8_t buffer[4096];
  // At most 4096 bytes per pass; bytes still waiting keep POLLIN set for the next one.
  const long n = port.line.Read(buffer, sizeof buffer);
  if (n < 0) {
    if (!port.gone) std::fprintf(stderr, "kbxsim: line %s is gone\n", port.line.Path().c_str());
    port.gone = true;
    return;
  }
  const Clock::time_point arrival = wokeAt.value_or(Clock::now());
  if (capture_ && n > 0)
    capture_->Record(static_cast<int>(index) + 1, WallOf(arrival), port.line.StopBits(),
                     {buffer, static_cast<size_t>(n)});
  for (long i = 0; i < n; ++i) {
    // At line rate a byte has only fully arrived one byte time after the one before it.
    Clock::time_point at = arrival;
    if (options_.lineRate) {
      // Three bytes read at t on an idle line get t+86.8 µs, t+173.6 µs and t+260.4 µs; a later
      // chunk continues after the last stamp while that stamp is still ahead of it.
      port.rxLineFree = std::max(port.rxLineFree, arrival) + kByteTime;
      at = port.rxLineFree;
    }
    RequestParser::Step step = port.parser.Push(buffer[i]);
    if (step.started) port.frameStart = at;
    // A frame closed by its mark ends with the mark byte; otherwise it ends at the byte before the
    // one that closed it, which markEnd still holds because it is updated only after this call.
    if (step.frame) Heard(index, *step.frame, step.frame->markOk ? at : port.markEnd);
    port.markEnd = at;
  }
  // The deadline is set once per chunk, so the mark has kMarkWait from the chunk's arrival.
  if (port.parser.MarkPending()) port.markDeadline = arrival + kMarkWait;
}

void Simulator::ExpireMark(size_t index, Clock::time_point now) {
  Port& port = *ports_[index];
  if (!port.parser.MarkPending() || now < port.markDeadline) return;
  if (std::optional<RequestFrame> frame = port.parser.ExpireMark()) Heard(index, *frame, port.markEnd);
}

void Simulator::Heard(size_t index, const RequestFrame& frame, Clock::time_point end) {
  Port& port = *ports_[index];
  const int portNumber = static_cast<int>(index) + 1;
  const auto [group, address] = Addressing(frame);
  // Every frame is logged, including those with failed checks or a missing mark.
  state_.LogFrame(portNumber, FrameLog{WallOf(port.frameStart), WallOf(end), frame.Type(), frame.mask, group, address,
                                       frame.payload.size(), frame.checksOk});
  if (!frame.markOk) {
    // A controller takes no transfer request without its mark: nobody answers.
    state_.CountProtocolError(portNumber);
    std::fprintf(stderr, "kbxsim: port %d: frame 0x%02X without the transfer mark\n", portNumber, frame.Type());
    return;
  }
  for (SimVehicle& vehicle : vehicles_) {
    // Vehicles are offered the frame in fleet order, and answers due at the same moment keep that
    // order, since the multimap inserts equal keys after existing ones.
    if (!vehicle.Setup().HeardOn(portNumber)) continue;
    std::optional<PlannedAnswer> answer = vehicle.Hear(frame);
    if (!answer) continue;
    const AnswerOptions encoding{answer->mask, fleet_.preamble, fleet_.crcMode ? 1 : 0, answer->corrupt};
    // The answer is due delayUs after the frame's end, which may already be past; Release hands it
    // on at its next pass.
    port.scheduled.emplace(end + std::chrono::microseconds(answer->delayUs), EncodeAnswer(answer->payload, encoding));
  }
}

void Simulator::Release(Port& port, Clock::time_point now) {
  while (!port.scheduled.empty() && port.scheduled.begin()->first <= now) {
    auto node = port.scheduled.extract(port.scheduled.begin());
    // An answer reaching an empty queue starts no earlier than its due time, while one queued
    // behind others follows them in the following byte slots.
    if (port.tx.empty()) port.txNext = std::max(port.txNext, node.key());
    port.tx.insert(port.tx.end(), node.mapped().begin(), node.mapped().end());
  }
}

void Simulator::Flush(size_t index, Clock::time_point now) {
  Port& port = *ports_[index];
  if (port.tx.empty() || port.txBlocked || port.gone) return;
  size_t count = port.tx.size();
  if (options_.lineRate) {
    if (now < port.txNext) return;
    // Sends every byte whose slot has come: 200 µs past txNext gives two whole slots of 86.8 µs
    // plus the current one, so 3 bytes.
    count = std::min<size_t>(count, static_cast<size_t>((now - port.txNext) / kByteTime) + 1);
  }
  std::vector<uint8_t> chunk(port.tx.begin(), port.tx.begin() + static_cast<std::ptrdiff_t>(count));
  const long written = port.line.Write(chunk.data(), chunk.size());
  if (written < 0) {
    std::fprintf(stderr, "kbxsim: line %s is gone\n", port.line.Path().c_str());
    port.gone = true;
    return;
  }
  // A full line stops further writes until ppoll reports POLLOUT.
  if (written == 0) {
    port.txBlocked = true;
    return;
  }
  port.tx.erase(port.tx.begin(), port.tx.begin() + written);
  // txNext moves by the bytes actually taken, so after a short write the rest wait for later
  // slots.
  port.txNext += kByteTime * written;
}

}  // namespace vkt::kbxsim
