/*
 * Tests MainWindow on the WindowTest fixture. Service mode is entered and left through the button
 * or the menu item together with the password dialog, and it decides which buttons and context
 * menu items work. Clicks on vehicles show their details, and commands queue work orders only for
 * vehicles in range. Also covered are history clearing, file set choice, hints, help links, and
 * external programs run from the depot folder. The fixture counts timer restarts, ustal runs and
 * work order requests, and keeps the log lines and spawned programs for checks.
 */
#include "vkt/ui/main_window.h"

#include <fstream>

#include "tests/ui/window_fixture.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/records.h"

namespace vkt::testing {
namespace {

class MainWindowTest : public WindowTest {
 protected:
  // The enabled flags of seven command controls, compared in one go; the defaulted == compares
  // them field by field.
  struct Buttons {
    bool userToDo, programming, deleting, download, import, summary, findNewFile;
    bool operator==(const Buttons&) const = default;
  };
  Buttons Enabled() {
    MainWindow& w = Window();
    return {w.UserToDo.enabled,         w.Programowanie.enabled,   w.Kasowanie.enabled,
            w.PobierzButton.enabled,    w.SpeedImportRapButton.enabled, w.RaportVKTButton.enabled,
            w.FindNewFileButton.enabled};
  }
};

TEST_F(MainWindowTest, ServiceModeEnablesTheVehicleCommandsAndLeavingDisablesThem) {
  EXPECT_EQ(Enabled(), (Buttons{false, false, false, false, false, false, false}));
  // The button logs its own line with the time, shows the password dialog, disables the window
  // until it is answered, restarts the timer once and runs ustal once.
  Window().SpeedButton1Click();
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kServiceButton) + " 2024-05-06 10:58:00"));
  EXPECT_TRUE(Window().PasswordDlg.visible);
  EXPECT_FALSE(Window().WindowEnabled());
  EXPECT_EQ(timerRestarts_, 1);
  EXPECT_EQ(ustalRuns_, 1);
  Window().PasswordDlg.OKBtnClick("abc");
  EXPECT_TRUE(Window().ServiceMode());
  EXPECT_TRUE(Window().WindowEnabled());
  EXPECT_EQ(Enabled(), (Buttons{true, true, true, true, true, true, true}));
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kServiceModeOn)));

  // ustal is made to keep failing, yet leaving service mode still goes ahead.
  ustalSucceedsAt_ = 100;
  ustalRuns_ = 0;
  Window().SpeedButton1Click();
  EXPECT_FALSE(Window().ServiceMode());
  EXPECT_EQ(Enabled(), (Buttons{false, false, false, false, false, false, false}));
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kServiceModeOff)));
  EXPECT_EQ(ustalRuns_, 5);  // up to five tries for its locks
}

TEST_F(MainWindowTest, ServiceMenuItemDeterminesTheWorkOrdersLikeTheButton) {
  Window().SerwisClick();
  EXPECT_TRUE(Window().PasswordDlg.visible);
  EXPECT_EQ(ustalRuns_, 1);
  EXPECT_FALSE(log_.Contains(jezyk_.Text(text::kServiceButton))) << "the menu item has no log line of its own";
  Window().PasswordDlg.OKBtnClick("abc");
  ustalSucceedsAt_ = 100;
  ustalRuns_ = 0;
  Window().SerwisClick();
  EXPECT_FALSE(Window().ServiceMode());
  EXPECT_EQ(ustalRuns_, 5);
}

TEST_F(MainWindowTest, IrdaServiceModeLeavesTheSummaryButtonOff) {
  config_.Irda = 1;
  EnterService();
  // In IrDA mode every command except the summary button is on.
  EXPECT_EQ(Enabled(), (Buttons{true, true, true, true, true, false, true}));
}

