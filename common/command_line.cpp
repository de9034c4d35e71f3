#include "common/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "common/fileverinfo.h"

namespace vkt {

int PrintHelp(const ProgramText& program) {
  std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
  std::fputc('\n', stdout);
  std::fwrite(program.help.data(), 1, program.help.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int PrintVersion(const ProgramText& program) {
  const std::string version = OwnVersion();
  std::printf("%.*s %s\n", static_cast<int>(program.name.size()), program.name.data(),
              version.empty() ? "(no version note)" : version.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int PrintUsageError(const ProgramText& program, std::string_view problem) {
  const int name = static_cast<int>(program.name.size());
  if (!problem.empty())
    std::fprintf(stderr, "%.*s: %.*s\n", name, program.name.data(), static_cast<int>(problem.size()), problem.data());
  std::fwrite(program.usage.data(), 1, program.usage.size(), stderr);
  std::fprintf(stderr, "Try '%.*s --help' for more information.\n", name, program.name.data());
  return kExitUsage;
}

int PrintRefusedOption(const ProgramText& program, int getoptResult, char** argv) {
  // An unknown short option may sit inside a cluster ("-xs"); anything else is the last word read.
  const bool shortOption = getoptResult == '?' && optopt > 0 && optopt < 256;
  std::string option = shortOption ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
  if (!shortOption && option.find('=') != std::string::npos) option.erase(option.find('='));
  return PrintUsageError(program, getoptResult == ':' ? "option '" + option + "' needs a value"
                                                      : "unknown option '" + option + "'");
}

}  // namespace vkt
