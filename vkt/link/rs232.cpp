#include "vkt/link/rs232.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace vkt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left, rounded up so that a poll never wakes before the deadline.
int MsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool SpeedOf(int baud, speed_t& speed) {
  switch (baud) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    case 230400: speed = B230400; return true;
    case 460800: speed = B460800; return true;
    case 921600: speed = B921600; return true;
    default: return false;
  }
}

bool DataBitsOf(int bits, tcflag_t& size) {
  switch (bits) {
    case 5: size = CS5; return true;
    case 6: size = CS6; return true;
    case 7: size = CS7; return true;
    case 8: size = CS8; return true;
    default: return false;
  }
}

// The settings a frame goes out under: speed, character size, parity and stop bits.
bool SameLine(const termios& a, const termios& b) {
  constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  return (a.c_cflag & kFrame) == (b.c_cflag & kFrame) && ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b);
}

// Errors after which the device is not coming back under this descriptor.
bool IsDeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }

}  // namespace

Mcommport::~Mcommport() { CloseCom(); }

int Mcommport::Open(const std::string& device) {
  CloseCom();
  try {
    // Non-blocking so that a line without carrier does not stall the open; reads and writes
    // wait in poll() under the time-outs.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return -2;
    ::ioctl(fd_, TIOCEXCL);  // not shared, as far as the driver allows
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
      CloseCom();
      return -3;
    }
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      CloseCom();
      return -4;
    }
    line_ = t;
    // Driver queue sizes (32768 / 9216) have no counterpart here: the kernel keeps its own.
    timeouts_ = {15, 1, 250, 1, 250};
    open_ = 1;
    return 0;
  } catch (...) {
    CloseCom();
    return -100;
  }
}

void Mcommport::CloseCom() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = 0;
  aheadStart_ = aheadEnd_ = 0;
}

void Mcommport::DeviceGone() { CloseCom(); }

int Mcommport::TakeAhead(uint8_t* buffer, int count) {
  const size_t n = std::min(aheadEnd_ - aheadStart_, static_cast<size_t>(count));
  std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(aheadStart_), n, buffer);
  aheadStart_ += n;
  if (aheadStart_ == aheadEnd_) aheadStart_ = aheadEnd_ = 0;
  return static_cast<int>(n);
}

int Mcommport::ReadBytes(uint8_t* buffer, int count) {
  if (!open_) return -1;
  if (count <= 0) return 0;
  const uint32_t total = timeouts_.ReadTotalTimeoutMultiplier * static_cast<uint32_t>(count) +
                         timeouts_.ReadTotalTimeoutConstant;
  const uint32_t interval = timeouts_.ReadIntervalTimeout;
  const auto start = SteadyClock::now();
  const auto deadline = start + std::chrono::milliseconds(total);
  auto lastByte = start;
  int got = TakeAhead(buffer, count);
  bool gone = false;
  // Whatever the driver holds is taken in one read; the bytes beyond count wait in ahead_.
  const auto fill = [&]() -> ssize_t {
    const ssize_t k = ::read(fd_, ahead_.data(), ahead_.size());
    if (k > 0) {
      aheadStart_ = 0;
      aheadEnd_ = static_cast<size_t>(k);
      got += TakeAhead(buffer + got, count - got);
      lastByte = SteadyClock::now();
    }
    return k;
  };
  while (got < count) {
    int wait = -1;
    if (total > 0) wait = MsUntil(deadline);
    if (interval > 0 && got > 0) {
      const int gap = MsUntil(lastByte + std::chrono::milliseconds(interval));
      wait = wait < 0 ? gap : std::min(wait, gap);
    }
    if (wait == 0) break;
    // A byte already waiting is taken without a poll first: an answer costs one call.
    const ssize_t ready = fill();
    if (ready > 0) continue;
    // Nothing waiting reads as 0 under these line settings (no minimum count, no time).
    if (ready < 0 && errno != EAGAIN && errno != EINTR) {
      gone = true;  // an I/O error: the other side is gone
      break;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      gone = true;
      break;
    }
    if (r == 0) break;  // the total or the interval time-out ran out
    if (p.revents & POLLIN) {
      const ssize_t k = fill();
      if (k > 0) continue;
      if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      gone = true;  // end of file or an I/O error: the other side is gone
      break;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone = true;
      break;
    }
  }
  if (gone) {
    DeviceGone();
    if (got == 0) return -1;
  }
  if (got < count) buffer[got] = 0;
  return got;
}

