/*
 * Lays out one group's vehicle tiles and paints them into a recorded canvas, keeping for each slot
 * the drawing operations of its latest paint. LayOut clears the recorded tiles, raises the layout
 * counter and places every occupied slot, so NeedsPaint holds until Paint runs. Paint then records
 * fresh operations; a slot's old list is dropped only the first time that slot is drawn within a
 * paint. Outside IrDA mode, the position-0 view fills its own slots as a compacted in-range list
 * taken from the groups the GroupAt callback returns. Paint takes the register-update lock before
 * the in-range list's lock.
 */
#include "vkt/ui/group_view.h"

#include <algorithm>

#include "common/named_mutex.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

namespace {
// Slot geometry for SlotRect: the bus picture plus a fixed margin on each axis.
constexpr int kTileWidth = picture::kBusWidth + 92;
constexpr int kTileHeight = picture::kBusHeight + 2;
}  // namespace

TGroupView::TGroupView(TGrupa& grupa, int position, const TKonfiguracja& config, GroupAt groups)
    : grupa_(grupa), position_(position), config_(config), groups_(std::move(groups)) {
  // Group 0 starts with a fixed height; LayOut and painting replace it later.
  if (grupa_.groupNumber == 0) {
    imageHeight_ = 1250;
  } else {
    // A position outside the configured range counts as an empty group, giving height 0.
    const int count = position_ >= 0 && position_ < kGroupPositions ? config_.Group[position_] : 0;
    // Two tiles per 50-pixel row plus a margin: a count of 5 gives (6 / 2) * 50 + 4 = 154.
    imageHeight_ = (count + 1) / 2 * 50 + (count > 0 ? 4 : 0);
  }
}

int TGroupView::ViewWidth() const { return grupa_.viewWidth; }

TileRect TGroupView::SlotRectangle(int slot) const { return SlotRect(ViewWidth(), slot, kTileWidth, kTileHeight); }

// Counts only occupied slots, so a view with no vehicles yields 0.
int TGroupView::ImageHeightAt(int width) const {
  int height = 0;
  for (int slot = 0; slot < kVehicleSlots; ++slot)
    if (grupa_.Vehicle(slot)) height = std::max(height, SlotRect(width, slot, kTileWidth, kTileHeight).bottom + 1);
  return height;
}

bool TGroupView::PointFromWidth(int width, int& x, int& y) const {
  // Checks every slot at the other width, occupied or not; x and y stay unchanged when the point
  // lies on no slot.
  for (int slot = 0; slot < kVehicleSlots; ++slot) {
    const TileRect there = SlotRect(width, slot, kTileWidth, kTileHeight);
    if (!there.Contains(x, y)) continue;
    const TileRect here = SlotRectangle(slot);
    // Shifts the point by the offset between the slot's origin there and here, keeping its place
    // inside the tile.
    x += here.left - there.left;
    y += here.top - there.top;
    return true;
  }
  return false;
}

int TGroupView::HitSlot(int x, int y) const {
  int hit = -1;
  // The loop never stops early, so where tiles overlap the highest matching slot wins.
  for (int slot = 0; slot < kVehicleSlots; ++slot)
    if (grupa_.Vehicle(slot) && SlotRectangle(slot).Contains(x, y)) hit = slot;
  return hit;
}

int TGroupView::FirstHitSlot(int x, int y) const {
  for (int slot = 0; slot < kVehicleSlots; ++slot)
    if (grupa_.Vehicle(slot) && SlotRectangle(slot).Contains(x, y)) return slot;
  return -1;
}

void TGroupView::LayOut() {
  // Dropping the tiles and raising layouts_ makes NeedsPaint true until the next Paint records
  // them again.
  tiles_.clear();
  ++layouts_;
  int lowest = 0;
  // The all-groups view draws its tiles by slot: the vehicles keep the places of their own group.
  const bool ownPlaces = grupa_.groupNumber != 0 || config_.IrdaMode();
  for (int slot = 0; slot < kVehicleSlots; ++slot) {
    TKBX3000* v = grupa_.Vehicle(slot);
    if (!v) continue;
    int left = 0, top = 0;
    PlaceSlot(ViewWidth(), slot, v->tileWidth, v->tileHeight, left, top);
    if (ownPlaces) {
      v->tileLeft = left;
      v->tileTop = top;
    }
    lowest = std::max(lowest, top + v->tileHeight);
  }
  // An empty view still ends with height 1, since lowest stays 0.
  imageHeight_ = lowest + 1;
}

