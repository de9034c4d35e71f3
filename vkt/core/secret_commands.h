// The installer's commands that set secrets in the depot's vkt.ini: a new master password read
// from the terminal (twice, not shown; never from the command line) and a new API key for
// programs, shown once. Only their salted hashes reach the file. A running server keeps the old
// values until it starts again, and would write its master password back: stop it first.
// Main thread, instead of starting the server.
#pragma once

#include <cstdio>
#include <filesystem>

namespace vkt {

inline constexpr size_t kMinMasterPasswordLength = 8;
inline constexpr size_t kMaxMasterPasswordLength = 20;  // what the password dialog's field takes

// Exit status 0 when the new hash is stored. Reads from in (the terminal when it is one).
int SetMasterPasswordCommand(const std::filesystem::path& depot, std::FILE* in = stdin, std::FILE* out = stderr);
// Prints the new key on out; exit status 0 when its hash is stored.
int NewApiKeyCommand(const std::filesystem::path& depot, std::FILE* out = stdout);

}  // namespace vkt
