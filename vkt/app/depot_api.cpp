/*
 * Answers GET requests of the data API by splitting the path into segments and sending it, by its
 * first segment, to a builder. Each builder reads the form's configuration, transmission slots,
 * register, history store or log and turns what it reads into a JSON body with an HTTP status. Get
 * holds the register lock for the whole request, so the transmission threads cannot change
 * vehicles while a builder reads them; History takes no lock and reads only the history store.
 * Every answer is dumped through Answer, and an error comes back as 404 or 400 with an "error"
 * field naming what was wrong.
 */
#include "vkt/app/depot_api.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/named_mutex.h"
#include "vkt/app/form1.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/history_store.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/tran.h"
#include "vkt/app/api_query.h"
#include "vkt/app/api_text.h"
#include "vkt/app/vehicle_snapshot.h"
#include "vkt/app/due_explanation.h"
#include "vkt/app/vehicle_summary.h"

namespace vkt {
namespace {

using nlohmann::json;

// The body is dumped compact, and error_handler_t::replace turns an invalid UTF-8 byte in a name
// or text into U+FFFD instead of making dump throw.
ApiAnswer Answer(int status, const json& body) {
  return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}
ApiAnswer NotFound(const std::string& what) { return Answer(404, {{"error", what}}); }
ApiAnswer BadRequest(const std::string& what) { return Answer(400, {{"error", what}}); }

// Empty segments are dropped, so "vehicles//3/" gives {"vehicles", "3"} and an empty path gives no
// parts; after the last segment the loop leaves through the break.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

// Texts that Number does not parse are skipped, so {"1", "x", "3"} gives {1, 3}; each value is
// narrowed to int.
std::vector<int> Numbers(const std::vector<std::string>& texts) {
  std::vector<int> out;
  for (const std::string& t : texts)
    if (const auto n = Number(t)) out.push_back(static_cast<int>(*n));
  return out;
}

}  // namespace

ApiAnswer DepotApi::Get(const std::string& path, const ApiQuery& query) {
  // The lock lives until Get returns, so it covers every builder called below.
  NamedLock registerLock(kMutexRegisterUpdate);  // the transmission threads book into the vehicles
  const std::vector<std::string> parts = Split(path);
  if (parts.empty()) return NotFound("path");
  const std::string& head = parts[0];
  // Paths of a single segment; any other shape falls through to the vehicle routes.
  if (parts.size() == 1) {
    if (head == "ports") return Ports();
    if (head == "groups") return Groups();
    if (head == "vehicles") return Vehicles(query);
    if (head == "files") return Files();
    if (head == "events") return Events(query);
  }
  // "vehicles/{group}/{address}" gives the summary and "vehicles/{group}/{address}/due" the due
  // explanation; for example "vehicles/12/3/due" calls Vehicle(12, 3, true). Group and address
  // ranges are checked by Vehicle, and any other shape, history paths included, is a 404.
  if (head == "vehicles" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "due"))) {
    const auto g = Number(parts[1]), a = Number(parts[2]);
    if (!g || !a) return BadRequest("group and address are numbers");
    return Vehicle(static_cast<int>(*g), static_cast<int>(*a), parts.size() == 4);
  }
  return NotFound("path");
}

// Only two shapes match: four segments under "vehicles" or three under "ports", ending in
// "history"; "ports/2/history" matches, "ports/history" does not.
bool DepotApi::IsHistory(const std::string& path) {
  const std::vector<std::string> parts = Split(path);
  return !parts.empty() && parts.back() == "history" &&
         ((parts[0] == "vehicles" && parts.size() == 4) || (parts[0] == "ports" && parts.size() == 3));
}

