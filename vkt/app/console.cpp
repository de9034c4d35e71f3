/*
 * Serves the depot's main window to browser pages through a ConsoleServer. Commands arrive on
 * server threads and run on the main loop through RunOnMainLoop. AsViewer runs each one with the
 * calling viewer's saved state loaded into the single MainWindow, then saves that state back. Tick
 * paints the watched group views and publishes tiles, lists, ports, logs and each viewer's window
 * into the feed; Publish drops text that has not changed. Password entries are checked or hashed
 * through the server's gate, away from the main loop, and only the verdict or the new hash reaches
 * the dialog. Stop undoes Start: retries, then the server, the feed and the tick.
 */
#include "vkt/app/console.h"

#include <algorithm>

#include "vkt/link/transmission_context.h"
#include "vkt/report/report_import.h"
#include "vkt/report/report_summary.h"

#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/descriptor_limit.h"
#include "common/fileverinfo.h"
#include "common/launcher.h"
#include "vkt/app/form1.h"
#include "vkt/core/password_hash.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/work_orders.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/looknewfile.h"
#include "vkt/app/depot_metrics.h"
#include "vkt/app/fleet_table.h"
#include "vkt/ui/status_bar.h"

namespace vkt {

namespace {

using nlohmann::json;

// The widths the page may give its group area, in pixels.
constexpr int kNarrowestView = 200;
constexpr int kWidestView = 10000;

// Compact output. Invalid UTF-8 is replaced instead of throwing, so a stray byte in a log line
// cannot break a section.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Hex(uint32_t rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "#";
  // Six digits from bits 23 to 0, so higher bits are ignored; for example, 0x12ab34 gives
  // "#12ab34".
  for (int shift = 20; shift >= 0; shift -= 4) s += kHex[rgb >> shift & 15];
  return s;
}

json ButtonJson(const TSpeedButton& b) { return {{"caption", b.caption}, {"hint", b.hint}, {"enabled", b.enabled}}; }

json MenuJson(const std::vector<TMenuItem>& items) {
  json out = json::array();
  for (const TMenuItem& i : items) {
    json item = {{"name", i.name}, {"caption", i.caption}, {"enabled", i.enabled}, {"visible", i.visible},
                 {"checked", i.checked}, {"tag", i.tag}};
    // Submenus are nested only when present, so leaf items carry no "items" key.
    if (!i.items.empty()) item["items"] = MenuJson(i.items);
    out.push_back(std::move(item));
  }
  return out;
}

// A drawing operation as the page replays it.
json OpJson(const DrawOp& op) {
  // Each operation becomes an array led by its kind letter. A fill carrying the selection mark is
  // sent as "S" so the page can draw it apart.
  switch (op.kind) {
    case DrawOp::kRectangle: return {"R", op.x1, op.y1, op.x2, op.y2, op.pen, op.brush, op.penWidth};
    case DrawOp::kFill: return {op.selectionMark ? "S" : "F", op.x1, op.y1, op.x2, op.y2, op.brush};
    case DrawOp::kLine: return {"L", op.x1, op.y1, op.x2, op.y2, op.pen, op.penWidth};
    case DrawOp::kText: return {"T", op.x1, op.y1, op.text, op.fontSize, op.bold ? 1 : 0, op.pen};
    case DrawOp::kPicture: return {"P", op.text, op.x1, op.y1};
  }
  return nullptr;
}

// The console's caps from the settings, within what the descriptor limit leaves beside the
// depot's own reserve.
HttpLimits ConnectionLimits(const TKonfiguracja& config) {
  HttpLimits limits;
  limits.perAddress = static_cast<size_t>(config.ConsoleMaxPerAddress);
  limits.head = std::chrono::seconds(config.ConsoleHeadSeconds);
  // Beyond the cap the library holds a few connections in transit, and each event loop has its own.
  const size_t overhead = limits.perAddress + limits.refusedBeyond + HttpLimits::kTransit + 4 * limits.pollThreads;
  limits.connections = ConnectionsWithin(static_cast<size_t>(config.ConsoleMaxConnections), overhead,
                                         SoftDescriptorLimit(), OpenDescriptors());
  return limits;
}

}  // namespace

TConsole::TConsole(TForm1& form) : form_(form), api_(form), vehicles_(form), links_(form) {}

TConsole::~TConsole() { Stop(); }

