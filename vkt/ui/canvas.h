// A small canvas that records what is drawn on it instead of setting pixels: rectangles, fills,
// lines, text with its font and the three vehicle pictures. The console replays the operations on
// an HTML canvas with the same coordinates; tests read them back.
// Rectangles and fills cover x1 … x2 − 1 and y1 … y2 − 1; a line leaves out its end point.
// Not shared: the thread that draws owns it (the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkt {

// Colours as 0xRRGGBB.
namespace rgb {
inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kRed = 0xFF0000;
inline constexpr uint32_t kBlue = 0x0000FF;
inline constexpr uint32_t kSilver = 0xC0C0C0;
inline constexpr uint32_t kYellow = 0xFFFF00;
inline constexpr uint32_t kBrightGreen = 0x17E400;
inline constexpr uint32_t kGreen = 0x008000;
inline constexpr uint32_t kBlack = 0x000000;
}  // namespace rgb

// The platform stores colours blue-high (0x00BBGGRR); the console wants 0xRRGGBB.
inline constexpr uint32_t FromPlatformColour(uint32_t bgr) {
  return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}
inline constexpr uint32_t ToPlatformColour(uint32_t rgb) { return FromPlatformColour(rgb); }

// The hidden pictures of the main window that the tiles are drawn with.
namespace picture {
inline constexpr const char* kBusik1 = "busik1";  // never seen in range, 80 × 39
inline constexpr const char* kBusik2 = "busik2";  // seen in range, 80 × 39
inline constexpr const char* kImageXOR = "ImageXOR";  // mask mark, 24 × 7
inline constexpr int kBusWidth = 80;
inline constexpr int kBusHeight = 39;
inline constexpr int kMaskWidth = 24;
inline constexpr int kMaskHeight = 7;
}  // namespace picture

struct DrawOp {
  enum Kind : uint8_t { kRectangle, kFill, kLine, kText, kPicture };
  Kind kind = kFill;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // text and pictures: x1, y1 = top left
  uint32_t pen = 0;                    // outline, line and text colour
  uint32_t brush = 0;                  // fill colour
  int penWidth = 1;
  int fontSize = 8;
  bool bold = false;
  std::string text;                    // text, or the picture's name
  bool selectionMark = false;          // a fill that only viewers who selected the vehicle see
  bool operator==(const DrawOp&) const = default;
};

class TCanvas {
 public:
  static constexpr int kDefaultFontSize = 8;

  // Drawing state, as the platform's canvas keeps it between calls.
  uint32_t penColour = rgb::kBlack;
  int penWidth = 1;
  uint32_t brushColour = rgb::kWhite;
  int fontSize = kDefaultFontSize;
  bool fontBold = false;
  uint32_t fontColour = rgb::kBlack;

  // Outline with the pen, inside with the brush.
  void Rectangle(int x1, int y1, int x2, int y2);
  void FillRect(int x1, int y1, int x2, int y2);
  // FillRect of the selection mark: the pages show it to the viewers whose selection it marks.
  void SelectionMark(int x1, int y1, int x2, int y2);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Text with its top left at x, y, no background.
  void TextOut(int x, int y, const std::string& text);
  void Draw(int x, int y, const char* pictureName);

  // The measures the page's font is drawn to: a font of size s points is s × 4 / 3 pixels high
  // (rounded), its characters 0.55 of that wide and its lines 1.2 of it high.
  static int FontPixels(int size);
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;

  const std::vector<DrawOp>& Ops() const { return ops_; }
  std::vector<DrawOp> TakeOps();
  void Clear() { ops_.clear(); }

 private:
  std::vector<DrawOp> ops_;
  int penX_ = 0, penY_ = 0;
};

// Characters of a UTF-8 text.
int CharacterCount(const std::string& text);

}  // namespace vkt