ApiAnswer DepotApi::History(const std::string& path, const ApiQuery& query) {
  // Indexes parts[1] and parts[2] without checking the count, so the path must have a shape that
  // IsHistory accepts.
  const std::vector<std::string> parts = Split(path);
  QueryReader q{query, {}};
  const int64_t before = q.Integer("before", 0, INT64_MAX).value_or(0);
  const int limit = static_cast<int>(q.Integer("limit", 1, kMaxPage).value_or(kDefaultPage));
  // Both parameters are read before q.error is looked at, so one 400 carries whatever QueryReader
  // recorded; without values, before is 0 and limit is kDefaultPage.
  if (!q.error.empty()) return BadRequest(q.error);
  HistoryStore* store = form_.History();
  if (!store) return NotFound("history");
  std::vector<HistoryRow> rows;
  if (parts[0] == "ports") {
    const auto port = Number(parts[1]);
    // Ports run from 1 to kPortCount; an unparsable or out-of-range port is a 404, while a bad
    // group or address below is a 400.
    if (!port || *port < 1 || *port > kPortCount) return NotFound("port");
    rows = store->OfPort(static_cast<int>(*port), before, limit);
  } else {
    const auto g = Number(parts[1]), a = Number(parts[2]);
    // Groups 0 to 255 and addresses 1 to 255 are accepted.
    if (!g || !a || *g < 0 || *g > 255 || *a < 1 || *a > 255) return BadRequest("group and address are numbers");
    rows = store->OfVehicle(static_cast<int>(*g), static_cast<int>(*a), before, limit);
  }
  json entries = json::array();
  for (const HistoryRow& row : rows) {
    json entry = {{"type", row.table}};
    for (const auto& [name, value] : row.columns) {
      // Only the columns grp and duration_ms are renamed, to group and durationMs; all other
      // column names pass through unchanged.
      const std::string key = name == "grp" ? "group" : name == "duration_ms" ? "durationMs" : name;
      // The visitor stores whichever alternative the column's variant holds, so the JSON type
      // follows the stored type.
      std::visit([&](const auto& v) { entry[key] = v; }, value);
    }
    // An "ok" column is turned from an integer into a JSON boolean; get<int64_t> needs it to have
    // arrived as an integer.
    if (entry.contains("ok")) entry["ok"] = entry["ok"].get<int64_t>() != 0;
    entries.push_back(std::move(entry));
  }
  return Answer(200, {{"entries", entries}});
}

// One entry per slot of TForm1::kPorts, numbered from 1. The state is "none" without a
// transmission object; otherwise a pending reset wins over open, and open over closed.
ApiAnswer DepotApi::Ports() {
  const TKonfiguracja& cfg = form_.Konfiguracja();
  json ports = json::array();
  for (int slot = 0; slot < TForm1::kPorts; ++slot) {
    const std::shared_ptr<transm> t = form_.Transmisja(slot);
    const TPortInfo& panel = form_.PortInfo(slot);
    std::string state = "none";
    if (t) state = t->ResetPending() ? "reset" : t->PortOpen() ? "open" : "closed";
    // The device is null when PortCom is 0, and the progress is null while the panel's bar is
    // hidden.
    ports.push_back({{"port", slot + 1},
                     {"name", cfg.PortName[slot]},
                     {"com", cfg.PortCom[slot]},
                     {"device", cfg.PortCom[slot] ? json(cfg.ComDevice(cfg.PortCom[slot])) : json(nullptr)},
                     {"state", state},
                     {"status", panel.statusLabel},
                     {"programming", t && t->Programming()},
                     {"progress", panel.progressBarVisible ? json(panel.progressBarPosition) : json(nullptr)},
                     {"groups", Numbers(cfg.PortGroups[slot])},
                     {"sharesAirWith", Numbers(cfg.DivTimePort[slot])},
                     {"programs", cfg.PortProgramuj[slot]},
                     {"location", cfg.PortLokalizacja[slot]}});
  }
  return Answer(200, {{"ports", ports}});
}

