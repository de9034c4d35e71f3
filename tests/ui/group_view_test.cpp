#include "vkt/ui/group_view.h"

#include "tests/ui/window_fixture.h"

namespace vkt::testing {
namespace {

class GroupViewTest : public WindowTest {
 protected:
  TGroupView& All() { return *Window().View(0); }
  TKBX3000* InList(int slot) { return register_->Group(0)->Vehicle(slot); }
  static bool Has(const std::vector<DrawOp>& ops, DrawOp::Kind kind, uint32_t brush) {
    for (const auto& op : ops)
      if (op.kind == kind && op.brush == brush) return true;
    return false;
  }
};

TEST_F(GroupViewTest, ImagesStartAsHighAsTheirGroupNeeds) {
  config_.Group[2] = 0;
  Window();
  EXPECT_EQ(Window().View(0)->ImageHeight(), 1250);
  EXPECT_EQ(Window().View(1)->ImageHeight(), 3 * 50 + 4);  // five vehicles
  TGroupView empty(*register_->Group(2), 2, config_, {});
  EXPECT_EQ(empty.ImageHeight(), 0);
}

TEST_F(GroupViewTest, LayoutPlacesEveryTileAndSizesTheImage) {
  TGroupView& view = *Window().View(1);
  view.LayOut();
  EXPECT_EQ(Vehicle(1, 4).tileLeft, 2);  // 720 wide: four a row
  EXPECT_EQ(Vehicle(1, 4).tileTop, 45);
  EXPECT_EQ(view.ImageHeight(), 45 + 41 + 1);
  register_->Group(1)->viewWidth = 100;
  view.LayOut();
  EXPECT_EQ(Vehicle(1, 4).tileTop, 4 * 43 + 2);
  EXPECT_EQ(view.ImageHeight(), 4 * 43 + 2 + 41 + 1);
}

TEST_F(GroupViewTest, PaintDrawsEveryVehicleOfTheGroupWithItsCaptionLabel) {
  TGroupView& view = *Window().View(2);
  view.LayOut();
  Vehicle(2, 1).Param().inRange = 1;
  Vehicle(2, 1).ownerPort = 3;
  view.Paint();
  ASSERT_EQ(view.Tiles().size(), 4u);
  const auto& ops = view.Tiles().at(1);
  EXPECT_EQ(ops.front().x1, 176);
  EXPECT_EQ(ops.back().kind, DrawOp::kText);
  EXPECT_EQ(ops.back().text, "P03");
  EXPECT_EQ(ops.back().x1, 176 + 172 - 30);
  EXPECT_EQ(ops.back().y1, 2 + 12);
}

TEST_F(GroupViewTest, InRangeListKeepsOrderOfArrivalAndClosesGaps) {
  TKBX3000& a = Vehicle(1, 0);
  TKBX3000& b = Vehicle(1, 3);
  TKBX3000& c = Vehicle(2, 2);
  for (TKBX3000* v : {&b, &a, &c}) {
    v->Param().inRange = 1;
    All().Paint();
  }
  EXPECT_EQ(InList(0), &b);
  EXPECT_EQ(InList(1), &a);
  EXPECT_EQ(InList(2), &c);
  EXPECT_EQ(InList(3), nullptr);
  EXPECT_EQ(All().ImageHeight(), 2 + 41 + 1);

  a.Param().inRange = 0;
  All().Paint();
  EXPECT_EQ(InList(0), &b);
  EXPECT_EQ(InList(1), &c);
  EXPECT_EQ(InList(2), nullptr);
  // C drawn in A's place; its old tile erased
  const auto& moved = All().Tiles().at(1);
  EXPECT_EQ(moved.front().kind, DrawOp::kFill);  // A's tile erased first
  EXPECT_TRUE(Has(moved, DrawOp::kRectangle, rgb::kWhite));
  const auto& old = All().Tiles().at(2);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].kind, DrawOp::kFill);
  EXPECT_EQ(old[0].brush, rgb::kWhite);
  EXPECT_EQ(old[0].x1, 2 * 174 + 2);
}

TEST_F(GroupViewTest, HitTestFindsTheTileUnderThePoint) {
  TGroupView& view = *Window().View(1);
  EXPECT_EQ(view.HitSlot(2, 2), 0);
  EXPECT_EQ(view.HitSlot(176 + 172, 2 + 41), 1);
  EXPECT_EQ(view.HitSlot(175, 10), -1);    // between tiles
  EXPECT_EQ(view.HitSlot(176, 45 + 43), -1);  // slot 5 holds no vehicle
}

// A page laid out for its own width: its points land on the same slot of the view (720 wide,
// four a row), and its image is as high as its own rows.
TEST_F(GroupViewTest, PointsOfAnotherWidthLandOnTheSameSlot) {
  TGroupView& view = *Window().View(1);
  struct Case {
    int width, x, y;
    bool onSlot;
    int slot;
  } cases[] = {
      {200, 10, 2 + 4 * 43 + 5, true, 4},  // one a row: slot 4 in the fifth row
      {200, 180, 10, false, -1},           // right of the only column
      {1000, 4 * 174 + 2, 2, true, 4},     // five a row: slot 4 in the first row
      {1000, 175, 10, false, -1},          // between tiles
      {720, 176 + 172, 2 + 41, true, 1},   // the view's own width
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    EXPECT_EQ(view.PointFromWidth(c.width, x, y), c.onSlot) << c.width << " " << c.x;
    if (c.onSlot) {
      EXPECT_EQ(view.HitSlot(x, y), c.slot) << c.width << " " << c.x;
    }
  }
  EXPECT_EQ(view.ImageHeightAt(200), 5 * 43 + 1);  // five vehicles, one a row
  EXPECT_EQ(view.ImageHeightAt(1000), 43 + 1);
}

// The all-groups view places its tiles by slot; the vehicles keep the places their own group's
// view gave them, which that view draws them at.
TEST_F(GroupViewTest, TheAllGroupsLayoutLeavesTheVehiclesTheirOwnPlaces) {
  TKBX3000& a = Vehicle(1, 3);
  Window().View(1)->LayOut();
  const int left = a.tileLeft, top = a.tileTop;
  a.Param().inRange = 1;
  All().Paint();
  ASSERT_EQ(InList(0), &a);
  All().LayOut();
  EXPECT_EQ(a.tileLeft, left);
  EXPECT_EQ(a.tileTop, top);
  EXPECT_EQ(All().ImageHeight(), 2 + 41 + 1);
}

}  // namespace
}  // namespace vkt::testing