int Mcommport::AwaitByte(int limitMs) {
  if (!open_) return -1;
  if (aheadEnd_ > aheadStart_) return 1;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, MsUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return 0;
    if (r > 0 && (p.revents & POLLIN)) return 1;
    DeviceGone();
    return -1;
  }
}

void Mcommport::Drain() {
  if (fd_ < 0) return;
  while (::tcdrain(fd_) != 0) {
    if (errno == EINTR) continue;
    if (IsDeviceGone(errno)) DeviceGone();
    return;
  }
}

int Mcommport::EmptyReadMs() const {
  return static_cast<int>(timeouts_.ReadTotalTimeoutMultiplier + timeouts_.ReadTotalTimeoutConstant);
}

int Mcommport::Wyslij(const uint8_t* buffer, int count) {
  if (fd_ < 0) return 0;
  const uint32_t total = timeouts_.WriteTotalTimeoutMultiplier * static_cast<uint32_t>(count) +
                         timeouts_.WriteTotalTimeoutConstant;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(total);
  int written = 0;
  while (written < count) {
    const ssize_t k = ::write(fd_, buffer + written, static_cast<size_t>(count - written));
    if (k > 0) {
      written += static_cast<int>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, total > 0 ? MsUntil(deadline) : -1);
      if (r == 0) return 0;  // write time-out
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
        DeviceGone();
        return 0;
      }
      continue;
    }
    if (k < 0 && IsDeviceGone(errno)) DeviceGone();
    return 0;
  }
  return 1;
}

int Mcommport::PurgeCommPort() {
  if (!open_) return -1;
  aheadStart_ = aheadEnd_ = 0;
  return ::tcflush(fd_, TCIFLUSH) == 0 ? 0 : -2;
}

int Mcommport::SetNewParametr(int baud, int dataBits, int parity, int stopBits) {
  if (!open_) return -1;
  termios t = line_;
  speed_t speed{};
  tcflag_t size{};
  bool ok = SpeedOf(baud, speed) && DataBitsOf(dataBits, size) &&
            parity >= 0 && parity <= 4 && (stopBits == 0 || stopBits == 2);
  if (ok) {
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= size;
    switch (parity) {
      case 1: t.c_cflag |= PARENB | PARODD; break;           // odd
      case 2: t.c_cflag |= PARENB; break;                    // even
      case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;  // mark
      case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
      default: break;
    }
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    ok = ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
    if (ok && SameLine(t, line_)) return 0;
    // TCSADRAIN: a frame already written goes out with the settings it was written under.
    ok = ok && ::tcsetattr(fd_, TCSADRAIN, &t) == 0;
  }
  if (!ok) {
    CloseCom();
    return -2;
  }
  line_ = t;
  return 0;
}

int Mcommport::SetNewTimeOuts(uint16_t readInterval, uint16_t readMultiplier, uint16_t readConstant,
                              uint16_t writeMultiplier, uint16_t writeConstant) {
  if (fd_ < 0) {
    CloseCom();
    if (message_) message_("ERROR_SETCOMMTIMEOUTS");
    else std::fputs("ERROR_SETCOMMTIMEOUTS\n", stderr);
    return -1;
  }
  timeouts_ = {readInterval, readMultiplier, readConstant, writeMultiplier, writeConstant};
  return 0;
}

int Mcommport::ModemLine(int bit, int v) {
  if (fd_ < 0) return 0;
  return ::ioctl(fd_, v != 0 ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 1 : 0;
}

int Mcommport::DTRSet(int v) { return ModemLine(TIOCM_DTR, v); }
int Mcommport::RTSSet(int v) { return ModemLine(TIOCM_RTS, v); }

void Mcommport::Odbior485(bool receive) {
  DTRSet(1);
  RTSSet(receive ? 0 : 1);
}

}  // namespace vkt
