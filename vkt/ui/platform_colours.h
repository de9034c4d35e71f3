// Colours as the platform stores them: one number with blue in the high byte (0x00BBGGRR). The
// port lamps, the status bar's indicators and the countdown dialog are kept in this form.
#pragma once

#include <cstdint>

namespace vkt::platform_colour {

inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kBlack = 0x000000;
inline constexpr uint32_t kRed = 0x0000FF;
inline constexpr uint32_t kLime = 0x00FF00;
inline constexpr uint32_t kGreen = 0x008000;
inline constexpr uint32_t kBlue = 0xFF0000;
inline constexpr uint32_t kYellow = 0x00FFFF;
inline constexpr uint32_t kFuchsia = 0xFF00FF;

}  // namespace vkt::platform_colour
