/*
 * Formats the reply for one antenna record: "$", the host, one flag per port, then ";"-separated
 * fields ending in "*" and CR LF. ANT_VKT gives the record's time before its date, and ANT_VKT2
 * also adds the vehicle number. ANT_VKT3 adds line, brigade, extra word and status, and gives date
 * before time for both the record and the moment of the answer.
 */
#include "vkt/net/location_reply.h"

#include <fmt/format.h>

#include "common/text.h"

namespace vkt {
namespace {

std::string PortFlags(const TAntennaInfo& record) {
  std::string flags;
  // Any port value other than 1 is written as "0;".
  for (uint8_t f : record.ports) flags += f == 1 ? "1;" : "0;";
  return flags;
}

std::string Moment(std::chrono::system_clock::time_point t) {
  const std::tm parts = LocalTime(t);
  return ShortDate(parts) + ";" + LongTime(parts);
}

}  // namespace

std::string FormatLocationReply(LocationCommand command, const std::string& host, const TAntennaInfo& record,
                                std::chrono::system_clock::time_point now) {
  const std::tm when = LocalTime(record.time);
  switch (command) {
    case LocationCommand::kAntVkt:
      return fmt::format("{}{};{}{};{};{};{};{}\r\n", '$', host, PortFlags(record), record.group, record.address,
                         LongTime(when), ShortDate(when), '*');
    case LocationCommand::kAntVkt2:
      return fmt::format("{}{};{}{};{};{};{};{};{}\r\n", '$', host, PortFlags(record), record.group,
                         record.address, record.number, LongTime(when), ShortDate(when), '*');
    case LocationCommand::kAntVkt3:
      return fmt::format("{}{};{}{};{};{};{};{};{};{};{};{};{}\r\n", '$', host, PortFlags(record), record.group,
                         record.address, record.number, record.line, record.brigade, record.extraWord,
                         record.status, Moment(record.time), Moment(now), '*');
    default:
      return {};
  }
}

}  // namespace vkt
