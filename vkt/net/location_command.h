// The location servers' command framing: "$" starts a command, "*" ends it, any other byte is
// stored in a 256-byte buffer whose one-byte write index wraps, so no input can overrun it.
// Pure: one buffer belongs to one connection thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vkt {

enum class LocationCommand {
  kNone,     // the byte did not end a command
  kUnknown,  // "*" ended a text that is no known command
  kAntVkt,
  kAntVkt2,
  kAntVkt3,
};

struct LocationCommandBuffer {
  std::array<char, 256> text{};
  uint8_t index = 0;
};

// Takes one received byte.
LocationCommand FeedLocationByte(LocationCommandBuffer& buffer, char byte);

// The command named by a complete text ("ANT_VKT", "ANT_VKT2", "ANT_VKT3", compared exactly).
LocationCommand LocationCommandNamed(std::string_view text);

}  // namespace vkt
