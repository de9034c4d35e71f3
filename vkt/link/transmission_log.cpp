/*
 * Writes hex-dump items to a file opened in binary mode. Item builds each one whole, and Write
 * sends it with one fwrite and flushes it at once. Write does nothing until Create has opened the
 * file.
 */
#include "vkt/link/transmission_log.h"

#include "common/text.h"

namespace vkt {

bool TTransmissionLog::Create(const std::filesystem::path& path) {
  file_.reset(std::fopen(path.c_str(), "wb"));
  if (!file_) return false;
  Write("   *** Log transmisji ***  ");
  return true;
}

std::string TTransmissionLog::Item(std::string_view label, std::string_view moment,
                                   std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string item;
  item.reserve(label.size() + moment.size() + 8 + 3 * bytes.size());
  item.append(label).append(moment).append("\r\n");
  if (bytes.empty()) {
    item.append("- - - -\r\n\r\n");
    return item;
  }
  for (uint8_t b : bytes) {
    // High nibble first, then low nibble: 0x3A gives "3A ".
    item.push_back(kHex[b >> 4]);
    item.push_back(kHex[b & 0x0F]);
    item.push_back(' ');
  }
  item.append("\r\n\r\n");
  return item;
}

void TTransmissionLog::Write(std::string_view label, std::span<const uint8_t> bytes) {
  if (!file_) return;
  const auto now = clock_.Now();
  // The label is converted to CP1250 before it goes into the file; the date and time follow it.
  const std::string item = Item(Utf8ToCp1250(label), ShortDate(now) + " " + LongTime(now), bytes);
  std::fwrite(item.data(), 1, item.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace vkt
