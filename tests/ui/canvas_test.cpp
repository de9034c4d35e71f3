/*
 * Tests TCanvas, which records each drawing call as a DrawOp carrying the pen, brush, width and
 * font values set at the moment of the call. The tests also cover its character-based text
 * measures and the swap of red and blue between platform and rgb colours.
 */
#include "vkt/ui/canvas.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

TEST(Canvas, RecordsOperationsWithTheStateCurrentWhenDrawn) {
  TCanvas c;
  c.penColour = rgb::kBlue;
  c.brushColour = rgb::kYellow;
  c.Rectangle(1, 2, 10, 20);
  c.MoveTo(3, 4);
  c.penWidth = 2;
  c.LineTo(5, 6);
  c.LineTo(7, 8);  // continues from the end of the last line
  c.fontSize = 14;
  c.fontBold = true;
  c.TextOut(9, 10, "G/T");
  c.Draw(11, 12, picture::kBusik2);
  // MoveTo records no operation of its own: its point becomes the start of the first LineTo, so
  // Ops()[1].x1 is 3.
  ASSERT_EQ(c.Ops().size(), 5u);
  EXPECT_EQ(c.Ops()[0].kind, DrawOp::kRectangle);
  EXPECT_EQ(c.Ops()[0].pen, rgb::kBlue);
  EXPECT_EQ(c.Ops()[0].brush, rgb::kYellow);
  EXPECT_EQ(c.Ops()[1].x1, 3);
  EXPECT_EQ(c.Ops()[1].penWidth, 2);
  EXPECT_EQ(c.Ops()[2].x1, 5);
  EXPECT_EQ(c.Ops()[2].y2, 8);
  EXPECT_EQ(c.Ops()[3].fontSize, 14);
  EXPECT_TRUE(c.Ops()[3].bold);
  // A picture is recorded by its name, in the op's text field.
  EXPECT_EQ(c.Ops()[4].text, "busik2");
}

TEST(Canvas, MeasuresTextInCharactersNotBytes) {
  TCanvas c;
  EXPECT_EQ(c.TextWidth("TWX"), 18);  // 8 points: 11 pixels high, 6 wide
  EXPECT_EQ(c.TextHeight("TWX"), 13);
  // Ł and Ó take two bytes each in UTF-8, but widths count characters, so both words measure the
  // same.
  EXPECT_EQ(c.TextWidth("ŁÓD"), c.TextWidth("LOD"));
  c.fontSize = 20;
  EXPECT_EQ(c.TextHeight("T"), 32);
}

TEST(Canvas, PlatformColoursSwapRedAndBlue) {
  // A platform colour holds red in its low byte, so 0x0000FF reads as red and rgb blue becomes
  // 0xFF0000.
  EXPECT_EQ(FromPlatformColour(0x0000FF), rgb::kRed);
  EXPECT_EQ(ToPlatformColour(rgb::kBlue), 0xFF0000u);
  EXPECT_EQ(FromPlatformColour(0x00FFFF), rgb::kYellow);
}

}  // namespace
}  // namespace vkt
