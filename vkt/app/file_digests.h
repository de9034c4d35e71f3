// SHA-256 of files, kept while a file's size and time stay the same, so that a listing of the
// file sets reads each file once after it changed.
// One thread at a time (the data API's, on the main loop).
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vkt {

class FileDigests {
 public:
  // Lower-case hex; empty when the file cannot be read.
  std::string Of(const std::filesystem::path& file);

 private:
  struct Entry {
    std::filesystem::file_time_type time{};
    uintmax_t size = 0;
    std::string digest;
  };
  static constexpr size_t kKept = 4096;
  std::map<std::filesystem::path, Entry> cache_;
};

}  // namespace vkt
