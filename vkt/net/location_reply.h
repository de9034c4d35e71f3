// The one-line answers of the location servers to "ANT_VKT", "ANT_VKT2" and "ANT_VKT3".
// Pure: any thread.
#pragma once

#include <chrono>
#include <string>

#include "vkt/fleet/antenna_events.h"
#include "vkt/net/location_command.h"

namespace vkt {

// The reply line with its CR LF; empty for kNone and kUnknown. now: the moment of the answer,
// which "ANT_VKT3" carries beside the record's own moment.
std::string FormatLocationReply(LocationCommand command, const std::string& host, const TAntennaInfo& record,
                                std::chrono::system_clock::time_point now);

}  // namespace vkt