void TConsole::StartWhenCreated(int port) {
  // Start is posted, not called, so it runs on the main loop; a negative port there means the
  // configured one.
  form_.PostToMainLoop([this, port] { Start(port); });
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
  c.workOrders = &form_.WorkOrders();
  c.selectVehicle = [this](TKBX3000* v) { form_.SetSelectedVehicle(v); };
  // Only verdicts made by the password gate reach the dialog: the main loop never hashes.
  c.checkPassword = [this](const std::string&) { return verdict_.value_or(false); };
  c.storePassword = [this](const std::string& s) {
    TKonfiguracja& cfg = form_.Konfiguracja();
    // An empty entry clears the password. Anything else stores the hash RunPassword made, and
    // fails when there is none. The settings are saved either way.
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
    // What the import refuses goes back to the page that sent the files.
    auto box = std::exchange(import->messageBox, [this](const std::string&, const std::string& text) {
      importProblems_.push_back(text);
    });
    import->ImportFiles(paths);
    import->messageBox = std::move(box);
  };
  c.writeSummary = [this] {
    const TransmissionContext* ctx = form_.TransmissionCtx();
    if (!form_.Register() || !ctx) return;
    ReportSummary summary(ctx->depot, *form_.Register(), form_.Rejestr().fileSets);
    summary.WriteReportSummary();
  };
  // Every viewer may read the window in a language of its own; the logs keep the server's.
  languages_.Load(form_.ProgramFolder() / "lng");
  c.languages = &languages_;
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
  viewers_.SetFresh(window_->SaveViewer());
  form_.SetServiceCommand([this] { window_->ServiceCommand(); });

  // The timer starts enabled, but Tick disables it until some page watches the feed.
  tickTimer_ = form_.Loop().AddTimer(std::chrono::milliseconds(kTickMs), [this] { Tick(); });
  // While no page watches, the tick's own timer sleeps and the tick rides on the 300 ms one: the
  // views still keep the in-range list, and an idle server is not woken for it.
  form_.SetQuietTick([this] {
    if (tickTimer_ && !Ticking()) Tick();
  });

  ConsoleHandlers handlers;
  handlers.command = [this](const std::string& text, const std::string& address, const std::string& viewer) {
    return RunCommand(text, address, viewer);
  };
  handlers.viewerSeen = [this](const std::string& viewer) {
    // A new viewer's sections are in the feed before its first poll is answered.
    if (viewers_.Seen(viewer, std::chrono::steady_clock::now())) form_.RunOnMainLoop([this] { Tick(); });
  };
  handlers.passwordHashes = [this] {
    PasswordHashes hashes;
    // The settings are read on the main loop. When it does not run the step, empty hashes go back.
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
  handlers.reportFile = [this](const std::string& viewer) {
    std::filesystem::path file;
    // Without a window no viewer state is taken, and an empty path is returned.
    form_.RunOnMainLoop([&] { file = window_ ? viewers_.Take(viewer, std::chrono::steady_clock::now()).reportFile : std::filesystem::path(); });
    return file;
  };
  handlers.uploadFolder = form_.ProgramFolder() / "temp" / "upload";
  handlers.import = [this](const std::vector<std::filesystem::path>& files, std::vector<std::string>& problems) {
    bool done = false;
    form_.RunOnMainLoop([&] {
      // The same checks as importAllowed are made again here, because the window may have changed
      // since the page asked. When they fail, done stays false.
      if (!window_ || !window_->SpeedImportRapButton.enabled || !window_->WindowEnabled()) return;
      importProblems_.clear();
      window_->SpeedImportRapButtonClick(files);
      // The problems are moved out to the caller, then the member is cleared so the next import
      // starts empty.
      problems = std::move(importProblems_);
      importProblems_.clear();
      done = true;
    });
    return done;
  };
  handlers.language = [this] { return form_.Konfiguracja().Language; };
  handlers.api = [this](const std::string& path, const ApiQuery& query) {
    // The history comes from its own database, without holding up the main loop.
    if (DepotApi::IsHistory(path)) return api_.History(path, query);
    if (path == "vehicles") return vehicles_.Answer(query);
    ApiAnswer answer;
    form_.RunOnMainLoop([&] { answer = api_.Get(path, query); });
    return answer;
  };
  handlers.views = [this](const std::string& name, const ApiQuery& query) {
    return name == "fleet" ? FleetAnswer(form_, query) : links_.Answer(query);
  };
  links_.Start();
  handlers.metrics = [this] {
    std::string text;
    form_.RunOnMainLoop([&] { text = DepotMetrics(form_); });
    return text;
  };
  // When the feed gains a watcher again, a tick is queued so the page gets fresh sections.
  feed_.SetOnWatchedAgain([this] { form_.RunOnMainLoop([this] { Tick(); }); });
  ConsoleSecurity security;
  security.access = {.sessionLength = std::chrono::minutes(config.SessionMinutes),
                     .loopbackNeedsLogin = config.LoopbackNeedsLogin,
                     .apiKeyHash = config.ApiKeyHash};
  security.certificate = config.ConsoleCertificate;
  security.key = config.ConsoleKey;
  security.connections = ConnectionLimits(config);
  server_ = std::make_unique<ConsoleServer>(feed_, std::move(handlers), std::move(security), form_.clock());
  server_->SetFailureLog([this](const std::string& address) {
    form_.Log().QueueNoPort("Konsola: błędne hasło lub klucz z adresu " + address, log_kind::kErrorEvent, true);
  });
  server_->SetRefusalLog([this](uint64_t refused) {
    form_.Log().QueueNoPort("Konsola: za dużo połączeń; odrzucono " + std::to_string(refused) +
                                " połączeń od poprzedniego takiego wpisu (limit [Console] MaxConnections i "
                                "MaxConnectionsPerAddress)",
                            log_kind::kErrorEvent, true);
  });
  // A negative port means the configured one; the bind address defaults to loopback only.
  listenPort_ = port >= 0 ? port : config.ConsolePort;
  listenBind_ = config.ConsoleBind.empty() ? "127.0.0.1" : config.ConsoleBind;
  // The first tick fills the feed before the first page can connect.
  Tick();
  if (Listen()) return true;
  RetryListen();
  return false;
}

bool TConsole::Listen() {
  const TKonfiguracja& config = form_.Konfiguracja();
  if (!server_->Start(listenBind_, listenPort_)) {
    // Said once: the retries that follow say nothing new.
    if (!listenRetry_ && (!config.ConsoleCertificate.empty() || !config.ConsoleKey.empty()))
      form_.Log().QueueNoPort("Konsola: nie można użyć certyfikatu " + config.ConsoleCertificate + " i klucza " +
                                  config.ConsoleKey, log_kind::kErrorEvent, true);
    return false;
  }
  const std::string scheme = server_->Tls() ? "https://" : "http://";
  form_.Log().QueueNoPort("Konsola: " + scheme + listenBind_ + ":" + std::to_string(server_->Port()) + "/",
                          log_kind::kEvent, true);
  // The plain-text warning is skipped for loopback binds, where nothing crosses the network.
  if (!server_->Tls() && !IsLoopbackAddress(listenBind_))
    form_.Log().QueueNoPort("UWAGA: konsola pod adresem " + listenBind_ +
                                " działa bez TLS: hasła i sesje idą przez sieć otwartym tekstem (ustaw [Console] "
                                "Certificate i Key albo serwer pośredniczący)",
                            log_kind::kErrorEvent, true);
  return true;
}

// A port held by another program (an earlier vkt still ending, say) is tried again, less and less
// often; the line that the console is up comes once it is.
void TConsole::RetryListen() {
  form_.Log().QueueNoPort("Konsola: nie można otworzyć " + listenBind_ + ":" + std::to_string(listenPort_) +
                              "; ponawiam próbę (co najwyżej co " + std::to_string(kMaxListenWait.count()) + " s)",
                          log_kind::kErrorEvent, true);
  // The wait doubles after each failure (1, 2, 4, 8 s and so on) until it reaches kMaxListenWait,
  // then stays there.
  listenWait_ = std::chrono::seconds(1);
  listenRetry_ = form_.Loop().AddTimer(listenWait_, [this] {
    if (Listen()) {
      // The id is cleared before the timer is removed, so no later Stop removes it a second time.
      form_.Loop().RemoveTimer(std::exchange(listenRetry_, 0));
      return;
    }
    listenWait_ = std::min(listenWait_ * 2, kMaxListenWait);
    form_.Loop().SetInterval(listenRetry_, listenWait_);
  });
}

void TConsole::Stop() {
  // No retry may start the server again once it is stopped.
  const auto stopRetry = [this] {
    if (listenRetry_) form_.Loop().RemoveTimer(std::exchange(listenRetry_, 0));
  };
  // When RunOnMainLoop reports it did not run the step, the step runs here on the calling thread.
  if (!form_.RunOnMainLoop(stopRetry)) stopRetry();
  // The server stops before the feed closes, so no handler publishes into a closed feed.
  if (server_) server_->Stop();
  feed_.Close();
  // The tick calls into this console: it goes before the console does. On a running loop it is
  // removed there, so that no tick is half-way through when Stop returns.
  const auto removeTimers = [this] {
    if (tickTimer_) form_.Loop().RemoveTimer(std::exchange(tickTimer_, 0));
    form_.SetQuietTick(nullptr);
    links_.Stop();
  };
  if (!form_.RunOnMainLoop(removeTimers)) removeTimers();
}

std::string TConsole::RunCommand(const std::string& command, const std::string& address, const std::string& viewer) {
  const json cmd = json::parse(command, nullptr, false);
  // Password commands take their own path so the hashing stays off the main loop. Text that is not
  // a JSON object falls through to Execute, which answers with an error.
  if (cmd.is_object() && cmd.contains("cmd") && cmd["cmd"] == "password")
    return RunPassword(command, cmd.contains("entry") && cmd["entry"].is_string() ? cmd["entry"].get<std::string>() : "",
                       address, viewer);
  std::string answer;
  // When the main loop does not run the step, the answer is empty.
  if (!form_.RunOnMainLoop([&] { answer = AsViewer(viewer, address, [&] { return Execute(command); }); })) return {};
  return answer;
}

std::string TConsole::AsViewer(const std::string& viewer, const std::string& address,
                               const std::function<std::string()>& run) {
  if (!window_) return run();
  // One MainWindow serves every viewer: Take loads this viewer's state, and Keep stores it again
  // after the command.
  window_->LoadViewer(viewers_.Take(viewer, std::chrono::steady_clock::now()));
  const bool serviceBefore = window_->ServiceMode();
  const bool passwordBefore = window_->PasswordDlg.visible;
  std::string answer = run();
  // Only a command that turned service mode on records its address and time, which SharedWindow
  // then shows.
  if (!serviceBefore && window_->ServiceMode()) {
    serviceFrom_ = address;
    serviceAt_ = form_.NowText();
  }
  // The address that made the password dialog appear is shown to every page with the dialog.
  if (!passwordBefore && window_->PasswordDlg.visible) passwordFrom_ = address;
  viewers_.Keep(viewer, window_->SaveViewer());
  // A tick after each command puts its effect into the feed before the answer goes back.
  Tick();
  return answer;
}

// The dialog's step decides the work: the first two steps check the entry (a guess, so through
// the back-off), the last hashes the new password; the window then runs the step with the
// result, unless its step changed meanwhile.
std::string TConsole::RunPassword(const std::string& command, const std::string& typed, const std::string& address,
                                  const std::string& viewer) {
  // A guesser that must wait costs the main loop nothing.
  if (const PasswordGate::Result r = server_->Gate().Peek(address); r.verdict != PasswordGate::Verdict::kMatch)
    return Dump({{"ok", false}, {"error", "wait"}, {"retryAfter", std::max(1, r.retryAfterSeconds)}});
  bool visible = false;
  uint8_t mode = 0;
  PasswordHashes hashes;
  // The dialog's state and the stored hashes are read on the main loop; all the work with them
  // happens outside it.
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
  // Either the service password or the master password is accepted. The gate decides whether this
  // address may try now.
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
        // The dialog may have closed or moved to another step while the work ran; then the result
        // is dropped.
        if (!window_ || !window_->PasswordDlg.visible || window_->PasswordDlg.mode != mode) {
          answer = Dump({{"ok", false}});
          return;
        }
        // The verdict and hash exist only for this one Execute, where checkPassword and
        // storePassword read them, and are cleared right after.
        verdict_ = verdict;
        newHash_ = hash;
        answer = AsViewer(viewer, address, [&] { return Execute(command); });
        verdict_.reset();
        newHash_.clear();
      }))
    return {};
  return answer;
}

