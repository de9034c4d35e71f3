// The programs' web server on loopback, spoken to over raw sockets from chosen 127.0.0.x
// addresses: routes, bounded bodies, streamed uploads, answers on workers, the guard, and the
// caps and deadlines that keep slow or greedy clients from holding it.
#include "common/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/app/loopback_http.h"
#include "tests/core/temp_folder.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Everything a raw connection got until the server closed it or the time ran out.
std::string ReadAll(int fd, std::chrono::milliseconds within) {
  // Collects whatever arrives until the deadline, an error, or the peer closing the connection.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + within;
  char buffer[4096];
  for (;;) {
    // Each poll waits only the time left to the shared deadline, so repeated small reads never
    // stretch the total past 'within'.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returns 0 when the server closes and a negative value on error; both end the read with
    // what was collected so far.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// MSG_NOSIGNAL keeps a send to a connection the server already closed from raising SIGPIPE in the
// test process; the result is discarded because a failed send shows up later as a missing answer.
void SendText(int fd, const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Builds only the request line and headers up to the blank line, with no body; each header in
// 'extra' must carry its own trailing CRLF.
std::string Head(const std::string& method, const std::string& path, const std::string& extra = {}) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Installs the test routes and starts on port 0 so the system picks a free port, read back
  // through Port(). /echo accepts at most 16 body bytes; /upload streams files to the spool folder
  // on a worker, bounded by 64 bytes and 2 files; /wait runs on a worker and blocks until the test
  // releases it.
  void StartWith(HttpLimits limits) {
    server = std::make_unique<HttpServer>(limits);
    server->SetSpoolFolder(folder.path() / "spool");
    server->Get("/", [](const HttpRequest&, HttpResponse& res) { res.SetContent("hello", "text/plain"); });
    server->Get(R"(/item/([0-9]+))", [](const HttpRequest& req, HttpResponse& res) {
      res.SetContent(req.matches[1] + ":" + req.Param("q"), "text/plain");
    });
    server->Post("/echo", [](const HttpRequest& req, HttpResponse& res) { res.SetContent(req.body, "text/plain"); },
                 {.maxBody = 16});
    // Reads each stored file back so the reply shows both name and content, and records whether
    // the first file was still on disk while the handler ran.
    server->Post("/upload", [this](const HttpRequest& req, HttpResponse& res) {
      std::string seen;
      for (const UploadedFile& f : req.files) {
        std::ifstream in(f.stored, std::ios::binary);
        seen += f.filename + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + ";";
      }
      spooled = !req.files.empty() && fs::exists(req.files.front().stored);
      res.SetContent(seen, "text/plain");
    }, {.maxBody = 64, .waits = true, .maxFiles = 2});
    // Counts itself in 'waiting' and notifies under the mutex, so a test can tell exactly when
    // workers are held; it returns once 'released' is set, or after ten seconds.
    server->Get("/wait", [this](const HttpRequest&, HttpResponse& res) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait_for(lock, 10s, [this] { return released; });
      res.SetContent("waited", "text/plain");
    }, {.waits = true});
    ASSERT_TRUE(server->Start("127.0.0.1", 0));
    port = server->Port();
  }
  // Releasing first lets any blocked /wait handler return, so no worker is still stuck in the
  // handler when Stop runs.
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    if (server) server->Stop();
  }

  TempFolder folder;
  std::unique_ptr<HttpServer> server;
  int port = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
  // Atomic because the upload handler writes it on a worker thread while the test thread reads it.
  std::atomic<bool> spooled{false};
};

