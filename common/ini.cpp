/*
 * Keeps the whole file in memory as an ordered list of sections, each an ordered list of entries,
 * so comments, blank lines and unparsable lines survive a rewrite in their places. Reload parses
 * the file into that list, and the lookups walk it linearly with case-insensitive compares. Each
 * mutator edits the list, then calls Flush, which either rewrites the whole file through
 * UpdateFile or, while a Batch is open, only marks it dirty for the Batch to write.
 */
#include "common/ini.h"

#include <cerrno>
#include <cstdlib>

#include "common/text.h"

namespace vkt {

TIniFile::TIniFile(std::filesystem::path path) : path_(std::move(path)) { Reload(); }

void TIniFile::Reload() {
  // Section 0 is the unnamed holder of lines before any header; an unreadable file leaves only
  // that empty section.
  sections_.clear();
  sections_.push_back(Section{});
  auto bytes = ReadFileBytes(path_);
  if (!bytes) return;
  for (const auto& raw : SplitLines(*bytes)) {
    const std::string line = Cp1250ToUtf8(raw);
    const std::string trimmed = Trim(line);
    // Text after the ']' is dropped and the name trimmed, so "[ Main ] x" names the section
    // "Main".
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.find(']') != std::string::npos) {
      sections_.push_back(Section{Trim(trimmed.substr(1, trimmed.find(']') - 1)), {}});
      continue;
    }
    const auto eq = line.find('=');
    // Blank lines, ';' comments (even with an '=') and lines without '=' keep an empty key and are
    // written back unchanged.
    if (trimmed.empty() || trimmed[0] == ';' || eq == std::string::npos) {
      sections_.back().entries.push_back(Entry{"", line});
      continue;
    }
    std::string key = Trim(line.substr(0, eq));
    if (key.empty()) {
      sections_.back().entries.push_back(Entry{"", line});
      continue;
    }
    // Key and value are trimmed, so "Port = 80 " is stored as "Port" and "80" and later written
    // back as "Port=80".
    sections_.back().entries.push_back(Entry{std::move(key), Trim(line.substr(eq + 1))});
  }
}

const TIniFile::Section* TIniFile::Find(std::string_view section) const {
  // Starts at 1 so the preamble never matches, not even an empty name; of duplicate sections the
  // first wins.
  for (size_t i = 1; i < sections_.size(); ++i)
    if (EqualsNoCase(sections_[i].name, section)) return &sections_[i];
  return nullptr;
}

TIniFile::Section* TIniFile::Find(std::string_view section) {
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->Find(section));
}

const TIniFile::Entry* TIniFile::FindKey(const Section& s, std::string_view key) const {
  // Raw lines have empty keys and are skipped; of a repeated key the first is read and written.
  for (const auto& e : s.entries)
    if (!e.key.empty() && EqualsNoCase(e.key, key)) return &e;
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Section* s = Find(section);
  if (!s) return std::string(def);
  const Entry* e = FindKey(*s, key);
  return e ? e->value : std::string(def);
}

long long TIniFile::ReadInteger(std::string_view section, std::string_view key, long long def) const {
  const std::string text = ReadString(section, key, "");
  if (text.empty()) return def;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Only "0x" or "0X" with something after it selects base 16: "0x1F" gives 31. Unparsed text, as
  // in "12abc", or an overflow gives def.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const long long v = std::strtoll(hex ? begin + 2 : begin, &end, hex ? 16 : 10);
  if (errno != 0 || end == begin || *end != '\0') return def;
  return v;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any nonzero number is true, so "-1" is true; "yes" is no number and gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    // A missing section is appended after all others; s is taken after the push, which may move
    // the vector.
    s = &sections_.back();
  }
  Entry* e = const_cast<Entry*>(FindKey(*s, key));
  if (e) {
    e->value = std::string(value);
  } else {
    // Keep blank lines at the end of a section after the new key.
    auto pos = s->entries.end();
    while (pos != s->entries.begin() && (pos - 1)->key.empty() && Trim((pos - 1)->value).empty()) --pos;
    // Example: entries "a=1", "", "" get the new key between "a=1" and the blanks; a comment line
    // stops the backward walk.
    s->entries.insert(pos, Entry{std::string(key), std::string(value)});
  }
  return Flush();
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  return s && FindKey(*s, key);
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (size_t i = 1; i < sections_.size(); ++i) names.push_back(sections_[i].name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries)
      if (!e.key.empty()) keys.push_back(e.key);
  return keys;
}

bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  // A missing section or key needs no write and counts as success; only the first matching key is
  // removed.
  if (!s) return true;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (!it->key.empty() && EqualsNoCase(it->key, key)) {
      s->entries.erase(it);
      return Flush();
    }
  }
  return true;
}

bool TIniFile::EraseSection(std::string_view section) {
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (EqualsNoCase(sections_[i].name, section)) {
      sections_.erase(sections_.begin() + static_cast<long>(i));
      return Flush();
    }
  }
  return true;
}

bool TIniFile::Flush() {
  if (batch_depth_ > 0) {
    // The outermost Batch's destructor writes the file once when this flag is set.
    dirty_ = true;
    return true;
  }
  return UpdateFile();
}

bool TIniFile::UpdateFile() const {
  dirty_ = false;
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // Section 0 gets no header line; every line is converted back to Windows-1250 and ends in CR
    // LF.
    if (i > 0) out += "[" + Utf8ToCp1250(sections_[i].name) + "]\r\n";
    for (const auto& e : sections_[i].entries) {
      out += Utf8ToCp1250(e.key.empty() ? e.value : e.key + "=" + e.value);
      out += "\r\n";
    }
  }
  last_write_ok_ = WriteFileAtomic(path_, out);
  return last_write_ok_;
}

}  // namespace vkt
