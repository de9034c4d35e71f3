// An INI file with the semantics the configuration relies on: sections and keys are compared
// without regard to case, a missing key gives the caller's default, and every write reaches the
// file at once (atomically: a temporary file renamed over the old one). On disk the file is
// Windows-1250 with CR LF; in memory values are UTF-8.
// One object per thread; separate objects may share a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

class TIniFile {
 public:
  // Reads the file; a missing or unreadable file behaves like an empty one.
  explicit TIniFile(std::filesystem::path path);

  const std::filesystem::path& FileName() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // The value as a decimal (or "0x" hexadecimal) number; junk or a missing key gives def.
  long long ReadInteger(std::string_view section, std::string_view key, long long def) const;
  // "0" is false, any other number true; junk or a missing key gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Writes return false when the file could not be written (the value is kept in memory).
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, long long value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);

  // Holds writes back until the batch ends, then writes the file once (a save of many keys).
  class Batch {
   public:
    explicit Batch(TIniFile& ini) : ini_(ini) { ++ini_.batch_depth_; }
    ~Batch() { if (--ini_.batch_depth_ == 0 && ini_.dirty_) ini_.UpdateFile(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
   private:
    TIniFile& ini_;
  };

  // Re-reads the file from disk.
  void Reload();
  // Rewrites the file from memory.
  bool UpdateFile() const;
  // False when the last write to the file failed.
  bool LastWriteOk() const { return last_write_ok_; }

 private:
  struct Entry {
    std::string key;    // empty for a line kept as it stands (comment, blank, junk)
    std::string value;  // or the whole raw line
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  const Entry* FindKey(const Section& s, std::string_view key) const;

  std::filesystem::path path_;
  mutable bool last_write_ok_ = true;
  bool Flush();

  std::vector<Section> sections_;
  int batch_depth_ = 0;
  mutable bool dirty_ = false;  // sections_[0] holds lines before the first header (name "")
};

}  // namespace vkt
