// What an atomic replace leaves when the process dies between writing its temporary file and the
// rename: "<final name>.tmp" beside the final file. That replace never happened (the final file,
// or its absence, is what was committed), so the temporary file only takes room.
// Any thread; call it before anything in the folder is replaced again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vkt {

// The temporary name WriteFileAtomic writes before it renames.
std::filesystem::path TemporaryNameOf(const std::filesystem::path& path);

// Removes the temporary files in folder whose final names match finalMask (wildcards as
// FindFiles); the number removed.
int RemoveStrayTemporaries(const std::filesystem::path& folder, std::string_view finalMask);

}  // namespace vkt