// ---- publishing

void TConsole::Publish(const std::string& section, std::string value, const std::string& change) {
  auto& last = published_[section];
  // Identical text is not sent again. A new section whose first value is empty is skipped too,
  // since the new entry starts empty.
  if (last == value) return;
  feed_.Publish(section, value, change);
  last = std::move(value);
}

void TConsole::Tick() {
  if (!window_) return;
  try {
    DropIdleViewers();
    const std::set<int> tabs = WatchedTabs();
    const unsigned repaints = form_.Rejestr().repaintRequests.load();
    const bool marksChanged = MarkSelections();
    // Something is repainted when the register asked for a repaint, the set of watched tabs
    // changed, or a selection mark changed.
    const bool changed = repaints != lastRepaints_ || tabs != paintedTabs_ || marksChanged;
    lastRepaints_ = repaints;
    // The all-groups view keeps its in-range list by painting.
    if (TGroupView* all = window_->View(0); changed && all && !tabs.contains(0)) all->Paint();
    // A view laid out anew (its tab chosen again, a new width) has no tiles until it is painted.
    for (int tab : tabs)
      if (TGroupView* v = window_->View(tab); v && (changed || v->NeedsPaint())) v->Paint();
    // Nobody watches: the views keep painting (that keeps the in-range list), the page texts
    // wait for the next poll. The first tick fills the feed all the same.
    const bool watched = feed_.Watched();
    form_.WatchPortPanels(watched);
    // The tick timer runs only while some page watches. Unwatched ticks come from the quiet tick
    // instead.
    if (tickTimer_ && watched != form_.Loop().IsEnabled(tickTimer_))
      watched ? form_.Loop().Enable(tickTimer_) : form_.Loop().Disable(tickTimer_);
    // While nothing has been published yet, an unwatched tick still publishes, which fills the
    // feed on start-up.
    if (!watched && !published_.empty()) return;
    PublishTiles(tabs);
    PublishPorts();
    PublishLogs();
    PublishViewers();
  } catch (const std::exception& e) {
    // An exception ends this tick only; it is logged and the next tick runs as usual.
    form_.Log().QueueNoPort(std::string("WYJATEK Konsola Message=") + e.what(), log_kind::kErrorEvent, true);
  }
}

