/*
 * Writes the shared help, version and usage-error texts and names a refused getopt option the way
 * the user typed it. Help and version return 1 only when flushing standard output fails; the two
 * error printers return kExitUsage.
 */
#include "common/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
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
  // The %.*s form prints exactly the name's length, since a string_view need not end with a NUL.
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
  // A word is a cluster when it starts with a single '-' and holds the letter anywhere after it.
  const auto isCluster = [](const char* word, int letter) {
    return word[0] == '-' && word[1] != '-' && std::strchr(word + 1, letter) != nullptr;
  };
  // An unknown short option sits inside a cluster ("-xs": getopt has not moved on yet) or ends
  // one; a long option given a value it does not take carries its own value in optopt.
  std::string option = argv[optind - 1];
  // optopt is used as a letter only inside 1..255 and only when that letter sits in the next word
  // or the word just consumed; otherwise the consumed word is shown, cut before any '=', so
  // "--size=5" is reported as '--size'.
  if (getoptResult == '?' && optopt > 0 && optopt < 256 &&
      ((argv[optind] && isCluster(argv[optind], optopt)) || isCluster(argv[optind - 1], optopt)))
    option = std::string("-") + static_cast<char>(optopt);
  else if (option.find('=') != std::string::npos)
    option.erase(option.find('='));
  // getopt_long answers ':' only when the option string starts with ":"; every other answer is
  // told as unknown.
  return PrintUsageError(program, getoptResult == ':' ? "option '" + option + "' needs a value"
                                                      : "unknown option '" + option + "'");
}

}  // namespace vkt
