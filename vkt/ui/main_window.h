// The controls of the main window and every operator command on them: the command buttons and
// the file-kind choice with their enabled states, the right-hand pages, the group views with the
// click, context menu and hint handlers, the menus, the service mode, the vehicle commands with
// their log lines and message boxes, the password dialog, the about box and the HTML report of
// the details vehicle. TForm1 owns the server; this class is what its window shows and does.
// Large because: every control and command of the window is here, each a few lines; the viewer
// state, texts and work orders already live in classes of their own.
// Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/launcher.h"
#include "common/named_mutex.h"
#include "vkt/ui/about.h"
#include "vkt/ui/group_view.h"
#include "vkt/ui/info_panel.h"
#include "vkt/ui/passw.h"
#include "vkt/ui/vehicle_details.h"
#include "vkt/ui/viewer_texts.h"
#include "vkt/ui/work_order_controls.h"

namespace vkt {

class TKonfiguracja;
class TEventLog;
class TGrupa;
class TKBX3000;
struct RegisterContext;

struct TSpeedButton {
  std::string caption;
  std::string hint;
  bool enabled = false;
};

struct TMessageBox {
  unsigned id = 0;
  std::string text;
  std::string caption;
  std::string icon;  // "error", "information" or ""
};

// One item of the context menu or the main menu as the page draws it.
// What one viewer of the window sees and has chosen: its pages, selection, hint, its own message
// boxes and about box, its language. The service mode, the password dialog and the close stay the
// window's.
struct ViewerState {
  int page = 0;
  int selectedTab = 0;
  int userToDoIndex = -1;
  std::string userToDoText;
  TInfo info;
  TAboutBox about;
  std::deque<TMessageBox> messages;
  std::string hintText, applicationHint;
  bool hintShown = false;
  std::filesystem::path reportFile;
  unsigned reportShows = 0;
  TKBX3000* details = nullptr;
  TKBX3000* lastHint = nullptr;
  bool detailsNeverShown = true;
  int mouseX = 0, mouseY = 0;
  int viewWidth = 0;
  std::vector<TKBX3000*> marks;
  bool testVehicleVisible = false;
  uint16_t checkedType = 0xFFFF;
  std::string language;  // the viewer's choice; empty: the server's language
};

struct TMenuItem {
  std::string name;
  std::string caption;
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  int tag = -1;
  std::vector<TMenuItem> items;
};

// What the window needs of the server around it.
struct WindowContext {
  TKonfiguracja& config;
  TEventLog& log;
  RegisterContext& reg;
  std::function<std::string(int)> text;       // language text n of the server's language (the records)
  std::function<TGrupa*(int position)> group;  // mGrupy
  std::filesystem::path depot;                // the program folder
  std::string caption;                        // the window caption
  std::string version;

  std::function<std::string()> nowText{};                  // current date and time
  std::function<void()> restartServiceTimer{};             // stop, 600000 ms, start
  WorkOrderControls* workOrders = nullptr;                  // none: the commands skip them
  std::function<void(TKBX3000*)> selectVehicle{};          // the terminal's selected vehicle
  std::function<bool(const std::string&)> checkPassword{}; // stored or master password
  std::function<bool(const std::string&)> storePassword{}; // new stored password, saved
  std::function<void(const std::vector<std::filesystem::path>&)> importReports{};
  std::function<void()> writeSummary{};
  std::function<void()> closeWindow{};                     // SpeedButton2
  // Outside programs; tests put small scripts in their place.
  std::function<SpawnResult(const std::filesystem::path&, const std::vector<std::string>&)> spawn{};
  std::function<RunResult(const std::filesystem::path&, const std::vector<std::string>&)> runHidden{};
  std::function<bool(const std::string& name)> programRunning{};
  // Every language of the menu, for the viewers' own; none: every viewer reads the server's.
  const LanguageTables* languages = nullptr;
};

class MainWindow {
 public:
  static constexpr int kPages = 7;
  static constexpr const char* kTerminalProgram = "kbx3000p_term";
  static constexpr const char* kReportProgram = "binreport";

  explicit MainWindow(WindowContext context);
  ~MainWindow();

  // Builds a view for every group position that exists; called once the register stands.
  void CreateViews(int positions);
  TGroupView* View(int position) const;
  int ViewCount() const { return static_cast<int>(views_.size()); }

  // ---- buttons
  TSpeedButton SpeedButton1, SpeedButton2, Programowanie, Kasowanie, PobierzButton, SpeedImportRapButton,
      RaportVKTButton, FindNewFileButton;
  struct {
    bool enabled = false;
    int itemIndex = -1;
    std::string text;
    std::array<std::string, 12> items{};
  } UserToDo;