bool TConsole::Ticking() const { return tickTimer_ && form_.Loop().IsEnabled(tickTimer_); }

// A vehicle is drawn selected while some viewer's clicks mark it; true when one changed.
bool TConsole::MarkSelections() {
  // The marks of all viewers are merged: a bus marked by anyone is drawn selected.
  std::set<const TKBX3000*> marked;
  for (const std::string& id : viewers_.Ids())
    if (const auto state = viewers_.State(id)) marked.insert(state->marks.begin(), state->marks.end());
  bool changed = false;
  for (int t = 0; t < window_->ViewCount(); ++t) {
    TGroupView* view = window_->View(t);
    for (int slot = 0; view && slot < kVehicleSlots; ++slot)
      if (TKBX3000* v = view->Grupa().Vehicle(slot); v && v->selected != marked.contains(v)) {
        v->selected = marked.contains(v);
        changed = true;
      }
  }
  return changed;
}

std::set<int> TConsole::WatchedTabs() const {
  std::set<int> tabs;
  for (const std::string& id : viewers_.Ids())
    if (const auto state = viewers_.State(id)) tabs.insert(state->selectedTab);
  // With no viewers, the window's own tab is painted.
  if (tabs.empty()) tabs.insert(window_->selectedTab);
  return tabs;
}

