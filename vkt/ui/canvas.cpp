/*
 * Records drawing calls as DrawOp entries that carry the current pen, brush and font state, and
 * measures text with fixed font ratios.
 */
#include "vkt/ui/canvas.h"

#include <utility>

namespace vkt {

int CharacterCount(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  DrawOp op;
  op.kind = DrawOp::kRectangle;
  op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
  op.pen = penColour;
  op.brush = brushColour;
  op.penWidth = penWidth;
  ops_.push_back(std::move(op));
}

void TCanvas::FillRect(int x1, int y1, int x2, int y2) {
  DrawOp op;
  op.kind = DrawOp::kFill;
  op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
  op.brush = brushColour;
  ops_.push_back(std::move(op));
}

void TCanvas::SelectionMark(int x1, int y1, int x2, int y2) {
  FillRect(x1, y1, x2, y2);
  // This works because FillRect has just appended the op being marked.
  ops_.back().selectionMark = true;
}

void TCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void TCanvas::LineTo(int x, int y) {
  DrawOp op;
  op.kind = DrawOp::kLine;
  // The line starts at the current pen position, and the pen then moves to its end.
  op.x1 = penX_, op.y1 = penY_, op.x2 = x, op.y2 = y;
  op.pen = penColour;
  op.penWidth = penWidth;
  ops_.push_back(std::move(op));
  MoveTo(x, y);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  DrawOp op;
  op.kind = DrawOp::kText;
  op.x1 = x, op.y1 = y;
  op.pen = fontColour;
  op.fontSize = fontSize;
  op.bold = fontBold;
  op.text = text;
  ops_.push_back(std::move(op));
}

void TCanvas::Draw(int x, int y, const char* pictureName) {
  DrawOp op;
  op.kind = DrawOp::kPicture;
  op.x1 = x, op.y1 = y;
  op.text = pictureName;
  ops_.push_back(std::move(op));
}

// Rounds s × 4 / 3 to the nearest integer: size 8 gives (32 + 1) / 3 = 11.
int TCanvas::FontPixels(int size) { return (size * 4 + 1) / 3; }

int TCanvas::TextWidth(const std::string& text) const {
  // At size 8, "AB" gives (2 × 11 × 55 + 50) / 100 = 12 pixels.
  return (CharacterCount(text) * FontPixels(fontSize) * 55 + 50) / 100;
}

// At size 8 this is (11 × 6 + 2) / 5 = 13 pixels, whatever the text.
int TCanvas::TextHeight(const std::string&) const { return (FontPixels(fontSize) * 6 + 2) / 5; }

std::vector<DrawOp> TCanvas::TakeOps() {
  std::vector<DrawOp> out;
  // The swap hands back the recorded ops and leaves the canvas empty for the next frame.
  out.swap(ops_);
  return out;
}

}  // namespace vkt
