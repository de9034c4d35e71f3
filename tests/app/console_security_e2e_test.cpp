// The console's defences on the real program: vkt runs in a demo depot and is spoken to over
// HTTP and HTTPS on loopback, from several loopback source addresses where a test needs clients
// that the server tells apart. Login rules are tried with LoopbackNeedsLogin on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/ini.h"
#include "common/text.h"
#include "tests/app/console_depot.h"
#include "tests/app/loopback_http.h"
#include "tests/app/loopback_https.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/texts.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// A program with text on its standard input; its exit status and standard output.
std::pair<int, std::string> RunWithInput(const fs::path& folder, std::vector<std::string> argv, const std::string& input) {
  // in carries the given text to the child's standard input, and out carries its standard output
  // back. After the fork each side closes the ends it does not use. The child then sees end of
  // file once the parent closes in[1], and the parent's read loop ends when the child exits.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {-1, {}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    // The exit codes 126 and 127 match Child's for a folder that cannot be entered and a program
    // that cannot be run. argv is the function's own copy, so the data() pointers stay valid up to
    // execv.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string output;
  char buffer[4096];
  // Output is read until end of file, in chunks of up to 4096 bytes appended as they come.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1 here, unlike Child::Stop, which reports 128 plus the
  // signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The token is the hex content of the page's vkt-token meta tag. A page without it gives an empty
// string, which the tests assert against.
std::string PageToken(const std::string& page) {
  std::smatch m;
  return std::regex_search(page, m, std::regex(R"(name="vkt-token" content="([0-9a-f]+)\")")) ? m[1].str() : "";
}

// Each test gets its own depot from ConsoleDepot::SetUp. It also loads the depot's "pol" language
// table, so expected log texts can be looked up by their text ids.
class SecuredConsole : public ConsoleDepot {
 protected:
  void SetUp() override {
    ConsoleDepot::SetUp();
    if (HasFatalFailure()) return;
    jezyk.Load("pol", Root() / "lng");
  }
  std::string SetMasterPassword(const std::string& password) {
    // The password goes to vkt's standard input twice, one per line. The argument is returned as
    // given, so the caller can keep it.
    const auto [status, out] = RunWithInput(Root(), {VKT_PROGRAM, "--set-master-password"}, password + "\n" + password + "\n");
    EXPECT_EQ(status, 0);
    return password;
  }
  std::string NewApiKey() {
    const auto [status, out] = RunWithInput(Root(), {VKT_PROGRAM, "--new-api-key"}, "");
    EXPECT_EQ(status, 0);
    // The key is the program's first output line; the test then expects it to be 64 characters
    // long.
    return out.substr(0, out.find('\n'));
  }
  // from picks the loopback source address, so the server's per-address limits see separate
  // clients. The JSON content type overrides any given in headers.
  Reply Command(const std::string& from, const json& cmd, const std::map<std::string, std::string>& headers) {
    auto h = headers;
    h["Content-Type"] = "application/json";
    return Send(from, port, "POST", "/api/command", h, cmd.dump());
  }
  // Makes one poll that does not wait (since=0, timeout=0). Returns the data of the first event
  // whose "s" is "window", or a null json when there is none or the body is not JSON.
  json Window(const std::map<std::string, std::string>& headers) {
    const Reply r = Send("127.0.0.1", port, "GET", "/api/events?since=0&timeout=0", headers);
    const json answer = json::parse(r.body, nullptr, false);
    if (answer.is_object())
      for (const auto& e : answer["events"])
        if (e["s"] == "window") return e["d"];
    return json();
  }

  TJezyk jezyk;
};

TEST_F(SecuredConsole, GuessingFloodBacksOffEachAddressAndTheRightPasswordStillOpensTheServiceMode) {
  const auto sim = StartFleet();
  StartVkt();
  const std::string token = PageToken(Send("127.0.0.1", port, "GET", "/").body);
  ASSERT_FALSE(token.empty());
  const std::map<std::string, std::string> auth = {{"X-VKT-Token", token}};
  ASSERT_EQ(Command("127.0.0.1", {{"cmd", "SpeedButton1"}}, auth).status, 200);
  // The password guesses only count once the window reports the password entry visible, so the
  // flood starts after that.
  ASSERT_TRUE(WaitUntil([&] { return Window(auth).value("password", json::object()).value("visible", false); }, 10s));

  // Four guessers, each from its own address, for 10 seconds.
  constexpr int kGuessers = 4;
  // Each slot is written by one guesser thread and read by the main thread after the joins.
  // checked counts the 200 answers that were not "wait"; waited counts the "wait" refusals.
  std::atomic<int> checked[kGuessers] = {}, waited[kGuessers] = {};
  std::vector<std::thread> guessers;
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (int g = 0; g < kGuessers; ++g)
    guessers.emplace_back([&, g] {
      const std::string from = "127.0.0." + std::to_string(2 + g);
      // A guesser stops at the shared 10 s end or after 5000 tries, whichever comes first.
      for (int n = 0; std::chrono::steady_clock::now() < end && n < 5000; ++n) {
        const Reply r = Command(from, {{"cmd", "password"}, {"entry", "zgaduje" + std::to_string(n)}}, auth);
        const json answer = json::parse(r.body, nullptr, false);
        if (answer.is_object() && answer.value("error", "") == "wait") ++waited[g];
        else if (r.status == 200) ++checked[g];
        std::this_thread::sleep_for(2ms);  // a flood, but one that leaves the shared machine breathing
      }
    });
  for (auto& t : guessers) t.join();
  for (int g = 0; g < kGuessers; ++g) {
    // Five free failures, then waits of 1, 2 and 4 s fit into 10 s: at most about 8 hashes.
    EXPECT_LE(checked[g].load(), 9) << g;
    // Each of the four addresses must have met the backoff on its own.
    EXPECT_GT(waited[g].load(), 0) << g;
  }

  // The global limit may ask for a moment; the right password is then taken.
  Reply right;
  // Up to five tries. After a "wait" answer the loop sleeps for the server's retryAfter seconds,
  // or 1 s if none is given. Any other answer ends the loop, a body that is not JSON included.
  for (int attempt = 0; attempt < 5; ++attempt) {
    right = Command("127.0.0.1", {{"cmd", "password"}, {"entry", "KwTrivolen"}}, auth);
    const json answer = json::parse(right.body, nullptr, false);
    if (!answer.is_object() || answer.value("error", "") != "wait") break;
    std::this_thread::sleep_for(std::chrono::seconds(answer.value("retryAfter", 1)));
  }
  EXPECT_EQ(right.status, 200) << right.body;
  EXPECT_EQ(json::parse(right.body, nullptr, false).value("ok", false), true) << right.body;
  EXPECT_TRUE(WaitUntil([&] { return Window(auth).value("serviceMode", false); }, 10s));

  const std::string log = DayLog();
  EXPECT_NE(log.find("Konsola: błędne hasło lub klucz z adresu 127.0.0.2"), std::string::npos);
  EXPECT_NE(log.find("UWAGA: hasło główne jest nadal domyślne"), std::string::npos);
  EXPECT_EQ(log.find(jezyk.Text(text::kClockJump)), std::string::npos) << "the supervision saw a clock jump";
  EXPECT_EQ(log.find("Reset COMM"), std::string::npos);
  EXPECT_TRUE(Window(auth)["masterPasswordDefault"].get<bool>());
  EXPECT_EQ(vkt->Stop(), 0);
}

TEST_F(SecuredConsole, LoginIsNeededForEveryRouteAndSessionsEnd) {
  const std::string master = SetMasterPassword("Zajezdnia-77");
  const std::string key = NewApiKey();
  // A key of 64 characters. The ini's Api KeyHash must not contain the key in plain form.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(TIniFile(Root() / "vkt.ini").ReadString("Api", "KeyHash", "").find(key), std::string::npos);
  Set("Console", "LoopbackNeedsLogin", "1");
  // The offset file starts at 0 and is handed to vkt through VKT_TEST_CLOCK_FILE. Writing 481 * 60
  // later moves vkt's clock forward by that many seconds.
  ASSERT_TRUE(WriteFileAtomic(Root() / "clock-offset", "0"));
  StartVkt("VKT_TEST_CLOCK_FILE=" + (Root() / "clock-offset").string());

  struct Case {
    const char* method;
    const char* path;
    int status;
  } before[] = {
      {"GET", "/", 302},         {"GET", "/index.html", 302}, {"GET", "/api/events?since=0", 401},
      {"GET", "/report", 401},   {"POST", "/api/command", 401}, {"POST", "/api/import", 401},
      {"GET", "/api/v1/x", 401}, {"GET", "/login", 200},      {"GET", "/console.css", 200},
      {"GET", "/fleet.html", 302}, {"GET", "/links.html", 302}, {"GET", "/api/view/fleet", 401},
      {"GET", "/api/view/links", 401},
  };
  // Without a login, pages redirect with 302 and the API, import and report routes answer 401.
  // Only /login and console.css are served.
  for (const Case& c : before) EXPECT_EQ(Send("127.0.0.1", port, c.method, c.path).status, c.status) << c.path;

  const auto login = [&](const std::string& password) {
    return Send("127.0.0.1", port, "POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                "password=" + password);
  };
  // The built-in master password is public knowledge: it opens no session.
  EXPECT_EQ(login("KwTrivolen").headers.at("location"), "/login?failed=1");
  Reply in = login(master);
  ASSERT_EQ(in.status, 303);
  // Max-Age=28800 is 480 minutes, which is why the clock later jumps 481 minutes. Over plain HTTP
  // the cookie must not be marked Secure.
  const std::string cookie = in.headers["set-cookie"];
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("Max-Age=28800"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  // Only the name=value part before the first ';' is sent back as the Cookie header.
  const std::string session = cookie.substr(0, cookie.find(';'));

  const Reply page = Send("127.0.0.1", port, "GET", "/", {{"Cookie", session}});
  ASSERT_EQ(page.status, 200);
  const std::string token = PageToken(page.body);
  ASSERT_FALSE(token.empty());

  // Changes need the session's token and no cross-site marks; the API key needs neither.
  const json tab = {{"cmd", "TabControl2"}, {"page", 3}};
  // A session alone, a wrong token, a foreign Origin or a cross-site Sec-Fetch-Site each get 403.
  // The token with the console's own Origin gets 200. A well-formed but unknown bearer key gets
  // 401, and the real key gets 200 without cookie or token.
  struct Change {
    std::map<std::string, std::string> headers;
    int status;
  } changes[] = {
      {{{"Cookie", session}}, 403},
      {{{"Cookie", session}, {"X-VKT-Token", "0"}}, 403},
      {{{"Cookie", session}, {"X-VKT-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {{{"Cookie", session}, {"X-VKT-Token", token}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Cookie", session}, {"X-VKT-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}}, 200},
      {{{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {{{"Authorization", "Bearer " + key}}, 200},
  };
  for (const Change& c : changes) EXPECT_EQ(Command("127.0.0.1", tab, c.headers).status, c.status);
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/report", {{"Authorization", "Bearer " + key}}).status, 200);
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/report", {{"Cookie", session}}).status, 200);

  // 481 minutes later the session is gone.
  ASSERT_TRUE(WriteFileAtomic(Root() / "clock-offset", std::to_string(481 * 60)));
  // After the jump the session is 60 s past its Max-Age. The page is polled until it redirects
  // again, since vkt reads the offset file on its own schedule. The report then answers 401.
  EXPECT_TRUE(WaitUntil([&] { return Send("127.0.0.1", port, "GET", "/", {{"Cookie", session}}).status == 302; }, 10s));
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/report", {{"Cookie", session}}).status, 401);

  EXPECT_EQ(DayLog().find("UWAGA: hasło główne jest nadal domyślne"), std::string::npos);
  EXPECT_EQ(vkt->Stop(), 0);
}

TEST_F(SecuredConsole, SlowClientsNeitherHoldThePageNorStayLong) {
  StartVkt();
  // 100 clients from ten addresses send a request head one byte a second.
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    const int fd = ConnectFrom("127.0.0." + std::to_string(10 + i / 10), port);
    ASSERT_GE(fd, 0);
    (void)!::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::atomic<bool> trickling = true;
  std::thread trickle([&] {
    for (int s = 0; s < 8 && trickling; ++s) {
      // MSG_DONTWAIT keeps a full socket from stalling the trickle, and MSG_NOSIGNAL keeps a
      // closed one from raising SIGPIPE. The thread sends for at most 8 s, or until trickling is
      // cleared.
      for (int fd : slow) (void)!::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(1s);
    }
  });
  // Four page loads 500 ms apart, each within 2 s, while all 100 tricklers are connected.
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Reply page = Send("127.0.0.1", port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "page load " << i;
    std::this_thread::sleep_for(500ms);
  }
  // The head must be complete within 5 s: every trickler is cut off.
  int closed = 0;
  // Each descriptor is given up to 6 s, one more than the 5 s head limit. They are checked one
  // after another, so the later ones are usually closed already.
  for (int fd : slow) closed += ClosedByServer(fd, 6s);
  trickling = false;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(closed, 100);

  // One address gets 16 connections; the 17th is answered 503 on its first request, told when to
  // come back, and closed.
  std::vector<int> many;
  // Seventeen connections from 127.0.0.30. The request is sent only on the last; the first must
  // still be open 200 ms later.
  for (int i = 0; i < 17; ++i) many.push_back(ConnectFrom("127.0.0.30", port));
  Reply refused = Exchange(many.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers["retry-after"], "5");
  EXPECT_EQ(refused.headers["connection"], "close");
  EXPECT_TRUE(ClosedByServer(many.back(), 2s));
  EXPECT_FALSE(ClosedByServer(many.front(), 200ms));
  EXPECT_TRUE(WaitUntil([&] { return DayLog().find("Konsola: za dużo połączeń") != std::string::npos; }, 10s));
  for (int fd : many) ::close(fd);

  // Nothing open without a login answers more than it is asked: ranges are ignored, and a login
  // body beyond its bound is refused before it is read.
  std::string ranges = "bytes=0-";
  while (ranges.size() < 8000) ranges += ",0-";
  // Each ",0-" in the Range header asks for the whole file again, about 2600 times over. The
  // answer must still be the plain 200 body, under 16 KiB.
  const Reply css = Send("127.0.0.2", port, "GET", "/console.css", {{"Range", ranges}});
  EXPECT_EQ(css.status, 200);
  EXPECT_LT(css.body.size(), 16u * 1024);
  const int login = ConnectFrom("127.0.0.3", port);
  // The head announces 8388608 bytes but no body is sent, so the 413 comes from the head alone.
  const std::string big = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 8388608\r\n\r\n";
  EXPECT_EQ(Exchange(login, big).status, 413);
  ::close(login);
  EXPECT_EQ(vkt->Stop(), 0);
}

TEST_F(SecuredConsole, HttpsWithTheDepotsCertificateAndSecureCookies) {
  UseCertificate();
  const std::string master = SetMasterPassword("Zajezdnia-77");
  Set("Console", "LoopbackNeedsLogin", "1");
  StartVkt();
  EXPECT_EQ(scheme, "https");

  httplib::SSLClient client("127.0.0.1", port);
  // The client trusts only the depot's self-signed certificate, so the handshake succeeds only
  // with the certificate vkt was given.
  client.set_ca_cert_path((Root() / "cert.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(10, 0);
  auto login = client.Post("/login", "password=" + master, "application/x-www-form-urlencoded");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 303);
  const std::string cookie = login->get_header_value("Set-Cookie");
  // Over HTTPS the session cookie must carry the Secure attribute.
  EXPECT_NE(cookie.find("; Secure"), std::string::npos);
  auto page = client.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(PageToken(page->body).empty());
  // Every answer tells the browser to come back over HTTPS only, a refusal at the cap included.
  EXPECT_TRUE(login->has_header("Strict-Transport-Security"));
  // 31536000 seconds is one year.
  EXPECT_EQ(page->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  // The header is checked on routes that need a login, on open ones and on a missing page.
  for (const char* path : {"/", "/login", "/console.css", "/api/events?since=0", "/no-such-page"}) {
    auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_TRUE(answer->has_header("Strict-Transport-Security")) << path << " " << answer->status;
  }
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(ConnectFrom("127.0.0.31", port));
  const Reply refused = SendTls("127.0.0.31", port, (Root() / "cert.pem").string(), "GET", "/login");
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(refused.headers.contains("strict-transport-security"));
  EXPECT_TRUE(refused.headers.contains("retry-after"));
  for (int fd : held) ::close(fd);
  // The server's cipher order wins; nothing before TLS 1.2 and no cipher without forward secrecy.
  const auto handshake = [&](const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunWithInput(Root(), argv, "").second;
  };
  // The client lists AES128 before AES256, so getting AES256 shows that the server's own order
  // decides.
  EXPECT_NE(handshake({"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"})
                .find("Cipher is ECDHE-RSA-AES256-GCM-SHA384"),
            std::string::npos);
  // With only ciphers without forward secrecy on offer, no TLS 1.2 session may start. With TLS 1.1
  // and every cipher at security level 0, no session may start either.
  EXPECT_EQ(handshake({"-tls1_2", "-cipher", "AES128-SHA:AES256-GCM-SHA384"}).find("New, TLSv1.2"), std::string::npos);
  EXPECT_EQ(handshake({"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}).find("New, TLSv1.1"), std::string::npos);
  // Plain HTTP on the same port gets no page.
  EXPECT_NE(Send("127.0.0.1", port, "GET", "/login").status, 200);
  EXPECT_EQ(vkt->Stop(), 0);
}

}  // namespace
}  // namespace vkt
