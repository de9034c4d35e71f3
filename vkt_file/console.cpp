#include "vkt_file/console.h"

#include <httplib.h>

#include "common/http_guard.h"
#include "vkt_file/www_files.h"

namespace vkt {

SyncConsole::SyncConsole(PageFeed& feed, std::function<bool(std::string_view)> press)
    : feed_(feed), press_(std::move(press)) {}

SyncConsole::~SyncConsole() { Stop(); }

bool SyncConsole::Start(int port) {
  auto server = std::make_unique<httplib::Server>();
  auto& svr = *server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
  svr.set_keep_alive_timeout(kMaxPollSeconds + 1);
  svr.set_payload_max_length(4096);

  // A page from another origin that reached us by a rebound host name gets nothing.
  RefuseForeignHosts(svr, [this](const std::string& host) {
    return HostAllowed(host, HostRule{.port = web_.Port(), .portRequired = true, .names = {"127.0.0.1", "localhost"}});
  });

  auto serve_file = [](std::string_view name, httplib::Response& res) {
    const EmbeddedFile* f = FindWebFile(name);
    if (!f) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(f->content), std::string(f->type).c_str());
    res.set_header("Cache-Control", "no-cache");
  };
  svr.Get("/", [serve_file](const httplib::Request&, httplib::Response& res) { serve_file("index.html", res); });
  svr.Get(R"(/([a-z_]+\.(html|js|css)))", [serve_file](const httplib::Request& req, httplib::Response& res) {
    serve_file(req.matches[1].str(), res);
  });

  svr.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    const PollRequest poll = ReadPollRequest(req, kMaxPollSeconds);
    nlohmann::json answer = feed_.Events(poll.since, poll.timeout);
    res.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    res.set_header("Cache-Control", "no-store");
  });

  svr.Post(R"(/api/(start|stop|syncnow))", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Requested-With") != "vkt_file") {
      res.status = 403;
      return;
    }
    const bool done = press_(req.matches[1].str());
    res.status = done ? 200 : 409;
    res.set_content(nlohmann::json{{"ok", done}}.dump(), "application/json");
  });

  return web_.Start(std::move(server), "127.0.0.1", port);
}

void SyncConsole::Stop() {
  feed_.Close();
  web_.Stop();
}

}  // namespace vkt
