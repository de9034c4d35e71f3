#include "vkt/app/console.h"

#include <algorithm>

#include "vkt/link/transmission_context.h"
#include "vkt/report/report_import.h"
#include "vkt/report/report_summary.h"

#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/fileverinfo.h"
#include "common/launcher.h"
#include "vkt/app/form1.h"
#include "vkt/core/password_hash.h"
#include "vkt/fleet/work_orders.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/looknewfile.h"
#include "vkt/app/depot_metrics.h"
#include "vkt/ui/status_bar.h"

namespace vkt {

namespace {

using nlohmann::json;

// The widths the page may give its group area, in pixels.
constexpr int kNarrowestView = 200;
constexpr int kWidestView = 10000;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Hex(uint32_t rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "#";
  for (int shift = 20; shift >= 0; shift -= 4) s += kHex[rgb >> shift & 15];
  return s;
}

json ButtonJson(const TSpeedButton& b) { return {{"caption", b.caption}, {"hint", b.hint}, {"enabled", b.enabled}}; }

json MenuJson(const std::vector<TMenuItem>& items) {
  json out = json::array();
  for (const TMenuItem& i : items) {
    json item = {{"name", i.name}, {"caption", i.caption}, {"enabled", i.enabled}, {"visible", i.visible},
                 {"checked", i.checked}, {"tag", i.tag}};
    if (!i.items.empty()) item["items"] = MenuJson(i.items);
    out.push_back(std::move(item));
  }
  return out;
}

// A drawing operation as the page replays it.
json OpJson(const DrawOp& op) {
  switch (op.kind) {
    case DrawOp::kRectangle: return {"R", op.x1, op.y1, op.x2, op.y2, op.pen, op.brush, op.penWidth};
    case DrawOp::kFill: return {"F", op.x1, op.y1, op.x2, op.y2, op.brush};
    case DrawOp::kLine: return {"L", op.x1, op.y1, op.x2, op.y2, op.pen, op.penWidth};
    case DrawOp::kText: return {"T", op.x1, op.y1, op.text, op.fontSize, op.bold ? 1 : 0, op.pen};
    case DrawOp::kPicture: return {"P", op.text, op.x1, op.y1};
  }
  return nullptr;
}

}  // namespace

TConsole::TConsole(TForm1& form) : form_(form), api_(form) {}

TConsole::~TConsole() { Stop(); }

void TConsole::StartWhenCreated(int port) {
  form_.PostToMainLoop([this, port] {
    if (!Start(port))
      form_.Log().QueueNoPort("Konsola: brak portu " + std::to_string(port < 0 ? form_.Konfiguracja().ConsolePort : port),
                              log_kind::kErrorEvent, true);
  });
}

bool TConsole::Start(int port) {
  TKonfiguracja& config = form_.Konfiguracja();
  WindowContext c{.config = config,
                  .log = form_.Log(),
                  .reg = form_.Rejestr(),
                  .text = [this](int n) { return form_.Jezyk().Text(n); },
                  .group = [this](int p) { return form_.Grupa(p); },
                  .depot = form_.ProgramFolder(),
                  .caption = form_.Caption(),
                  .version = OwnVersion()};
  c.nowText = [this] { return form_.NowText(); };
  c.restartServiceTimer = [this] {
    // In IrDA mode the service mode stays on for good; its timer never runs.
    if (!form_.IrdaMode()) form_.StartServiceTimer();
  };
  c.ustalToDo = [this] {
    if (!form_.Register()) return true;
    const FileSetCopies copies = form_.Rejestr().fileSets;
    return !UstalToDo(form_.Rejestr(), form_.Register()->mGrupy, &copies);
  };
  c.requestWorkOrders = [this] {
    if (TLookNewFile* w = form_.LookNewFile()) w->RequestWorkOrders();
  };
  c.enableFindNewFile = [this](bool on) {
    if (TLookNewFile* w = form_.LookNewFile()) w->SetButtonEnabled(on);
  };
  c.findNewFile = [this] { form_.FindNewFileButtonClick(); };
  c.selectVehicle = [this](TKBX3000* v) { form_.SetSelectedVehicle(v); };
  // Only verdicts made by the password gate reach the dialog: the main loop never hashes.
  c.checkPassword = [this](const std::string&) { return verdict_.value_or(false); };
  c.storePassword = [this](const std::string& s) {
    TKonfiguracja& cfg = form_.Konfiguracja();
    const bool stored = s.empty() ? cfg.SetServicePassword(s) : !newHash_.empty() && cfg.SetServicePasswordHash(newHash_);
    cfg.Save(false);
    return stored;
  };
  c.closeWindow = [this] { form_.SpeedButton2Click(); };
  c.programRunning = [this](const std::string& name) { return ProgramRunning(name, form_.ProgramFolder()); };
  c.importReports = [this](const std::vector<std::filesystem::path>& files) {
    ReportImport* import = form_.Import();
    if (!import) return;
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    import->ImportFiles(paths);
  };
  c.writeSummary = [this] {
    const TransmissionContext* ctx = form_.TransmissionCtx();
    if (!form_.Register() || !ctx) return;
    ReportSummary summary(ctx->depot, *form_.Register(), form_.Rejestr().fileSets);
    summary.WriteReportSummary();
  };
  window_ = std::make_unique<MainWindow>(std::move(c));
  window_->CreateViews(static_cast<int>(form_.GroupTabs().size()));
  if (form_.IrdaMode()) {
    // The start-up in IrDA mode opens the service mode with the buttons.
    window_->ServiceOn();
    window_->SpeedButton1.enabled = false;
  }
  for (int t = 0; t < window_->ViewCount(); ++t)
    if (TGroupView* v = window_->View(t)) v->Grupa().viewWidth = std::max(200, config.WidthGroups);
  window_->TabControl1Change(form_.SelectedTab());
  form_.SetServiceCommand([this] { window_->ServiceCommand(); });

  tickTimer_ = form_.Loop().AddTimer(std::chrono::milliseconds(kTickMs), [this] { Tick(); });

  ConsoleHandlers handlers;
  handlers.command = [this](const std::string& text, const std::string& address) { return RunCommand(text, address); };
  handlers.passwordHashes = [this] {
    PasswordHashes hashes;
    form_.RunOnMainLoop([&] {
      hashes = {form_.Konfiguracja().ServicePasswordHash(), form_.Konfiguracja().MasterPasswordHash};
    });
    return hashes;
  };
  handlers.importAllowed = [this] {
    bool allowed = false;
    form_.RunOnMainLoop([&] { allowed = window_ && window_->SpeedImportRapButton.enabled && window_->WindowEnabled(); });
    return allowed;
  };
  handlers.masterPasswordChecked = [this](bool isDefault) {
    masterDefault_ = isDefault;
    if (isDefault)
      form_.Log().QueueNoPort("UWAGA: hasło główne jest nadal domyślne; ustaw własne poleceniem vkt --set-master-password",
                              log_kind::kErrorEvent, true);
  };
  handlers.reportFile = [this] {
    std::filesystem::path file;
    form_.RunOnMainLoop([&] { file = window_ ? window_->reportFile : std::filesystem::path(); });
    return file;
  };
  handlers.uploadFolder = form_.ProgramFolder() / "temp" / "upload";
  handlers.import = [this](const std::vector<std::filesystem::path>& files) {
    bool done = false;
    form_.RunOnMainLoop([&] {
      if (!window_ || !window_->SpeedImportRapButton.enabled || !window_->WindowEnabled()) return;
      window_->SpeedImportRapButtonClick(files);
      done = true;
    });
    return done;
  };
  handlers.language = [this] { return form_.Konfiguracja().Language; };
  handlers.api = [this](const std::string& path, const ApiQuery& query) {
    // The history comes from its own database, without holding up the main loop.
    if (DepotApi::IsHistory(path)) return api_.History(path, query);
    ApiAnswer answer;
    form_.RunOnMainLoop([&] { answer = api_.Get(path, query); });
    return answer;
  };
  handlers.metrics = [this] {
    std::string text;
    form_.RunOnMainLoop([&] { text = DepotMetrics(form_); });
    return text;
  };
  feed_.SetOnWatchedAgain([this] { form_.RunOnMainLoop([this] { Tick(); }); });
  ConsoleSecurity security;
  security.access = {.sessionLength = std::chrono::minutes(config.SessionMinutes),
                     .loopbackNeedsLogin = config.LoopbackNeedsLogin,
                     .apiKeyHash = config.ApiKeyHash};
  security.certificate = config.ConsoleCertificate;
  security.key = config.ConsoleKey;
  server_ = std::make_unique<ConsoleServer>(feed_, std::move(handlers), std::move(security), form_.clock());
  server_->SetFailureLog([this](const std::string& address) {
    form_.Log().QueueNoPort("Konsola: błędne hasło lub klucz z adresu " + address, log_kind::kErrorEvent, true);
  });
  const int p = port >= 0 ? port : config.ConsolePort;
  const std::string bind = config.ConsoleBind.empty() ? "127.0.0.1" : config.ConsoleBind;
  Tick();
  if (!server_->Start(bind, p)) {
    if (!config.ConsoleCertificate.empty() || !config.ConsoleKey.empty())
      form_.Log().QueueNoPort("Konsola: nie można użyć certyfikatu " + config.ConsoleCertificate + " i klucza " +
                                  config.ConsoleKey, log_kind::kErrorEvent, true);
    return false;
  }
  const std::string scheme = server_->Tls() ? "https://" : "http://";
  form_.Log().QueueNoPort("Konsola: " + scheme + bind + ":" + std::to_string(server_->Port()) + "/", log_kind::kEvent,
                          true);
  if (!server_->Tls() && !IsLoopbackAddress(bind))
    form_.Log().QueueNoPort("UWAGA: konsola pod adresem " + bind +
                                " działa bez TLS: hasła i sesje idą przez sieć otwartym tekstem (ustaw [Console] "
                                "Certificate i Key albo serwer pośredniczący)",
                            log_kind::kErrorEvent, true);
  return true;
}

void TConsole::Stop() {
  if (server_) server_->Stop();
  feed_.Close();
  // The tick calls into this console: it goes before the console does. On a running loop it is
  // removed there, so that no tick is half-way through when Stop returns.
  const auto removeTimers = [this] {
    if (tickTimer_) form_.Loop().RemoveTimer(std::exchange(tickTimer_, 0));
  };
  if (!form_.RunOnMainLoop(removeTimers)) removeTimers();
}

std::string TConsole::RunCommand(const std::string& command, const std::string& address) {
  const json cmd = json::parse(command, nullptr, false);
  if (cmd.is_object() && cmd.contains("cmd") && cmd["cmd"] == "password")
    return RunPassword(command, cmd.contains("entry") && cmd["entry"].is_string() ? cmd["entry"].get<std::string>() : "",
                       address);
  std::string answer;
  if (!form_.RunOnMainLoop([&] { answer = Execute(command); })) return {};
  return answer;
}

// The dialog's step decides the work: the first two steps check the entry (a guess, so through
// the back-off), the last hashes the new password; the window then runs the step with the
// result, unless its step changed meanwhile.
std::string TConsole::RunPassword(const std::string& command, const std::string& typed, const std::string& address) {
  // A guesser that must wait costs the main loop nothing.
  if (const PasswordGate::Result r = server_->Gate().Peek(address); r.verdict != PasswordGate::Verdict::kMatch)
    return Dump({{"ok", false}, {"error", "wait"}, {"retryAfter", std::max(1, r.retryAfterSeconds)}});
  bool visible = false;
  uint8_t mode = 0;
  PasswordHashes hashes;
  if (!form_.RunOnMainLoop([&] {
        if (!window_) return;
        visible = window_->PasswordDlg.visible;
        mode = window_->PasswordDlg.mode;
        hashes = {form_.Konfiguracja().ServicePasswordHash(), form_.Konfiguracja().MasterPasswordHash};
      }))
    return {};
  if (!visible) return Dump({{"ok", false}});
  const std::string entry = PasswordFieldText(typed);
  std::optional<bool> verdict;
  std::string hash;
  if (mode == TPasswordDlg::kLogin || mode == TPasswordDlg::kAskCurrent) {
    const PasswordGate::Result r = server_->Gate().Check(address, [&] {
      return VerifyPassword(hashes.service, entry) || MasterPasswordMatches(hashes.master, entry);
    });
    if (r.verdict == PasswordGate::Verdict::kBackOff || r.verdict == PasswordGate::Verdict::kBusy)
      return Dump({{"ok", false}, {"error", "wait"}, {"retryAfter", std::max(1, r.retryAfterSeconds)}});
    verdict = r.verdict == PasswordGate::Verdict::kMatch;
  } else if (mode == TPasswordDlg::kConfirmNew && !entry.empty()) {
    std::promise<std::string> made;
    auto done = made.get_future();
    if (!server_->Gate().Run([&] { made.set_value(HashPassword(entry)); })) return Dump({{"ok", false}});
    hash = done.get();
  }
  std::string answer;
  if (!form_.RunOnMainLoop([&] {
        if (!window_ || !window_->PasswordDlg.visible || window_->PasswordDlg.mode != mode) {
          answer = Dump({{"ok", false}});
          return;
        }
        verdict_ = verdict;
        newHash_ = hash;
        answer = Execute(command);
        verdict_.reset();
        newHash_.clear();
      }))
    return {};
  return answer;
}

// ---- publishing

void TConsole::Publish(const std::string& section, std::string value, const std::string& change) {
  auto& last = published_[section];
  if (last == value) return;
  feed_.Publish(section, value, change);
  last = std::move(value);
}

void TConsole::Tick() {
  if (!window_) return;
  try {
    const unsigned repaints = form_.Rejestr().repaintRequests.load();
    TGroupView* all = window_->View(0);
    TGroupView* shown = window_->View(window_->selectedTab);
    if (repaints != lastRepaints_ || paintedTab_ != window_->selectedTab) {
      lastRepaints_ = repaints;
      // The all-groups view keeps its in-range list by painting.
      if (all && all != shown) all->Paint();
      if (shown) shown->Paint();
    }
    // Nobody watches: the views keep painting (that keeps the in-range list), the page texts
    // wait for the next poll. The first tick fills the feed all the same.
    if (!feed_.Watched() && !published_.empty()) return;
    PublishView();
    PublishWindow();
    PublishStatus();
    PublishPorts();
    PublishDetails();
    PublishLogs();
  } catch (const std::exception& e) {
    form_.Log().QueueNoPort(std::string("WYJATEK Konsola Message=") + e.what(), log_kind::kErrorEvent, true);
  }
}

void TConsole::PublishView() {
  const int tab = window_->selectedTab;
  TGroupView* view = window_->View(tab);
  if (!view) return;
  if (tab != paintedTab_ || view->Layouts() != paintedLayouts_) {
    // A new page or a fresh layout: the page starts the image anew.
    for (auto it = published_.lower_bound("tile:"); it != published_.end() && it->first.starts_with("tile:");)
      it = published_.erase(it);
    feed_.Forget("tile:");
    paintedTab_ = tab;
    paintedLayouts_ = view->Layouts();
  }
  Publish("view", Dump({{"tab", tab},
                        {"width", view->ImageWidth()},
                        {"height", view->ImageHeight()},
                        {"layouts", view->Layouts()},
                        {"tileWidth", picture::kBusWidth + 92},
                        {"tileHeight", picture::kBusHeight + 2},
                        {"viewWidth", view->ViewWidth()}}));
  for (const auto& [slot, ops] : view->Tiles()) {
    json list = json::array();
    for (const DrawOp& op : ops) list.push_back(OpJson(op));
    Publish("tile:" + std::to_string(slot), Dump(list));
  }
}

void TConsole::PublishWindow() {
  MainWindow& w = *window_;
  json buttons;
  buttons["SpeedButton1"] = ButtonJson(w.SpeedButton1);
  buttons["SpeedButton2"] = ButtonJson(w.SpeedButton2);
  buttons["Programowanie"] = ButtonJson(w.Programowanie);
  buttons["Kasowanie"] = ButtonJson(w.Kasowanie);
  buttons["PobierzButton"] = ButtonJson(w.PobierzButton);
  buttons["SpeedImportRapButton"] = ButtonJson(w.SpeedImportRapButton);
  buttons["RaportVKTButton"] = ButtonJson(w.RaportVKTButton);
  TSpeedButton find = w.FindNewFileButton;
  if (TLookNewFile* watcher = form_.LookNewFile()) {
    find.enabled = watcher->ButtonEnabled();
    const std::string caption = watcher->ButtonCaption();
    if (!caption.empty()) find.caption = caption;
  }
  buttons["FindNewFileButton"] = ButtonJson(find);

  json tabs = json::array();
  for (const TGroupTab& t : form_.GroupTabs()) tabs.push_back({{"tag", t.tag}, {"caption", t.caption}, {"visible", t.tabVisible}});

  const TOKRightDlg& ok = form_.OKRightDlg();
  json messages = json::array();
  for (const TMessageBox& m : w.messages)
    messages.push_back({{"id", m.id}, {"text", m.text}, {"caption", m.caption}, {"icon", m.icon}});

  json state = {
      {"caption", form_.Caption()},
      {"serviceMode", w.ServiceMode()},
      {"enabled", w.WindowEnabled() && form_.WindowEnabled()},
      {"closed", form_.Closed()},
      {"buttons", buttons},
      {"userToDo",
       {{"enabled", w.UserToDo.enabled}, {"index", w.UserToDo.itemIndex}, {"text", w.UserToDo.text}, {"items", w.UserToDo.items}}},
      {"pages", w.pageCaptions},
      {"page", w.page},
      {"reportAvailable", w.ReportViewerAvailable()},
      {"reportShows", w.reportShows},
      {"tabs", tabs},
      {"selectedTab", w.selectedTab},
      {"mainMenu", MenuJson(w.MainMenu())},
      {"contextMenu", MenuJson(w.ContextMenu())},
      {"password",
       {{"visible", w.PasswordDlg.visible}, {"label", w.PasswordDlg.Label1}, {"mode", w.PasswordDlg.mode},
        {"keep", w.PasswordDlg.keepEntry}}},
      {"countdown",
       {{"visible", ok.visible}, {"caption", ok.caption}, {"color", Hex(FromPlatformColour(ok.color))},
        {"label", ok.LabelRestartPC}, {"labelVisible", ok.labelVisible}, {"yes", ok.yesVisible}, {"no", ok.noVisible},
        {"cancel", ok.cancelVisible}}},
      {"about",
       {{"visible", w.about.visible}, {"caption", w.about.caption}, {"product", w.about.ProductName},
        {"version", w.about.Version}, {"copyright", w.about.Copyright}}},
      {"messages", messages},
      {"hint", {{"shown", w.hintShown}, {"text", w.hintText}}},
      {"links", {{"web", w.WebLink()}, {"mail", w.MailLink()}}},
      {"masterPasswordDefault", masterDefault_.load()},
      {"language", form_.Konfiguracja().Language},
      {"ports", form_.Konfiguracja().IloscPortLCD},
      {"widthGroups", form_.Konfiguracja().WidthGroups},
  };
  Publish("window", Dump(state));
}

void TConsole::PublishStatus() {
  const TKonfiguracja& config = form_.Konfiguracja();
  int first = 0, second = 0;
  if (AntennaEventLists* lists = form_.Rejestr().antenna) {
    first = lists->Size(0);
    second = lists->Size(1);
  }
  const auto panels = StatusPanels(form_.StatusBar(), window_->applicationHint, first, second, config.CntRec);
  json list = json::array();
  for (const TStatusPanel& p : panels)
    list.push_back({{"text", p.text}, {"width", p.width}, {"colour", p.colour ? Hex(*p.colour) : ""}, {"hint", p.hint}});
  Publish("status", Dump(list));
}

void TConsole::PublishPorts() {
  json list = json::array();
  for (int i = 0; i < TForm1::kPorts; ++i) {
    const TPortInfo& p = form_.PortInfo(i);
    list.push_back({{"caption", p.Caption()},
                    {"title", p.title},
                    {"status", p.statusLabel},
                    {"statusTop", p.statusLabelTop},
                    {"send", Hex(FromPlatformColour(p.sendLamp))},
                    {"line", Hex(FromPlatformColour(p.lineLamp))},
                    {"progressVisible", p.progressBarVisible},
                    {"progress", p.progressBarPosition},
                    {"visible", form_.PortPanelVisible(i)}});
  }
  Publish("ports", Dump(list));
}

void TConsole::PublishDetails() {
  const TInfo& info = window_->info;
  Publish("details", Dump({{"caption", info.caption}, {"visible", info.visible}, {"cells", info.cells}}));
}

void TConsole::PublishLogs() {
  static constexpr size_t kPageLines = 1000;  // what a page keeps of each list
  TLogLists& lists = form_.LogLists();
  const std::pair<const char*, TLogList*> all[] = {{"ListBoxLogMonitorVKT", &lists.ListBoxLogMonitorVKT},
                                                   {"ListBoxFileVKT", &lists.ListBoxFileVKT},
                                                   {"ListBoxLogErr", &lists.ListBoxLogErr},
                                                   {"ListBoxFileAdmin", &lists.ListBoxFileAdmin},
                                                   {"ListBoxLogExt", &lists.ListBoxLogExt}};
  for (const auto& [name, list] : all) {
    LogState& state = logs_[name];
    const uint64_t changes = list->Changes();
    if (changes == state.changes) continue;
    std::vector<std::string> lines = list->Lines();
    const uint64_t appended = state.changes == ~uint64_t{0} ? lines.size() : changes - state.changes;
    state.changes = changes;
    if (lines.size() > kPageLines) lines.erase(lines.begin(), lines.end() - kPageLines);
    const size_t added = static_cast<size_t>(std::min<uint64_t>(appended, lines.size()));
    const size_t dropped = state.size + added > lines.size() ? state.size + added - lines.size() : 0;
    state.size = lines.size();
    json change = {{"add", std::vector<std::string>(lines.end() - added, lines.end())}, {"drop", dropped}};
    const std::string full = Dump({{"lines", lines}});
    feed_.Publish(std::string("log:") + name, full, Dump(change));
  }
}

// ---- commands

std::string TConsole::Execute(const std::string& text) {
  if (!window_ || form_.Closed()) return Dump({{"ok", false}});
  json cmd = json::parse(text, nullptr, false);
  if (!cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string()) return Dump({{"ok", false}, {"error", "command"}});
  const std::string name = cmd["cmd"];
  const auto number = [&](const char* key, int fallback = -1) {
    return cmd.contains(key) && cmd[key].is_number_integer() ? cmd[key].get<int>() : fallback;
  };
  const auto string = [&](const char* key) {
    return cmd.contains(key) && cmd[key].is_string() ? cmd[key].get<std::string>() : std::string();
  };
  MainWindow& w = *window_;
  TOKRightDlg& ok = form_.OKRightDlg();
  json answer = {{"ok", true}};

  // The dialogs answer while the window waits for them.
  if (name == "password") {
    w.PasswordDlg.OKBtnClick(string("entry"));
  } else if (name == "passwordCancel") {
    if (w.PasswordDlg.visible) w.PasswordDlg.CancelBtnClick();
  } else if (name == "message") {
    w.DismissMessage(static_cast<unsigned>(number("id", 0)));
  } else if (name == "aboutClose") {
    w.about.visible = false;
  } else if (name == "OKRightYes" || name == "OKRightNo" || name == "OKRightCancel") {
    if (!ok.visible) return Dump({{"ok", false}});
    if (name == "OKRightYes") ok.ButtonOffYesClick();
    else if (name == "OKRightNo") ok.ButtonOffNoClick();
    else ok.CancelBtnClick();
  } else if (name == "hover") {
    w.ImageMouseMove(number("tab"), number("x"), number("y"));
    answer["hint"] = w.hintShown ? w.hintText : std::string();
    answer["status"] = w.applicationHint;
  } else if (name == "Splitter2") {
    // Moving the splitter stores the group area's width; the page reports the view's own width.
    form_.Konfiguracja().WidthGroups = std::clamp(number("width"), kNarrowestView, kWidestView);
  } else if (name == "viewWidth") {
    // The width the page gives the group view: the tiles re-flow to it.
    const int width = std::clamp(number("width"), kNarrowestView, kWidestView);
    for (int t = 0; t < window_->ViewCount(); ++t)
      if (TGroupView* v = window_->View(t)) v->Grupa().viewWidth = width;
    if (TGroupView* v = window_->View(w.selectedTab)) v->LayOut();
  } else if (!w.WindowEnabled() || w.about.visible || !form_.WindowEnabled()) {
    return Dump({{"ok", false}, {"error", "disabled"}});
  } else if (name == "click" || name == "popup") {
    const int tab = number("tab");
    if (name == "click") {
      w.ImageMouseDown(tab, number("x"), number("y"));
      w.ImageClick(tab);
    } else {
      w.PopupMenuBusPopup(tab, number("x"), number("y"));
    }
  } else if (name == "TabControl1") {
    w.TabControl1Change(number("tab"));
    form_.SelectTab(w.selectedTab);
  } else if (name == "TabControl2") {
    w.TabControl2Change(number("page"));
  } else if (name == "UserToDo") {
    w.UserToDoChange(number("index"));
  } else if (name == "SpeedButton1") {
    w.SpeedButton1Click();
  } else if (name == "Serwis") {
    w.SerwisClick();
  } else if (name == "Zmienahas1") {
    w.Zmienahas1Click();
  } else if (name == "SpeedButton2") {
    w.SpeedButton2Click();
  } else if (name == "Programowanie") {
    w.ProgramowanieClick();
  } else if (name == "Kasowanie") {
    w.KasowanieClick();
  } else if (name == "PobierzButton" || name == "Raport1") {
    if (name == "Raport1" && !w.ServiceMode()) return Dump({{"ok", false}});
    w.PobierzButtonClick();
  } else if (name == "ProgramKind") {
    w.ProgramKind(number("tag"));
  } else if (name == "DeleteKind") {
    w.DeleteKind(number("tag"));
  } else if (name == "CzarnaSkrzynka1") {
    w.CzarnaSkrzynka1Click();
  } else if (name == "Kasujhistorie1") {
    w.Kasujhistorie1Click();
  } else if (name == "FileSet") {
    w.FileSetClick(static_cast<uint16_t>(number("tag", 0xFFFF)));
  } else if (name == "Terminal1") {
    w.Terminal1Click();
  } else if (name == "Liniedodatkowe1") {
    w.Liniedodatkowe1Click();
  } else if (name == "Oprogramie1") {
    w.Oprogramie1Click();
  } else if (name == "RaportVKTButton") {
    w.RaportVKTButtonClick();
  } else if (name == "FindNewFileButton") {
    TLookNewFile* watcher = form_.LookNewFile();
    if (!watcher || !watcher->ButtonEnabled()) return Dump({{"ok", false}});
    form_.FindNewFileButtonClick();
  } else if (name == "Language") {
    w.LanguageClick(string("code"));
  } else {
    return Dump({{"ok", false}, {"error", "unknown"}});
  }
  Tick();
  return Dump(answer);
}

}  // namespace vkt