std::vector<DrawOp>& TGroupView::Bucket(int slot) {
  auto& ops = tiles_[slot];
  // The first draw of a slot in a paint replaces its old operations; later draws in the same paint
  // append, so an erase and a draw of a shifted slot are both kept.
  if (!touched_[slot]) {
    ops.clear();
    touched_[slot] = true;
  }
  return ops;
}

void TGroupView::DrawAt(TKBX3000& v, int slot) {
  int x = 0, y = 0;
  PlaceSlot(ViewWidth(), slot, v.tileWidth, v.tileHeight, x, y);
  // Grows the image so the newly placed tile fits; PaintInRangeList resets the height to 0 first.
  imageHeight_ = std::max(imageHeight_, y + v.tileHeight + 1);
  DrawTile(canvas_, v, config_, x, y);
  auto& ops = Bucket(slot);
  for (auto& op : canvas_.TakeOps()) ops.push_back(std::move(op));
}

void TGroupView::DrawOwn(TKBX3000& v, int slot) {
  // The tile goes at the vehicle's stored position, which LayOut sets only where ownPlaces holds.
  DrawTile(canvas_, v, config_, v.tileLeft, v.tileTop);
  // The caption label sits where the tile was placed when the vehicle was created.
  int x = 0, y = 0;
  PlaceSlot(ViewWidth(), slot, v.tileWidth, v.tileHeight, x, y);
  canvas_.TextOut(x + v.tileWidth - 30, y + 12, v.caption);
  auto& ops = Bucket(slot);
  for (auto& op : canvas_.TakeOps()) ops.push_back(std::move(op));
}

void TGroupView::EraseAt(int slot, int w, int h) {
  int x = 0, y = 0;
  PlaceSlot(ViewWidth(), slot, w, h, x, y);
  EraseTile(canvas_, x, y, w, h);
  auto& ops = Bucket(slot);
  for (auto& op : canvas_.TakeOps()) ops.push_back(std::move(op));
}

void TGroupView::Paint() {
  // Taken before the in-range list's lock, in the order the transmission threads take the two.
  NamedLock registerLock(kMutexRegisterUpdate);
  // Cleared before and after, so each paint starts with every slot untouched and Bucket never
  // carries state between paints.
  touched_.clear();
  // Marks the current layout as painted, so NeedsPaint turns false.
  paintedLayout_ = layouts_;
  if (grupa_.groupNumber == 0 && config_.IrdaMode()) {
    if (TKBX3000* v = grupa_.Vehicle(0)) DrawOwn(*v, 0);
  } else if (grupa_.groupNumber == 0) {
    PaintInRangeList();
  } else {
    for (int slot = 0; slot < kVehicleSlots; ++slot)
      if (TKBX3000* v = grupa_.Vehicle(slot)) DrawOwn(*v, slot);
  }
  touched_.clear();
}

void TGroupView::PaintInRangeList() {
  NamedLock lock(kMutexInRangeList);
  // Rebuilt from the tiles drawn below; slots not redrawn keep their earlier operations in tiles_.
  imageHeight_ = 0;
  for (int p = 1; p <= config_.GroupsCount && p < kGroupPositions; ++p) {
    TGrupa* group = groups_ ? groups_(p) : nullptr;
    if (!group) continue;
    for (int j = 0; j < kVehicleSlots; ++j) {
      TKBX3000* v = group->Vehicle(j);
      if (!v) continue;
      int k = 0;
      while (k < kVehicleSlots && grupa_.Vehicle(k) && grupa_.Vehicle(k) != v) ++k;
      if (v->Param().inRange) {
        if (k >= kVehicleSlots) continue;  // the list is full: the vehicle waits for a free slot
        if (!grupa_.Vehicle(k)) grupa_.SetSlot(k, v);
        DrawAt(*v, k);
      } else if (k < kVehicleSlots && grupa_.Vehicle(k) == v) {
        EraseAt(k, v->tileWidth, v->tileHeight);
        grupa_.SetSlot(k, nullptr);
        // Closes the gap: with vehicles in slots 0, 1 and 2 and slot 1 leaving, the vehicle in 2
        // is drawn at 1 and slot 2 is erased.
        for (int m = k + 1; m < kVehicleSlots && grupa_.Vehicle(m); ++m) {
          TKBX3000* moved = grupa_.Vehicle(m);
          grupa_.SetSlot(m - 1, moved);
          grupa_.SetSlot(m, nullptr);
          DrawAt(*moved, m - 1);
          EraseAt(m, moved->tileWidth, moved->tileHeight);
        }
      }
    }
  }
}

}  // namespace vkt