void TConsole::DropIdleViewers() {
  for (const std::string& gone : viewers_.DropIdle(std::chrono::steady_clock::now())) {
    // Every section of a viewer starts with "@<id>/". The ordered map puts them side by side from
    // lower_bound onwards.
    const std::string prefix = "@" + gone + "/";
    for (auto it = published_.lower_bound(prefix); it != published_.end() && it->first.starts_with(prefix);)
      it = published_.erase(it);
    feed_.Forget(prefix);
  }
}

// The tiles of every tab a viewer shows, "tile:<tab>:<slot>"; a tab nobody shows leaves the feed.
void TConsole::PublishTiles(const std::set<int>& tabs) {
  const auto forget = [this](int tab) {
    const std::string prefix = "tile:" + std::to_string(tab) + ":";
    for (auto it = published_.lower_bound(prefix); it != published_.end() && it->first.starts_with(prefix);)
      it = published_.erase(it);
    published_.erase("list:" + std::to_string(tab));
    feed_.Forget(prefix);
    // The list is cleared straight in the feed, since Publish would skip the empty text it was
    // erased to.
    feed_.Publish("list:" + std::to_string(tab), "");
  };
  for (int tab : paintedTabs_)
    if (!tabs.contains(tab)) {
      forget(tab);
      paintedLayouts_.erase(tab);
    }
  paintedTabs_ = tabs;
  for (int tab : tabs) {
    TGroupView* view = window_->View(tab);
    if (!view) continue;
    const std::string prefix = "tile:" + std::to_string(tab) + ":";
    // Stale tiles are weeded out only when the view's layout differs from the one last published
    // for this tab.
    if (auto it = paintedLayouts_.find(tab); it == paintedLayouts_.end() || it->second != view->Layouts()) {
      // A fresh layout: the slots without a drawing since leave the image, one section at a
      // time, so that no page sees the view empty while the new drawings come.
      for (auto p = published_.lower_bound(prefix); p != published_.end() && p->first.starts_with(prefix);) {
        // The slot is the number after "tile:<tab>:"; slots the view still draws stay as they are.
        if (view->Tiles().contains(std::stoi(p->first.substr(prefix.size())))) {
          ++p;
          continue;
        }
        feed_.Publish(p->first, "");
        p = published_.erase(p);
      }
      paintedLayouts_[tab] = view->Layouts();
    }
    json list = json::array();
    for (const auto& [slot, ops] : view->Tiles()) {
      json drawing = json::array();
      for (const DrawOp& op : ops) drawing.push_back(OpJson(op));
      // Each tile goes through Publish, so only tiles whose drawing changed are sent.
      Publish(prefix + std::to_string(slot), Dump(drawing));
      // The tiles as text, for the browser's search and screen readers.
      if (const TKBX3000* v = view->Grupa().Vehicle(slot)) {
        const sParamPojazdu& p = v->Param();
        list.push_back({{"slot", slot}, {"number", p.PojNr}, {"group", p.group}, {"address", p.address},
                        {"inRange", p.inRange != 0}, {"seen", p.seen != 0}, {"alarm", v->alarmShown}});
      }
    }
    Publish("list:" + std::to_string(tab), Dump(list));
  }
}

