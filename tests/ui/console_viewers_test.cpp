/*
 * Tests ConsoleViewers, which keeps a separate window view for each console viewer id, with a cap
 * on how many it holds and a time after which idle viewers are dropped. It also tests ConsoleFeed
 * sections addressed to one viewer. A viewer's view is loaded into the shared window with Take,
 * changed, and stored back with Keep. State outside the view, such as service mode and the
 * password dialog, belongs to the window and so is shared by all viewers.
 */
#include "vkt/ui/console_viewers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/ui/window_fixture.h"
#include "vkt/ui/console_feed.h"

namespace vkt::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ConsoleViewersTest : public WindowTest {
 protected:
  // Runs fn with the viewer's view in the window and keeps what it changed, as the console does.
  template <class Fn>
  void As(const std::string& viewer, Fn fn) {
    // Take hands back the stored view, or the fresh one for an unknown id; Keep must follow, or
    // the changes stay only in the window.
    Window().LoadViewer(viewers_.Take(viewer, Clock::now()));
    fn();
    viewers_.Keep(viewer, Window().SaveViewer());
  }
  // Dereferences without a check, so it is only used for viewers known to exist.
  ViewerState Of(const std::string& viewer) { return *viewers_.State(viewer); }

  ConsoleViewers viewers_;
};

TEST_F(ConsoleViewersTest, TwoViewersKeepTheirOwnViewWhileTheServiceModeIsShared) {
  // Must come first: it fixes the view that every unknown viewer starts with.
  viewers_.SetFresh(Window().SaveViewer());
  Vehicle(1, 1).Param().PojNr = 321;
  As("a", [&] {
    Window().TabControl1Change(1);
    ClickSlot(1, 1);
    Window().Oprogramie1Click();
  });
  As("b", [&] {
    Window().TabControl1Change(2);
    Window().TabControl2Change(4);
    Window().SpeedButton1Click();
    Window().PasswordDlg.OKBtnClick("wrong");  // the refusal is b's message box
  });

  const ViewerState a = Of("a"), b = Of("b");
  EXPECT_EQ(a.selectedTab, 1);
  EXPECT_EQ(a.page, 1) << "a click outside the service mode shows the details";
  EXPECT_EQ(a.details, &Vehicle(1, 1));
  EXPECT_EQ(a.info.cells[0][1], "321");
  EXPECT_TRUE(a.about.visible);
  EXPECT_TRUE(a.messages.empty());

  EXPECT_EQ(b.selectedTab, 2);
  EXPECT_EQ(b.page, 4);
  EXPECT_EQ(b.details, nullptr);
  EXPECT_TRUE(b.info.cells[0][1].empty());
  EXPECT_FALSE(b.about.visible);
  ASSERT_EQ(b.messages.size(), 1u);

  // The password dialog is the window's: a's right password opens the service mode for both.
  EXPECT_TRUE(Window().PasswordDlg.visible);
  // b's message is dismissed by its id before a answers the dialog.
  As("b", [&] { Window().DismissMessage(b.messages.front().id); });
  // stored_ is the fixture's right password; entering it in a's turn switches service mode on for
  // the whole window.
  As("a", [&] { Window().PasswordDlg.OKBtnClick(stored_); });
  EXPECT_TRUE(Window().ServiceMode());
  EXPECT_TRUE(Of("a").messages.empty());
  EXPECT_TRUE(Of("b").messages.empty());
  // b's view keeps no details, because a's action touched only a's view and the shared mode.
  EXPECT_EQ(Of("b").details, nullptr);

  // A viewer nobody knew starts with the fresh view.
  const ViewerState c = viewers_.Take("c", Clock::now());
  EXPECT_EQ(c.selectedTab, 0);
  EXPECT_EQ(c.page, 0);
  EXPECT_FALSE(c.about.visible);
}