TEST_F(HttpServerTest, RoutesBodiesAndUploadsAreServedWithinTheirBounds) {
  StartWith({});
  struct Case {
    const char* what;
    std::string method, path, headers, body;
    int status;
    std::string answer;
  };
  const std::string boundary = "XyZ";
  // One multipart section with field name "files" and the given file name and raw content.
  const auto part = [&](const std::string& name, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  };
  const std::string multipart = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  // Worked bounds: 17 bytes is one past /echo's 16, so 413; three parts exceed /upload's two
  // files, so 413; an 80-byte file exceeds /upload's 64 bytes, so 413.
  const Case cases[] = {
      {"exact path", "GET", "/", "", "", 200, "hello"},
      {"captures and query", "GET", "/item/42?q=x%20y", "", "", 200, "42:x y"},
      {"unknown path", "GET", "/nothing", "", "", 404, ""},
      {"body within the route's bound", "POST", "/echo", "", "0123456789", 200, "0123456789"},
      {"declared body beyond it", "POST", "/echo", "", std::string(17, 'x'), 413, ""},
      {"chunked body beyond it", "POST", "/echo", "Transfer-Encoding: chunked\r\n", "", 413, ""},
      {"two files, streamed", "POST", "/upload", multipart, part("a.R00", "AAA") + part("b.R00", "BB") + "--" + boundary + "--\r\n",
       200, "a.R00=AAA;b.R00=BB;"},
      {"three files, one too many", "POST", "/upload", multipart,
       part("a", "1") + part("b", "2") + part("c", "3") + "--" + boundary + "--\r\n", 413, ""},
      {"files beyond the bytes", "POST", "/upload", multipart, part("a", std::string(80, 'z')) + "--" + boundary + "--\r\n",
       413, ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers;
    std::string body = c.body;
    if (!c.headers.empty()) {
      // Splits one "Name: value\r\n" line: the value starts two past the colon, and its length
      // drops those two plus the trailing CRLF. For "Transfer-Encoding: chunked\r\n" the colon is
      // at 17, the length is 28, so 28 - 17 - 4 = 7 gives "chunked". Only one header per case is
      // supported.
      const size_t colon = c.headers.find(':');
      headers[c.headers.substr(0, colon)] = c.headers.substr(colon + 2, c.headers.size() - colon - 4);
    }
    if (headers.contains("Transfer-Encoding")) {
      // Send the chunked body by hand: Send writes a Content-Length.
      const int fd = ConnectFrom("127.0.0.1", port);
      // Two chunks of hex 10 (16) bytes each give 32 bytes, past /echo's 16, so the server must
      // refuse with 413.
      SendText(fd, Head("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "10\r\n" + std::string(16, 'x') +
                       "\r\n10\r\n" + std::string(16, 'y') + "\r\n0\r\n\r\n");
      const std::string got = ReadAll(fd, 5s);
      ::close(fd);
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 413") << c.what;
      continue;
    }
    const Reply r = Send("127.0.0.1", port, c.method, c.path, headers, body);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 200) EXPECT_EQ(r.body, c.answer) << c.what;
  }
  // Together with the empty spool below, this shows the uploaded files existed while the handler
  // ran and were removed once the request finished.
  EXPECT_TRUE(spooled);
  // What the route left in the spool goes with its request.
  EXPECT_TRUE(fs::is_empty(folder.path() / "spool"));
}

TEST_F(HttpServerTest, AnswersThatWaitLeaveTheEventLoopFreeAndABusyServerSaysWhenToComeBack) {
  HttpLimits limits;
  // Two workers and a queue of one: of four /wait requests, two run, one queues, and the last
  // taken is refused.
  limits.workers = 2;
  limits.queued = 1;
  StartWith(limits);
  // Four waiting answers for two workers and a queue of one: the loop still serves, and one of
  // the four (whichever the loop takes last) is turned away with a time to come back.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(ConnectFrom("127.0.0." + std::to_string(10 + i), port));
    SendText(held.back(), Head("GET", "/wait", "Connection: close\r\n"));
  }
  {
    std::unique_lock lock(mutex);
    // Waits until both workers are inside /wait, so the GET below is sent while every worker is
    // occupied.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [this] { return waiting == 2; }));
  }
  // "/" was registered without waits, so it is answered on the event loop even while both workers
  // are held.
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/").status, 200);
  // The one turned away is the only one with an answer before the workers are released.
  std::vector<pollfd> polls;
  for (int fd : held) polls.push_back({fd, POLLIN, 0});
  std::string busy;
  // Before the release only the refused connection has anything to read, so the first readable
  // socket is the 503.
  if (::poll(polls.data(), polls.size(), 5000) > 0)
    for (const pollfd& p : polls)
      if (busy.empty() && (p.revents & POLLIN)) busy = ReadAll(p.fd, 2s);
  EXPECT_EQ(busy.substr(0, 12), "HTTP/1.1 503") << busy;
  EXPECT_NE(busy.find("Retry-After: 1"), std::string::npos) << busy;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  int waited = 0;
  for (int fd : held) {
    // Each found "waited" adds one: the two running requests plus the queued one, three in all.
    waited += ReadAll(fd, 5s).find("waited") != std::string::npos;
    ::close(fd);
  }
  EXPECT_EQ(waited, 3);
}

