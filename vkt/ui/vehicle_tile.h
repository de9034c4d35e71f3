// One vehicle drawn as a tile of a group view: outline, device list cells, state band, file-set
// letter, bus picture with its fleet number, model label, port bars and the file-kind boxes; and
// the geometry the views share (slot placement, tile rectangle, hit test).
// Main thread only (drawing marks a vehicle in range as seen).
#pragma once

#include <cstdint>
#include <string>

#include "vkt/ui/canvas.h"

namespace vkt {

class TKBX3000;
class TGrupa;
class TKonfiguracja;

struct TileRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // both ends included
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Slot placement of slot i in a view of the given width, for tiles of w × h.
void PlaceSlot(int viewWidth, int slot, int w, int h, int& left, int& top);
TileRect SlotRect(int viewWidth, int slot, int w, int h);

// The selection mark's colour: the band colour as one blue-high number minus 0x3355FF; where
// that leaves the colour range, each channel is lowered on its own and stops at 0.
uint32_t SelectionColour(uint32_t bandRgb);

// The state band's colour (white out of range).
uint32_t StateColour(const TKBX3000& v);
// Letter of the file set the type word selects: "", "T", "G/F", "G" or "G/T".
std::string FileSetLetter(uint16_t typeWord);
// The model label of a seen vehicle: "3100P", "3YVKT", "3000P", "4000P", "5X00P" or "????".
std::string ModelLabel(const TKBX3000& v);

// Draws the vehicle's tile with its top left at x, y. Marks a vehicle in range as seen, and sets
// its caption label text.
void DrawTile(TCanvas& canvas, TKBX3000& v, const TKonfiguracja& config, int x, int y);
// White over the tile rectangle widened by one pixel to the right and down.
void EraseTile(TCanvas& canvas, int x, int y, int w, int h);

}  // namespace vkt
