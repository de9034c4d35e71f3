/*
 * Tests a series of link counts kept in fixed-width buckets over a sliding window, and the counter
 * snapshots it is fed from. Samples added at a moment sum into that moment's bucket. Window(now)
 * returns the buckets oldest first, ending with the bucket that holds now. A slot reused for a
 * newer period starts again from zero. Growth gives each figure's rise between two readings.
 */
#include "vkt/link/port_series.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

// Only the answers figure is set; every other figure keeps its default.
LinkCounts Answers(uint64_t n) { return {.answers = n}; }

// The window's answers, oldest first.
std::vector<uint64_t> AnswersIn(const PortSeries& s, int64_t now) {
  std::vector<uint64_t> out;
  for (const PortSeries::Bucket& b : s.Window(now)) out.push_back(b.counts.answers);
  return out;
}

TEST(PortSeries, SumsIntoBucketsAndForgetsWhatLeftTheWindow) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, uint64_t>> adds;  // moment, answers
    int64_t now;
    std::vector<uint64_t> window;
  };
  // Width 10 s, 4 buckets: the window covers the 40 s up to the bucket of now.
  const Case cases[] = {
      {"nothing yet", {}, 1000, {0, 0, 0, 0}},
      {"one bucket sums its samples", {{1000, 1}, {1004, 2}, {1009, 4}}, 1009, {0, 0, 0, 7}},
      {"neighbours stay apart", {{990, 1}, {1000, 2}, {1010, 3}}, 1015, {0, 1, 2, 3}},
      {"a quiet stretch reads as zero", {{970, 5}, {1000, 1}}, 1000, {5, 0, 0, 1}},
      {"older than the window is gone", {{950, 9}, {1000, 1}}, 1000, {0, 0, 0, 1}},
      {"a reused slot starts from zero", {{960, 9}, {1000, 1}}, 1000, {0, 0, 0, 1}},
      {"a late sample of a reused slot is dropped", {{1000, 1}, {960, 9}}, 1000, {0, 0, 0, 1}},
      {"the window moves with now", {{1000, 1}, {1010, 2}}, 1040, {2, 0, 0, 0}},
      {"moments before the epoch keep their buckets", {{-15, 1}, {-5, 2}}, -1, {0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    PortSeries s(10, 4);
    for (const auto& [at, n] : c.adds) s.Add(at, Answers(n));
    EXPECT_EQ(AnswersIn(s, c.now), c.window) << c.what;
    const auto w = s.Window(c.now);
    // With width 10 and now 1015 the last bucket starts at 1010. With now -1 it starts at -10, so
    // moments before zero round down, not toward zero.
    EXPECT_EQ(w.back().start + 10 > c.now && w.back().start <= c.now, true) << c.what;
    // Consecutive starts exactly one width apart mean the window has no gaps or repeats.
    for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i].start - w[i - 1].start, 10) << c.what;
  }
}

TEST(PortSeries, KeepsEveryFigureAndStaysTheSameSizeOverDays) {
  PortSeries hour(10, 360);
  const LinkCounts each{.answers = 1, .timeouts = 2, .checkFailures = 3, .retries = 4, .bytes = 500, .programmedBytes = 60};
  // Two days of a sample every 10 s.
  int64_t t = 1'700'000'000;
  // A day holds 8640 samples at 10 s. After two days only the newest 360 buckets survive, each
  // with one sample, so bytes total 360 × 500 = 180000.
  for (int i = 0; i < 2 * 8640; ++i, t += 10) hour.Add(t, each);
  // The loop leaves t one step past the last sample, so t - 10 is that sample's moment.
  const auto w = hour.Window(t - 10);
  ASSERT_EQ(w.size(), 360u);
  LinkCounts total;
  for (const auto& b : w) total += b.counts;
  EXPECT_EQ(total, (LinkCounts{.answers = 360, .timeouts = 720, .checkFailures = 1080, .retries = 1440,
                               .bytes = 180000, .programmedBytes = 21600}));
}

TEST(PortSeries, GrowthOfTheCounters) {
  PortCounters c;
  const LinkCounts before = ReadCounts(c);
  PortCounters::Add(c.answers, 3);
  PortCounters::Add(c.bytesSent, 100);
  PortCounters::Add(c.bytesReceived, 20);
  PortCounters::Add(c.timeouts);
  PortCounters::Add(c.checkFailures, 2);
  PortCounters::Add(c.retries, 4);
  PortCounters::Add(c.programmedBytes, 64);
  const LinkCounts after = ReadCounts(c);
  // Sent and received bytes fold into one figure: 100 + 20 = 120.
  EXPECT_EQ(Growth(before, after), (LinkCounts{.answers = 3, .timeouts = 1, .checkFailures = 2, .retries = 4,
                                               .bytes = 120, .programmedBytes = 64}));
  // Counters only grow; a figure that went down adds nothing rather than a huge number.
  EXPECT_EQ(Growth(after, before), LinkCounts{});
}

}  // namespace
}  // namespace vkt
