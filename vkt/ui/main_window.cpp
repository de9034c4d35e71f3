/*
 * Carries the main window's state and handlers for the console: texts in each viewer's language,
 * service mode, vehicle commands, group view clicks and hints, the configuration report and the
 * menus. Each viewer's part of the window is swapped in with LoadViewer before a request and read
 * back with SaveViewer afterwards, so both must list the same fields. Vehicle commands run under
 * the register-update lock that VehicleCommandStart returns and act by setting order flags in the
 * target vehicle's Zlecenia. Service mode lives in the shared register, and turning it on goes
 * through the password dialog's hook.
 */
#include "vkt/ui/main_window.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/ui/help_links.h"

namespace vkt {

namespace {

// Text ids of the page captions, indexed by page; the array must have exactly kPages entries.
constexpr int kPageCaptionTexts[MainWindow::kPages] = {11, 12, 90, 142, 143, 144, 164};
constexpr int kHtmlPage = 2;
constexpr int kInfoPage = 1;

// The error_code overload makes a failing check read as absent instead of throwing.
bool Exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

MainWindow::MainWindow(WindowContext context)
    : PasswordDlg(TPasswordDlg::Hooks{}), ctx_(std::move(context)), texts_(ctx_.text, ctx_.config.Language, ctx_.languages) {
  // The dialog's label and boxes are read by the viewer who acts in it.
  PasswordDlg = TPasswordDlg(TPasswordDlg::Hooks{
      texts_.Source(), ctx_.checkPassword, [this] { ServiceOn(); },
      ctx_.storePassword,
      [this](const std::string& text, const std::string& caption, TPasswordDlg::Icon icon) {
        // Every icon other than kError shows as "information".
        Message(text, caption, icon == TPasswordDlg::Icon::kError ? "error" : "information");
      },
      [this](bool enabled) { windowEnabled_ = enabled; }});
  SpeedButton1.enabled = true;
  SpeedButton2.enabled = true;
  FindNewFileButton.caption = "TIME";
  const FileKindNames names = LoadFileKindNames(ctx_.text);
  for (int k = 0; k < 12; ++k)
    logKindNames_[k] = ctx_.reg.kinds[k].shortName.empty() ? names.shortName[k] : ctx_.reg.kinds[k].shortName;
  Retext();
  info.created = true;
  info.caption = texts_.Text(text::kInformation);
}

void MainWindow::Retext() {
  // Recorded so LoadViewer can skip Retext when a viewer reads the language already shown.
  textedIn_ = texts_.Chosen();
  SpeedButton1.hint = texts_.Text(text::kServiceModeOnOff);
  SpeedButton2.hint = texts_.Text(text::kCloseProgram);
  Programowanie.hint = texts_.Text(text::kProgramming);
  Kasowanie.hint = texts_.Text(text::kDeletion);
  PobierzButton.hint = texts_.Text(text::kDownload);
  SpeedImportRapButton.hint = texts_.Text(text::kImportReports);
  RaportVKTButton.hint = texts_.Text(text::kReportSummary);
  FindNewFileButton.hint = texts_.Text(text::kSearchNewFiles);
  const FileKindNames names = LoadFileKindNames(texts_.Source());
  for (int k = 0; k < 12; ++k) {
    // A viewer that never chose a language sees the log names, register overrides included;
    // otherwise the chosen language's short names.
    UserToDo.items[k] = texts_.Chosen().empty() ? logKindNames_[k] : names.shortName[k];
    kindNames_[k] = names.displayName[k];
  }
  // Shows the selected kind's name, or the prompt when nothing is selected (index -1).
  UserToDo.text = UserToDo.itemIndex >= 0 ? UserToDo.items[UserToDo.itemIndex] : texts_.Text(text::kChooseFileKind);
  for (int p = 0; p < kPages; ++p) pageCaptions[p] = texts_.Text(kPageCaptionTexts[p]);
}

void MainWindow::ShowLanguage(const std::string& code) {
  texts_.Choose(code);
  Retext();
  // What the viewer has open now reads in the new language too.
  if (details_) FillDetails(*details_, false);
  // The exchange leaves lastHint_ null unless a shown hint is rebuilt, in which case it is set
  // back.
  if (TKBX3000* v = std::exchange(lastHint_, nullptr); v && hintShown) {
    const VehicleHint hint = MakeVehicleHint(*v, texts_.Source(), UserToDo.items);
    hintText = hint.shortText;
    applicationHint = hint.longText;
    lastHint_ = v;
  }
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateViews(int positions) {
  views_.clear();
  for (int p = 0; p < positions && p < kGroupPositions; ++p) {
    TGrupa* g = ctx_.group(p);
    // Absent groups keep a null entry so positions stay aligned with indices; View returns null
    // for them.
    views_.push_back(g ? std::make_unique<TGroupView>(*g, p, ctx_.config, ctx_.group) : nullptr);
  }
}

TGroupView* MainWindow::View(int position) const {
  return position >= 0 && position < static_cast<int>(views_.size()) ? views_[position].get() : nullptr;
}

bool MainWindow::ServiceMode() const { return ctx_.reg.serviceMode.load(); }

void MainWindow::Log(const std::string& text, int kind) { ctx_.log.QueueNoPort(text, kind, true); }

void MainWindow::Message(const std::string& text, const std::string& caption, const std::string& icon) {
  // Ids only rise, so DismissMessage removes exactly the box a viewer answered even after older
  // ones were dropped.
  messages.push_back(TMessageBox{nextMessage_++, text, caption, icon});
  // Nobody answers a flood of boxes; keep the last few.
  while (messages.size() > 16) messages.pop_front();
}

void MainWindow::DismissMessage(unsigned id) {
  std::erase_if(messages, [id](const TMessageBox& m) { return m.id == id; });
}

void MainWindow::CommandStart() {
  if (ctx_.restartServiceTimer) ctx_.restartServiceTimer();
}

// The caller keeps the returned lock until it returns, so every flag it sets is written under it.
NamedLock MainWindow::VehicleCommandStart() {
  CommandStart();
  return NamedLock(kMutexRegisterUpdate);  // the transmission threads book into the same blocks
}

// Field order must match ViewerState and the assignments in LoadViewer; a field missing from
// either is lost between requests.
ViewerState MainWindow::SaveViewer() const {
  return ViewerState{page, selectedTab, UserToDo.itemIndex, UserToDo.text, info, about, messages, hintText,
                     applicationHint, hintShown, reportFile, reportShows, details_, lastHint_, detailsNeverShown_,
                     mouseX_, mouseY_, viewWidth, marks_, testVehicleVisible_, checkedType_, texts_.Chosen()};
}

void MainWindow::LoadViewer(const ViewerState& s) {
  page = s.page;
  selectedTab = s.selectedTab;
  UserToDo.itemIndex = s.userToDoIndex;
  UserToDo.text = s.userToDoText;
  info = s.info;
  about = s.about;
  messages = s.messages;
  hintText = s.hintText;
  applicationHint = s.applicationHint;
  hintShown = s.hintShown;
  reportFile = s.reportFile;
  reportShows = s.reportShows;
  details_ = s.details;
  lastHint_ = s.lastHint;
  detailsNeverShown_ = s.detailsNeverShown;
  mouseX_ = s.mouseX;
  mouseY_ = s.mouseY;
  viewWidth = s.viewWidth;
  marks_ = s.marks;
  testVehicleVisible_ = s.testVehicleVisible;
  checkedType_ = s.checkedType;
  // Retext runs only when the language differs from the one the labels were last built in.
  texts_.Choose(s.language);
  if (textedIn_ != texts_.Chosen()) Retext();
}

// ---- pages and tabs

bool MainWindow::ReportViewerAvailable() const { return !FindProgram(kReportProgram, ctx_.depot).empty(); }

void MainWindow::TabControl2Change(int newPage) {
  if (newPage < 0 || newPage >= kPages) return;
  page = newPage;
  // The information panel is visible only on its own page.
  info.visible = page == kInfoPage;
  // The counter's change tells viewers to reload the report page; it rises only when a report
  // viewer program exists.
  if (page == kHtmlPage && ReportViewerAvailable()) ++reportShows;
}

void MainWindow::TabControl1Change(int tab) {
  if (!View(tab)) return;
  selectedTab = tab;
  // Switching tabs lays the view out again, so it needs a paint before its tiles show.
  View(tab)->LayOut();
}

// ---- service mode

void MainWindow::SetVehicleButtons(bool enabled) {
  UserToDo.enabled = enabled;
  Programowanie.enabled = enabled;
  Kasowanie.enabled = enabled;
  PobierzButton.enabled = enabled;
  SpeedImportRapButton.enabled = enabled;
  if (ctx_.workOrders) ctx_.workOrders->EnableFindNewFile(enabled);
  FindNewFileButton.enabled = enabled;
}

void MainWindow::SpeedButton1Click() {
  if (!SpeedButton1.enabled) return;
  Log(ctx_.text(text::kServiceButton) + " " + ctx_.nowText(), log_kind::kEvent);
  SerwisClick();
}

void MainWindow::SerwisClick() {
  if (!SpeedButton1.enabled) return;
  ServiceCommand();
  // The work orders follow the service mode (in it, only the differs marks are set).
  for (int i = 0; i < 5 && ctx_.workOrders; ++i)
    if (ctx_.workOrders->UstalToDo()) break;
}

void MainWindow::ServiceCommand() {
  // Leaving service mode needs no password; entering it only opens the dialog, and ServiceOn runs
  // from its hook after a good password.
  if (ServiceMode()) {
    SetVehicleButtons(false);
    RaportVKTButton.enabled = false;
    ctx_.reg.serviceMode.store(false);
    Log(ctx_.text(text::kServiceModeOff), log_kind::kEvent);
    return;
  }
  PasswordDlg.ShowDialog(TPasswordDlg::kLogin);
  CommandStart();
}

void MainWindow::ServiceOn() {
  SetVehicleButtons(true);
  // The summary report button stays off in IrDA mode.
  if (!ctx_.config.IrdaMode()) RaportVKTButton.enabled = true;
  ctx_.reg.serviceMode.store(true);
  Log(ctx_.text(text::kServiceModeOn), log_kind::kEvent);
}

void MainWindow::Zmienahas1Click() { PasswordDlg.ShowDialog(TPasswordDlg::kAskCurrent); }

// ---- vehicle commands

TKBX3000* MainWindow::TargetVehicle() const {
  // In IrDA mode the target is always the vehicle at address 1 of group 0, whatever the details
  // show.
  if (ctx_.config.IrdaMode()) {
    TGrupa* all = ctx_.group(0);
    return all ? all->FindAddress(1) : nullptr;
  }
  if (!details_) return nullptr;
  // Maps the group number to a tab position: with FirstGroup 10, group 12 gives position 3.
  const int position = details_->Group() - ctx_.config.FirstGroup + 1;
  if (position < 1 || position >= kGroupPositions) return nullptr;
  TGrupa* g = ctx_.group(position);
  // Looked up by address, so a vehicle no longer in that group yields null.
  return g ? g->FindAddress(details_->Param().address) : nullptr;
}

void MainWindow::UserToDoChange(int index) {
  // -1 clears the selection; any other value outside 0..11 is ignored, as is any change while the
  // box is disabled.
  if (!UserToDo.enabled || index < -1 || index >= 12) return;
  UserToDo.itemIndex = index;
  UserToDo.text = index >= 0 ? UserToDo.items[index] : texts_.Text(text::kChooseFileKind);
}

void MainWindow::ProgramowanieClick() {
  if (!Programowanie.enabled) return;
  const NamedLock registerLock = VehicleCommandStart();
  const int k = UserToDo.itemIndex;
  if (k < 0 || k >= 12) return;
  TKBX3000* v = TargetVehicle();
  // Orders go only to vehicles currently in range.
  if (!v || !v->Param().inRange) return;
  v->Zlecenia()[zlecenie::kWrite + k] = 1;
  const sParamPojazdu& p = v->Param();
  Log(fmt::format("{} - {} - {}{} {}/{}", logKindNames_[k], ctx_.text(text::kWritingOrdered),
                  ctx_.text(text::kVehicle), p.PojNr, p.address, p.group),
      log_kind::kEvent);
}

void MainWindow::KasowanieClick() {
  if (!Kasowanie.enabled) return;
  const NamedLock registerLock = VehicleCommandStart();
  const int k = UserToDo.itemIndex;
  if (k < 0 || k >= 12) return;
  try {
    TKBX3000* v = TargetVehicle();
    if (!v || !v->Param().inRange) return;
    // Kind 7 sets its own order index instead of kDeleteAll + 7.
    v->Zlecenia()[k == 7 ? 38 : zlecenie::kDeleteAll + k] = 1;
    const sParamPojazdu& p = v->Param();
    Log(fmt::format("{} - {} - {}{} {}/{}", logKindNames_[k], ctx_.text(text::kDeletionOrdered),
                    ctx_.text(text::kVehicle), p.PojNr, p.address, p.group),
        log_kind::kEvent);
  } catch (const std::exception&) {
    Message(texts_.Text(text::kOperationFailed), ctx_.caption);
  }
}

void MainWindow::ProgramKind(int kind) {
  if (!ServiceMode() || kind < 0 || kind >= 12) return;
  // Changes the shown selection too, and still does nothing unless the matching button is enabled.
  UserToDoChange(kind);
  ProgramowanieClick();
}

void MainWindow::DeleteKind(int kind) {
  if (!ServiceMode() || kind < 0 || kind >= 12) return;
  UserToDoChange(kind);
  KasowanieClick();
}

void MainWindow::PobierzButtonClick() {
  if (!PobierzButton.enabled) return;
  const NamedLock registerLock = VehicleCommandStart();
  TKBX3000* v = TargetVehicle();
  if (!v || !v->Param().inRange) return;
  v->Zlecenia()[zlecenie::kDownloadReport] = 1;
  // The report is also deleted on the vehicle only when the configuration says so.
  v->Zlecenia()[zlecenie::kDeleteReport] = ctx_.config.ClearRaport != 0;
}

void MainWindow::CzarnaSkrzynka1Click() {
  if (!ServiceMode()) return;
  const NamedLock registerLock = VehicleCommandStart();
  try {
    TKBX3000* v = TargetVehicle();
    if (!v || !v->Param().inRange) return;
    // Taken after the register-update lock; the second black-box order and its guard are set only
    // when the low two bits of family53 are clear.
    NamedLock lock(kMutexBlackBox);
    v->Zlecenia()[zlecenie::kBlackBox1] = 1;
    if ((v->Konfig().family53 & 0x03) == 0) {
      v->Zlecenia()[zlecenie::kBlackBox2] = 1;
      v->Zlecenia()[zlecenie::kBlackBoxGuard] = 1;
    }
  } catch (const std::exception&) {
    Message(texts_.Text(text::kOperationFailed), "VKT");
  }
}

void MainWindow::Kasujhistorie1Click() {
  if (!ServiceMode() || ctx_.config.IrdaMode()) return;
  const NamedLock registerLock = VehicleCommandStart();
  try {
    TKBX3000* v = TargetVehicle();
    // Runs only for a vehicle out of range, unlike the other commands.
    if (!v || v->Param().inRange) return;
    sParamPojazdu& p = v->Param();
    // Logged before the reset so the line still carries the old vehicle number.
    Log(fmt::format("{}:{} - {}/{}", ctx_.text(text::kVehicleHistoryCleared), p.PojNr, p.address, p.group),
        log_kind::kEvent);
    v->Konfig() = sKonfigPojazdu{};
    v->Stan() = sStanPojazdu{};
    // Everything but the group and address is reset, so the vehicle stays findable by
    // TargetVehicle.
    sParamPojazdu cleared;
    cleared.group = p.group;
    cleared.address = p.address;
    p = cleared;
    v->ClearZlecenia();
    if (ctx_.workOrders) ctx_.workOrders->RequestWorkOrders();
    v->Repaint();
  } catch (const std::exception&) {
    Message(texts_.Text(text::kOperationFailed), "VKT");
  }
}

void MainWindow::FileSetClick(uint16_t type) {
  // Acts on the vehicle in the details, not on TargetVehicle, so it also works in IrDA mode.
  if (!ServiceMode() || !details_) return;
  const NamedLock registerLock = VehicleCommandStart();
  TKBX3000& v = *details_;
  uint16_t& typ = v.Param().type.typ;
  std::string name;
  switch (type) {
    case file_set::kGeneral: name = ctx_.text(text::kGeneralFiles); break;
    case file_set::kTest: name = ctx_.text(text::kGeneralFiles) + "-" + ctx_.text(text::kTest); break;
    case file_set::kOwn: name = ctx_.text(text::kVehicleFiles); break;
    case file_set::kGroup: name = ctx_.text(text::kGroupFiles); break;
    case file_set::kGroupTest:
      // The group-test set needs a current type with the group bit set; otherwise the viewer gets
      // a message and nothing changes.
      if (!(typ & file_set::kGroup)) {
        Message(texts_.Text(text::kNoGroupFilesForType), ctx_.caption);
        return;
      }
      name = ctx_.text(text::kGroupFiles) + "-" + ctx_.text(text::kTest);
      break;
    default: return;
  }
  // Choosing the current set changes nothing and logs nothing.
  if (typ == type) return;
  typ = type;
  UpdateFileSetItems();
  sZlecenia& z = v.Zlecenia();
  z[zlecenie::kReadConfig] = 1;
  z[zlecenie::kReadMp3List] = 1;
  sStanPojazdu& s = v.Stan();
  s.mp3CheckTime = 0;
  // A held MP3 version becomes the assigned one; a held version of 0 counts as none.
  if (s.heldMp3.Version() != 0) {
    s.assignedMp3 = s.heldMp3;
    s.heldMp3 = sWersja{};
  }
  v.configStored = 0;
  // Each kind's delete order follows its register setting for a new vehicle, clearing those it
  // does not set.
  for (int k = 0; k < 12; ++k) z[zlecenie::kDeleteAll + k] = ctx_.reg.kinds[k].eraseOnNewVehicle;
  v.Repaint();
  const sParamPojazdu& p = v.Param();
  Log(fmt::format("{} {}: {} {}/{} => {}", ctx_.text(text::kFileSetChanged), ctx_.text(text::kVehicle), p.PojNr,
                  p.address, p.group, name),
      log_kind::kEvent);
  if (ctx_.workOrders) ctx_.workOrders->RequestWorkOrders();
}

void MainWindow::Terminal1Click() {
  if (!ServiceMode() || ctx_.config.IrdaMode()) return;
  CommandStart();
  // The vehicle is selected before the program check, so it changes even when the terminal is
  // already running.
  if (ctx_.selectVehicle) ctx_.selectVehicle(TargetVehicle());
  const std::filesystem::path program = FindProgram(kTerminalProgram, ctx_.depot);
  // A missing program, or one already running, starts nothing and logs nothing.
  if (program.empty() || (ctx_.programRunning && ctx_.programRunning(kTerminalProgram))) return;
  ctx_.log.QueueNoPort(fmt::format("{}: '{}'", ctx_.text(text::kStartingProgram), program.string()),
                       log_kind::kErrorEvent, false);
  const SpawnResult r = ctx_.spawn ? ctx_.spawn(program, {"-s"}) : SpawnProgram(program, {"-s"}, ctx_.depot);
  if (!r)
    ctx_.log.QueueNoPort(fmt::format("{}'{}': {}", ctx_.text(text::kError), program.string(), r.error),
                         log_kind::kErrorEvent, false);
}

void MainWindow::Liniedodatkowe1Click() {
  // Blocked while the password dialog has the window disabled.
  if (!windowEnabled_) return;
  const std::filesystem::path program = std::filesystem::path(ctx_.config.LinePlanner) / "LinePlanner";
  if (ctx_.spawn) ctx_.spawn(program, {});
  else SpawnProgram(program, {}, ctx_.depot);
}

void MainWindow::Oprogramie1Click() { about = MakeAboutBox(ctx_.caption, ctx_.version); }

void MainWindow::SpeedImportRapButtonClick(const std::vector<std::filesystem::path>& files) {
  if (!SpeedImportRapButton.enabled || !ctx_.importReports) return;
  std::vector<std::filesystem::path> existing;
  // Files that do not exist are left out; the import still runs with an empty list.
  for (const auto& f : files)
    if (Exists(f)) existing.push_back(f);
  ctx_.importReports(existing);
}

void MainWindow::RaportVKTButtonClick() {
  if (RaportVKTButton.enabled && ctx_.writeSummary) ctx_.writeSummary();
}

void MainWindow::FindNewFileButtonClick() {
  if (FindNewFileButton.enabled && ctx_.workOrders) ctx_.workOrders->FindNewFile();
}

void MainWindow::SpeedButton2Click() {
  if (SpeedButton2.enabled && ctx_.closeWindow) ctx_.closeWindow();
}

void MainWindow::LanguageClick(const std::string& code) {
  // The server reads the new language from its next start, and its logs keep the one it has.
  // The viewer who chose reads its window in it at once.
  for (const std::string& known : texts_.Codes(ctx_.depot / "lng"))
    if (known == code) {
      ctx_.config.Language = code;
      ShowLanguage(code);
    }
}

// ---- group view mouse

void MainWindow::ImageMouseDown(int tab, int x, int y) {
  // Only stores the point; Click reads it on the following click event.
  mouseX_ = x;
  mouseY_ = y;
}

void MainWindow::ImageClick(int tab) { Click(tab); }

void MainWindow::Click(int tab) {
  TGroupView* view = View(tab);
  if (!view) return;
  TKBX3000* hit = nullptr;
  int slot = 0;
  try {
    const bool showDetails = !ServiceMode();
    // Every occupied slot not under the point loses its selection and mark, so only the clicked
    // vehicle stays marked.
    for (slot = 0; slot < kVehicleSlots; ++slot) {
      TKBX3000* v = view->Grupa().Vehicle(slot);
      if (!v) continue;
      if (view->SlotRectangle(slot).Contains(mouseX_, mouseY_)) {
        // Tiles can overlap; the last slot holding the point becomes the hit.
        FillDetails(*v, showDetails);
        hit = v;
      } else {
        v->selected = 0;
        std::erase(marks_, v);
      }
    }
    if (hit) {
      ShowReport(hit->Param().PojNr);
      if (ctx_.selectVehicle) ctx_.selectVehicle(hit);
    }
  } catch (const std::exception&) {
    // The slot reached is logged to show where the failure happened.
    ctx_.log.QueueNoPort(fmt::format("ERROR-Klik: Page:{}, i:{}!!!!!", tab, slot), log_kind::kErrorEvent, false);
  }
  // The previously shown vehicle is repainted to drop its highlight, except on the very first
  // click.
  if (!detailsNeverShown_ && details_) details_->Repaint();
  detailsNeverShown_ = false;
  // A click on empty space leaves the details empty.
  details_ = hit;
  if (details_) {
    FillDetails(*details_, !ServiceMode());
    UpdateFileSetItems();
  }
  // Repaints the view so the changed selection shows.
  view->Paint();
}

void MainWindow::FillDetails(TKBX3000& v, bool showDetails) {
  // Switches to the information page only from page 0.
  if (showDetails && page == 0) TabControl2Change(kInfoPage);
  v.selected = 1;
  // marks_ holds each vehicle once.
  if (std::find(marks_.begin(), marks_.end(), &v) == marks_.end()) marks_.push_back(&v);
  WriteDetails(v, texts_.Source(), kindNames_, info);
  info.caption = texts_.Text(text::kInformation) + " " + ctx_.nowText();
}

void MainWindow::UpdateFileSetItems() {
  testVehicleVisible_ = details_ && details_->Param().seen;
  // 0xFFFF leaves every file set unchecked when no vehicle is shown.
  checkedType_ = details_ ? details_->Param().type.typ : 0xFFFF;
}

void MainWindow::PopupMenuBusPopup(int tab, int x, int y) {
  // A right click selects the vehicle under the pointer exactly as a left click does.
  ImageMouseDown(tab, x, y);
  Click(tab);
}

void MainWindow::ImageMouseMove(int tab, int x, int y) {
  TGroupView* view = View(tab);
  if (!view) return;
  // Uses the first matching slot, unlike Click, which takes the last.
  const int slot = view->FirstHitSlot(x, y);
  TKBX3000* v = slot >= 0 ? view->Grupa().Vehicle(slot) : nullptr;
  if (!v) {
    hintShown = false;
    hintText.clear();
    lastHint_ = nullptr;
    return;
  }
  // The same vehicle, or one with address below 1, keeps the current hint.
  if (v == lastHint_ || v->Param().address < 1) return;
  lastHint_ = v;
  const VehicleHint hint = MakeVehicleHint(*v, texts_.Source(), UserToDo.items);
  hintShown = true;
  hintText = hint.shortText;
  applicationHint = hint.longText;
}

// ---- the configuration report

std::filesystem::path MainWindow::ReportFolder() const { return ctx_.depot / "Data" / "BinReport"; }

void MainWindow::ShowReport(int number) {
  // Zero-padded to five digits: number 42 gives 00042.html and 00042.bin.
  const std::string base = fmt::format("{:05d}", number);
  const std::filesystem::path html = ReportFolder() / (base + ".html");
  const std::filesystem::path bin = ReportFolder() / (base + ".bin");
  const std::filesystem::path program = FindProgram(kReportProgram, ctx_.depot);
  // The html is built from the bin by the report program only when it is missing, waiting up to
  // five seconds unless runHidden is given.
  if (!Exists(html) && Exists(bin) && !program.empty()) {
    const std::vector<std::string> args = {bin.string(), ctx_.config.Language};
    if (ctx_.runHidden) ctx_.runHidden(program, args);
    else RunAndWait(program, args, ctx_.depot, std::chrono::seconds(5));
  }
  // Left empty when no html exists even after conversion; reportShows rises either way so viewers
  // reload.
  reportFile = Exists(html) ? html : std::filesystem::path();
  ++reportShows;
}

// ---- menus

std::vector<TMenuItem> MainWindow::ContextMenu() const {
  const auto t = texts_.Source();
  const bool on = ServiceMode();
  const auto kinds = [&](const std::string& name) {
    std::vector<TMenuItem> items;
    // Each kind item carries its index as tag, and its name routes it to ProgramKind or
    // DeleteKind.
    for (int k = 0; k < 12; ++k) items.push_back(TMenuItem{name, UserToDo.items[k], on, true, false, k, {}});
    return items;
  };
  const auto set = [&](const char* name, std::string caption, uint16_t type, bool visible) {
    // An item is checked when its type equals the shown vehicle's file set.
    return TMenuItem{name, std::move(caption), on, visible, checkedType_ == type, type, {}};
  };
  return {
      TMenuItem{"Kasujhistorie1", t(91), on && !ctx_.config.IrdaMode(), true, false, -1, {}},
      TMenuItem{"Programowanie1", t(9), on, true, false, -1, kinds("ProgramKind")},
      TMenuItem{"Kasowanie1", t(10), on, true, false, -1, kinds("DeleteKind")},
      TMenuItem{"Pobranie1", t(87), on, true, false, -1,
                {TMenuItem{"Raport1", t(29), on, true, false, -1, {}},
                 TMenuItem{"CzarnaSkrzynka1", t(102), on, true, false, -1, {}}}},
      TMenuItem{"Pojazdtestowy1", t(139), on, testVehicleVisible_, false, -1,
                {set("mmiPlikioglne1", t(136), file_set::kGeneral, true),
                 set("mmiTestVehicle", t(136) + "-" + t(156), file_set::kTest, true),
                 set("Plikigrupowe1", t(155), file_set::kGroup, false),
                 set("Plikigrupowetestowe1", t(155) + "-" + t(156), file_set::kGroupTest, true),
                 set("mmiPlikipojazdowe1", t(138), file_set::kOwn, false)}},
      TMenuItem{"Terminal1", t(132), on, testVehicleVisible_, false, -1, {}},
  };
}

std::string MainWindow::WebLink() const { return MakerWebLink(ctx_.config.MakerWebPage); }

std::string MainWindow::MailLink() const { return SupportMailLink(ctx_.config.SupportMail, ctx_.version); }

std::vector<TMenuItem> MainWindow::MainMenu() const {
  const auto t = texts_.Source();
  // Each viewer's check stands on the language it reads; one that never chose reads the server's.
  const std::string shown = texts_.Language();
  std::vector<TMenuItem> languages;
  for (const std::string& code : texts_.Codes(ctx_.depot / "lng"))
    languages.push_back(TMenuItem{"Language", code, true, true, code == shown, -1, {}});
  return {
      TMenuItem{"Opcje1", t(1), true, true, false, -1,
                {TMenuItem{"Serwis", t(0), SpeedButton1.enabled, true, ServiceMode(), -1, {}},
                 TMenuItem{"Zmienahas1", t(2), true, true, false, -1, {}}}},
      TMenuItem{"Narzedzia1", t(5), true, true, false, -1,
                {TMenuItem{"Liniedodatkowe1", t(6), true, true, false, -1, {}},
                 TMenuItem{"mmiLanguage", t(135), true, true, false, -1, std::move(languages)}}},
      TMenuItem{"Help1", t(82), true, true, false, -1,
                {TMenuItem{"Vkthelp1", t(83), true, true, false, -1, {}},
                 TMenuItem{"wwwHZ1", "H&&Z w sieci Web", !WebLink().empty(), true, false, -1, {}},
                 TMenuItem{"Kontaktzautorem1", "Kontakt z autorem", !MailLink().empty(), true, false, -1, {}},
                 TMenuItem{"Oprogramie1", "O programie", true, true, false, -1, {}}}},
  };
}

}  // namespace vkt