json TConsole::SharedWindow() const {
  MainWindow& w = *window_;
  json buttons;
  buttons["SpeedButton1"] = ButtonJson(w.SpeedButton1);
  buttons["SpeedButton2"] = ButtonJson(w.SpeedButton2);
  buttons["Programowanie"] = ButtonJson(w.Programowanie);
  buttons["Kasowanie"] = ButtonJson(w.Kasowanie);
  buttons["PobierzButton"] = ButtonJson(w.PobierzButton);
  buttons["SpeedImportRapButton"] = ButtonJson(w.SpeedImportRapButton);
  buttons["RaportVKTButton"] = ButtonJson(w.RaportVKTButton);
  // A copy, so the file watcher's state and caption show without changing the window's own button.
  TSpeedButton find = w.FindNewFileButton;
  if (TLookNewFile* watcher = form_.LookNewFile()) {
    find.enabled = watcher->ButtonEnabled();
    const std::string caption = watcher->ButtonCaption();
    if (!caption.empty()) find.caption = caption;
  }
  buttons["FindNewFileButton"] = ButtonJson(find);

  json tabs = json::array();
  for (const TGroupTab& t : form_.GroupTabs())
    tabs.push_back({{"tag", t.tag},
                    {"caption", w.Texts().Shown(t.caption, t.tag == 0 ? text::kAllGroups : text::kGroupAbbreviation)},
                    {"visible", t.tabVisible}});

  const TOKRightDlg& ok = form_.OKRightDlg();
  return {
      {"caption", form_.Caption()},
      {"serviceMode", w.ServiceMode()},
      {"service", {{"from", w.ServiceMode() ? serviceFrom_ : ""}, {"at", w.ServiceMode() ? serviceAt_ : ""}}},
      {"enabled", w.WindowEnabled() && form_.WindowEnabled()},
      {"closed", form_.Closed()},
      {"buttons", buttons},
      {"pages", w.pageCaptions},
      {"reportAvailable", w.ReportViewerAvailable()},
      {"tabs", tabs},
      {"mainMenu", MenuJson(w.MainMenu())},
      {"password",
       {{"visible", w.PasswordDlg.visible},
        {"label", w.PasswordDlg.visible ? w.Texts().Text(TPasswordDlg::LabelText(w.PasswordDlg.mode)) : w.PasswordDlg.Label1},
        {"mode", w.PasswordDlg.mode},
        {"keep", w.PasswordDlg.keepEntry}, {"from", passwordFrom_}}},
      {"countdown",
       {{"visible", ok.visible}, {"caption", w.Texts().Shown(ok.caption, text::kCloseProgramQuestion)},
        {"color", Hex(FromPlatformColour(ok.color))}, {"label", w.Texts().Shown(ok.LabelRestartPC, text::kLocationServiceInUse)},
        {"labelVisible", ok.labelVisible}, {"yes", ok.yesVisible}, {"no", ok.noVisible},
        {"cancel", ok.cancelVisible}}},
      {"links", {{"web", w.WebLink()}, {"mail", w.MailLink()}}},
      {"masterPasswordDefault", masterDefault_.load()},
      {"language", form_.Konfiguracja().Language},
      {"ports", form_.Konfiguracja().IloscPortLCD},
      {"widthGroups", form_.Konfiguracja().WidthGroups},
  };
}

void TConsole::PublishViewers() {
  // The shared part is built once per language for this round and reused for every viewer reading
  // that language.
  std::map<std::string, json> shared;
  for (const std::string& id : viewers_.Ids()) PublishViewer(id, shared);
}

