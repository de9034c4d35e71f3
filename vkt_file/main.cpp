// vkt_file: copies files between local folders and FTP servers by the copy sections of
// vkt_file.ini in its folder, and shows its window as a page on loopback (vkt_file --help).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/fileverinfo.h"
#include "common/launcher.h"
#include "common/main_loop.h"
#include "common/system_info.h"
#include "vkt_file/command_line.h"
#include "vkt_file/console.h"
#include "vkt_file/mainfrm.h"
#include "vkt_file/page_feed.h"

namespace {

std::string ProgramName(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) self = argv0;
  return self.filename().string();
}

bool WantsHidden(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "-h") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vkt;
  const SyncCommandLine line = ParseSyncCommandLine(argc, argv);
  if (line.exit) return *line.exit;
  if (!line.depot.empty() && ::chdir(line.depot.c_str()) != 0) {
    std::fprintf(stderr, "vkt_file: cannot work in %s: %s\n", line.depot.c_str(), std::strerror(errno));
    return 1;
  }
  // A full disk or file-size limit must come back as a short write, and a closed socket as an error.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by a thread of their own: they close the window in order.
  sigset_t closing;
  sigemptyset(&closing);
  sigaddset(&closing, SIGTERM);
  sigaddset(&closing, SIGINT);
  pthread_sigmask(SIG_BLOCK, &closing, nullptr);

  const std::filesystem::path folder = std::filesystem::current_path();
  const std::string program = ProgramName(argv[0]);
  PidFile instance(program, folder);
  if (!instance.Owns()) return 0;  // another copy runs already

  MainLoop loop;
  TFormMain::Environment env;
  env.folder = folder;
  env.program = program;
  env.args = line.windowArgs;
  env.version = OwnVersion();
  env.uptime_seconds = OsUptimeSeconds();
  env.post = [&loop](std::function<void()> task) { loop.Post(std::move(task)); };
  env.after = [&loop](std::chrono::milliseconds delay, std::function<void()> task) {
    auto id = std::make_shared<MainLoop::TimerId>(0);
    *id = loop.AddTimer(delay, [&loop, id, task] {
      loop.RemoveTimer(*id);
      task();
    });
  };
  TFormMain form(env);
  PageFeed feed(static_cast<size_t>(std::max(form.Settings().LogsCount, 1)));
  for (const auto& line : form.MemoLog()) feed.PublishLog(line);
  form.SetObserver({[&feed](const TFormView& v) { feed.PublishView(v); },
                    [&feed](const std::string& line) { feed.PublishLog(line); }});

  SyncConsole console(feed, [&loop, &form](std::string_view button) {
    bool done = false;
    const std::string name(button);
    loop.Synchronize([&] { done = form.Press(name); });
    return done;
  });
  const int port = form.Settings().ConsolePort;
  if (!console.Start(port))
    std::cerr << "vkt_file: the page cannot listen on 127.0.0.1:" << port << "\n";

  std::thread signals([&] {
    int sig = 0;
    sigwait(&closing, &sig);
    loop.Post([&] {
      form.FormClose();
      loop.Quit();
    });
  });

  const MainLoop::TimerId timer = loop.AddTimer(std::chrono::seconds(1), [&form] { form.Timer1Timer(); });
  loop.Post([&] {
    form.FormActivate();
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!WantsHidden(env.args) && console.Port() > 0 && ((display && *display) || (wayland && *wayland)) &&
        std::filesystem::exists("/usr/bin/xdg-open"))
      SpawnProgram("/usr/bin/xdg-open", {"http://127.0.0.1:" + std::to_string(console.Port()) + "/"});
  });
  loop.Run();
  loop.RemoveTimer(timer);
  form.FormClose();
  console.Stop();
  // The signal thread waits for a signal that may never come: send it the one it waits for.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return 0;
}
