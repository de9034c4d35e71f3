// The file moves of the report import that must never lose a report: writing a file only where
// none exists yet, setting a file aside in a sub-folder, and putting back a report whose store
// failed.
// Any thread (no state); callers keep two moves of one file apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vkt {

// Writes bytes to path unless a file of that name (in any case) exists there. The file appears
// complete or not at all, with the given modification time. False when it exists or on failure.
bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes,
                  std::optional<std::filesystem::file_time_type> time = std::nullopt);
// Copies from to to, keeping its time; fails when to exists (in any case).
bool CopyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The name itself when the folder has no such file (in any case), else name + "~1", "~2", …
std::filesystem::path FreePath(const std::filesystem::path& folder, std::string_view name);

// Moves file into folder, under a free name; the new path, or nullopt when it could not be moved.
std::optional<std::filesystem::path> MoveInto(const std::filesystem::path& file, const std::filesystem::path& folder);

// Writes a report's bytes back to where it was read (when that place is free again) or else into
// holding, under a free name. The path it went to, or nullopt when neither worked.
std::optional<std::filesystem::path> PutBack(const std::filesystem::path& original, const std::filesystem::path& holding,
                                             std::string_view bytes, std::filesystem::file_time_type time);

}  // namespace vkt