// The viewer's sections: its window (the shared part with its own view), view, details and
// status bar.
void TConsole::PublishViewer(const std::string& viewer, std::map<std::string, json>& shared) {
  const auto view = viewers_.State(viewer);
  if (!view) return;
  MainWindow& w = *window_;
  w.LoadViewer(*view);
  auto own = shared.find(w.Texts().Language());
  // Viewers that read the same language share one SharedWindow result.
  if (own == shared.end()) own = shared.emplace(w.Texts().Language(), SharedWindow()).first;
  const std::string prefix = "@" + viewer + "/";

  // The page lays the tiles out for its own width: each tile moves from its slot in the view to
  // the same slot there.
  if (TGroupView* group = w.View(w.selectedTab)) {
    // The viewer's own width when its page reported one, else the width the view is drawn at.
    const int width = w.viewWidth > 0 ? w.viewWidth : group->ViewWidth();
    Publish(prefix + "view", Dump({{"tab", w.selectedTab},
                                   {"width", width - 20},
                                   {"height", group->ImageHeightAt(width)},
                                   {"layouts", group->Layouts()},
                                   {"tileWidth", picture::kBusWidth + 92},
                                   {"tileHeight", picture::kBusHeight + 2},
                                   {"viewWidth", width},
                                   {"drawnWidth", group->ViewWidth()}}));
  }

  json messages = json::array();
  for (const TMessageBox& m : w.messages)
    messages.push_back({{"id", m.id}, {"text", m.text}, {"caption", m.caption}, {"icon", m.icon}});
  json selection = nullptr;
  if (const TKBX3000* v = w.DetailsVehicle()) selection = {{"group", v->Param().group}, {"address", v->Param().address}};
  // The page shows the selection marks of this viewer's own clicks only.
  json marks = json::array();
  for (const TKBX3000* v : w.Marks()) marks.push_back({{"group", v->Param().group}, {"address", v->Param().address}});
  // A copy of the shared part, with this viewer's own fields laid over it.
  json state = own->second;
  state.update({
      {"viewerLanguage", w.Texts().Chosen()},
      {"shownLanguage", w.Texts().Language()},
      {"userToDo",
       {{"enabled", w.UserToDo.enabled}, {"index", w.UserToDo.itemIndex}, {"text", w.UserToDo.text}, {"items", w.UserToDo.items}}},
      {"page", w.page},
      {"reportShows", w.reportShows},
      {"selectedTab", w.selectedTab},
      {"selection", selection},
      {"marks", marks},
      {"contextMenu", MenuJson(w.ContextMenu())},
      {"about",
       {{"visible", w.about.visible}, {"caption", w.about.caption}, {"product", w.about.ProductName},
        {"version", w.about.Version}, {"copyright", w.about.Copyright}}},
      {"messages", messages},
      {"hint", {{"shown", w.hintShown}, {"text", w.hintText}}},
  });
  Publish(prefix + "window", Dump(state));

  const TInfo& info = w.info;
  Publish(prefix + "details", Dump({{"caption", info.caption}, {"visible", info.visible}, {"cells", info.cells}}));

  int first = 0, second = 0;
  // Without antenna lists both counts stay 0.
  if (AntennaEventLists* lists = form_.Rejestr().antenna) {
    first = lists->Size(0);
    second = lists->Size(1);
  }
  const auto panels = StatusPanels(form_.StatusBar(), w.applicationHint, first, second, form_.Konfiguracja().CntRec);
  json list = json::array();
  for (const TStatusPanel& p : panels)
    list.push_back({{"text", p.text}, {"width", p.width}, {"colour", p.colour ? Hex(*p.colour) : ""}, {"hint", p.hint}});
  Publish(prefix + "status", Dump(list));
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
    // A change count of all ones means the list was never published, so all current lines count as
    // added.
    const uint64_t appended = state.changes == ~uint64_t{0} ? lines.size() : changes - state.changes;
    state.changes = changes;
    if (lines.size() > kPageLines) lines.erase(lines.begin(), lines.end() - kPageLines);
    const size_t added = static_cast<size_t>(std::min<uint64_t>(appended, lines.size()));
    // For example, 1000 lines kept and 3 appended makes 3 added and 3 dropped at the front. 5000
    // appended is capped at the 1000 kept, and all old lines drop.
    const size_t dropped = state.size + added > lines.size() ? state.size + added - lines.size() : 0;
    state.size = lines.size();
    json change = {{"add", std::vector<std::string>(lines.end() - added, lines.end())}, {"drop", dropped}};
    const std::string full = Dump({{"lines", lines}});
    // The feed gets the whole list and the change since the last publish together.
    feed_.Publish(std::string("log:") + name, full, Dump(change));
  }
}

// ---- commands

// A point of the viewer's own layout of a tab's tiles, moved to the same place in the view's.
void TConsole::ToModelPoint(int tab, int& x, int& y) const {
  const TGroupView* view = window_->View(tab);
  // Nothing to convert when the viewer has no width of its own, or the same width as the view.
  if (!view || window_->viewWidth <= 0 || window_->viewWidth == view->ViewWidth()) return;
  // A point with no place in the view becomes (-1, -1).
  if (!view->PointFromWidth(window_->viewWidth, x, y)) x = y = -1;
}

