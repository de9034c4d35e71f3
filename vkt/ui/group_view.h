// The group view of one tab position: lays out the tiles of its group and paints them into a
// recorded canvas, one list of drawing operations per slot. The view at position 0 keeps the
// in-range list of all groups (or, in IrDA mode, shows the one infra-red vehicle).
// Main thread only; the in-range list changes under "ZabezpieczenieRysujWZasieguPojazd".
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "vkt/ui/canvas.h"
#include "vkt/ui/vehicle_tile.h"

namespace vkt {

class TGrupa;
class TKBX3000;
class TKonfiguracja;

class TGroupView {
 public:
  using GroupAt = std::function<TGrupa*(int position)>;

  TGroupView(TGrupa& grupa, int position, const TKonfiguracja& config, GroupAt groups);

  // The scroll box's resize: every tile to its slot, the image as high as the lowest tile.
  void LayOut();
  // Draws every tile of the view; the all-groups view first brings its in-range list up to date.
  void Paint();

  TGrupa& Grupa() const { return grupa_; }
  int Position() const { return position_; }
  int ViewWidth() const;
  int ImageWidth() const { return ViewWidth() - 20; }
  int ImageHeight() const { return imageHeight_; }
  // Slot → the operations of its latest drawing since the last layout.
  const std::map<int, std::vector<DrawOp>>& Tiles() const { return tiles_; }
  // Rises with every layout (the whole image is white again).
  unsigned Layouts() const { return layouts_; }
  // True from a layout (or the start) until the next paint: the image lacks its tiles.
  bool NeedsPaint() const { return paintedLayout_ != layouts_; }

  TileRect SlotRectangle(int slot) const;
  // The same tiles laid out for another width (a viewer's own, on its page): the image's height
  // there, and a point there moved to the same place of its slot here (false: on no slot).
  int ImageHeightAt(int width) const;
  bool PointFromWidth(int width, int& x, int& y) const;
  // The last occupied slot whose tile holds the point, or -1.
  int HitSlot(int x, int y) const;
  // The first occupied slot whose tile holds the point, or -1 (the hint's search).
  int FirstHitSlot(int x, int y) const;

 private:
  void DrawAt(TKBX3000& v, int slot);     // on this image at a slot of this view
  void DrawOwn(TKBX3000& v, int slot);    // at the vehicle's own position
  void EraseAt(int slot, int w, int h);
  void PaintInRangeList();
  std::vector<DrawOp>& Bucket(int slot);

  TGrupa& grupa_;
  const int position_;
  const TKonfiguracja& config_;
  GroupAt groups_;
  int imageHeight_ = 0;
  unsigned layouts_ = 0;
  unsigned paintedLayout_ = ~0u;
  std::map<int, std::vector<DrawOp>> tiles_;
  std::map<int, bool> touched_;  // slots drawn in the paint in progress
  TCanvas canvas_;
};

}  // namespace vkt
