// Refreshing every file set over a large depot tree, and storing many reports of one vehicle on
// one day. Prints the figures; run it by hand (`depot_bench [files]`).
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/clock.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/device_lists.h"
#include "vkt/depot/list_lines.h"
#include "vkt/depot/report_archive.h"
#include "tests/depot/depot_samples.h"
#include "bench/drained_log.h"

namespace fs = std::filesystem;
using namespace vkt;

namespace {

using bench::DrainedLog;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 1024-byte body of one repeated byte, handed to SealDataFile with the given date and number.
std::string DataFile(uint16_t date, uint8_t number) {
  std::string b(1024, '\x5A');
  SealDataFile(b, date, number);
  return b;
}

struct Depot {
  fs::path root;
  TKonfiguracja config;
  DrainedLog log;
  TJezyk jezyk;
  ManualClock clock;
  explicit Depot(const fs::path& r) : root(r), config(r / "vkt.ini", "2.0.0.1") {
    fs::create_directories(root);
    test::SampleDepotSettings(config, 4);
    config.MOTE_Mask = "*.tbl";
    for (int p = 1; p <= 4; ++p) config.FileGroup[p] = true;
  }
  // The context holds pointers into this Depot's members, so the Depot must outlive every TPliki
  // or ReportArchive built from it.
  DepotContext Context() { return {root, &config, &log, &jezyk, &clock}; }
};

// Spreads files over every kind's general, test, group and group test folders.
void BuildTree(Depot& d, int files) {
  std::vector<std::string> subs = {"", "Test"};
  for (int g = 1; g <= 4; ++g) {
    subs.push_back(fmt::format("GROUP{:03d}", g));
    subs.push_back(fmt::format("GROUP{:03d}/Test", g));
  }
  // The general and test folders plus two per group give 10 subfolders, so each folder gets files
  // / (10 × kinds). The remainder is dropped, so the tree can hold fewer files than requested.
  const int perFolder = files / (kFileKindCount * static_cast<int>(subs.size()));
  for (int k = 0; k < kFileKindCount; ++k) {
    for (const auto& sub : subs) {
      const fs::path folder = d.root / d.config.SourcePath[k] / sub;
      fs::create_directories(folder);
      for (int i = 0; i < perFolder; ++i) {
        if (k == file_kind::kMp3) {
          Write(folder / fmt::format("{:06d}.mp3", i), std::string(512, 'm'));
        } else if (k == file_kind::kMote) {
          Write(folder / fmt::format("T{:05d}.tbl", i), std::string(512, 't'));
        } else {
          // The date for index i is 300 y + 25 m + d, so each i in a folder gets a distinct date,
          // and days stay between 1 and 25. For example, i = 330 gives year 2021, month 2 and day
          // 6.
          const uint16_t date = DateWord(2020 + i / 300, 1 + i / 25 % 12, 1 + i % 25);
          Write(folder / FileNameForVersion(k, date, 1), DataFile(date, 1));
        }
      }
    }
  }
}

void RefreshBench(const fs::path& base, int files) {
  Depot d(base / fmt::format("tree{}", files));
  BuildTree(d, files);
  TPliki pliki(1, true, d.Context());
  auto t = std::chrono::steady_clock::now();
  // The first refresh builds every set from an unseen tree; the five later rounds over the
  // unchanged tree measure a rescan alone.
  pliki.RefreshAll(true, true);
  const double first = Seconds(t);
  // Draining after each refresh keeps log entries from piling up and skewing the next timing.
  d.log.Drain();
  t = std::chrono::steady_clock::now();
  constexpr int kRounds = 5;
  for (int i = 0; i < kRounds; ++i) {
    pliki.RefreshAll(true, true);
    d.log.Drain();
  }
  const double steady = Seconds(t) / kRounds;
  // One new timetable and one new MP3 file in the general folders.
  Write(d.root / "RJ" / FileNameForVersion(0, DateWord(2030, 1, 1), 1), DataFile(DateWord(2030, 1, 1), 1));
  Write(d.root / "MP3/999999.mp3", "new");
  t = std::chrono::steady_clock::now();
  pliki.RefreshAll(true, true);
  // Times one refresh after two files appear, to set against the unchanged figure.
  const double changed = Seconds(t);
  fmt::print("refresh all sets, {:6d} files: first {:7.3f} s, unchanged {:7.3f} s, one new file each in RJ and MP3 {:7.3f} s\n",
             files, first, steady, changed);
}

void ReportBench(const fs::path& base, int reports) {
  Depot d(base / "reports");
  ReportArchive archive(d.Context());
  sParamPojazdu vehicle;
  vehicle.PojNr = 123;
  std::string report(2048, 'r');
  const auto start = std::chrono::steady_clock::now();
  auto t = start;
  constexpr int kBucket = 250;
  for (int i = 0; i < reports; ++i) {
    report[0] = static_cast<char>(i >> 8);
    // Writing i big-endian into the first two bytes makes every stored report different, while the
    // vehicle and the unmoved clock keep them all on one day.
    report[1] = static_cast<char>(i & 0xFF);
    std::string stored;
    archive.ZapiszRaport(0, 0, 0, d.clock.Now(), stored, "", reinterpret_cast<const uint8_t*>(report.data()),
                         report.size(), vehicle);
    d.log.Drain();
    if ((i + 1) % kBucket == 0) {
      // Prints the mean per store of each block of 250; at i = 249 the range reads 1-250.
      fmt::print("store reports {:5d}-{:5d}: {:6.2f} ms per store\n", i + 2 - kBucket, i + 1, Seconds(t) * 1000 / kBucket);
      t = std::chrono::steady_clock::now();
    }
  }
  fmt::print("store {} reports: {:.2f} s in all\n", reports, Seconds(start));
}

// A full MP3 list of a vehicle against an index of as many files, half of them in common.
void DeviceListBench(const fs::path& base) {
  Depot d(base / "lists");
  std::vector<uint8_t> list(kMp3ListEntries * kListEntrySize, 0);
  std::vector<std::string> lines;
  for (int i = 0; i < kMp3ListEntries; ++i) {
    uint8_t* e = list.data() + i * kListEntrySize;
    const std::string name = fmt::format("{:06d}", i);
    std::memcpy(e, name.data(), 6);
    // Time and date are packed as hour << 11 and (year − 1980) << 9 | month << 5 | day, then
    // stored low byte first at offsets 7 to 10 after the six-character name.
    const uint16_t time = static_cast<uint16_t>(10 << 11), date = static_cast<uint16_t>((2009 - 1980) << 9 | 3 << 5 | 15);
    e[7] = static_cast<uint8_t>(time), e[8] = static_cast<uint8_t>(time >> 8);
    e[9] = static_cast<uint8_t>(date), e[10] = static_cast<uint8_t>(date >> 8);
    // Index names start half a list further on, so names below half the list size exist only on
    // the device, and the top half of the index exists only in the index.
    lines.push_back(fmt::format("{:06d}.mp3=2009-03-15 10:00:00", i + kMp3ListEntries / 2));
  }
  const fs::path index = d.root / "MP3090315.101";
  fs::create_directories(d.root);
  Write(index, ToCp1250Lines(lines));
  std::vector<std::string> out;
  auto t = std::chrono::steady_clock::now();
  Mp3FilesToWrite(out, index, list, kMp3ListEntries, 1, DeviceListPlace{d.root, &d.log, d.clock.Now()});
  const double write = Seconds(t);
  // `out` is reused by the delete pass, so its size is recorded here.
  const size_t toWrite = out.size();
  t = std::chrono::steady_clock::now();
  Mp3FilesToDelete(out, index, list, kMp3ListEntries);
  fmt::print("MP3 list of {} entries: files to write {:.1f} ms ({}), files to delete {:.1f} ms ({})\n", kMp3ListEntries,
             write * 1000, toWrite, Seconds(t) * 1000, out.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 10000 files; a non-numeric argument makes atoi return 0.
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path base = fs::temp_directory_path() / fmt::format("vkt-depot-bench-{}", ::getpid());
  RefreshBench(base, files);
  // The second run doubles the tree to show how refresh time grows with file count.
  RefreshBench(base, files * 2);
  DeviceListBench(base);
  ReportBench(base, 2000);
  fs::remove_all(base);
  return 0;
}
