/*
 * Collects each port's link counters into an hour series and a day series, and serves them as
 * JSON. Start takes one sample at once and then one on each main-loop timer tick. Each Sample adds
 * the growth of every port's counters since the previous sample to both series. Answer hands
 * Window to the main loop, because ports_ is only touched there, and returns the text that was
 * dumped.
 */
#include "vkt/app/link_quality.h"

#include <chrono>
#include <utility>

#include "vkt/app/form1.h"
#include "vkt/link/tran.h"

namespace vkt {
namespace {

using nlohmann::json;

// Whole seconds since the epoch of the form's clock; any fraction is truncated.
int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

void LinkQuality::Start() {
  Sample(Seconds(form_.clock().Now()));
  timer_ = form_.Loop().AddTimer(std::chrono::seconds(kStepSeconds), [this] { Sample(Seconds(form_.clock().Now())); });
}

// The exchange resets timer_ to 0, so a second Stop does nothing.
void LinkQuality::Stop() {
  if (timer_) form_.Loop().RemoveTimer(std::exchange(timer_, 0));
}

void LinkQuality::Sample(int64_t now) {
  const TransmissionContext* ctx = form_.TransmissionCtx();
  // Without a transmission context nothing is sampled, and every port's base stays unset.
  if (!ctx) return;
  for (int i = 0; i < kPortCount; ++i) {
    Port& p = ports_[i];
    const LinkCounts counts = ReadCounts(ctx->counters[i]);
    // The first sample only sets the base: what came before it has no time of its own.
    if (p.started) {
      const LinkCounts grown = Growth(p.last, counts);
      p.hour.Add(now, grown);
      p.day.Add(now, grown);
    }
    p.last = counts;
    p.started = true;
  }
}

json LinkQuality::Window(bool day, int64_t now) const {
  const TKonfiguracja& cfg = form_.Konfiguracja();
  json ports = json::array();
  for (int i = 0; i < kPortCount; ++i) {
    // Ports without a transmission thread are skipped, so each entry carries its own port number,
    // i + 1.
    if (!form_.Transmisja(i)) continue;
    const PortSeries& series = day ? ports_[i].day : ports_[i].hour;
    const double width = series.Width();
    json t = json::array(), answers = json::array(), timeouts = json::array(), checks = json::array(),
         retries = json::array(), bytes = json::array(), programmed = json::array();
    for (const PortSeries::Bucket& b : series.Window(now)) {
      t.push_back(b.start);
      answers.push_back(b.counts.answers);
      timeouts.push_back(b.counts.timeouts);
      checks.push_back(b.counts.checkFailures);
      retries.push_back(b.counts.retries);
      // Byte counts become a rate by dividing by the series width: with a width of 10, 23040 bytes
      // in a bucket show as 2304 bytes per second, a fifth of the 11520 capacity.
      bytes.push_back(static_cast<double>(b.counts.bytes) / width);
      programmed.push_back(static_cast<double>(b.counts.programmedBytes) / width);
    }
    ports.push_back({{"port", i + 1},
                     {"name", cfg.PortName[i]},
                     {"t", std::move(t)},
                     {"answers", std::move(answers)},
                     {"timeouts", std::move(timeouts)},
                     {"checkFailures", std::move(checks)},
                     {"retries", std::move(retries)},
                     {"bytesPerSecond", std::move(bytes)},
                     {"programmedPerSecond", std::move(programmed)}});
  }
  return {{"range", day ? "day" : "hour"},
          {"step", day ? kDayStepSeconds : kStepSeconds},
          {"capacity", kLineBytesPerSecond},
          {"ports", std::move(ports)}};
}

ApiAnswer LinkQuality::Answer(const ApiQuery& query) {
  const auto range = query.find("range");
  const bool day = range != query.end() && range->second == "day";
  // A missing range means the hour; any value other than hour or day gets a 400.
  if (range != query.end() && !day && range->second != "hour") return {400, R"({"error":"bad range"})"};
  std::string body;
  if (!form_.RunOnMainLoop([&] { body = Window(day, Seconds(form_.clock().Now())).dump(-1, ' ', false, json::error_handler_t::replace); })) return {};
  return {200, std::move(body)};
}

}  // namespace vkt