ApiAnswer DepotApi::Groups() {
  const TKonfiguracja& cfg = form_.Konfiguracja();
  json groups = json::array();
  // Positions run from 1 to GroupsCount but stay below kGroupPositions; the group number is
  // FirstGroup + position - 1, so with FirstGroup 10 position 3 is group 12.
  for (int p = 1; p <= cfg.GroupsCount && p < kGroupPositions; ++p) {
    VehicleCounts n;
    // The counts are gathered by visiting each vehicle of the position.
    ForEachVehicleOf(form_, p, [&n](const TKBX3000& v) { n.Add(v); });
    groups.push_back({{"group", cfg.FirstGroup + p - 1},
                      {"name", cfg.NameGroup[p]},
                      {"vehicles", cfg.Group[p]},
                      {"groupFileSet", cfg.FileGroup[p]},
                      {"inRange", n.inRange},
                      {"blocked", n.blocked},
                      {"filesDue", n.due},
                      {"reportsWaiting", n.reports}});
  }
  return Answer(200, {{"groups", groups}});
}

ApiAnswer DepotApi::Vehicles(const ApiQuery& query) {
  return VehicleSnapshot::Page(VehicleSnapshot::Take(form_), query);
}

ApiAnswer DepotApi::Vehicle(int group, int address, bool due) {
  const TKonfiguracja& cfg = form_.Konfiguracja();
  // The inverse of the numbering in Groups: with FirstGroup 10, group 12 is position 3.
  const int position = group - cfg.FirstGroup + 1;
  if (position < 1 || position > cfg.GroupsCount || position >= kGroupPositions) return NotFound("group");
  const TGrupa* g = form_.Grupa(position);
  // Addresses are 1-based and must not exceed the group's configured vehicle count; address 1 is
  // slot 0.
  const TKBX3000* v = g && address >= 1 && address <= cfg.Group[position] ? g->Vehicle(address - 1) : nullptr;
  if (!v) return NotFound("vehicle");
  RegisterContext& reg = form_.Rejestr();
  const sWszystkiePliki& set = reg.fileSets.SetFor(v->Param().type, position);
  TransmissionContext* ctx = form_.TransmissionCtx();
  // The service state stays null when the form has no transmission context, and ExplainDue
  // receives it that way.
  const VehicleServiceState* state = ctx ? &ctx->vehicles.For(v) : nullptr;

  if (due) {
    const std::shared_ptr<transm> first = form_.Transmisja(0);
    DueFacts facts{.config = cfg, .reg = reg, .set = set, .state = state,
                   .dayType = first ? first->DayTypeByte() : 1, .now = form_.clock().Now()};
    return Answer(200, ExplainDue(*v, facts));
  }

  json out = VehicleSummary(*v);
  std::string model;
  v->TypSterownika(0, &model);
  out["model"] = model;
  out["typeWord"] = v->Param().type.typ;
  out["fileSet"] = FileSetWords(v->Param().type.typ);
  out["line"] = v->Param().line;
  out["reportFill"] = v->Konfig().reportFill;
  json answers = json::array(), failures = json::array(), blocks = json::array();
  // answers and failures get one value per port, in port order; blocks lists only the blocked
  // ports.
  for (int i = 0; i < kPortCount; ++i) {
    answers.push_back(v->answers[i]);
    failures.push_back(v->failures[i]);
    if (v->blocked[i]) {
      const auto since = std::chrono::system_clock::to_time_t(v->blockTime[i]);
      // BlockTime is in minutes: a block taken at time t with BlockTime 30 expires at t + 1800
      // seconds.
      const auto until = since + cfg.BlockTime * 60;
      blocks.push_back({{"port", i + 1}, {"since", static_cast<int64_t>(since)}, {"expires", static_cast<int64_t>(until)}});
    }
  }
  out["answers"] = answers;
  out["failures"] = failures;
  out["blocks"] = blocks;
  json files = json::array();
  for (int k = 0; k < kFileKinds; ++k) {
    const sWersja held = v->Held(k);
    files.push_back({{"kind", k},
                     {"name", reg.kinds[k].shortName},
                     {"supported", v->TypSterownika(k)},
                     {"held", VersionJson(held.date, held.number)},
                     {"setFile", set[k].name.empty() ? json(nullptr) : json(set[k].name)},
                     {"setVersion", VersionJson(set[k].date, set[k].number)}});
  }
  out["files"] = files;
  const sZlecenia& z = v->Zlecenia();
  out["workOrders"] = {{"write", KindsWith(z, zlecenie::kWrite, kFileKinds)},
                       {"differs", KindsWith(z, zlecenie::kDiffers, kFileKinds)},
                       {"delete", KindsWith(z, zlecenie::kDeleteAll, 6)},
                       {"readConfiguration", z[zlecenie::kReadConfig] != 0},
                       {"downloadReport", z[zlecenie::kDownloadReport] != 0},
                       {"blackBox", z[zlecenie::kBlackBox1] != 0 || z[zlecenie::kBlackBox2] != 0},
                       {"readMp3List", z[zlecenie::kReadMp3List] != 0},
                       {"readMoteList", z[zlecenie::kReadMoteList] != 0}};
  return Answer(200, out);
}

