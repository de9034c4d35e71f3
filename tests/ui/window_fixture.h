// A register of two groups (3 with five vehicles, 4 with four) and the window over it, with the
// outside programs and the server's hooks replaced by recorders.
#pragma once

#include <string>
#include <vector>

#include "tests/fleet/fleet_fixture.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/ui/main_window.h"

namespace vkt::testing {

class WindowTest : public FleetTest {
 protected:
  WindowTest() {
    config_.IloscPortLCD = 4;
    Start();
    ctx_.allGroups = register_->Group(0);
  }

  MainWindow& Window() {
    if (!window_) {
      WindowContext c{config_, log_, ctx_, [this](int n) { return jezyk_.Text(n); },
                      [this](int p) { return register_->Group(p); }, depot_, "VKT test", "2.0.0.1"};
      c.nowText = [] { return std::string("2024-05-06 10:58:00"); };
      c.restartServiceTimer = [this] { ++timerRestarts_; };
      c.workOrders = &workOrders_;
      c.checkPassword = [this](const std::string& s) { return s == stored_ || s == "master"; };
      c.storePassword = [this](const std::string& s) {
        stored_ = s;
        return true;
      };
      c.spawn = [this](const std::filesystem::path& p, const std::vector<std::string>& a) {
        spawned_.push_back(p.filename().string());
        return SpawnResult{1234, 0};
      };
      window_ = std::make_unique<MainWindow>(std::move(c));
      window_->CreateViews(config_.GroupsCount + 1);
    }
    return *window_;
  }

  TKBX3000& Vehicle(int position, int slot) { return *register_->Group(position)->Vehicle(slot); }

  void EnterService() {
    Window().SpeedButton1Click();
    Window().PasswordDlg.OKBtnClick(stored_);
    ASSERT_TRUE(Window().ServiceMode());
  }

  // Clicks the tile of a slot in the view at a tab position.
  void ClickSlot(int tab, int slot) {
    const TileRect r = Window().View(tab)->SlotRectangle(slot);
    Window().ImageMouseDown(tab, r.left + 5, r.top + 5);
    Window().ImageClick(tab);
  }

  // Counts what the window asks of the work orders.
  struct WorkOrderRecorder final : WorkOrderControls {
    explicit WorkOrderRecorder(WindowTest& t) : test(t) {}
    bool UstalToDo() override { return ++test.ustalRuns_ >= test.ustalSucceedsAt_; }
    void RequestWorkOrders() override { ++test.workOrderRequests_; }
    void EnableFindNewFile(bool) override {}
    void FindNewFile() override {}
    WindowTest& test;
  };

  WorkOrderRecorder workOrders_{*this};
  std::unique_ptr<MainWindow> window_;
  std::string stored_ = "abc";
  int timerRestarts_ = 0;
  int ustalRuns_ = 0;
  int ustalSucceedsAt_ = 1;
  int workOrderRequests_ = 0;
  std::vector<std::string> spawned_;
};

}  // namespace vkt::testing
