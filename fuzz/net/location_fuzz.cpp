// Feeds arbitrary bytes to the location servers' command framing. A recognised command must be
// exactly the bytes received just before its "*".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vkt/net/location_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vkt::LocationCommandBuffer buffer;
  for (size_t i = 0; i < input.size(); ++i) {
    const vkt::LocationCommand command = vkt::FeedLocationByte(buffer, input[i]);
    std::string_view name;
    switch (command) {
      case vkt::LocationCommand::kAntVkt: name = "ANT_VKT"; break;
      case vkt::LocationCommand::kAntVkt2: name = "ANT_VKT2"; break;
      case vkt::LocationCommand::kAntVkt3: name = "ANT_VKT3"; break;
      default: break;
    }
    if (command != vkt::LocationCommand::kNone && input[i] != '*') __builtin_trap();
    if (!name.empty() && (i < name.size() || input.substr(i - name.size(), name.size()) != name)) __builtin_trap();
    if (buffer.index != 0 && (input[i] == '$' || input[i] == '*')) __builtin_trap();
  }
  return 0;
}
