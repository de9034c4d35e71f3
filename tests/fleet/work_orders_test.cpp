/*
 * Tests for UstalToDo on the fleet fixture. For each vehicle marked seen, it compares the held
 * versions against the copied file sets. It then sets a write order at index kWrite + kind and a
 * difference mark at index kDiffers + kind, and copies the sets into ctx_. From the asserted
 * indices, kWrite is 0 and kDiffers is 17. A true return means a named lock was busy and nothing
 * changed.
 */
#include "vkt/fleet/work_orders.h"

#include <thread>

#include "common/named_mutex.h"
#include "tests/fleet/fleet_fixture.h"

namespace vkt::testing {
namespace {

class WorkOrdersTest : public FleetTest {
 protected:
  // The general set holds kind 0 at number 2. Seen vehicles hold number 1, so kind 0 is older on
  // every seen vehicle.
  void SetUp() override {
    Start();
    slot0_.general[0] = {"RJ240501.021", 0x30A1, 2};
    slot0_.general[4] = {"CL240501.011", 0x30A1, 1};
    slot0_.generalTest[0] = {"RJ240601.011", 0x30C1, 1};
    slot0_.group[1][0] = {"RJ240701.011", 0x30E1, 1};
  }
  // The returned vehicle is marked seen and holds kind 0 at 0x30A1 number 1.
  TKBX3000& Seen(int position, int slot) {
    TKBX3000& v = *register_->mGrupy[position]->Vehicle(slot);
    v.Param().seen = 1;
    v.Konfig().kind0 = {0x30A1, 1};
    return v;
  }
  FileSetCopies slot0_;
};

TEST_F(WorkOrdersTest, OlderFilesGetOrdersAndCurrentOnesLoseThem) {
  TKBX3000& v = Seen(1, 0);
  // Kind 4 already matches the set's 0x30A1 / 1, so its order at 4 and its mark at 21 must be
  // cleared.
  v.Konfig().kind4 = {0x30A1, 1};
  v.Zlecenia()[zlecenie::kWrite + 4] = 1;
  v.Zlecenia()[zlecenie::kDiffers + 4] = 1;
  v.Zlecenia()[zlecenie::kWrite + 2] = 1;  // the set has no tariff: order and mark go
  EXPECT_FALSE(UstalToDo(ctx_, register_->mGrupy, &slot0_));
  const sZlecenia& z = v.Zlecenia();
  // Kind 0 is older, so it gets a write order at 0 + 0 and a mark at 17 + 0.
  EXPECT_EQ(z[0], 1);
  EXPECT_EQ(z[17], 1);
  EXPECT_EQ(z[4], 0);
  EXPECT_EQ(z[21], 0);
  EXPECT_EQ(z[2], 0);
  EXPECT_EQ(ctx_.fileSets.general, slot0_.general);
}

TEST_F(WorkOrdersTest, ServiceModeOnlyMarks) {
  TKBX3000& v = Seen(1, 1);
  ctx_.serviceMode = true;
  UstalToDo(ctx_, register_->mGrupy, &slot0_);
  // In service mode the mark is set but no write order.
  EXPECT_EQ(v.Zlecenia()[0], 0);
  EXPECT_EQ(v.Zlecenia()[17], 1);
}

TEST_F(WorkOrdersTest, TypeWordChoosesTheSet) {
  // The group vehicle below sits at position 2, and the test expects group set 1 to be copied into
  // the context.
  config_.FileGroup[2] = true;
  TKBX3000& test = Seen(1, 0);
  test.Param().type.typ = file_set::kTest;
  test.Konfig().kind0 = {0x30A1, 9};  // newer than general, older than test
  TKBX3000& own = Seen(1, 1);
  own.Param().type.typ = file_set::kOwn;
  own.Param().type.pliki[0] = {"RJ200101.011", 0x2821, 1};  // older: nothing due
  TKBX3000& group = Seen(2, 0);
  group.Param().type.typ = file_set::kGroup;
  TKBX3000& odd = Seen(1, 2);
  odd.Param().type.typ = 3;  // any other value: the general set
  UstalToDo(ctx_, register_->mGrupy, &slot0_);
  EXPECT_EQ(test.Zlecenia()[17], 1);
  EXPECT_EQ(own.Zlecenia()[17], 0);
  EXPECT_EQ(group.Zlecenia()[17], 1);
  EXPECT_EQ(ctx_.fileSets.group[1], slot0_.group[1]);
  EXPECT_EQ(odd.Zlecenia()[17], 1);
}

TEST_F(WorkOrdersTest, UnseenVehiclesStayAsTheyAre) {
  // This vehicle never went through Seen, so its existing order stays and no new one appears.
  TKBX3000& v = *register_->mGrupy[1]->Vehicle(3);
  v.Zlecenia()[zlecenie::kWrite + 4] = 1;
  UstalToDo(ctx_, register_->mGrupy, &slot0_);
  EXPECT_EQ(v.Zlecenia()[4], 1);
  EXPECT_EQ(v.Zlecenia()[0], 0);
}

TEST_F(WorkOrdersTest, AdvertisementAssignmentAndErasure) {
  TKBX3000& v = Seen(1, 0);
  // The assigned advertisement is number 3 and the held one is number 2. That gives a write order
  // at 5 and a mark at 17 + 5 = 22.
  v.Stan().assignedKind5 = {0x30A1, 3};
  v.Stan().heldKind5 = {0x30A1, 2};
  TKBX3000& erase = Seen(1, 1);
  // An erase pending on kind 5 is expected to set index 35.
  erase.Stan().kind5ErasePending = 1;
  erase.Zlecenia()[zlecenie::kWrite + 5] = 1;
  UstalToDo(ctx_, register_->mGrupy, &slot0_);
  EXPECT_EQ(v.Zlecenia()[5], 1);
  EXPECT_EQ(v.Zlecenia()[22], 1);
  EXPECT_EQ(erase.Zlecenia()[35], 1);
  EXPECT_EQ(erase.Zlecenia()[5], 1);  // the erase keeps the write order
}

TEST_F(WorkOrdersTest, ListStateBitFollowsTheListOrders) {
  TKBX3000& v = Seen(1, 0);
  // The low bit of each capability word is expected to follow the list orders. Here the MP3 word
  // loses it and the other word gains it, while a zero word stays zero.
  v.mp3Word = 0x8001;
  v.moteWord = 0x8000;
  v.Zlecenia()[zlecenie::kDiffers + 9] = 1;
  TKBX3000& noDevice = Seen(1, 1);
  noDevice.Zlecenia()[zlecenie::kWrite + 8] = 1;
  UstalToDo(ctx_, register_->mGrupy, &slot0_);
  EXPECT_EQ(v.mp3Word, 0x8000);
  EXPECT_EQ(v.moteWord, 0x8001);
  EXPECT_EQ(noDevice.mp3Word, 0);
}

TEST_F(WorkOrdersTest, BusyLocksLeaveEverythingUnchanged) {
  TKBX3000& v = Seen(1, 0);
  // Each named lock in turn is held by another thread. While it is held, UstalToDo must return
  // true and leave the orders untouched.
  for (std::string_view name : {kMutexRegisterUpdate, kMutexInRangeList}) {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      NamedLock lock(name);
      held = true;
      while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_TRUE(UstalToDo(ctx_, register_->mGrupy, &slot0_)) << name;
    EXPECT_EQ(v.Zlecenia()[0], 0) << name;
    release = true;
    holder.join();
  }
  // With both locks free and no copies passed in, the call is expected to return false.
  EXPECT_FALSE(UstalToDo(ctx_, register_->mGrupy, nullptr));
}

}  // namespace
}  // namespace vkt::testing