TEST_F(MainWindowTest, ClickShowsDetailsAndSwitchesToTheInformationPageOutsideServiceMode) {
  Vehicle(1, 1).Param().PojNr = 321;
  ClickSlot(1, 1);
  EXPECT_EQ(Window().DetailsVehicle(), &Vehicle(1, 1));
  // Outside service mode a click also switches to page 1, the information page, which shows the
  // vehicle's number in its cells.
  EXPECT_EQ(Window().page, 1);
  EXPECT_TRUE(Window().info.visible);
  EXPECT_EQ(Vehicle(1, 1).selected, 1);
  EXPECT_EQ(Window().info.cells[0][1], "321");
  EXPECT_EQ(Window().info.cells[1][1], "2");
  EXPECT_EQ(Window().info.cells[1][3], "3");
  EXPECT_EQ(Window().info.caption, jezyk_.Text(text::kInformation) + " 2024-05-06 10:58:00");

  const unsigned repaints = ctx_.repaintRequests.load();
  // The point lies between tiles, so the click selects nothing and clears the earlier selection.
  Window().ImageMouseDown(1, 175, 10);  // empty space
  Window().ImageClick(1);
  EXPECT_EQ(Window().DetailsVehicle(), nullptr);
  EXPECT_EQ(Vehicle(1, 1).selected, 0);
  EXPECT_GT(ctx_.repaintRequests.load(), repaints);  // the previous vehicle redrawn
}

TEST_F(MainWindowTest, CommandsActOnlyInServiceModeAndOnVehiclesInRange) {
  TKBX3000& v = Vehicle(1, 2);
  ClickSlot(1, 2);
  Window().UserToDoChange(4);
  Window().ProgramowanieClick();  // service mode off: the button is disabled
  // The button is disabled, so no order is queued.
  EXPECT_EQ(v.Zlecenia()[4], 0);

  EnterService();
  // A kind chosen before entering service mode does not count.
  Window().ProgramowanieClick();  // no kind chosen yet
  EXPECT_EQ(v.Zlecenia(), sZlecenia{});
  Window().UserToDoChange(4);
  Window().ProgramowanieClick();
  Window().KasowanieClick();
  Window().PobierzButtonClick();
  Window().CzarnaSkrzynka1Click();
  // The vehicle is out of range, so none of the four commands queues anything.
  EXPECT_EQ(v.Zlecenia(), sZlecenia{});  // out of range: ignored

  v.Param().inRange = 1;
  v.Param().PojNr = 77;
  Window().ProgramowanieClick();
  Window().DeleteKind(7);
  Window().PobierzButtonClick();
  Window().CzarnaSkrzynka1Click();
  // Each command sets its own order flags; Programowanie with kind 4 logs "K4", and DeleteKind(7)
  // logs "K7".
  sZlecenia expected{};
  expected[4] = 1;
  expected[38] = 1;
  expected[zlecenie::kDownloadReport] = 1;
  expected[zlecenie::kDeleteReport] = 1;  // ClearRaport is set
  expected[43] = expected[44] = expected[45] = 1;
  EXPECT_EQ(v.Zlecenia(), expected);
  EXPECT_TRUE(
      log_.Contains("K4 - " + jezyk_.Text(text::kWritingOrdered) + " - " + jezyk_.Text(text::kVehicle) + "77 3/3"));
  EXPECT_TRUE(
      log_.Contains("K7 - " + jezyk_.Text(text::kDeletionOrdered) + " - " + jezyk_.Text(text::kVehicle) + "77 3/3"));
  // After DeleteKind(7), the kind selector shows 7.
  EXPECT_EQ(Window().UserToDo.itemIndex, 7);
  EXPECT_GE(timerRestarts_, 5);
}

TEST_F(MainWindowTest, HistoryIsClearedOnlyForAVehicleOutOfRange) {
  TKBX3000& v = Vehicle(2, 0);
  v.Param().PojNr = 55;
  v.Param().seen = 1;
  v.Konfig().kind0 = {0x3021, 1};
  v.Zlecenia()[3] = 1;
  v.Param().inRange = 1;
  ClickSlot(2, 0);
  EnterService();
  Window().Kasujhistorie1Click();
  // The vehicle is in range, so clearing is refused and the number stays.
  EXPECT_EQ(v.Param().PojNr, 55);

  v.Param().inRange = 0;
  Window().Kasujhistorie1Click();
  // The log line keeps the old number 55 from before the clearing; afterwards the vehicle's
  // number, seen flag, configuration and orders are all reset.
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kVehicleHistoryCleared) + ":55 - 1/4"));
  EXPECT_EQ(v.Param().PojNr, 0);
  EXPECT_EQ(v.Param().seen, 0);
  EXPECT_EQ(v.Param().group, 4);
  EXPECT_EQ(v.Param().address, 1);
  EXPECT_EQ(v.Konfig(), sKonfigPojazdu{});
  EXPECT_EQ(v.Zlecenia()[3], 0);
  // A single work-order request follows the clearing.
  EXPECT_EQ(workOrderRequests_, 1);
}

