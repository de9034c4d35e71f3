/*
 * Serves the synchroniser's page on loopback with an HTTP server it owns. The embedded static
 * files, the long-poll events from PageFeed and the start, stop and syncnow commands go through
 * press. A host check applies to every request, and a header check to the commands. Start replaces
 * any running server, and Stop closes the feed and then stops the server.
 */
#include "vkt_file/console.h"

#include "common/http_guard.h"
#include "vkt_file/www_files.h"

namespace vkt {

namespace {

// A page on loopback for one operator: a few connections, and workers for its long polls.
HttpLimits PageLimits() {
  // Limits for a page used by one operator: a few connections, plus workers for its long polls.
  HttpLimits limits;
  limits.connections = 32;
  limits.workers = 6;
  limits.queued = 16;
  return limits;
}

}  // namespace

SyncConsole::SyncConsole(PageFeed& feed, std::function<bool(std::string_view)> press)
    : feed_(feed), press_(std::move(press)) {}

SyncConsole::~SyncConsole() { Stop(); }

bool SyncConsole::Start(int port) {
  // A second Start stops the previous server before replacing it.
  if (http_) http_->Stop();
  http_ = std::make_unique<HttpServer>(PageLimits());
  HttpServer& svr = *http_;

  // A page from another origin that reached us by a rebound host name gets nothing.
  RefuseForeignHosts(svr, [this](const std::string& host) {
    return HostAllowed(host, HostRule{.port = Port(), .portRequired = true, .names = {"127.0.0.1", "localhost"}});
  });

  auto serve_file = [](std::string_view name, HttpResponse& res) {
    const EmbeddedFile* f = FindWebFile(name);
    if (!f) {
      res.status = 404;
      return;
    }
    res.SetContent(std::string(f->content), std::string(f->type));
    res.SetHeader("Cache-Control", "no-cache");
  };
  svr.Get("/", [serve_file](const HttpRequest&, HttpResponse& res) { serve_file("index.html", res); });
  // Only lowercase-and-underscore names ending in .html, .js or .css reach serve_file; a name with
  // no embedded file gets 404.
  svr.Get(R"(/([a-z_]+\.(html|js|css)))", [serve_file](const HttpRequest& req, HttpResponse& res) {
    serve_file(req.matches[1], res);
  });

  svr.Get("/api/events", [this](const HttpRequest& req, HttpResponse& res) {
    // The wait is capped at kMaxPollSeconds, and the answer holds the feed's events after
    // poll.since.
    const PollRequest poll = ReadPollRequest(req, kMaxPollSeconds);
    nlohmann::json answer = feed_.Events(poll.since, poll.timeout);
    // The replace error handler stops invalid UTF-8 in log text from throwing during dump.
    res.SetContent(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    res.SetHeader("Cache-Control", "no-store");
  }, {.waits = true});

  svr.Post(R"(/api/(start|stop|syncnow))", [this](const HttpRequest& req, HttpResponse& res) {
    // A command without the header is refused with 403 before press runs.
    if (req.Header("X-Requested-With") != "vkt_file") {
      res.status = 403;
      return;
    }
    const bool done = press_(req.matches[1]);
    // 409 tells the page that the button was not enabled.
    res.status = done ? 200 : 409;
    res.SetContent(nlohmann::json{{"ok", done}}.dump(), "application/json");
  }, {.maxBody = 4096, .waits = true});

  if (!http_->Start("127.0.0.1", port)) {
    // After a failed bind http_ is dropped, so Port() reports 0.
    http_.reset();
    return false;
  }
  return true;
}

void SyncConsole::Stop() {
  // The destructor also runs Stop, so this must cope with a server that is already stopped or was
  // never started.
  feed_.Close();
  if (http_) http_->Stop();
}

}  // namespace vkt