TEST_F(HttpServerTest, AGuardThatMustWaitIsAskedAgainOnAWorkerBeforeAnyBodyIsRead) {
  server = std::make_unique<HttpServer>();
  std::atomic<int> onLoop{0}, onWorker{0};
  // Requests without Authorization pass on the first call. With it, the loop call returns kLater,
  // and the guard is asked again with mayWait set, where it passes "good" and answers "bad" with
  // 401.
  server->SetGuard([&](const HttpRequest& req, HttpResponse& res, bool mayWait) {
    if (req.Header("Authorization").empty()) return HttpServer::Verdict::kPass;
    if (!mayWait) {
      ++onLoop;
      return HttpServer::Verdict::kLater;
    }
    ++onWorker;
    if (req.Header("Authorization") == "good") return HttpServer::Verdict::kPass;
    res.status = 401;
    return HttpServer::Verdict::kAnswered;
  });
  server->Post("/echo", [](const HttpRequest& req, HttpResponse& res) { res.SetContent(req.body, "text/plain"); },
               {.maxBody = 16});
  ASSERT_TRUE(server->Start("127.0.0.1", 0));
  port = server->Port();
  EXPECT_EQ(Send("127.0.0.1", port, "POST", "/echo", {{"Authorization", "good"}}, "body").body, "body");
  EXPECT_EQ(Send("127.0.0.1", port, "POST", "/echo", {{"Authorization", "bad"}}, "body").status, 401);
  EXPECT_EQ(Send("127.0.0.1", port, "POST", "/echo", {}, "free").body, "free");
  // The two requests with Authorization each call the guard once on the loop and once on a worker;
  // the request without it adds to neither count.
  EXPECT_EQ(onLoop, 2);
  EXPECT_EQ(onWorker, 2);
}

