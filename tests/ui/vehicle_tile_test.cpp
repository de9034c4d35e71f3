#include "vkt/ui/vehicle_tile.h"

#include <algorithm>
#include <cstring>

#include "tests/fleet/fleet_fixture.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt::testing {
namespace {

class TileTest : public FleetTest {
 protected:
  TileTest() {
    config_.IloscPortLCD = 4;
    Start();
  }
  TKBX3000& V() { return *register_->Group(1)->Vehicle(0); }
  std::vector<DrawOp> Draw(int x = 0, int y = 0) {
    TCanvas c;
    DrawTile(c, V(), config_, x, y);
    return c.TakeOps();
  }
  static const DrawOp* Find(const std::vector<DrawOp>& ops, DrawOp::Kind kind, int x1, int y1) {
    for (const auto& op : ops)
      if (op.kind == kind && op.x1 == x1 && op.y1 == y1) return &op;
    return nullptr;
  }
  static const DrawOp* Text(const std::vector<DrawOp>& ops, const std::string& text) {
    for (const auto& op : ops)
      if (op.kind == DrawOp::kText && op.text == text) return &op;
    return nullptr;
  }
  static int Count(const std::vector<DrawOp>& ops, DrawOp::Kind kind) {
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const DrawOp& o) { return o.kind == kind; }));
  }
  void InRange(std::initializer_list<int> ports) {
    V().Param().inRange = 1;
    for (int p : ports) V().inRange[p - 1] = 1;
  }
};

TEST(TileGeometry, SlotsFillRowsOfAsManyTilesAsFitTheView) {
  struct Case {
    int width, slot, left, top;
  } cases[] = {{720, 0, 2, 2}, {720, 3, 524, 2}, {720, 5, 176, 45}, {100, 2, 2, 88}, {20, 1, 2, 45}};
  for (const auto& c : cases) {
    int left = 0, top = 0;
    PlaceSlot(c.width, c.slot, 172, 41, left, top);
    EXPECT_EQ(left, c.left) << c.width << "/" << c.slot;
    EXPECT_EQ(top, c.top) << c.width << "/" << c.slot;
  }
  const TileRect r = SlotRect(720, 5, 172, 41);
  EXPECT_TRUE(r.Contains(176 + 172, 45 + 41));  // the right and bottom edges hit
  EXPECT_FALSE(r.Contains(176 + 173, 45));
  EXPECT_FALSE(r.Contains(175, 50));
}

TEST(TileColours, SelectionMarkIsTheBandMinusAFixedValue) {
  EXPECT_EQ(SelectionColour(rgb::kWhite), 0x00AACCu);
  EXPECT_EQ(SelectionColour(rgb::kBlue), 0x01AACBu);
  EXPECT_EQ(SelectionColour(rgb::kSilver), 0xC16A8Du);
  // Outside the colour range each channel stops at black.
  EXPECT_EQ(SelectionColour(rgb::kRed), 0x000000u);
  EXPECT_EQ(SelectionColour(rgb::kYellow), 0x00AA00u);
}

TEST_F(TileTest, NeverSeenVehicleShowsTheGreyBusItsNumberAndNothingElse) {
  V().Param().PojNr = 123;
  const auto ops = Draw(10, 20);
  EXPECT_EQ(V().Param().seen, 0);
  const DrawOp* pic = Find(ops, DrawOp::kPicture, 11, 21);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->text, "busik1");
  const DrawOp* number = Text(ops, "---123");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->x1, 10 + 32);
  EXPECT_EQ(number->y1, 20 + 18);
  EXPECT_FALSE(Text(ops, "3000P") || Text(ops, "P"));  // no model label
  EXPECT_FALSE(Find(ops, DrawOp::kFill, 10 + 63, 20 + 8));  // no kind boxes
  EXPECT_EQ(V().caption, "  ");
  V().Param().PojNr = 0;
  EXPECT_TRUE(Text(Draw(), "---"));
}

