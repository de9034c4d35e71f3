/*
 * Draws one vehicle as a tile and supplies the tile geometry the views share. PlaceSlot and
 * SlotRect lay the slots out in rows that fill the view width. DrawTile paints the tile's regions
 * in a fixed order: outline, the TWX and MOTE cells at w-90..w-60, the state band in the last 40
 * pixels, port bars at w-58..w-41, and on the left the picture, the number and the file-kind
 * boxes. Drawing also changes the vehicle: a vehicle in range gets p.seen set and its caption set,
 * and that seen flag then decides whether the picture, the model label and the boxes are drawn.
 * The font settings changed for the letter and the model label are put back afterwards, and so are
 * the pen and brush changed by the boxes.
 */
#include "vkt/ui/vehicle_tile.h"

#include <algorithm>
#include <string_view>

#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

namespace {

std::string FieldText(const char* field, size_t size) {
  // Unlike the details' field cut, only a zero byte ends the text here; without one, all size
  // bytes are used.
  const char* end = std::find(field, field + size, '\0');
  return std::string(field, end);
}

uint32_t ListCellColour(uint16_t word) {
  // Silver when bit 15 is clear; otherwise bit 0 chooses yellow when set and bright green when
  // clear. Example: 0x8001 gives yellow.
  if (!(word & 0x8000)) return rgb::kSilver;
  return (word & 0x0001) ? rgb::kYellow : rgb::kBrightGreen;
}

// Kinds whose missing file is crossed out, and the delete order that puts a plus on a kind.
constexpr bool kCrossKinds[8] = {true, true, true, true, true, false, false, true};
// Both tables are indexed by file kind 0..7, as the box loop in DrawTile reads them.
constexpr bool kPlusKinds[8] = {true, true, true, true, false, true, false, false};

}  // namespace

void PlaceSlot(int viewWidth, int slot, int w, int h, int& left, int& top) {
  // Each slot takes w + 2 pixels of the width less 20. The minimum of one column keeps slots
  // placed in a narrow view and avoids division by zero. Example: viewWidth 500, w 118 gives 480 /
  // 120 = 4 columns, so slot 5 goes to column 1, row 1: left 122, top h + 4.
  const int columns = std::max(1, (viewWidth - 20) / (w + 2));
  left = (slot % columns) * (w + 2) + 2;
  top = (slot / columns) * (h + 2) + 2;
}

