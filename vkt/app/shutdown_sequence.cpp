#include "vkt/app/shutdown_sequence.h"

#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "common/launcher.h"
#include "vkt/app/companions.h"
#include "vkt/app/worker_sync.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/link/mastertrans.h"
#include "vkt/link/tran.h"
#include "vkt/net/ledmatrix.h"

namespace vkt {

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void ShutdownSequence::Run(const Parts& parts) {
  if (done_) return;
  done_ = true;
  TEventLog& log = c_.log;
  TJezyk& jezyk = c_.jezyk;
  // The steps go into the error list; in the journal they are notices, their failures not.
  const auto line = [&log](const std::string& text, int kind, int priority = journal::kNotice) {
    log.QueueNoPort(text, kind, false, priority);
  };
  // Every thread that books into the register has ended before the register's last save, so the
  // save reads no vehicle while a thread writes it and misses nothing a thread booked. The steps'
  // log lines keep their places after the save.
  bool stopped = true;
  try {
    StopWorkers(parts);
  } catch (const std::exception&) {
    stopped = false;
  }
  try {
    line(jezyk.Text(text::kClosingProgram) + " " + c_.nowText(), log_kind::kErrorEvent);
    if (parts.fleet) parts.fleet->ZapiszWszystkie();
    line(jezyk.Text(text::kVehicleDataSaved) + " " + c_.nowText(), log_kind::kErrorEvent);
    c_.config.Save(false);
    line(jezyk.Text(text::kConfigurationSaved) + " " + c_.nowText(), log_kind::kErrorEvent);
    line(jezyk.Text(text::kProgramClosed) + " " + c_.nowText(), log_kind::kAdminError);
    line(std::string(59, '='), log_kind::kAdmin);
    line("", log_kind::kAdmin);
    log.WritePending();
  } catch (const std::exception&) {
    line("WYJATEK ZAMKNIECIA-ZAPIS INI  " + c_.nowText(), log_kind::kErrorEvent, journal::kByKind);
  }
  try {
    if (stopped) LetThreadsGo(parts);
  } catch (const std::exception&) {
    stopped = false;
  }
  if (!stopped) line(c_.nowText() + " " + jezyk.Text(text::kThreadStopError), log_kind::kErrorEvent, journal::kByKind);
  CloseSynchroniser(" WYJATEK ZAMKNIECIA: EnumWindows ");
  for (int i = 0; i < 6; ++i) {
    log.WritePending();
    Pause(10);
  }
  log.CloseDayFile();
}

void ShutdownSequence::LetThreadsGo(const Parts& parts) {
  const auto line = [this](const std::string& text) {
    c_.log.QueueNoPort(text, log_kind::kErrorEvent, false, journal::kNotice);
  };
  for (int i = 0; i < parts.slotsToServe; ++i) {
    Pause(30);
    line("transmisja[i]->Terminate()" + c_.nowText());
  }
  for (int i = 0; i < parts.slotsToServe; ++i) {
    Pause(20);
    line("transmisja[i]->WaitFor()" + c_.nowText());
  }
  for (int i = 0; i < parts.slotsToServe; ++i) {
    Pause(10);
    parts.takeSlot(i);
    line("delete transmisja[i]" + c_.nowText());
  }
  // In IrDA mode the other seven threads end with the program as well.
  for (int i = parts.slotsToServe; i < parts.slots; ++i) parts.takeSlot(i);
  if (parts.ledMatrix && parts.ledMatrix->Running()) {
    parts.ledMatrix->Terminate();
    line("LEDMatrixThread->Terminate()" + c_.nowText());
    parts.ledMatrix->WaitFor();
    line("LEDMatrixThread->WaitFor()" + c_.nowText());
  }
}

void ShutdownSequence::StopWorkers(const Parts& parts) {
  if (parts.stopServices) parts.stopServices();
  c_.sync.BeginDrain();
  if (parts.endWatcher) parts.endWatcher();
  if (parts.master) parts.master->Stop();
  // The threads take their stop one after another, each waited for in the same pass; the slots
  // keep them until LetThreadsGo.
  for (int i = 0; i < parts.slots; ++i)
    if (parts.stopSlot) parts.stopSlot(i);
}

void ShutdownSequence::CloseSynchroniser(const char* failureText) {
  try {
    CloseProgram(kSynchroniser, c_.depot);
    c_.companions.Close(kSynchroniser);
  } catch (const std::exception&) {
    c_.log.QueueNoPort(failureText + c_.nowText(), log_kind::kErrorEvent, false);
  }
}

bool ShutdownSequence::RestartComputer() {
  c_.log.QueueNoPort(c_.jezyk.Text(text::kRestartingComputer), log_kind::kErrorEvent, false);
  CloseSynchroniser(" WYJATEK ZAMKNIECIA: EnumWindows ");
  const std::string command = c_.config.RebootCommand.empty() ? "systemctl reboot" : c_.config.RebootCommand;
  const RebootResult result = RunRebootCommand(command);
  if (result.ok) return true;
  // The message box of the window: the log, and from its error list standard error.
  const std::string text = "Zamknięcie systemu nie jest możliwe";
  c_.log.QueueNoPort(text + " (" + command + ": " + result.detail + ")", log_kind::kErrorEvent, true);
  return false;
}

ShutdownSequence::RebootResult ShutdownSequence::RunRebootCommand(const std::string& command) const {
  std::vector<std::string> args = SplitCommand(command);
  if (args.empty()) return {false, "empty command"};
  std::filesystem::path program = args.front();
  args.erase(args.begin());
  if (program.is_relative() && program.has_parent_path()) program = c_.depot / program;
  const RunResult r = RunAndWait(ResolveCommand(program), args, c_.depot, std::chrono::seconds(60));
  if (r.error) return {false, std::strerror(r.error)};
  if (r.timed_out) return {false, "timeout"};
  if (r.exit_code != 0) return {false, "exit " + std::to_string(r.exit_code)};
  return {true, {}};
}

}  // namespace vkt