TEST_F(MainWindowTest, FileSetChoiceRefusesGroupTestWithoutTheGroupBit) {
  TKBX3000& v = Vehicle(1, 0);
  v.Param().seen = 1;
  v.Stan().heldMp3 = {0x3021, 2};
  ClickSlot(1, 0);
  EnterService();
  // The held MP3 set lacks the group bit, so a message is shown and the type stays 0.
  Window().FileSetClick(file_set::kGroupTest);
  ASSERT_EQ(Window().messages.size(), 1u);
  EXPECT_EQ(Window().messages.back().text, jezyk_.Text(text::kNoGroupFilesForType));
  EXPECT_EQ(v.Param().type.typ, 0);

  Window().FileSetClick(file_set::kTest);
  // The change is accepted: the configuration and MP3 list are read again, the held MP3 version
  // moves to assigned and held is cleared.
  EXPECT_EQ(v.Param().type.typ, file_set::kTest);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kReadConfig], 1);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kReadMp3List], 1);
  EXPECT_EQ(v.Stan().assignedMp3, (sWersja{0x3021, 2}));
  EXPECT_EQ(v.Stan().heldMp3, sWersja{});
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDeleteAll + 0], 1);  // erase-on-new-vehicle kinds
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDeleteAll + 11], 0);
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kFileSetChanged) + " " + jezyk_.Text(text::kVehicle) + ": 0 1/3 => " +
                            jezyk_.Text(text::kGeneralFiles) + "-" + jezyk_.Text(text::kTest)));
  const auto menu = Window().ContextMenu();
  // Menu item 4 lists the file sets, with the current one checked.
  const TMenuItem& sets = menu[4];
  EXPECT_TRUE(sets.visible);
  EXPECT_TRUE(sets.items[1].checked);
  EXPECT_FALSE(sets.items[0].checked);
}

TEST_F(MainWindowTest, ContextMenuFollowsServiceModeAndIrda) {
  ClickSlot(1, 0);
  for (const TMenuItem& item : Window().ContextMenu()) EXPECT_FALSE(item.enabled) << item.name;
  // The terminal item is visible only for a vehicle that has been seen.
  EXPECT_FALSE(Window().ContextMenu()[5].visible);  // the terminal needs a seen vehicle
  EnterService();
  for (const TMenuItem& item : Window().ContextMenu()) EXPECT_TRUE(item.enabled) << item.name;
  config_.Irda = 1;
  // Items 1 to 5 still follow service mode; only item 0 is turned off by IrDA.
  EXPECT_FALSE(Window().ContextMenu()[0].enabled);  // no history clearing in IrDA mode
}

TEST_F(MainWindowTest, HelpLinksAreOfferedOnlyWhenTheDepotNamesThem) {
  // Looks the item up by name in menu 2 and fails the test if it is not there.
  const auto help = [&](const std::string& name) {
    const std::vector<TMenuItem> menu = Window().MainMenu();
    for (const TMenuItem& item : menu[2].items)
      if (item.name == name) return item.enabled;
    ADD_FAILURE() << "no help item " << name;
    return false;
  };
  EXPECT_TRUE(help("Vkthelp1")) << "the depot's help page is always there";
  EXPECT_FALSE(help("wwwHZ1"));
  EXPECT_FALSE(help("Kontaktzautorem1"));
  config_.MakerWebPage = "https://depot.example.org/";
  config_.SupportMail = "it@depot.example.org";
  // Both links are offered once the configuration names a web page and a support mail.
  EXPECT_TRUE(help("wwwHZ1"));
  EXPECT_TRUE(help("Kontaktzautorem1"));
  EXPECT_TRUE(Window().MailLink().starts_with("mailto:it@depot.example.org?subject=VKT%20"));
}