  // ---- right-hand pages
  int page = 0;
  std::array<std::string, kPages> pageCaptions{};
  void TabControl2Change(int newPage);
  bool ReportViewerAvailable() const;

  // ---- group tabs
  int selectedTab = 0;
  void TabControl1Change(int tab);

  // ---- commands
  void SpeedButton1Click();
  void SerwisClick();  // the menu item: as SpeedButton1 without its log line
  void ServiceCommand();
  void ServiceOn();    // the password dialog's correct password
  void Zmienahas1Click();
  void UserToDoChange(int index);
  void ProgramowanieClick();
  void KasowanieClick();
  void ProgramKind(int kind);  // context sub-items
  void DeleteKind(int kind);
  void PobierzButtonClick();
  void CzarnaSkrzynka1Click();
  void Kasujhistorie1Click();
  void FileSetClick(uint16_t type);
  void Terminal1Click();
  void Liniedodatkowe1Click();
  void Oprogramie1Click();
  void SpeedImportRapButtonClick(const std::vector<std::filesystem::path>& files);
  void RaportVKTButtonClick();
  void FindNewFileButtonClick();
  void SpeedButton2Click();
  // The language menu: the viewer's own language, and the server's from its next start.
  void LanguageClick(const std::string& code);
  // The viewer reads the window in the language of code (empty or unknown: the server's).
  void ShowLanguage(const std::string& code);
  // The texts this viewer reads. Log lines never take them: they stay in the server's language.
  const ViewerTexts& Texts() const { return texts_; }

  // ---- group view mouse
  void ImageMouseDown(int tab, int x, int y);
  void ImageClick(int tab);
  void PopupMenuBusPopup(int tab, int x, int y);
  void ImageMouseMove(int tab, int x, int y);

  // Whether the console may run a command now (the window is enabled, the dialog is not open).
  bool WindowEnabled() const { return windowEnabled_; }

  // ---- what the page shows
  TInfo info;
  TPasswordDlg PasswordDlg;
  TAboutBox about;
  std::deque<TMessageBox> messages;
  void DismissMessage(unsigned id);
  std::vector<TMenuItem> MainMenu() const;
  // The Help menu's links (empty: the item is disabled).
  std::string WebLink() const;
  std::string MailLink() const;
  std::vector<TMenuItem> ContextMenu() const;
  std::string hintText;         // the tooltip over the group view
  std::string applicationHint;  // status panel 0
  bool hintShown = false;
  // The width this viewer's page lays the group view's tiles out in (0: the views' own width).
  int viewWidth = 0;
  // The details vehicle's report page (empty: an empty page) and a counter that rises when it is
  // shown anew.
  std::filesystem::path reportFile;
  unsigned reportShows = 0;

  // The viewer's part of the window: taken out after a viewer's command, put in before the next.
  ViewerState SaveViewer() const;
  void LoadViewer(const ViewerState& state);

  TKBX3000* DetailsVehicle() const { return details_; }
  // The vehicles this viewer's clicks marked as selected (a vehicle is drawn selected while some
  // viewer marks it; each page shows only its own marks).
  const std::vector<TKBX3000*>& Marks() const { return marks_; }
  TKBX3000* TargetVehicle() const;
  bool ServiceMode() const;
  const std::array<std::string, 12>& KindShortNames() const { return UserToDo.items; }

 private:
  void Log(const std::string& text, int kind);
  void Message(const std::string& text, const std::string& caption, const std::string& icon = "error");
  void CommandStart();  // every vehicle command restarts the service timer
  // A vehicle command also holds the register lock while it reads and changes the vehicle.
  [[nodiscard]] NamedLock VehicleCommandStart();
  void SetVehicleButtons(bool enabled);
  void Click(int tab);
  void UpdateFileSetItems();
  void ShowReport(int number);
  void FillDetails(TKBX3000& v, bool showDetails);
  std::filesystem::path ReportFolder() const;
  // Puts the window's display texts (hints, page captions, file kinds) into the viewer's language.
  void Retext();

  WindowContext ctx_;
  ViewerTexts texts_;
  std::vector<std::unique_ptr<TGroupView>> views_;
  std::array<std::string, 12> kindNames_{};
  // The file kinds' short names of the log lines, in the server's language.
  std::array<std::string, 12> logKindNames_{};
  std::string textedIn_;  // the language the display texts are in now
  TKBX3000* details_ = nullptr;
  TKBX3000* lastHint_ = nullptr;
  bool detailsNeverShown_ = true;
  int mouseX_ = 0, mouseY_ = 0;
  std::vector<TKBX3000*> marks_;
  bool windowEnabled_ = true;
  unsigned nextMessage_ = 1;
  // context menu file-set items
  bool testVehicleVisible_ = false;
  uint16_t checkedType_ = 0xFFFF;
};

}  // namespace vkt