TileRect SlotRect(int viewWidth, int slot, int w, int h) {
  TileRect r;
  PlaceSlot(viewWidth, slot, w, h, r.left, r.top);
  // With both ends included, the rectangle covers w + 1 pixels across and h + 1 down.
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

uint32_t SelectionColour(uint32_t bandRgb) {
  // The colour is taken in the platform's blue-high order and 0x3355FF is subtracted as a single
  // number, so borrows may cross channels. Example: 0x40A0FF - 0x3355FF = 0x0D4B00. A negative
  // result, such as from 0x2000FF, goes to the per-channel path instead.
  const int64_t whole = int64_t{ToPlatformColour(bandRgb)} - 0x3355FF;
  if (whole >= 0) return FromPlatformColour(static_cast<uint32_t>(whole));
  const auto channel = [&](int shift, int minus) { return static_cast<uint32_t>(std::max(0, int(bandRgb >> shift & 0xFF) - minus)); };
  // 0x3355FF takes 0xFF from red, 0x55 from green and 0x33 from blue.
  return channel(16, 0xFF) << 16 | channel(8, 0x55) << 8 | channel(0, 0x33);
}

uint32_t StateColour(const TKBX3000& v) {
  // The order of the checks is the priority: out of range beats an alarm, which beats held back,
  // then blocked everywhere, then in service.
  if (!v.Param().inRange) return rgb::kWhite;
  if (v.alarmShown) return rgb::kRed;
  if (v.Param().status & status_bit::kHeldBack) return rgb::kBlue;
  if (v.blockedEverywhere) return rgb::kSilver;
  if (v.InService()) return rgb::kYellow;
  return rgb::kBrightGreen;
}

std::string FileSetLetter(uint16_t typeWord) {
  // Only the bits of file_set::kSelectorMask count; values 0, 3 and any other unlisted value give
  // "", and then no letter is drawn.
  switch (typeWord & file_set::kSelectorMask) {
    case 1: return "T";
    case 2: return "G/F";
    case 4: return "G";
    case 5: return "G/T";
    default: return "";
  }
}

std::string ModelLabel(const TKBX3000& v) {
  // The low two bits of family53 choose the model. Family 0 is split further by its program text,
  // with "9." tested before "VKT", so a text holding both gives "3100P".
  switch (v.Konfig().family53 & 0x03) {
    case 0: {
      const std::string text = FieldText(v.Konfig().tekst1, sizeof v.Konfig().tekst1);
      if (text.find("9.") != std::string::npos) return "3100P";
      if (text.find("VKT") != std::string::npos) return "3YVKT";
      return "3000P";
    }
    case 1: return "4000P";
    case 2: return "5X00P";
    default: return "????";
  }
}

void EraseTile(TCanvas& canvas, int x, int y, int w, int h) {
  canvas.brushColour = rgb::kWhite;
  // This covers the same extent as the outline rectangle that DrawTile draws.
  canvas.FillRect(x, y, x + w + 1, y + h + 1);
}

void DrawTile(TCanvas& c, TKBX3000& v, const TKonfiguracja& config, int x, int y) {
  const int w = v.tileWidth;
  const int h = v.tileHeight;
  sParamPojazdu& p = v.Param();
  // inRange is read once here; step 3 sets p.seen from it before the seen flag is read.
  const bool inRange = p.inRange != 0;

  // 1. outline
  c.penColour = rgb::kBlue;
  c.brushColour = rgb::kWhite;
  c.Rectangle(x, y, x + w + 1, y + h + 1);
  // These two vertical lines bound the device list column between w-90 and w-60.
  c.MoveTo(x + w - 60, y);
  c.LineTo(x + w - 60, y + h);
  c.MoveTo(x + w - 90, y);
  c.LineTo(x + w - 90, y + h);

  // 2. device list cells
  const int half = h / 2;
  // Row 0 shows TWX coloured from mp3Word, and row 1 shows MOTE coloured from moteWord. Each label
  // is centred in a 30-pixel-wide half of the tile height. Example: with h 40, row 1 fills y+20 to
  // y+41.
  for (int r = 0; r < 2; ++r) {
    const std::string label = r == 0 ? "TWX" : "MOTE";
    c.brushColour = ListCellColour(r == 0 ? v.mp3Word : v.moteWord);
    c.FillRect(x + w - 89, y + r * half, x + w - 60, y + (r + 1) * half + 1);
    c.TextOut(x + w - 89 + (30 - c.TextWidth(label)) / 2, y + r * half + (half - c.TextHeight(label)) / 2 + 1, label);
    c.MoveTo(x + w - 90, y + r * half);
    c.LineTo(x + w - 60, y + r * half);
  }

  // 3. state colour; drawing a vehicle in range makes it seen for good
  if (inRange) p.seen = 1;
  const uint32_t state = StateColour(v);
  // Read after the update, so a vehicle first found in range is drawn as seen on this same paint.
  const bool seen = p.seen != 0;

  // 4. caption label: the port that owns the vehicle
  if (inRange) v.caption = v.ownerPort >= 1 && v.ownerPort <= kPortCount ? config.PortName[v.ownerPort - 1] : "";
  else v.caption = "  ";

  // 5. band and selection mark
  c.brushColour = state;
  // The band fills the rightmost 40 pixels; the selection mark sits 5 pixels inside it, in the
  // colour SelectionColour derives from the band.
  c.FillRect(x + w - 40, y + 1, x + w, y + h);
  if (v.selected) {
    c.brushColour = SelectionColour(state);
    c.SelectionMark(x + w - 35, y + 6, x + w - 5, y + h - 5);
  }

  // 6. file-set letter, centred over the band
  const std::string letter = FileSetLetter(p.type.typ);
  if (!letter.empty()) {
    const int size = c.fontSize;
    // A one-character letter is drawn at size 20, a longer one such as "G/F" at size 14; the font
    // size in use is put back after drawing.
    c.fontSize = CharacterCount(letter) < 2 ? 20 : 14;
    const int left = x + w - 40 + (40 - c.TextWidth(letter)) / 2;
    // The letter is centred vertically within the h - 11 pixels below y + 6.
    const int top = y + 6 + (h - 11 - c.TextHeight(letter)) / 2;
    c.TextOut(left, top, letter);
    c.fontSize = size;
  }

  // 7. picture and number
  if (seen) {
    c.Draw(x + 1, y + 1, picture::kBusik2);
    const std::string number = std::to_string(p.PojNr);
    // The number is centred on x + 38.
    c.TextOut(x + 38 - c.TextWidth(number) / 2, y + 18, number);
    if (p.mask) c.Draw(x + picture::kBusWidth / 3 + 1, y + picture::kBusHeight - 5, picture::kImageXOR);
  } else {
    c.Draw(x + 1, y + 1, picture::kBusik1);
    // An unseen vehicle shows "---" before its number, or "---" alone when the number is 0.
    c.TextOut(x + 32, y + 18, p.PojNr ? "---" + std::to_string(p.PojNr) : std::string("---"));
  }

  // 8. model label, one character a line
  if (seen) {
    const std::string model = ModelLabel(v);
    const int size = c.fontSize;
    const bool bold = c.fontBold;
    c.fontSize = 5;
    c.fontBold = true;
    const int line = c.TextHeight(model);
    // The model is printed vertically at x + w - 96, one character per line; the line pitch is the
    // text height of the whole label at size 5 bold.
    for (size_t j = 0; j < model.size(); ++j)
      c.TextOut(x + w - 96, y + 1 + static_cast<int>(j) * line, std::string(1, model[j]));
    c.fontSize = size;
    c.fontBold = bold;
  }

  // 9. port bars
  if (inRange && config.IloscPortLCD > 0) {
    // At most kPortCount bars share 40 pixels, b pixels each. Example: n = 3 gives b = 13, with
    // bars at y+2..y+14, y+15..y+27 and y+28..y+40. Ports 1 to 4 show green and later ports blue
    // when the vehicle is in range there; otherwise the bar is white.
    const int n = std::min(config.IloscPortLCD, kPortCount);
    const int b = 40 / n;
    for (int k = 1; k <= n; ++k) {
      c.brushColour = v.inRange[k - 1] ? (k <= 4 ? rgb::kGreen : rgb::kBlue) : rgb::kWhite;
      c.FillRect(x + w - 58, y + 2 + (k - 1) * b, x + w - 41, y + 1 + k * b);
    }
  }

  // 10. file-kind boxes
  if (seen) {
    const uint32_t pen = c.penColour, brush = c.brushColour;
    const int penWidth = c.penWidth;
    const sZlecenia& orders = v.Zlecenia();
    const sWszystkiePliki& set = v.FileSet();
    for (int k = 0; k < 8; ++k) {
      // The boxes run right to left, 7 by 9 pixels each: kind 0 at x + 63 and kind 7 at x + 7.
      const int L = x + 63 - 8 * k;
      const int T = y + 8;
      const FileKindColour kc = FileKinds()[k].colour;
      // A box takes its kind's colour when the differs order is set and white otherwise; this
      // happens even for kinds the controller type lacks.
      c.brushColour = orders[zlecenie::kDiffers + k] ? (uint32_t{kc.r} << 16 | uint32_t{kc.g} << 8 | kc.b) : rgb::kWhite;
      c.FillRect(L, T, L + 7, T + 9);
      // Kinds the controller type does not have get the box only, with no marks.
      if (!v.TypSterownika(k)) continue;
      c.penColour = rgb::kBlack;
      c.brushColour = rgb::kBlack;
      // A small black square marks the running bank: kind 0 with kRunsBank1, kind 1 with
      // kRunsBank2, and only while in range.
      const bool bankInUse = inRange && ((k == 0 && (p.status & status_bit::kRunsBank1)) ||
                                         (k == 1 && (p.status & status_bit::kRunsBank2)));
      if (bankInUse) c.FillRect(L + 2, T + 2, L + 5, T + 7);
      // A plus appears for kinds in kPlusKinds that have a delete-all order.
      if (kPlusKinds[k] && orders[zlecenie::kDeleteAll + k]) {
        c.penWidth = 1;
        c.MoveTo(L + 3, T);
        c.LineTo(L + 3, T + 9);
        c.MoveTo(L, T + 4);
        c.LineTo(L + 7, T + 4);
      }
      // A cross, drawn with a 2-pixel pen, appears for kinds in kCrossKinds when the vehicle holds
      // no version (date 0) but the file set has one.
      if (kCrossKinds[k] && v.Held(k).date == 0 && set[k].date != 0) {
        c.penWidth = 2;
        c.MoveTo(L, T);
        c.LineTo(L + 7, T + 9);
        c.MoveTo(L + 7, T);
        c.LineTo(L, T + 9);
      }
    }
    // 11. the pen and brush as they were
    c.penWidth = penWidth;
    // The pen width set by the plus or the cross is also put back, so later drawing is unaffected.
    c.brushColour = brush;
    c.penColour = pen;
  }
}

}  // namespace vkt