TEST_F(HttpServerTest, SlowHeadsBodiesAndIdleConnectionsAreCutAtTheirDeadlines) {
  HttpLimits limits;
  limits.head = 1s;
  limits.body = 1s;
  StartWith(limits);
  // Three connections from separate addresses: a head left unfinished, a body that stops after 3
  // of 10 declared bytes, and a complete request left open afterwards.
  const int slowHead = ConnectFrom("127.0.0.1", port);
  SendText(slowHead, "GET / HTTP/1.1\r\n");
  const int slowBody = ConnectFrom("127.0.0.2", port);
  SendText(slowBody, Head("POST", "/echo", "Content-Length: 10\r\n") + "abc");
  const int idle = ConnectFrom("127.0.0.3", port);
  SendText(idle, Head("GET", "/"));
  std::atomic<bool> trickle = true;
  // Sends one more head byte every 100 ms for up to four seconds; the server must still cut the
  // head at its one-second deadline rather than restarting the deadline with each byte.
  std::thread dribble([&] {
    for (int i = 0; i < 40 && trickle; ++i) {
      SendText(slowHead, "X");
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedByServer(slowHead, 3s)) << "a head dribbled past its deadline";
  // 2.5 seconds leaves room for timing jitter but would fail if each dribbled byte restarted the
  // one-second head deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // The dribbling thread is stopped and joined before the descriptors are closed, so it never
  // writes to a closed descriptor.
  trickle = false;
  dribble.join();
  EXPECT_TRUE(ClosedByServer(slowBody, 3s)) << "a body that stopped";
  // The kept-alive connection got its answer, then was closed once idle past the head deadline.
  EXPECT_NE(ReadAll(idle, 3s).find("hello"), std::string::npos);
  EXPECT_TRUE(ClosedByServer(idle, 3s));
  for (int fd : {slowHead, slowBody, idle}) ::close(fd);
  EXPECT_TRUE([&] {
    // Polls for up to about five seconds for the server to drop its count of open connections to
    // zero.
    for (int i = 0; i < 50 && server->OpenConnections() > 0; ++i) std::this_thread::sleep_for(100ms);
    return server->OpenConnections() == 0;
  }());
}

TEST_F(HttpServerTest, CapsMarkAnAddressBeyondItsShareAndPushOutTheOldestSilentConnection) {
  HttpLimits limits;
  limits.connections = 4;
  limits.perAddress = 2;
  // A total of four connections, two per address, and one more beyond an address's share that is
  // answered 503 instead of being dropped.
  limits.refusedBeyond = 1;
  StartWith(limits);
  std::vector<int> mine;
  for (int i = 0; i < 4; ++i) mine.push_back(ConnectFrom("127.0.0.20", port));
  // Two are served, the third gets 503 on its request, the fourth is refused at once.
  SendText(mine[2], Head("GET", "/"));
  const std::string third = ReadAll(mine[2], 3s);
  EXPECT_EQ(third.substr(0, 12), "HTTP/1.1 503") << third;
  EXPECT_NE(third.find("Retry-After: 5"), std::string::npos);
  EXPECT_TRUE(ClosedByServer(mine[3], 2s));
  SendText(mine[0], Head("GET", "/"));
  EXPECT_NE(ReadAll(mine[0], 1s).find("hello"), std::string::npos);
  for (int fd : mine) ::close(fd);
  // Waits until the first part's connections are gone, so the second part starts from an empty
  // server.
  for (int i = 0; i < 200 && server->OpenConnections() > 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(server->OpenConnections(), 0u);

  // Four slow clients from four addresses fill the server, the oldest stuck in its body, the others
  // silent; a fifth still gets its page.
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(ConnectFrom("127.0.0." + std::to_string(30 + i), port));
    // Only the first of the four sends anything, a head and 2 of 10 body bytes; the other three
    // send nothing.
    if (i == 0) SendText(silent[0], Head("POST", "/echo", "Content-Length: 10\r\n") + "ab");
  }
  // Waits until all four are counted, so the fifth connection really arrives at a full server.
  for (int i = 0; i < 200 && server->OpenConnections() < 4; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Send("127.0.0.40", port, "GET", "/").body, "hello");
  // Room for the fifth is made by closing the oldest connection, silent[0].
  EXPECT_TRUE(ClosedByServer(silent.front(), 2s)) << "the oldest silent one made room";
  for (int fd : silent) ::close(fd);
}

TEST(HttpServerStart, ATakenPortOrABadAddressStartsNothing) {
  HttpServer first;
  ASSERT_TRUE(first.Start("127.0.0.1", 0));
  HttpServer second;
  // Binding a port already in use fails and leaves Port() at 0.
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port()));
  EXPECT_EQ(second.Port(), 0);
  EXPECT_FALSE(second.Start("not an address", 0));
  const int port = first.Port();
  first.Stop();
  // Send reports status 0 when no answer comes, which here means the port no longer accepts
  // connections.
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/").status, 0) << "nothing listens after Stop";
  // Each server in this loop is destroyed without an explicit Stop, and a fresh one must still
  // start every time.
  for (int i = 0; i < 10; ++i) {
    HttpServer quick;
    ASSERT_TRUE(quick.Start("127.0.0.1", 0));
  }
}

}  // namespace
}  // namespace vkt
