// The transmission log "log<port>.txt": every item is a label, the date and time, and the bytes
// of the exchange in hex, written to the file with one write.
// Its own transmission thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace vkt {

class TTransmissionLog {
 public:
  explicit TTransmissionLog(const Clock& clock = SystemClock::Instance()) : clock_(clock) {}

  // Creates the file (an old one is overwritten) and writes the header item.
  bool Create(const std::filesystem::path& path);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(std::string_view label, std::span<const uint8_t> bytes = {});
  void Close() { file_.reset(); }

  // One item: label, date and time, CR LF, then "%02X " per byte and two CR LF, or
  // "- - - -" and two CR LF when there are no bytes.
  static std::string Item(std::string_view label, std::string_view moment,
                          std::span<const uint8_t> bytes);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const Clock& clock_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace vkt
