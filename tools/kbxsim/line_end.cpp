#include "tools/kbxsim/line_end.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vkt::kbxsim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Without raw mode the terminal would echo the server's own frames back to it.
void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) Fail("tcgetattr");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) Fail("tcsetattr");
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
}

}  // namespace

LineEnd LineEnd::OpenPty(const std::string& link) {
  LineEnd end;
  char name[256] = {};
  if (::openpty(&end.fd_, &end.slaveFd_, name, nullptr, nullptr) != 0) Fail("openpty");
  ::fcntl(end.fd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(end.slaveFd_, F_SETFD, FD_CLOEXEC);
  MakeRaw(end.slaveFd_);
  SetNonBlocking(end.fd_);
  end.path_ = name;
  if (!link.empty()) {
    std::error_code ec;
    // Only a stale symlink is replaced; a real file at the path is left alone.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(end.path_, link, ec);
    if (ec) throw std::runtime_error("symlink " + link + ": " + ec.message());
    end.link_ = link;
  }
  return end;
}

LineEnd LineEnd::OpenDevice(const std::string& path) {
  LineEnd end;
  end.fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (end.fd_ < 0) Fail("open " + path);
  MakeRaw(end.fd_);
  end.path_ = path;
  return end;
}

LineEnd::LineEnd(LineEnd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      slaveFd_(std::exchange(other.slaveFd_, -1)),
      path_(std::move(other.path_)),
      link_(std::exchange(other.link_, {})) {}

LineEnd& LineEnd::operator=(LineEnd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    slaveFd_ = std::exchange(other.slaveFd_, -1);
    path_ = std::move(other.path_);
    link_ = std::exchange(other.link_, {});
  }
  return *this;
}

LineEnd::~LineEnd() { Close(); }

void LineEnd::Close() {
  if (!link_.empty()) {
    // Remove the link only while it still points at this line.
    std::error_code ec;
    if (std::filesystem::read_symlink(link_, ec) == path_) std::filesystem::remove(link_, ec);
    link_.clear();
  }
  if (slaveFd_ >= 0) ::close(std::exchange(slaveFd_, -1));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

long LineEnd::Read(uint8_t* buffer, size_t size) {
  const ssize_t n = ::read(fd_, buffer, size);
  if (n >= 0) return n;
  // A pty master reads EIO while no slave is open; the held slave makes that a real loss.
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long LineEnd::Write(const uint8_t* bytes, size_t size) {
  const ssize_t n = ::write(fd_, bytes, size);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;
}

int LineEnd::StopBits() const {
  // A pseudo-terminal's settings are those of its slave, which the server opened too.
  termios tio{};
  if (::tcgetattr(slaveFd_ >= 0 ? slaveFd_ : fd_, &tio) != 0) return 0;
  return tio.c_cflag & CSTOPB ? 2 : 1;
}

}  // namespace vkt::kbxsim
