// Where the depot keeps its data files: the sub-folders of the file sets, the staging folders of
// the ports, and names looked up without regard to case as the vehicles' old file systems did.
// Any thread (no state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vkt {

// A configured folder with Windows separators taken as ours.
std::filesystem::path FolderPath(std::string_view configured);
// base / sub, where an empty sub leaves base as it is.
std::filesystem::path JoinFolder(const std::filesystem::path& base, std::string_view sub);

// The sub-folders of the file sets, relative ("" for the general set).
std::string GroupSubFolder(int group);                             // "GROUP003"
std::string GroupTestSubFolder(int group, std::string_view test);  // "GROUP003/Test"
std::string OwnSubFolder(unsigned pojNr, std::string_view test);   // "Test/BUS00123"
// The sub-folder of the set a type word selects (0 general, 1 test, 2 own, 4 group, 5 group
// test; anything else general).
std::string SetSubFolder(uint16_t typeWord, int group, unsigned pojNr, std::string_view test);

// "temp/<port>/<staging folder of the kind>" under root.
std::filesystem::path StagingFolder(const std::filesystem::path& root, int port, int kind);

// folder / name when that exists, else the entry of folder whose name equals name without
// regard to case, else folder / name.
std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, std::string_view name);
bool ExistsNoCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace vkt
