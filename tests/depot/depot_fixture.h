// A temporary depot folder with settings, a readable event log, a language table and a clock
// that stands still, for the depot file tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_context.h"
#include "vkt/depot/file_kinds.h"
#include "depot_samples.h"

namespace vkt::test {

namespace fs = std::filesystem;

struct LoggedLine {
  std::string text;
  int kind;
};

// The queue read back the way the main thread would write it out.
class CapturedLog : public TEventLog {
 public:
  std::vector<LoggedLine> Take() {
    std::vector<LoggedLine> out;
    for (auto& s : slots_) {
      if (!s.ready) continue;
      out.push_back({s.text, s.kind});
      s = sLogi{};
    }
    return out;
  }
  // Lines containing text, taken from the queue into the kept history first.
  int Count(const std::string& text) {
    Keep();
    return static_cast<int>(std::count_if(kept_.begin(), kept_.end(),
                                          [&](const LoggedLine& l) { return l.text.find(text) != std::string::npos; }));
  }
  const LoggedLine* Find(const std::string& text) {
    Keep();
    for (const auto& l : kept_)
      if (l.text.find(text) != std::string::npos) return &l;
    return nullptr;
  }
  const std::vector<LoggedLine>& All() {
    Keep();
    return kept_;
  }
  void Clear() {
    Keep();
    kept_.clear();
  }

 private:
  void Keep() {
    for (auto& l : Take()) kept_.push_back(std::move(l));
  }
  std::vector<LoggedLine> kept_;
};

inline std::string Bytes(const fs::path& p) { return ReadFileBytes(p).value_or("<missing>"); }

inline void WriteBytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A data file whose checksum, date and number agree with its name.
inline std::string DataFile(uint16_t date, uint8_t number, size_t size = 64, uint8_t fill = 0x11) {
  std::string b(size, static_cast<char>(fill));
  SealDataFile(b, date, number);
  return b;
}

class DepotTest : public ::testing::Test {
 protected:
  DepotTest() : config(TempRoot() / "vkt.ini", "2.0.0.1") {
    root = config.IniPath().parent_path();
    fs::create_directories(root);
    SampleDepotSettings(config, 3);
    clock.Set(ManualClock::LocalMoment(2024, 5, 15, 10, 0, 0));
    context = DepotContext{root, &config, &log, &jezyk, &clock};
  }
  ~DepotTest() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static fs::path TempRoot() {
    static std::atomic<int> n{0};
    return fs::temp_directory_path() / ("vkt-depot-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  }

  TKonfiguracja config;
  fs::path root;
  CapturedLog log;
  TJezyk jezyk;
  ManualClock clock;
  DepotContext context;
};

}  // namespace vkt::test
