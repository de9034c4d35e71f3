// A data file read from a port's staging folder while it is written into a vehicle, or the
// stand-in block a vehicle gets when there is no such file.
// Its own transmission thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vkt {

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { CloseHandle(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens folder/name, name possibly with sub-folders of its own ("RK_POJ/123/RK090315.011").
  // Kinds 12 and up, and a missing file, give no-file mode. Returns 1 ready, 0 when the file
  // exists but cannot be opened or the name would lead out of the folder (the previous handle
  // then stays as it was).
  int Open(const std::filesystem::path& folder, std::string_view name, int kind);

  // Block i of n bytes; offset receives where it starts. In no-file mode the block is 0xA6
  // filler (kinds 5 and 6 start with a cleared dword), offset 1 and the result n - 1.
  size_t ReadBlock(int i, int n, uint8_t* buffer, int kind, uint32_t& offset);
  // Count bytes at offset; 0 in no-file mode.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count);
  // The file size, 66 in no-file mode.
  uint64_t Size() const;
  void Close();

  bool NoFile() const { return no_file_; }
  bool IsOpen() const { return fd_ >= 0; }
  std::filesystem::file_time_type FileTime() const { return file_time_; }

  static constexpr uint8_t kFiller = 0xA6;
  static constexpr uint64_t kNoFileSize = 66;

 private:
  void CloseHandle();

  int fd_ = -1;
  bool no_file_ = false;
  std::filesystem::file_time_type file_time_{};
};

// folder/name with each part of name matched without regard to case; false when name is empty,
// absolute or climbs out of folder.
bool ResolveStagedName(const std::filesystem::path& folder, std::string_view name, std::filesystem::path& out);

}  // namespace vkt