TEST_F(TileTest, OutlineListCellsAndWhiteBandOutOfRange) {
  V().mp3Word = 0x8001;
  V().moteWord = 0x8000;
  const auto ops = Draw(2, 2);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0], (DrawOp{DrawOp::kRectangle, 2, 2, 2 + 173, 2 + 42, rgb::kBlue, rgb::kWhite, 1, 8, false, ""}));
  const DrawOp* twx = Find(ops, DrawOp::kFill, 2 + 172 - 89, 2);
  ASSERT_TRUE(twx);
  EXPECT_EQ(twx->brush, rgb::kYellow);
  EXPECT_EQ(twx->y2, 2 + 20 + 1);
  const DrawOp* mote = Find(ops, DrawOp::kFill, 2 + 172 - 89, 2 + 20);
  ASSERT_TRUE(mote);
  EXPECT_EQ(mote->brush, rgb::kBrightGreen);
  const DrawOp* label = Text(ops, "TWX");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->x1, 2 + 172 - 89 + (30 - 18) / 2);
  EXPECT_EQ(label->y1, 2 + (20 - 13) / 2 + 1);
  const DrawOp* band = Find(ops, DrawOp::kFill, 2 + 172 - 40, 3);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->brush, rgb::kWhite);
  EXPECT_EQ(Count(ops, DrawOp::kLine), 4);
}

TEST_F(TileTest, BandColourFollowsTheFirstStateThatApplies) {
  struct Case {
    bool alarm, heldBack, blocked, service;
    uint32_t colour;
  } cases[] = {{false, false, false, false, rgb::kBrightGreen}, {false, false, false, true, rgb::kYellow},
               {false, false, true, true, rgb::kSilver},        {false, true, true, true, rgb::kBlue},
               {true, true, true, true, rgb::kRed}};
  InRange({1});
  for (const auto& c : cases) {
    V().alarmShown = c.alarm;
    V().Param().status = c.heldBack ? status_bit::kHeldBack : 0;
    V().blockedEverywhere = c.blocked;
    V().SetInService(c.service);
    const auto ops = Draw();  // the found operation points into it
    const DrawOp* band = Find(ops, DrawOp::kFill, 172 - 40, 1);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->brush, c.colour);
  }
}

TEST_F(TileTest, VehicleInRangeBecomesSeenWithNumberModelPortBarsAndOwner) {
  V().Param().PojNr = 4711;
  V().ownerPort = 2;
  V().selected = 1;
  InRange({2, 4});
  const auto ops = Draw();
  EXPECT_EQ(V().Param().seen, 1);
  EXPECT_EQ(V().caption, "P02");
  ASSERT_TRUE(Find(ops, DrawOp::kPicture, 1, 1));
  EXPECT_EQ(Find(ops, DrawOp::kPicture, 1, 1)->text, "busik2");
  const DrawOp* number = Text(ops, "4711");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->x1, 38 - 24 / 2);
  const DrawOp* mark = Find(ops, DrawOp::kFill, 172 - 35, 6);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->brush, SelectionColour(rgb::kBrightGreen));
  EXPECT_TRUE(mark->selectionMark);
  // "3000P" one bold character a line at size 5
  const DrawOp* first = Find(ops, DrawOp::kText, 172 - 96, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "3");
  EXPECT_EQ(first->fontSize, 5);
  EXPECT_TRUE(first->bold);
  EXPECT_TRUE(Find(ops, DrawOp::kText, 172 - 96, 1 + 4 * 8));
  // four ports: bars of 10 pixels, green where the vehicle is
  const uint32_t bars[] = {rgb::kWhite, rgb::kGreen, rgb::kWhite, rgb::kGreen};
  for (int k = 1; k <= 4; ++k) {
    const DrawOp* bar = Find(ops, DrawOp::kFill, 172 - 58, 2 + (k - 1) * 10);
    ASSERT_TRUE(bar) << k;
    EXPECT_EQ(bar->brush, bars[k - 1]) << k;
    EXPECT_EQ(bar->y2, 1 + k * 10);
  }
}

TEST_F(TileTest, ThreePortsGiveThirteenPixelBarsAndPortsFiveOnAreBlue) {
  config_.IloscPortLCD = 3;
  InRange({1, 2, 3});
  auto ops = Draw();
  EXPECT_TRUE(Find(ops, DrawOp::kFill, 172 - 58, 2 + 2 * 13));
  EXPECT_FALSE(Find(ops, DrawOp::kFill, 172 - 58, 2 + 3 * 13));
  config_.IloscPortLCD = 8;
  V().inRange[5] = 1;
  ops = Draw();
  EXPECT_EQ(Find(ops, DrawOp::kFill, 172 - 58, 2 + 5 * 5)->brush, rgb::kBlue);
}

