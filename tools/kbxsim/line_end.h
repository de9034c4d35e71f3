// The simulator's end of one serial line: the master side of a new pseudo-terminal (the
// server opens its slave path) or a device it is given. Owns its descriptors and its symlink.
// Simulator loop thread only (construction and destruction from any one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vkt::kbxsim {

class LineEnd {
 public:
  // A new pseudo-terminal in raw mode; `link`, when not empty, becomes a symlink to its slave.
  static LineEnd OpenPty(const std::string& link);
  // An existing device (a serial adapter, one end of a socat pair) in raw mode at 115200 baud.
  static LineEnd OpenDevice(const std::string& path);

  LineEnd(LineEnd&& other) noexcept;
  LineEnd& operator=(LineEnd&& other) noexcept;
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;
  ~LineEnd();

  int Fd() const { return fd_; }
  // The path the server opens.
  const std::string& Path() const { return path_; }
  // Non-blocking; bytes read, 0 when none are waiting, -1 when the line is gone.
  long Read(uint8_t* buffer, size_t size);
  // Non-blocking; bytes taken, 0 when the line is full, -1 when the line is gone.
  long Write(const uint8_t* bytes, size_t size);
  // The stop bits the server's end of the line is set to now (1 or 2; 0 when unknown).
  int StopBits() const;

 private:
  LineEnd() = default;
  void Close();

  int fd_ = -1;
  int slaveFd_ = -1;  // held open so the line survives the server closing and reopening it
  std::string path_;
  std::string link_;
};

}  // namespace vkt::kbxsim
