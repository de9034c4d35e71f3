/*
 * Builds the data API's vehicle rows on the main loop, filters and pages them on request, and
 * keeps the last list behind a mutex. Take turns every configured vehicle into a Row holding its
 * filter flags and its summary, serialised once. Store swaps the new list in under lock_ and
 * resets its age and the asked flag. Answer hands out the shared list, posts one refresh once it
 * is older than kFresh, and runs Take itself only when no usable list exists. Page reads only the
 * shared const rows, so it needs no lock.
 */
#include "vkt/app/vehicle_snapshot.h"

#include <nlohmann/json.hpp>

#include "vkt/app/api_query.h"
#include "vkt/app/depot_api.h"
#include "vkt/app/form1.h"
#include "vkt/app/vehicle_summary.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

VehicleSnapshot::Rows VehicleSnapshot::Take(TForm1& form) {
  const TKonfiguracja& cfg = form.Konfiguracja();
  Rows rows;
  ForEachVehicle(form, [&](int p, const TKBX3000& v) {
    // The group is FirstGroup plus the 1-based position minus one, so FirstGroup 10 at position 3
    // gives 12; the summary's dump replaces invalid UTF-8 instead of throwing.
    rows.push_back({.group = cfg.FirstGroup + p - 1,
                    .inRange = v.Param().inRange != 0,
                    .blocked = Blocked(v),
                    .due = !DueKinds(v).empty(),
                    .reportWaiting = ReportWaiting(v),
                    .summary = VehicleSummary(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  });
  return rows;
}

ApiAnswer VehicleSnapshot::Page(const Rows& rows, const ApiQuery& query) {
  QueryReader q{query, {}};
  const auto group = q.Integer("group", 0, 255);
  const auto inRange = q.Flag("inRange");
  const auto blocked = q.Flag("blocked");
  const auto due = q.Flag("due");
  const auto reports = q.Flag("reportWaiting");
  const long offset = q.Integer("offset", 0, 1'000'000).value_or(0);
  const long limit = q.Integer("limit", 1, DepotApi::kMaxPage).value_or(DepotApi::kDefaultPage);
  // Any error the reader collected answers 400 before a single row is looked at.
  if (!q.error.empty()) return {400, nlohmann::json{{"error", q.error}}.dump()};

  // The summaries are JSON already: the page is put together as text.
  std::string page;
  long total = 0;
  for (const Row& r : rows) {
    if (group && *group != r.group) continue;
    if (inRange && r.inRange != *inRange) continue;
    if (blocked && r.blocked != *blocked) continue;
    if (due && r.due != *due) continue;
    if (reports && r.reportWaiting != *reports) continue;
    // total counts every matching row, while only the matches numbered offset to offset+limit-1 go
    // into the page: offset 20 and limit 10 take matches 20 to 29.
    if (total >= offset && total < offset + limit) {
      if (!page.empty()) page += ',';
      page += r.summary;
    }
    ++total;
  }
  return {200, "{\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset) +
                   ",\"total\":" + std::to_string(total) + ",\"vehicles\":[" + page + "]}"};
}

void VehicleSnapshot::Store(Rows rows) {
  // The list is built before the lock is taken, so the lock covers only the swap; a reader still
  // holding the old list keeps it alive.
  auto taken = std::make_shared<const Rows>(std::move(rows));
  std::lock_guard lock(lock_);
  rows_ = std::move(taken);
  taken_ = Clock::now();
  // Clearing asked_ lets the next aged read post one refresh again.
  asked_ = false;
}

ApiAnswer VehicleSnapshot::Answer(const ApiQuery& query) {
  std::shared_ptr<const Rows> rows;
  bool ask = false;
  {
    std::lock_guard lock(lock_);
    const auto age = Clock::now() - taken_;
    // A list older than kStale counts as none, and the reader then waits for a new one.
    if (rows_ && age <= kStale) {
      rows = rows_;
      // Between kFresh and kStale the old list is served, and only the first such reader posts a
      // refresh: at an age of 3 s one post is made, and later readers find asked_ set.
      ask = age > kFresh && !asked_;
      if (ask) asked_ = true;
    }
  }
  // Posted without waiting, so this reader answers from the older list.
  if (ask) form_.PostToMainLoop([this] { Store(Take(form_)); });
  if (!rows) {
    bool ran = form_.RunOnMainLoop([this] { Store(Take(form_)); });
    // When the main loop did not run the task, a default ApiAnswer is returned.
    if (!ran) return {};
    std::lock_guard lock(lock_);
    rows = rows_;
  }
  return Page(*rows, query);
}

}  // namespace vkt
