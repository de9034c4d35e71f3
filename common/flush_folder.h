#pragma once
// Durable replaces: after a rename the folder itself must reach the disk, or a power cut can lose
// the new name. Any thread.
#include <filesystem>

namespace vkt {

// Flushes the folder's entry list; false when it cannot be opened or flushed.
bool FlushFolder(const std::filesystem::path& folder);

// Flushes the folder that holds `file` (the current folder for a bare name).
bool FlushFolderOf(const std::filesystem::path& file);

}  // namespace vkt
