// What the programs' command lines share: --help and --version answered on standard output, and
// an unknown option answered with a short usage on standard error.
// Any thread (no state); the programs call it from main before anything else runs.
#pragma once

#include <string_view>

namespace vkt {

struct ProgramText {
  std::string_view name;   // "vkt"
  std::string_view usage;  // the synopsis lines, each ended by "\n"
  std::string_view help;   // what the program does and its options, each line ended by "\n"
};

inline constexpr int kExitUsage = 2;

// Usage and help on standard output; 0.
int PrintHelp(const ProgramText& program);
// "<name> <version>" from the program's own version note on standard output; 0.
int PrintVersion(const ProgramText& program);
// The problem (when not empty), the usage and a pointer to --help on standard error; 2.
int PrintUsageError(const ProgramText& program, std::string_view problem = {});

// getopt_long's answer ':' (a value is missing) or '?' (an unknown option; the option string
// starts with ":") told as the user wrote the option, then PrintUsageError; 2.
int PrintRefusedOption(const ProgramText& program, int getoptResult, char** argv);

}  // namespace vkt