// Lists the general set, the general test set, and then a group set and a group test set for each
// position that has its own file set.
ApiAnswer DepotApi::Files() {
  const TKonfiguracja& cfg = form_.Konfiguracja();
  const RegisterContext& reg = form_.Rejestr();
  const FileSetCopies& copies = reg.fileSets;
  json sets = json::array();
  const auto add = [&](const char* name, const sWszystkiePliki& set, uint16_t typeWord, int group) {
    json files = json::array();
    const std::string sub = SetSubFolder(typeWord, group, 0, cfg.TestDir);
    for (int k = 0; k < kFileKinds; ++k) {
      // Kinds without a file in the set are left out of the list.
      if (set[k].name.empty()) continue;
      // The digest is taken from the staged copy, looked up without regard to case in the staging
      // folder's subfolder for this set; sha256 is null when digests_ gives an empty text.
      const std::string digest = digests_.Of(ResolveNoCase(JoinFolder(StagingFolder(form_.ProgramFolder(), 1, k), sub), set[k].name));
      files.push_back({{"kind", k},
                       {"kindName", reg.kinds[k].shortName},
                       {"file", set[k].name},
                       {"version", VersionJson(set[k].date, set[k].number)},
                       {"sha256", digest.empty() ? json(nullptr) : json(digest)}});
    }
    json entry = {{"set", name}, {"files", files}};
    // Only sets with a nonzero group get the "group" key, so a group set whose number works out to
    // 0 lacks it too.
    if (group) entry["group"] = group;
    sets.push_back(std::move(entry));
  };
  add("general", copies.general, file_set::kGeneral, 0);
  add("general test", copies.generalTest, file_set::kTest, 0);
  for (int p = 1; p <= cfg.GroupsCount && p < kGroupPositions; ++p) {
    if (!cfg.FileGroup[p]) continue;
    const int g = cfg.FirstGroup + p - 1;
    // The copies are indexed from 0, so position p uses entry p - 1.
    add("group", copies.group[p - 1], file_set::kGroup, g);
    add("group test", copies.groupTest[p - 1], file_set::kGroupTest, g);
  }
  return Answer(200, {{"sets", sets}});
}

ApiAnswer DepotApi::Events(const ApiQuery& query) {
  QueryReader q{query, {}};
  RecentEvents::Filter f;
  f.before = static_cast<uint64_t>(q.Integer("before", 0, INT64_MAX).value_or(0));
  f.kindMask = static_cast<int>(q.Integer("kind", 0, 127).value_or(0));
  // Without a port parameter the filter's port is -1; the kind mask accepts 0 to 127, and before
  // and limit default as in History.
  f.port = static_cast<int>(q.Integer("port", 0, kPortCount).value_or(-1));
  f.limit = static_cast<size_t>(q.Integer("limit", 1, kMaxPage).value_or(kDefaultPage));
  if (!q.error.empty()) return BadRequest(q.error);
  const RecentEvents& recent = form_.Log().Recent();
  json events = json::array();
  for (const RecentEvent& e : recent.Page(f)) {
    // The time is written as local date and time, without a time zone.
    const std::tm tm = LocalTime(e.time);
    events.push_back({{"id", e.id},
                      {"time", fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)},
                      {"kind", e.kind},
                      {"port", e.port},
                      {"text", e.text}});
  }
  // lastId is taken from the whole recent log, not from the returned page.
  return Answer(200, {{"lastId", recent.LastId()}, {"events", events}});
}

}  // namespace vkt
