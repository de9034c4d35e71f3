// The version of a program file, read from the ELF note that vkt_version_note() (CMake) puts
// into every program, without running the program.
// Any thread (no state).
#pragma once

#include <filesystem>
#include <string>

namespace vkt {

// "a.b.c.d", or "" for a file that is not a 64-bit little-endian ELF file or carries no version.
std::string GetFileVerInfo(const std::filesystem::path& path);

// The version of the running program.
std::string OwnVersion();

}  // namespace vkt