// Tab, selection (by group and address, in the restored tab) and page, each only if it exists.
void TConsole::Restore(MainWindow& w, const json& cmd) {
  // A missing or non-integer key reads as -1.
  const auto number = [&](const char* key) { return cmd.contains(key) && cmd[key].is_number_integer() ? cmd[key].get<int>() : -1; };
  // The language first: the details the selection fills are read in it.
  if (cmd.contains("language") && cmd["language"].is_string()) w.ShowLanguage(cmd["language"].get<std::string>());
  // The tab is applied only when a view exists for it.
  if (w.View(number("tab"))) {
    w.TabControl1Change(number("tab"));
    form_.SelectTab(w.selectedTab);
  }
  // The selection is restored by a click at the centre of the bus's slot, as a user would make it.
  if (const int slot = SlotOf(w.selectedTab, number("group"), number("address")); slot >= 0) {
    const TileRect r = w.View(w.selectedTab)->SlotRectangle(slot);
    w.ImageMouseDown(w.selectedTab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    w.ImageClick(w.selectedTab);
  }
  if (number("page") >= 0) w.TabControl2Change(number("page"));
}

int TConsole::SlotOf(int tab, int group, int address) const {
  const TGroupView* view = window_->View(tab);
  // Without a view or a positive address, the search returns -1.
  for (int slot = 0; view && address > 0 && slot < kVehicleSlots; ++slot)
    if (const TKBX3000* v = view->Grupa().Vehicle(slot); v && v->Param().group == group && v->Param().address == address)
      return slot;
  return -1;
}

std::string TConsole::Execute(const std::string& text) {
  // A closed form or a missing window refuses every command.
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
    // A missing id reads as 0.
    w.DismissMessage(static_cast<unsigned>(number("id", 0)));
  } else if (name == "aboutClose") {
    w.about.visible = false;
  } else if (name == "OKRightYes" || name == "OKRightNo" || name == "OKRightCancel") {
    if (!ok.visible) return Dump({{"ok", false}});
    if (name == "OKRightYes") ok.ButtonOffYesClick();
    else if (name == "OKRightNo") ok.ButtonOffNoClick();
    else ok.CancelBtnClick();
  } else if (name == "hover") {
    int x = number("x"), y = number("y");
    ToModelPoint(number("tab"), x, y);
    w.ImageMouseMove(number("tab"), x, y);
    answer["hint"] = w.hintShown ? w.hintText : std::string();
    answer["status"] = w.applicationHint;
  } else if (name == "Splitter2") {
    // Moving the splitter stores the group area's width; the page reports the view's own width.
    form_.Konfiguracja().WidthGroups = std::clamp(number("width"), kNarrowestView, kWidestView);
  } else if (name == "viewWidth") {
    // The width this viewer's page gives the group view: its page re-flows the tiles to it.
    w.viewWidth = std::clamp(number("width"), kNarrowestView, kWidestView);
  } else if (!w.WindowEnabled() || w.about.visible || !form_.WindowEnabled()) {
    return Dump({{"ok", false}, {"error", "disabled"}});
  } else if (name == "click" || name == "popup") {
    const int tab = number("tab");
    int x = number("x"), y = number("y");
    // A tile chosen from the keyboard names its bus and the slot it had instead of a point: the
    // all-groups view moves its buses as they come and go, so the bus counts first.
    const int found = SlotOf(tab, number("group"), number("address"));
    // The bus found by group and address comes first, then the slot as sent; only when neither
    // names a view's slot is the point used.
    const int slot = found >= 0 ? found : number("slot");
    if (slot >= 0 && w.View(tab)) {
      const TileRect r = w.View(tab)->SlotRectangle(slot);
      x = (r.left + r.right) / 2;
      y = (r.top + r.bottom) / 2;
    } else {
      ToModelPoint(tab, x, y);
    }
    // Both branches act at the same point. A popup also answers with the menu it opened.
    if (name == "click") {
      w.ImageMouseDown(tab, x, y);
      w.ImageClick(tab);
    } else {
      w.PopupMenuBusPopup(tab, x, y);
      answer["contextMenu"] = MenuJson(w.ContextMenu());
    }
  } else if (name == "restore") {
    // A page that came back (a reload, a restart of the server) asks for the view it had.
    Restore(w, cmd);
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
    // Raport1 works only in service mode; PobierzButton works at any time.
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
    // Refused without a file watcher, or while its button is disabled.
    if (!watcher || !watcher->ButtonEnabled()) return Dump({{"ok", false}});
    form_.FindNewFileButtonClick();
  } else if (name == "Language") {
    w.LanguageClick(string("code"));
  } else {
    // A name not listed above answers "unknown".
    return Dump({{"ok", false}, {"error", "unknown"}});
  }
  return Dump(answer);
}

}  // namespace vkt
