#include "binreport/record_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "binreport/config_record.h"
#include "binreport/config_report.h"
#include "common/flush_folder.h"
#include "common/text.h"

namespace vkt {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

struct RecordFile {
  std::string head;  // the first bytes, as many as any record can use
  ConfigFileFacts facts;
};

// Reads at most the header and a full body; a longer file is fine, the rest is never used.
std::variant<RecordFile, ConvertError> ReadRecordFile(const std::string& source) {
  const auto fail = [&](int error) {
    return ConvertError{"cannot read " + source + ": " + ErrnoText(error)};
  };
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail(errno);

  RecordFile file;
  file.head.resize(kConfigHeaderSize + kConfigBodyBuffer);
  in.read(file.head.data(), static_cast<std::streamsize>(file.head.size()));
  if (in.bad()) return fail(errno);
  file.head.resize(static_cast<size_t>(in.gcount()));
  file.facts.source = source;
  file.facts.size = static_cast<uint64_t>(st.st_size);
  file.facts.writeTime = LocalTime(st.st_mtim.tv_sec);
  // The page states the write time at the two-second grain the controllers' tools expect.
  file.facts.writeTime.tm_sec -= file.facts.writeTime.tm_sec % 2;
  return file;
}

// A finished file under a name of its own until both outputs are ready; removed unless kept.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path target)
      : target_(std::move(target)),
        staged_(target_.string() + "." + std::to_string(::getpid()) + ".new") {}
  ~StagedFile() {
    if (!kept_) ::unlink(staged_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool Write(std::string_view bytes) { return WriteFileAtomic(staged_, bytes); }
  bool Keep() {
    if (::rename(staged_.c_str(), target_.c_str()) != 0) return false;
    kept_ = true;
    FlushFolderOf(target_);  // the new name reaches the disk with the folder
    return true;
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path staged_;
  bool kept_ = false;
};

ConvertError WriteFailure(const std::filesystem::path& path, int error) {
  return ConvertError{"cannot write " + path.string() + ": " + ErrnoText(error)};
}

}  // namespace

ReportPaths ReportPathsFor(const std::filesystem::path& record) {
  auto html = record;
  auto cfg = record;
  return {html.replace_extension(".html"), cfg.replace_extension(".cfg")};
}

std::variant<ConvertStatus, ConvertError> ConvertConfigRecordFile(
    const std::string& source, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (std::filesystem::status(source, ec).type() == std::filesystem::file_type::not_found) {
    return ConvertStatus::kNoInput;
  }
  auto read = ReadRecordFile(source);
  if (auto* error = std::get_if<ConvertError>(&read)) return *error;
  auto& file = std::get<RecordFile>(read);

  auto parsed = ParseConfigRecord(file.head);
  if (auto* error = std::get_if<ConfigRecordError>(&parsed)) {
    return ConvertError{"cannot convert " + source + ": " + error->message};
  }
  file.facts.generated = LocalTime(now);
  const ConfigReportFiles bytes =
      EncodeConfigReport(BuildConfigReport(std::get<ConfigRecord>(parsed), file.facts));

  // Both outputs are written in full before either replaces an old one.
  const ReportPaths paths = ReportPathsFor(source);
  StagedFile html(paths.html);
  StagedFile cfg(paths.cfg);
  if (!html.Write(bytes.html)) return WriteFailure(paths.html, errno);
  if (!cfg.Write(bytes.cfg)) return WriteFailure(paths.cfg, errno);
  if (!html.Keep()) return WriteFailure(paths.html, errno);
  if (!cfg.Keep()) return WriteFailure(paths.cfg, errno);
  return ConvertStatus::kConverted;
}

}  // namespace vkt
