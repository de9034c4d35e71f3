/*
 * Serves the data API's fleet listing. ReadFleetQuery checks the query parameters, FleetRows takes
 * one row per register vehicle, and SelectFleet filters, sorts and pages those rows by index.
 * FleetAnswer then turns the page into JSON. Row building and selection run on the main loop
 * through RunOnMainLoop, and the rows point into the register, so they are used only inside that
 * call. The last fault of each listed vehicle is fetched from the history store afterwards, off
 * the main loop.
 */
#include "vkt/app/fleet_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vkt/app/api_text.h"
#include "vkt/app/form1.h"
#include "vkt/app/vehicle_summary.h"
#include "vkt/depot/history_store.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {
namespace {

using nlohmann::json;

// Maps the sort parameter's text to a sort; a name not listed here is rejected as bad sort.
constexpr std::pair<const char*, FleetSort> kSorts[] = {
    {"group", FleetSort::kGroup},       {"number", FleetSort::kNumber}, {"identity", FleetSort::kIdentity},
    {"model", FleetSort::kModel},       {"lastSeen", FleetSort::kLastSeen}, {"port", FleetSort::kPort},
    {"fill", FleetSort::kReportFill},
};
// The longest search worth running: a fleet number or an identity text is far shorter.
constexpr size_t kMaxSearch = 32;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool Matches(const FleetRow& row, const FleetQuery& q, const std::string& search) {
  // Each filter that is set must hold; unset filters let every row through.
  if (q.inRange && !row.inRange) return false;
  if (q.alarm && !row.alarm) return false;
  if (q.blocked && !row.blocked) return false;
  if (q.filesDue && !row.filesDue) return false;
  if (q.reportWaiting && !row.reportWaiting) return false;
  if (search.empty()) return true;
  // The search, already lower case, matches a substring of the fleet number's digits or of the
  // lower-cased identity, so 23 matches number 1234.
  return std::to_string(row.number).find(search) != std::string::npos || Lower(row.identity).find(search) != std::string::npos;
}

// Compares by the sorted column; ties go by group and address, so pages never overlap.
bool Before(const FleetRow& a, const FleetRow& b, FleetSort sort) {
  const auto place = [](const FleetRow& r) { return std::tie(r.group, r.address); };
  switch (sort) {
    case FleetSort::kGroup: break;
    case FleetSort::kNumber: if (a.number != b.number) return a.number < b.number; break;
    case FleetSort::kIdentity: if (a.identity != b.identity) return a.identity < b.identity; break;
    case FleetSort::kModel: if (a.model != b.model) return a.model < b.model; break;
    case FleetSort::kLastSeen: if (a.lastSeen != b.lastSeen) return a.lastSeen < b.lastSeen; break;
    // Out of range sorts after every port.
    case FleetSort::kPort: if (a.port != b.port) return (a.port ? a.port : 99) < (b.port ? b.port : 99); break;
    case FleetSort::kReportFill: if (a.reportFill != b.reportFill) return a.reportFill < b.reportFill; break;
  }
  // Sorting by group reaches here directly, ordering by group and then by address.
  return place(a) < place(b);
}

std::string Trimmed(const char* field, size_t size) {
  // strnlen keeps the copy inside the fixed field when it has no terminating zero; trailing blanks
  // and control characters are then cut off.
  std::string s(field, strnlen(field, size));
  while (!s.empty() && (s.back() == ' ' || static_cast<unsigned char>(s.back()) < 32)) s.pop_back();
  return s;
}

json Files(const TKBX3000& v, const RegisterContext& reg, int position, const std::vector<int>& due) {
  // position is the group's place counted from the first configured group; together with the type
  // it selects the file set.
  const sWszystkiePliki& set = reg.fileSets.SetFor(v.Param().type, position);
  json files = json::array();
  for (int k = 0; k < kFileKinds; ++k) {
    const sWersja held = v.Held(k);
    const bool isDue = std::find(due.begin(), due.end(), k) != due.end();
    // A kind is listed only when the set has a file for it, the vehicle holds a dated version, or
    // the kind is due.
    if (set[k].name.empty() && held.date == 0 && !isDue) continue;
    files.push_back({{"kind", k},
                     {"name", reg.kinds[k].shortName},
                     {"held", VersionJson(held.date, held.number)},
                     {"set", VersionJson(set[k].date, set[k].number)},
                     {"due", isDue}});
  }
  return files;
}

}  // namespace

std::optional<FleetQuery> ReadFleetQuery(const ApiQuery& query, std::string& error) {
  FleetQuery q;
  // Returns a pointer to the parameter's value, or null when it is absent, so absent parameters
  // keep their defaults.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  };
  const auto flag = [&](const char* key, bool& out) {
    if (const std::string* v = text(key)) {
      // Only 0 and 1 are accepted; any other value records an error, and the query is rejected
      // once all parameters have been read.
      if (*v != "0" && *v != "1") error = std::string("bad ") + key;
      out = *v == "1";
    }
  };
  const auto count = [&](const char* key, size_t low, size_t high, size_t& out) {
    if (const std::string* v = text(key)) {
      size_t n = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      // from_chars must consume the whole value, and the number must lie between low and high, so
      // 10abc, -1 and limit=0 are refused.
      if (ec != std::errc() || end != v->data() + v->size() || n < low || n > high) error = std::string("bad ") + key;
      else out = n;
    }
  };
  if (const std::string* s = text("q")) {
    // An over-long search is refused rather than cut short.
    if (s->size() > kMaxSearch) error = "bad q";
    q.search = *s;
  }
  flag("in", q.inRange);
  flag("alarm", q.alarm);
  flag("blocked", q.blocked);
  flag("due", q.filesDue);
  flag("report", q.reportWaiting);
  flag("desc", q.descending);
  if (const std::string* s = text("sort")) {
    const auto it = std::find_if(std::begin(kSorts), std::end(kSorts), [&](const auto& e) { return *s == e.first; });
    if (it == std::end(kSorts)) error = "bad sort";
    else q.sort = it->second;
  }
  count("offset", 0, 1'000'000, q.offset);
  count("limit", 1, FleetQuery::kMaxLimit, q.limit);
  // Each bad parameter overwrites error, so with several faults the message names the last one
  // checked.
  if (!error.empty()) return std::nullopt;
  return q;
}

