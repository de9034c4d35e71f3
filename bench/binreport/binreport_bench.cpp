// Conversions per second of the configuration record converter over 10,000 generated records,
// in memory and through files, and the peak memory of one run of the program.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "binreport/config_record.h"
#include "binreport/config_report.h"
#include "binreport/record_files.h"

namespace {

constexpr int kRecords = 10000;

// Random bodies over the lengths that matter: empty, partial, short layout, full, wrapped.
std::vector<std::string> GenerateRecords() {
  // A fixed seed means every run converts the same records, so figures from different runs
  // compare.
  std::mt19937 random(20240305);
  const uint16_t lengths[] = {16, 42, 54, 68, 69, 76, 77, 86, 90, 0, 5};
  std::vector<std::string> records;
  records.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    const uint16_t length = lengths[random() % std::size(lengths)];
    // Each record starts with the big-endian index, two zero bytes and the big-endian declared
    // length, followed by 80 random bytes. For i = 300 and length 42 the header is 0x01 0x2C 0 0
    // 0x00 0x2A. The declared length can therefore be shorter or longer than the 80 bytes present.
    std::string bytes = {static_cast<char>(i >> 8), static_cast<char>(i), 0, 0,
                         static_cast<char>(length >> 8), static_cast<char>(length)};
    for (int b = 0; b < 80; ++b) bytes += static_cast<char>(random());
    records.push_back(std::move(bytes));
  }
  return records;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs the converter on one record file and returns the child's ru_maxrss from wait4, which Linux
// reports in kilobytes.
long ProgramPeakKilobytes(const std::string& record) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(BINREPORT_PROGRAM, BINREPORT_PROGRAM, record.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const auto records = GenerateRecords();
  vkt::ConfigFileFacts facts;
  facts.source = "/depot/Data/BinReport/00001.bin";
  // Matches the byte count of every generated record: 6 header bytes plus 80 body bytes.
  facts.size = 86;
  facts.writeTime.tm_year = 124;
  facts.writeTime.tm_mday = 5;
  facts.generated = facts.writeTime;

  size_t bytesOut = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& bytes : records) {
    // std::get throws if parsing returned an error instead of a ConfigRecord, so this loop relies
    // on every generated record parsing.
    const auto& record = std::get<vkt::ConfigRecord>(vkt::ParseConfigRecord(bytes));
    const auto files = vkt::EncodeConfigReport(vkt::BuildConfigReport(record, facts));
    bytesOut += files.html.size() + files.cfg.size();
  }
  const double memorySeconds = Seconds(std::chrono::steady_clock::now() - start);

  // The process id in the folder name keeps concurrent runs from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("binreport_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < kRecords; ++i) {
    // Adding 100000 and dropping the first digit zero-pads to five digits; i = 42 becomes
    // "100042", then "00042.bin".
    paths.push_back((dir / (std::to_string(100000 + i).substr(1) + ".bin")).string());
    std::ofstream(paths.back(), std::ios::binary) << records[i];
  }
  start = std::chrono::steady_clock::now();
  // One wall-clock moment is passed to every conversion, so the loop times conversion only.
  const auto now = std::chrono::system_clock::now();
  int failures = 0;
  for (const auto& path : paths) {
    if (std::holds_alternative<vkt::ConvertError>(vkt::ConvertConfigRecordFile(path, now))) ++failures;
  }
  const double fileSeconds = Seconds(std::chrono::steady_clock::now() - start);

  const long programKb = ProgramPeakKilobytes(paths.front());
  std::filesystem::remove_all(dir);

  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("records: %d (%zu output bytes in memory)\n", kRecords, bytesOut);
  std::printf("in memory: %.0f conversions/s (%.3f s)\n", kRecords / memorySeconds, memorySeconds);
  std::printf("through files: %.0f conversions/s (%.3f s, %d failures)\n", kRecords / fileSeconds,
              fileSeconds, failures);
  std::printf("peak memory of one binreport run: %ld KiB\n", programKb);
  std::printf("peak memory of this benchmark: %ld KiB\n", self.ru_maxrss);
  // A nonzero exit code marks a run where any file conversion failed.
  return failures == 0 ? 0 : 1;
}
