// How the data API writes the register's date and time words and file versions.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vkt {

// "YYYY-MM-DD", or null for the empty date word.
inline nlohmann::json DateIso(uint16_t dateWord) {
  if (dateWord == 0) return nullptr;
  const DateParts d = DateFromWord(dateWord);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// "YYYY-MM-DDTHH:MM:SS" local time, or null for the empty date word.
inline nlohmann::json MomentIso(uint16_t dateWord, uint16_t timeWord) {
  if (dateWord == 0) return nullptr;
  const int s = timeWord * 2;
  return DateIso(dateWord).get<std::string>() + fmt::format("T{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// A version (date word × 256 + number) in words: "2024-05-10 no. 3", or "none".
inline std::string VersionText(uint32_t version) {
  if (version >> 8 == 0) return "none";
  return fmt::format("{} no. {}", DateIso(static_cast<uint16_t>(version >> 8)).get<std::string>(), version & 0xFF);
}

inline nlohmann::json VersionJson(uint16_t dateWord, uint8_t number) {
  return {{"date", DateIso(dateWord)}, {"number", number}};
}

}  // namespace vkt
