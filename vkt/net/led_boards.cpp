/*
 * Builds the text sent to one line display board from the register and that board's record.
 * BuildQueueText lists the waiting vehicles of every group position. ComposeBoardMessage turns a
 * non-empty queue into Queue, Ready and Job lines joined by CR LF, and an empty one into a lone
 * Job line or the idle clock pair. The displayState passed by reference picks the trailing flags
 * and ends as kShown or kIdle, and the record's idleMinute paces the idle resend.
 */
#include "vkt/net/led_boards.h"

#include <fmt/format.h>

#include <cstdlib>

namespace vkt {
namespace {

constexpr const char* kCrLf = "\r\n";

// Zero yields an empty string, so a job without progress shows no figure.
std::string Percent(uint8_t percent) { return percent != 0 ? std::to_string(percent) + "%" : std::string(); }

// The up to four served vehicles of the board's history.
std::string ReadyList(int board, const TStanPracyETL& record, const LineDisplayFleet& fleet) {
  std::string list;
  int count = 0;
  // Walks the history from the most recent entry and stops after four. It skips empty entries, the
  // vehicle of a running job, and vehicles not listed on this board or not ready.
  for (const auto& entry : record.history) {
    if (count == 4) break;
    if (!entry.vehicle) continue;
    if (record.JobSet() && entry.vehicle == record.currentVehicle) continue;
    const BoardVehicleState v = fleet.Read(*entry.vehicle);
    if (!v.Listed(board) || !v.ready) continue;
    if (count++ > 0) list += ",";
    list += std::to_string(v.number);
  }
  return list;
}

// V ";" T128 ";" for the last served vehicle still listed and out of service, else "0;;".
std::string LastServed(int board, const TStanPracyETL& record, const LineDisplayFleet& fleet,
                       const BoardTexts& texts) {
  const TKBX3000* last = record.history[0].vehicle;
  if (last) {
    const BoardVehicleState v = fleet.Read(*last);
    if (v.Listed(board) && v.ready && !v.inService) return fmt::format("{};{};", v.number, texts.served);
  }
  return "0;;";
}

std::string WithoutQueue(int d, TStanPracyETL& record, int8_t& displayState, const LineDisplayFleet& fleet,
                         const BoardTexts& texts, int minuteOfHour) {
  // The second-last flag is 0 when the board already shows content and 1 otherwise.
  const char* tail = displayState == display_state::kShown ? ";0;0;" : ";0;1;";
  if (record.jobOperation != -1) {
    // A missing vehicle, or an operation with code 4, 7 or 8, sends nothing and leaves
    // displayState unchanged.
    if (!record.currentVehicle || !OperationShowsJob(record.jobOperation)) return {};
    const BoardVehicleState v = fleet.Read(*record.currentVehicle);
    displayState = display_state::kShown;
    return fmt::format("CM_UpdateDisplayBitmap;{};Job;{};{};{}{}", d, v.number, texts.operation, texts.vehicle,
                       tail);
  }
  if (record.jobFileType != -1) {
    if (!record.currentVehicle) return {};
    const BoardVehicleState v = fleet.Read(*record.currentVehicle);
    const std::string kind = record.jobFileType < 12 ? fleet.KindName(record.jobFileType) : std::string();
    displayState = display_state::kShown;
    return fmt::format("CM_UpdateDisplayBitmap;{};Job;{};{}{};{}{}{}", d, v.number, texts.writing, kind,
                       texts.vehicle, Percent(v.percent), tail);
  }
  // The idle pair is resent when the board is not idle, or when the stamp differs from the current
  // minute by more than 10. A stamp of 3 with minute 14 resends, and so does 55 with minute 2
  // across the hour.
  if (displayState != display_state::kIdle || std::abs(int(record.idleMinute) - minuteOfHour) > 10) {
    record.idleMinute = static_cast<uint8_t>(minuteOfHour);
    displayState = display_state::kIdle;
    return fmt::format("CM_SetDisplayTime;{};{}CM_StartDisplayIdle;{};", d, kCrLf, d);
  }
  return {};
}

}  // namespace

bool OperationShowsJob(int code) { return code != 4 && code != 7 && code != 8; }

std::string BuildQueueText(const LineDisplayFleet& fleet, int groupsCount, int board) {
  std::string queue;
  for (int position = 1; position <= groupsCount; ++position) {
    const int count = fleet.VehicleCount(position);
    for (int slot = 0; slot < count; ++slot) {
      try {
        const TKBX3000* vehicle = fleet.Vehicle(position, slot);
        if (!vehicle) throw std::runtime_error("no vehicle");
        const BoardVehicleState v = fleet.Read(*vehicle);
        if (!v.inUse || !v.Listed(board)) continue;
        if (v.ready) {
          // A ready vehicle only makes the queue non-empty, so the lists are still built when
          // every listed vehicle is served.
          if (queue.empty()) queue = " ";
          continue;
        }
        if (v.statusBit1) queue += "+";
        if (v.minusMarker) queue += "-";
        if (v.dueMarked) queue += "!";
        queue += std::to_string(v.number) + ",";
      } catch (const std::exception&) {
        // An unreadable vehicle replaces the whole queue built so far, and later slots append to
        // the error text.
        queue = fmt::format("Err:GR:{}: Ad:{},", fleet.GroupNumber(position), slot);
      }
    }
  }
  return queue;
}

std::string ComposeBoardMessage(int board, std::string queue, TStanPracyETL& record, int8_t& displayState,
                                const LineDisplayFleet& fleet, const BoardTexts& texts, int minuteOfHour) {
  const int d = board + 1;
  if (queue.empty()) return WithoutQueue(d, record, displayState, fleet, texts, minuteOfHour);

  queue.pop_back();  // the final "," or the lone blank
  std::string m = fmt::format("CM_UpdateDisplayBitmap;{};Queue;{}{}", d, queue,
                              displayState == display_state::kShown ? ";0;" : ";1;");
  displayState = display_state::kShown;
  m += fmt::format("{}CM_UpdateDisplayBitmap;{};Ready;{};0;0;", kCrLf, d, ReadyList(board, record, fleet));

  // An operation that shows no job falls through to the file kind line if one is set. A job
  // without a current vehicle adds no Job line, and the last served vehicle appears only when no
  // job is set.
  if (record.jobOperation != -1 && record.currentVehicle && OperationShowsJob(record.jobOperation)) {
    const BoardVehicleState v = fleet.Read(*record.currentVehicle);
    m += fmt::format("{}CM_UpdateDisplayBitmap;{};Job;{};{};{}", kCrLf, d, v.number, texts.operation, texts.vehicle);
  } else if (record.jobFileType != -1 && record.currentVehicle) {
    const BoardVehicleState v = fleet.Read(*record.currentVehicle);
    const std::string kind = record.jobFileType < 12 ? fleet.KindName(record.jobFileType) : std::string();
    m += fmt::format("{}CM_UpdateDisplayBitmap;{};Job;{};{};{}", kCrLf, d, v.number, kind, texts.vehicle);
    if (v.percent != 0) m += " " + Percent(v.percent);
  } else if (!record.JobSet()) {
    m += fmt::format("{}CM_UpdateDisplayBitmap;{};Job;{}", kCrLf, d, LastServed(board, record, fleet, texts));
  }
  m += ";0;0;";
  return m;
}

}  // namespace vkt