TEST_F(MainWindowTest, HintShowsFourLinesOrSixWithALineNumber) {
  TKBX3000& v = Vehicle(1, 0);
  v.Param().PojNr = 12;
  // 0xFFFF leaves the line out of the hint, giving four lines and so three line breaks.
  v.Param().line = 0xFFFF;
  std::memcpy(v.Konfig().tekst1, "KBX V1.0", 8);
  Window().ImageMouseMove(1, 10, 10);
  EXPECT_TRUE(Window().hintShown);
  EXPECT_EQ(Window().hintText, " " + jezyk_.Text(text::kVehicleInHint) + "       12 \n " + jezyk_.Text(text::kAddress) +
                                   "   1 \n " + jezyk_.Text(text::kGroup) + "   3 \n " +
                                   jezyk_.Text(text::kController) + " KBX V1.0");

  v.Param().line = 140;
  v.Param().brigade = 5;
  v.Param().seen = 1;
  v.Zlecenia()[2] = v.Zlecenia()[zlecenie::kDiffers + 2] = 1;
  v.Zlecenia()[8] = v.Zlecenia()[zlecenie::kDiffers + 8] = 1;  // MP3 without a TWX: not listed
  Window().ImageMouseMove(1, 12, 12);                           // the same vehicle: no change
  EXPECT_EQ(std::count(Window().hintText.begin(), Window().hintText.end(), '\n'), 3);
  Window().ImageMouseMove(1, 175, 10);
  // Moving onto empty space hides the hint; coming back builds it again with the new line and
  // brigade.
  EXPECT_FALSE(Window().hintShown);
  Window().ImageMouseMove(1, 10, 10);
  EXPECT_EQ(std::count(Window().hintText.begin(), Window().hintText.end(), '\n'), 5);
  // The application hint adds the kinds flagged as not supported, here only K2.
  EXPECT_EQ(Window().applicationHint, Window().hintText + " " + jezyk_.Text(text::kNotSupported) + " K2");
}

TEST_F(MainWindowTest, ConfigurationReportIsConvertedOnceAndShown) {
  const auto folder = depot_ / "Data" / "BinReport";
  std::filesystem::create_directories(folder);
  // The record is named after the vehicle number padded to five digits: 321 gives 00321.bin.
  std::ofstream(folder / "00321.bin") << "x";
  // a converter that writes the page next to the record
  const auto program = depot_ / "binreport";
  // ${1%.bin} strips the extension from the first argument, so the page lands next to the record
  // as 00321.html.
  std::ofstream(program) << "#!/bin/sh\nprintf '<p>report</p>' > \"${1%.bin}.html\"\n";
  // owner_all includes the execute bit, so the script can be run.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Vehicle(1, 0).Param().PojNr = 321;
  ClickSlot(1, 0);
  EXPECT_EQ(Window().reportFile, folder / "00321.html");
  EXPECT_TRUE(std::filesystem::exists(folder / "00321.html"));
  Vehicle(1, 1).Param().PojNr = 322;
  ClickSlot(1, 1);
  // No 00322.bin exists, so there is no report to show and the field is cleared.
  EXPECT_TRUE(Window().reportFile.empty());
}

TEST_F(MainWindowTest, TerminalStartsOnlyWhenTheProgramIsThere) {
  // The vehicle must have been seen, or the terminal item is hidden.
  Vehicle(1, 0).Param().seen = 1;
  ClickSlot(1, 0);
  EnterService();
  Window().Terminal1Click();
  // Without kbx3000p_term in the depot folder, nothing is started.
  EXPECT_TRUE(spawned_.empty());
  const auto program = depot_ / "kbx3000p_term";
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Window().Terminal1Click();
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_TRUE(log_.Contains(jezyk_.Text(text::kStartingProgram) + ": '"));
}

}  // namespace
}  // namespace vkt::testing