TEST_F(TileTest, FileSetLetterAndModelLabelByTheirBits) {
  struct Case {
    uint16_t type;
    std::string letter;
    int size;
  } cases[] = {{1, "T", 20}, {2, "G/F", 14}, {4, "G", 20}, {5, "G/T", 14}, {3, "", 0}, {0x0106, "", 0}};
  for (const auto& c : cases) {
    V().Param().type.typ = c.type;
    EXPECT_EQ(FileSetLetter(c.type), c.letter);
    const auto ops = Draw();
    if (c.letter.empty()) continue;
    const DrawOp* t = Text(ops, c.letter);
    ASSERT_TRUE(t) << c.letter;
    EXPECT_EQ(t->fontSize, c.size);
  }
  struct Model {
    uint8_t family;
    const char* text;
    const char* label;
  } models[] = {{0, "V9.12", "3100P"}, {0, "VKT 1", "3YVKT"}, {0, "K1", "3000P"},
                {1, "", "4000P"},      {2, "", "5X00P"},      {3, "", "????"}};
  for (const auto& m : models) {
    V().Konfig() = sKonfigPojazdu{};
    V().Konfig().family53 = m.family;
    std::copy_n(m.text, std::strlen(m.text), V().Konfig().tekst1);
    EXPECT_EQ(ModelLabel(V()), m.label);
  }
}

TEST_F(TileTest, KindBoxesShowDueFilesBanksDeletionsAndMissingFiles) {
  InRange({1});
  V().Param().status = status_bit::kRunsBank1;
  V().Zlecenia()[zlecenie::kDiffers + 2] = 1;  // tariff bank 1 out of date
  V().Zlecenia()[zlecenie::kDeleteAll + 1] = 1;
  ctx_.fileSets.general[3] = {"TR250101.012", 0x3221, 1};  // held date 0: missing
  const auto ops = Draw();
  const auto box = [&](int k) { return Find(ops, DrawOp::kFill, 63 - 8 * k, 8); };
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(box(k)) << k;
  const FileKindColour kc = FileKinds()[2].colour;
  EXPECT_EQ(box(2)->brush, uint32_t{kc.r} << 16 | uint32_t{kc.g} << 8 | kc.b);
  EXPECT_EQ(box(0)->brush, rgb::kWhite);
  EXPECT_TRUE(Find(ops, DrawOp::kFill, 63 + 2, 8 + 2));   // bank 1 in use
  EXPECT_FALSE(Find(ops, DrawOp::kFill, 55 + 2, 8 + 2));  // bank 2 not
  const DrawOp* plus = Find(ops, DrawOp::kLine, 55 + 3, 8);
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->penWidth, 1);
  const DrawOp* cross = Find(ops, DrawOp::kLine, 63 - 24, 8);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->penWidth, 2);
  EXPECT_EQ(cross->x2, 63 - 24 + 7);
  EXPECT_FALSE(Find(ops, DrawOp::kLine, 63 - 16, 8));  // kind 2 not missing
  EXPECT_FALSE(Find(ops, DrawOp::kFill, 63 - 64, 8));  // kind 8 and on never have a box
}

TEST_F(TileTest, TypeThreeShowsNoLetterButCrossesByTheGeneralSet) {
  InRange({1});
  V().Param().type.typ = 3;
  ctx_.fileSets.general[0] = {"RJ250101.011", 0x3221, 1};
  const auto ops = Draw();
  EXPECT_FALSE(Text(ops, "T") || Text(ops, "G"));
  EXPECT_TRUE(Find(ops, DrawOp::kLine, 63, 8));
}

TEST_F(TileTest, EraseWhitensTheTileAndOnePixelMore) {
  TCanvas c;
  EraseTile(c, 176, 45, 172, 41);
  ASSERT_EQ(c.Ops().size(), 1u);
  EXPECT_EQ(c.Ops()[0], (DrawOp{DrawOp::kFill, 176, 45, 176 + 173, 45 + 42, 0, rgb::kWhite, 1, 8, false, ""}));
}

}  // namespace
}  // namespace vkt::testing
