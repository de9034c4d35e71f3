/*
 * Runs a small web server on libmicrohttpd with internal polling threads and suspend/resume. Start
 * binds the listening socket itself and hands the daemon a copy. The C callbacks in
 * HttpServerCallbacks forward to the server. Each accepted connection gets an HttpConnections
 * entry kept as the library's socket context. Each request gets an Exchange kept as the request
 * state: OnRequest calls Begin for the guard, Dispatch for route and body limits, then collects
 * body chunks, runs the handler inline or on a worker, and Respond queues the answer. Completed
 * frees the Exchange and restarts the head deadline.
 */
#include "common/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/bounded_workers.h"
#include "common/http_upload.h"

namespace vkt {

namespace {

// Only what keeps its secrets today: TLS 1.2 and 1.3, forward-secret key exchange, AEAD ciphers,
// in the server's order of preference.
constexpr const char* kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-GCM:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";
// One year in seconds, 365 * 86400.
constexpr const char* kStrictTransport = "max-age=31536000";
// A backstop for a send that makes no progress at all; the deadlines come first.
constexpr unsigned kIdleSeconds = 120;
// Seconds between two refusal log lines.
constexpr int64_t kRefusalLogEvery = 60;

// Collects each key and value into the vector passed as cls; a null becomes an empty string, and
// MHD_YES continues the iteration.
MHD_Result Iterate(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

bool SameText(std::string_view a, std::string_view b) {
  // Compares the lengths first, so strncasecmp never reads past either view.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The text of an IPv4 or IPv6 socket address; empty for anything else.
std::string AddressText(const sockaddr* address) {
  // The buffer starts zeroed, so an address family other than IPv4 or IPv6 yields an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (!address) return {};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameText(key, name)) return value;
  return {};
}

struct HttpServer::Exchange {
  // A request starts in kHead. Dispatch moves it to kBody. OnWorker holds it in kWaiting, then
  // sets kGuarded after a guard or kReady after a handler. Respond also sets kReady.
  enum class Stage { kHead, kWaiting, kGuarded, kBody, kReady };
  HttpConnections::Connection* connection = nullptr;
  const RouteEntry* route = nullptr;
  HttpRequest request;
  HttpResponse response;
  Stage stage = Stage::kHead;
  int refusal = 0;  // a status that ends the request once its body is in
  // When set, the response already holds the final answer: one a guard gave, a worker's 500, or a
  // full queue's 503.
  bool guardAnswered = false;
  std::unique_ptr<HttpUpload> upload;
};

// The library's C callbacks, forwarding to the server.
struct HttpServerCallbacks {
  static MHD_Result Request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                            const char* data, size_t* size, void** state) {
    // The library's MHD_Result comes from OnRequest's int, mapping anything but MHD_YES to MHD_NO.
    return static_cast<HttpServer*>(cls)->OnRequest(c, url, method, data, size, state) == MHD_YES ? MHD_YES : MHD_NO;
  }
  static void Completed(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    static_cast<HttpServer*>(cls)->Completed(state);
  }
  static void Connection(void* cls, MHD_Connection* c, void** socket, MHD_ConnectionNotificationCode code) {
    // The same callback reports both the start and the close of a connection.
    static_cast<HttpServer*>(cls)->ConnectionEvent(c, socket, code == MHD_CONNECTION_NOTIFY_STARTED);
  }
  static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t) {
    return static_cast<HttpServer*>(cls)->Accept(address) ? MHD_YES : MHD_NO;
  }
  static void Quiet(void*, const char*, va_list) {}
  // Frees the heap string Respond handed the library as the answer's body.
  static void FreeBody(void* body) { delete static_cast<std::string*>(body); }
};

HttpServer::HttpServer(HttpLimits limits) : limits_(limits) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Get(const std::string& pattern, Handler handler, Route route) {
  Add("GET", pattern, std::move(handler), route);
}

void HttpServer::Post(const std::string& pattern, Handler handler, Route route) {
  Add("POST", pattern, std::move(handler), route);
}

void HttpServer::Add(const char* method, const std::string& pattern, Handler handler, Route route) {
  RouteEntry entry{.method = method, .handler = std::move(handler), .route = route};
  // Only a pattern containing '(' is a regex: "/files/(.*)" is matched as a regex, while "/status"
  // must equal the path.
  entry.isPattern = pattern.find('(') != std::string::npos;
  if (entry.isPattern) entry.pattern = std::regex(pattern);
  else entry.exact = pattern;
  routes_.push_back(std::move(entry));
}

void HttpServer::SetTls(std::string certificate, std::string key) {
  certificate_ = std::move(certificate);
  key_ = std::move(key);
}

const HttpServer::RouteEntry* HttpServer::Find(HttpRequest& request) const {
  // HEAD requests are served by GET routes.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  // Routes are tried in the order they were added; the first match wins.
  for (const RouteEntry& r : routes_) {
    if (r.method != method) continue;
    if (!r.isPattern) {
      if (r.exact != request.path) continue;
      request.matches = {request.path};
      return &r;
    }
    std::smatch m;
    // regex_match must cover the whole path; matches gets the full path followed by each capture.
    if (!std::regex_match(request.path, m, r.pattern)) continue;
    request.matches.clear();
    for (const auto& part : m) request.matches.push_back(part.str());
    return &r;
  }
  return nullptr;
}

bool HttpServer::Accept(const sockaddr* address) {
  // Checked before the connection is entered, so a refused address never gets an HttpConnections
  // entry.
  if (connections_->MayConnect(AddressText(address))) return true;
  LogRefusals();
  return false;
}

void HttpServer::ConnectionEvent(MHD_Connection* c, void** socket, bool started) {
  if (!started) {
    // A closing connection leaves the table here, which can also happen while Stop is stopping the
    // daemon.
    if (*socket) connections_->Leave(static_cast<HttpConnections::Connection*>(*socket));
    *socket = nullptr;
    return;
  }
  const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const int sock = fd ? fd->connect_fd : -1;
  // Answers leave at once: waiting to fill a segment costs a kept-alive client a delayed ACK.
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The entry becomes the socket context; OnRequest reads it back and the close event passes it to
  // Leave.
  HttpConnections::Connection* entered = connections_->Enter(sock, AddressText(peer ? peer->client_addr : nullptr));
  *socket = entered;
  if (entered->marked) LogRefusals();
}

void HttpServer::LogRefusals() {
  if (!refusalLog_) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = lastRefusalLog_.load();
  // compare_exchange lets only one of several racing threads log in a given minute.
  if (now - last < kRefusalLogEvery || !lastRefusalLog_.compare_exchange_strong(last, now)) return;
  // TakeRefusals resets the count, so each line reports what happened since the previous one.
  refusalLog_(connections_->TakeRefusals());
}

int HttpServer::OnRequest(MHD_Connection* c, const char* url, const char* method, const char* data, size_t* size,
                          void** state) {
  // A null state means this is the first call for the request, made once its head is in.
  auto* ex = static_cast<Exchange*>(*state);
  if (!ex) {
    auto owned = std::make_unique<Exchange>();
    ex = owned.get();
    *state = owned.release();  // taken back in Completed
    // Every connection got its entry when it was accepted.
    ex->connection = static_cast<HttpConnections::Connection*>(
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    ex->request.method = method;
    ex->request.path = url;
    ex->request.tls = Tls();
    ex->request.remoteAddress = ex->connection->address;
    // Headers keep the library's order, and duplicates stay; Header returns the first.
    MHD_get_connection_values(c, MHD_HEADER_KIND, &Iterate, &ex->request.headers);
    std::vector<std::pair<std::string, std::string>> args;
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &Iterate, &args);
    // emplace keeps the first of a repeated query argument.
    for (auto& [k, v] : args) ex->request.params.emplace(std::move(k), std::move(v));
    return Begin(c, *ex);
  }
  // Later calls depend on the stage. In kWaiting a worker holds the exchange. kGuarded means the
  // guard's worker finished, so its answer is sent or the request is dispatched. kReady means a
  // handler's worker finished.
  switch (ex->stage) {
    case Exchange::Stage::kHead:
    case Exchange::Stage::kWaiting:
      return MHD_YES;
    case Exchange::Stage::kGuarded:
      if (ex->guardAnswered) return Respond(c, *ex, true);
      return Dispatch(c, *ex);
    case Exchange::Stage::kReady:
      return Respond(c, *ex);
    case Exchange::Stage::kBody:
      break;
  }
  // A nonzero size is a body chunk; a call with zero size means the body has ended.
  if (*size > 0) {
    if (!ex->refusal) {
      if (ex->upload) {
        if (!ex->upload->Feed(data, *size)) ex->refusal = ex->upload->FailureStatus();
      } else if (ex->request.body.size() + *size > ex->route->route.maxBody) {
        ex->refusal = 413;
      } else {
        ex->request.body.append(data, *size);
      }
    }
    *size = 0;  // what is refused is read and dropped: the answer comes after the body
    return MHD_YES;
  }
  // The body is complete, so the answer deadline starts now.
  connections_->BodyArrived(ex->connection);
  if (ex->upload) {
    // Finish runs even after a refusal; its failure status only counts when nothing was refused
    // before.
    ex->request.files = ex->upload->Finish();
    if (!ex->refusal) ex->refusal = ex->upload->FailureStatus();
  }
  if (ex->refusal) return RespondNow(c, *ex, ex->refusal);
  if (!ex->route->route.waits) {
    // A route that does not wait runs its handler right here on the polling thread.
    ex->route->handler(ex->request, ex->response);
    return Respond(c, *ex);
  }
  // The handler runs on a worker; the connection stays suspended until the job resumes it.
  OnWorker(c, *ex, false, [ex] { ex->route->handler(ex->request, ex->response); });
  return MHD_YES;
}

// The connection rests while job runs on a worker; a full queue answers 503 at once.
void HttpServer::OnWorker(MHD_Connection* c, Exchange& ex, bool guard, std::function<void()> job) {
  // After a guard the exchange goes to kGuarded; after a handler it goes to kReady.
  const Exchange::Stage next = guard ? Exchange::Stage::kGuarded : Exchange::Stage::kReady;
  ex.stage = Exchange::Stage::kWaiting;
  // The suspend comes before the post, because the job's resume may run as soon as it is posted.
  MHD_suspend_connection(c);
  Exchange* e = &ex;
  const bool posted = workers_->Post([e, c, next, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // Setting guardAnswered makes the kGuarded path send this 500 instead of dispatching; after
      // a handler, kReady sends it anyway.
      e->response = HttpResponse{.status = 500};
      e->guardAnswered = true;
    }
    // The stage is set before the resume, so the next OnRequest sees where to continue.
    e->stage = next;
    MHD_resume_connection(c);
  });
  if (posted) return;
  // With the queue full the answer is a 503 with Retry-After 1, sent when the connection is
  // resumed, through either kGuarded or kReady.
  ex.response = HttpResponse{.status = 503};
  ex.response.SetHeader("Retry-After", "1");
  ex.guardAnswered = true;
  ex.stage = next;
  MHD_resume_connection(c);
}

int HttpServer::Begin(MHD_Connection* c, Exchange& ex) {
  // A marked connection gets a 503 with Retry-After 5 and a close before any guard or route sees
  // the request.
  if (ex.connection->marked) return RespondNow(c, ex, 503, "5");
  // The guard is first asked with false. kPass dispatches and kAnswered sends its answer; any
  // other verdict runs it again on a worker with true.
  const Verdict verdict = guard_ ? guard_(ex.request, ex.response, false) : Verdict::kPass;
  if (verdict == Verdict::kPass) return Dispatch(c, ex);
  if (verdict == Verdict::kAnswered) return Respond(c, ex, true);
  // The guard waits for a check: the head's deadline gives way to the answer's meanwhile.
  connections_->HeadArrived(ex.connection, {});
  // The guard's second run happens on the worker; any verdict but kPass makes its response the
  // answer.
  OnWorker(c, ex, true, [this, e = &ex] {
    e->guardAnswered = guard_(e->request, e->response, true) != Verdict::kPass;
    // A pass discards whatever the guard wrote into the response.
    if (!e->guardAnswered) e->response = HttpResponse{};
  });
  return MHD_YES;
}

int HttpServer::Dispatch(MHD_Connection* c, Exchange& ex) {
  // kBody is set before the route lookup; a refusal below turns it into kReady through Respond.
  ex.stage = Exchange::Stage::kBody;
  ex.route = Find(ex.request);
  if (!ex.route) return RespondNow(c, ex, 404);
  const HttpServer::Route& route = ex.route->route;
  const std::string length = ex.request.Header("Content-Length");
  char* end = nullptr;
  // A missing Content-Length reads as 0, and text strtoull cannot parse gives 0 as well.
  const unsigned long long declared = length.empty() ? 0 : std::strtoull(length.c_str(), &end, 10);
  // A multipart body carries its parts' headers beside the files' bytes, which the spool counts.
  const uint64_t allowed = route.maxBody + (route.maxFiles > 0 ? 64 * 1024 : 0);
  if (declared > allowed) return RespondNow(c, ex, 413);
  // A chunked body has no declared length but still counts as a body.
  const bool hasBody = declared > 0 || !ex.request.Header("Transfer-Encoding").empty();
  // The body deadline is the route's bodyTime when set, else limits_.body. Zero means no body is
  // awaited, so the answer deadline applies.
  connections_->HeadArrived(ex.connection, hasBody ? (route.bodyTime.count() > 0 ? route.bodyTime : limits_.body)
                                                   : std::chrono::milliseconds{0});
  if (route.maxFiles > 0 && hasBody) {
    ex.upload = std::make_unique<HttpUpload>(spool_, route.maxFiles, route.maxBody);
    // Without a spool folder, or when Open fails, the body is still read and then answered 400.
    if (spool_.empty() || !ex.upload->Open(c)) ex.refusal = 400;
  }
  return MHD_YES;
}

int HttpServer::RespondNow(MHD_Connection* c, Exchange& ex, int status, const char* retryAfter) {
  // A fresh response replaces anything the guard or route had written.
  ex.response = HttpResponse{.status = status};
  if (retryAfter) ex.response.SetHeader("Retry-After", retryAfter);
  return Respond(c, ex, true);
}

int HttpServer::Respond(MHD_Connection* c, Exchange& ex, bool close) {
  ex.upload.reset();  // what the route left in the spool goes before the answer does
  HttpResponse& r = ex.response;
  // The body moves into a heap string that the library frees through FreeBody. If the response
  // cannot be created, unique_ptr frees it here.
  auto body = std::make_unique<std::string>(std::move(r.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), &HttpServerCallbacks::FreeBody, body.get());
  if (!response) return MHD_NO;
  body.release();  // the library frees it with the response
  if (!r.contentType.empty()) MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
  for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  if (Tls()) MHD_add_response_header(response, "Strict-Transport-Security", kStrictTransport);
  // A close answer tells the client with "Connection: close".
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(r.status), response);
  // Releases this reference; the queued response is kept by the library until it has been sent.
  MHD_destroy_response(response);
  ex.stage = Exchange::Stage::kReady;
  return queued;
}

