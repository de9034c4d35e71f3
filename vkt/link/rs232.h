// Mcommport: a thin synchronous wrapper around one serial device (termios): open by path, line
// settings, time-outs, block reads and writes, purge, DTR and RTS. No thread, no retries.
// A device that goes away (a pseudo-terminal whose other side closed, a USB adapter pulled) is
// closed by the operation that notices it, which then fails like an operation on a closed port.
// Reads take what the driver holds in one call and hand it out from there, so an answer costs one
// system call instead of one a byte; bytes taken but not asked for yet count as still waiting in
// the line (a purge drops them too).
// Its own transmission thread (created and first opened on the main thread).
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "vkt/link/serial_line.h"

namespace vkt {

// The five time-outs in milliseconds, with the platform's meaning: a read waits at most
// multiplier * bytes + constant in total and at most the interval between two bytes (0: unused).
struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

class Mcommport final : public TSerialLine {
 public:
  Mcommport() = default;
  ~Mcommport() override;
  Mcommport(const Mcommport&) = delete;
  Mcommport& operator=(const Mcommport&) = delete;

  // 0; -2 cannot be opened; -3 line settings unreadable; -4 not writable; -100 exception.
  int Open(const std::string& device);
  int VerifyOpen() const { return open_ ? 0 : -1; }
  int ReadBytes(uint8_t* buffer, int count) override;
  int Wyslij(const uint8_t* buffer, int count) override;
  int PurgeCommPort() override;
  // Settings equal to those last written cost nothing: the line is this object's alone.
  int SetNewParametr(int baud, int dataBits, int parity, int stopBits) override;
  int AwaitByte(int limitMs) override;
  void Drain() override;
  int EmptyReadMs() const override;
  // 0, or -1 (port closed, "ERROR_SETCOMMTIMEOUTS" shown).
  int SetNewTimeOuts(uint16_t readInterval, uint16_t readMultiplier, uint16_t readConstant,
                     uint16_t writeMultiplier, uint16_t writeConstant);
  // v: 0 line off, otherwise on. Non-zero on success (fails harmlessly on a pseudo-terminal).
  int DTRSet(int v);
  int RTSSet(int v);
  // DTR on; RTS off for receiving (RS-485 direction), on for sending.
  void Odbior485(bool receive);
  void CloseCom();
  int GetHandle() const { return fd_; }

  const COMMTIMEOUTS& TimeOuts() const { return timeouts_; }
  const termios& LineSettings() const { return line_; }
  // Where the message box text goes; standard error by default.
  void SetMessageSink(std::function<void(const std::string&)> sink) { message_ = std::move(sink); }

 private:
  int ModemLine(int bit, int v);
  void DeviceGone();
  // Copies up to count bytes already taken from the driver; how many.
  int TakeAhead(uint8_t* buffer, int count);

  int fd_ = -1;
  // Bytes read from the driver and not handed out yet: [aheadStart_, aheadEnd_).
  std::array<uint8_t, 512> ahead_{};
  size_t aheadStart_ = 0;
  size_t aheadEnd_ = 0;
  COMMTIMEOUTS timeouts_{};
  termios line_{};
  uint8_t open_ = 0;
  std::function<void(const std::string&)> message_;
};

}  // namespace vkt
