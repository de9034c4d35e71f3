/*
 * Checks RegisterBoardFleet, which combines group vehicles, their service progress and a kind
 * table into BoardVehicleState values. The fixture builds one group, number 3, at position 1 with
 * two vehicles, and marks kind 2 with the name "Taryfa". Each call to Read reflects the vehicle's
 * fields at that moment, so the test changes fields and reads again.
 */
#include "vkt/net/register_board_fleet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/grupa.h"
#include "vkt/link/vehicle_service_state.h"

namespace vkt {
namespace {

class RegisterBoardFleetTest : public ::testing::Test {
 protected:
  RegisterBoardFleetTest() : config_(depot_ / "vkt.ini", "2.0.0.1"), ctx_(config_, log_, jezyk_) {
    config_.FirstGroup = 3;
    config_.GroupsCount = 1;
    config_.Group[1] = 2;
    group_ = std::make_unique<TGrupa>(3, ctx_, depot_);
    group_->GenerujPojazdy(3, 2);
    groups_[1] = group_.get();
    kinds_.displayName[2] = "Taryfa";
    kinds_.marked[2] = true;
  }

  std::filesystem::path depot_ = std::filesystem::temp_directory_path() / "net-board-fleet-no-data";
  TEventLog log_;
  TJezyk jezyk_;
  TKonfiguracja config_;
  RegisterContext ctx_;
  std::unique_ptr<TGrupa> group_;
  std::array<TGrupa*, kGroupPositions> groups_{};
  VehicleServiceStates service_;
  RegisterBoardFleet::KindTable kinds_;
};

TEST_F(RegisterBoardFleetTest, BoardsFollowPortsOrdersAndProgress) {
  RegisterBoardFleet fleet(config_, groups_, service_, kinds_);
  EXPECT_EQ(fleet.GroupsCount(), 1);
  EXPECT_EQ(fleet.GroupNumber(1), 3);
  EXPECT_EQ(fleet.VehicleCount(1), 2);
  ASSERT_NE(fleet.Vehicle(1, 1), nullptr);
  // Only position 1 holds a group, so position 2 gives null.
  EXPECT_EQ(fleet.Vehicle(2, 0), nullptr);

  TKBX3000& v = *group_->Vehicle(0);
  EXPECT_FALSE(fleet.Read(v).inUse);
  v.Param().PojNr = 321;
  v.Param().status = 0x0002;
  v.inRange[0] = v.inRange[5] = 1;
  v.Zlecenia()[zlecenie::kWrite + 2] = 1;
  service_.For(&v).progress = 40;
  BoardVehicleState s = fleet.Read(v);
  EXPECT_TRUE(s.inUse);
  EXPECT_EQ(s.number, 321);
  // inRange set at indexes 0 and 5 sets bits 0 and 5: 0x01 | 0x20 = 0x21.
  EXPECT_EQ(s.listFlags, 0x21);
  EXPECT_EQ(s.jobFlags, 0x21);
  EXPECT_FALSE(s.ready);
  EXPECT_TRUE(s.dueMarked);  // a KBX-3000P takes tariff banks
  EXPECT_TRUE(s.statusBit1);
  EXPECT_EQ(s.percent, 40);

  v.ownerPort = 6;
  v.Zlecenia()[zlecenie::kWrite + 2] = 0;
  v.Zlecenia()[zlecenie::kWrite + 9] = 1;  // not a marked kind
  s = fleet.Read(v);
  // With owner port 6 and only kind 9 ordered, jobFlags keeps just bit 5, and dueMarked is false.
  EXPECT_EQ(s.jobFlags, 0x20);
  EXPECT_FALSE(s.dueMarked);
  v.Zlecenia()[zlecenie::kWrite + 9] = 0;
  v.blockedEverywhere = 1;
  s = fleet.Read(v);
  // Setting blockedEverywhere alone makes the vehicle ready and sets the minus marker.
  EXPECT_TRUE(s.ready);
  EXPECT_TRUE(s.minusMarker);
  EXPECT_EQ(fleet.KindName(2), "Taryfa");
  EXPECT_EQ(fleet.KindName(12), "");
}

}  // namespace
}  // namespace vkt