void HttpServer::Completed(void** state) {
  // Takes back the Exchange released in OnRequest; the state is null if no request began.
  std::unique_ptr<Exchange> ex(static_cast<Exchange*>(*state));
  *state = nullptr;
  // The connection now waits for the next request head under the head deadline.
  if (ex) connections_->Answered(ex->connection);
}

bool HttpServer::Start(const std::string& address, int port) {
  // Stopping first means a second Start replaces the running daemon.
  Stop();
  sockaddr_storage where{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
  // The address must be a numeric IPv4 or IPv6 literal; host names return false.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return false;
  }
  const int listener = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return false;
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    ::close(listener);
    return false;
  }
  // getsockname gives the bound port, so Start with port 0 records the one the kernel chose.
  port_ = ntohs(where.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);

  // Each Start gets a fresh connection table and worker pool, created before the daemon can call
  // into them.
  connections_ = std::make_unique<HttpConnections>(limits_);
  workers_ = std::make_unique<BoundedWorkers>(limits_.workers, limits_.queued);
  // MHD_ALLOW_SUSPEND_RESUME is what OnWorker's suspend and resume need.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (Tls()) flags |= MHD_USE_TLS;
  // With the default limits the library's connection limit is 256 + 16 + 16 = 288.
  std::vector<MHD_OptionItem> options = {
      // A copy: the library closes the socket it is given on some failures and not on others, and
      // a descriptor closed twice may be another thread's by then.
      {MHD_OPTION_LISTEN_SOCKET, ::fcntl(listener, F_DUPFD_CLOEXEC, 0), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(limits_.pollThreads), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.Ceiling()), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits_.headBytes), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpServerCallbacks::Completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpServerCallbacks::Connection), this},
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&HttpServerCallbacks::Quiet), nullptr},
  };
  if (Tls()) {
    // Only pointers to the strings' data are passed, so certificate_ and key_ must not change
    // while the daemon runs.
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, &HttpServerCallbacks::Accept, this, &HttpServerCallbacks::Request, this,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  ::close(listener);
  if (!daemon_) {
    // On failure the table and workers go and port_ returns to 0, leaving the server unstarted.
    workers_.reset();
    connections_.reset();
    port_ = 0;
    return false;
  }
  return true;
}

void HttpServer::Stop() {
  if (!daemon_) return;
  // Answers under way end first: each resumes its connection, which the library then closes.
  workers_->Stop();
  // Stopping the daemon closes the remaining connections, which reach Leave through the close
  // event.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  workers_.reset();
  // The table is released last, after the close events that call Leave.
  connections_.reset();
}

// Gives 0 when the server is not started.
size_t HttpServer::OpenConnections() const { return connections_ ? connections_->Open() : 0; }

}  // namespace vkt