FleetSelection SelectFleet(const std::vector<FleetRow>& rows, const FleetQuery& query) {
  std::string search = Lower(query.search);
  std::vector<size_t> hits;
  for (size_t i = 0; i < rows.size(); ++i)
    if (Matches(rows[i], query, search)) hits.push_back(i);
  FleetSelection out;
  out.total = hits.size();
  // An offset past the last hit gives an empty page but still the full total.
  if (query.offset >= hits.size()) return out;
  // With offset 20, limit 10 and 100 hits, end is 30, and only the first 30 hits are put in order.
  const size_t end = std::min(hits.size(), query.offset + query.limit);
  // Only the rows up to the page's end need their order.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end(), [&](size_t a, size_t b) {
    // Descending swaps the arguments, so ties also run from the highest group and address
    // downward.
    return query.descending ? Before(rows[b], rows[a], query.sort) : Before(rows[a], rows[b], query.sort);
  });
  out.page.assign(hits.begin() + static_cast<std::ptrdiff_t>(query.offset), hits.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

std::vector<FleetRow> FleetRows(TForm1& form) {
  std::vector<FleetRow> rows;
  ForEachVehicle(form, [&rows](int, const TKBX3000& vehicle) {
    const TKBX3000* v = &vehicle;
    const sParamPojazdu& par = v->Param();
    const std::vector<int> ports = InRangePorts(*v);
    // lastSeen packs the check date into the high 16 bits and the check time into the low ones, so
    // one comparison orders by date, then time; port is the first in-range port, or 0 when there
    // is none.
    FleetRow row{.vehicle = v,
                 .group = par.group,
                 .address = par.address,
                 .number = par.PojNr,
                 .identity = Trimmed(v->Stan().vehicleText, sizeof v->Stan().vehicleText),
                 .lastSeen = uint32_t(v->Stan().checkDate) << 16 | v->Stan().checkTime,
                 .port = ports.empty() ? 0 : ports.front(),
                 .inRange = par.inRange != 0,
                 .alarm = (par.status & status_bit::kAlarm) != 0,
                 .blocked = Blocked(*v),
                 .filesDue = !DueKinds(*v).empty(),
                 .reportWaiting = ReportWaiting(*v),
                 .reportFill = v->Konfig().reportFill};
    // The controller model text is filled in after the row is built.
    v->TypSterownika(0, &row.model);
    rows.push_back(std::move(row));
  });
  return rows;
}

ApiAnswer FleetAnswer(TForm1& form, const ApiQuery& query) {
  std::string error;
  const std::optional<FleetQuery> q = ReadFleetQuery(query, error);
  // A bad query is answered with status 400 before anything touches the main loop.
  if (!q) return {400, json({{"error", error}}).dump()};
  json body;
  const bool ran = form.RunOnMainLoop([&] {
    const std::vector<FleetRow> rows = FleetRows(form);
    const FleetSelection selection = SelectFleet(rows, *q);
    const TKonfiguracja& cfg = form.Konfiguracja();
    json page = json::array();
    for (size_t i : selection.page) {
      const FleetRow& row = rows[i];
      json item = VehicleSummary(*row.vehicle);
      item["identity"] = row.identity;
      item["model"] = row.model;
      item["alarm"] = row.alarm;
      item["reportFill"] = row.reportFill;
      // The position passed to Files is the group counted from FirstGroup, starting at 1: with
      // FirstGroup 10, group 12 gives 3.
      item["files"] = Files(*row.vehicle, form.Rejestr(), row.group - cfg.FirstGroup + 1, item["due"].get<std::vector<int>>());
      page.push_back(std::move(item));
    }
    body = {{"total", selection.total}, {"offset", q->offset}, {"limit", q->limit}, {"vehicles", std::move(page)}};
  });
  // When the main loop did not run the work, a default-constructed answer is returned.
  if (!ran) return {};
  // The last fault comes from the history database, off the main loop.
  if (HistoryStore* store = form.History()) {
    for (json& item : body["vehicles"]) {
      const std::optional<HistoryRow> fault = store->LastFault(item["group"].get<int>(), item["address"].get<int>());
      if (!fault) continue;
      json f;
      // Only the at, what and port columns of the history row are copied into lastFault, each
      // keeping its stored type.
      for (const auto& [name, value] : fault->columns)
        if (name == "at" || name == "what" || name == "port") std::visit([&](const auto& v) { f[name] = v; }, value);
      item["lastFault"] = std::move(f);
    }
  }
  // The replace error handler dumps text that is not valid UTF-8 with replacement characters
  // instead of failing.
  return {200, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace vkt