TEST(ConsoleViewers, AFloodOfPageLoadsStaysWithinTheBoundAndIdleViewersGo) {
  // At most four viewers, each dropped after ten minutes without being seen.
  ConsoleViewers viewers(4, std::chrono::minutes(10));
  const Clock::time_point t0{};
  // Each page is seen one second after the last, so every newcomer past four pushes out the
  // oldest.
  for (int i = 0; i < 100; ++i) viewers.Seen("page" + std::to_string(i), t0 + std::chrono::seconds(i));
  EXPECT_EQ(viewers.Count(), 4u);
  std::vector<std::string> kept = viewers.Ids();
  EXPECT_EQ(kept, (std::vector<std::string>{"page96", "page97", "page98", "page99"})) << "the latest stay";
  // None is idle yet, but DropIdle still hands over the 96 pushed out, and only once, so their
  // feed sections can be forgotten.
  std::vector<std::string> gone = viewers.DropIdle(t0 + std::chrono::seconds(100));
  EXPECT_EQ(gone.size(), 96u) << "every viewer that made room is reported once, for its sections to go";
  EXPECT_TRUE(viewers.DropIdle(t0 + std::chrono::seconds(100)).empty());

  // One keeps polling, the others fall silent.
  viewers.Seen("page99", t0 + std::chrono::minutes(9));
  // page96 was last seen at 96 seconds, which is 624 seconds before the 12-minute mark and over
  // the limit; page99, seen at 9 minutes, is 180 seconds idle and stays.
  gone = viewers.DropIdle(t0 + std::chrono::minutes(12));
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"page96", "page97", "page98"}));
  EXPECT_EQ(viewers.Ids(), std::vector<std::string>{"page99"});
  EXPECT_FALSE(viewers.State("page96"));
  viewers.Keep("page96", ViewerState{});
  EXPECT_EQ(viewers.Count(), 1u) << "a view kept for a viewer that went does not bring it back";
}

TEST(ConsoleViewers, OnlyPlainIdsNameAViewer) {
  const struct {
    std::string given, valid;
  } cases[] = {
      {"a1-B_2", "a1-B_2"},       {"", ""},        {"../x", ""},           {"a/b", ""},
      {std::string(40, 'x'), std::string(40, 'x')}, {std::string(41, 'x'), ""}, {"ü", ""}, {"a b", ""},
  };
  // ValidId returns the id unchanged when it has at most 40 characters of letters, digits, '-' or
  // '_', and an empty string otherwise.
  for (const auto& c : cases) EXPECT_EQ(ConsoleViewers::ValidId(c.given), c.valid) << c.given;
}

TEST(ConsoleFeedViewers, AViewersSectionsReachOnlyItsOwnPolls) {
  ConsoleFeed feed;
  feed.Publish("ports", "1");
  feed.Publish("@a/window", "\"a\"");
  feed.Publish("@b/window", "\"b\"");
  feed.Publish("@ab/window", "\"ab\"");
  const auto sections = [&](uint64_t since, const std::string& viewer) {
    // A zero wait makes Events answer at once; each event carries its section in "s" and its data
    // in "d".
    const nlohmann::json answer = nlohmann::json::parse(feed.Events(since, std::chrono::milliseconds(0), nullptr, viewer));
    std::vector<std::string> out;
    for (const auto& e : answer["events"]) out.push_back(e["s"].get<std::string>() + "=" + e["d"].dump());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sections(0, "a"), (std::vector<std::string>{"ports=1", "window=\"a\""}));
  // The "@id/" prefix must match the whole id: "ab" sees only its own window, and the prefix is
  // removed from the section name.
  EXPECT_EQ(sections(0, "ab"), (std::vector<std::string>{"ports=1", "window=\"ab\""}));
  EXPECT_EQ(sections(0, ""), std::vector<std::string>{"ports=1"});

  const uint64_t last = feed.LastId();
  feed.Publish("@b/window", "\"b2\"");
  feed.Forget("@a/");
  // Forget reaches a as a single "forget" event with empty data, replacing its earlier sections.
  EXPECT_EQ(sections(last, "a"), std::vector<std::string>{"forget=\"\""});
  EXPECT_EQ(sections(last, "b"), std::vector<std::string>{"window=\"b2\""});

  // A poll waits through other viewers' news until its own comes (or the time is up).
  const auto start = Clock::now();
  feed.Publish("@b/window", "\"b3\"");
  const std::string answer = feed.Events(feed.LastId(), std::chrono::milliseconds(300), nullptr, "a");
  // b's news does not end a's poll, so it runs close to the full 300 ms; the 250 ms bound leaves
  // room for timer slack.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(nlohmann::json::parse(answer)["events"].size(), 0u);
}

}  // namespace
}  // namespace vkt::testing
