/*
 * Runs a one-route httplib server through WebServer. Binding to port 0 picks a free port, which
 * Port reports once the bind is done. A taken port makes Start fail without running the callback.
 * Stop, even straight after Start, ends the listening.
 */
#include "common/web_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vkt {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<httplib::Server> Hello() {
  auto server = std::make_unique<httplib::Server>();
  server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  return server;
}

TEST(WebServer, ServesOnTheBoundPortUntilStopped) {
  WebServer web;
  bool boundFirst = false;
  // The callback runs after the bind, so Port already holds the chosen port inside it.
  ASSERT_TRUE(web.Start(Hello(), "127.0.0.1", 0, [&] { boundFirst = web.Port() > 0; }));
  EXPECT_TRUE(boundFirst);
  httplib::Client client("127.0.0.1", web.Port());
  client.set_connection_timeout(5s);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");

  web.Stop();
  // The port read after Stop is the one the server used, so this shows that nothing answers there
  // any more.
  httplib::Client after("127.0.0.1", web.Port());
  after.set_connection_timeout(2s);
  EXPECT_FALSE(after.Get("/")) << "nothing listens after Stop";
}

TEST(WebServer, RefusesATakenPortAndRunsNothing) {
  // A plain listening socket: the library's own sockets share a port with each other.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  // getsockname reads back the port the kernel picked for the bind to port 0.
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  WebServer web;
  bool ran = false;
  EXPECT_FALSE(web.Start(Hello(), "127.0.0.1", ntohs(addr.sin_port), [&] { ran = true; }));
  EXPECT_FALSE(ran);
  // A failed Start leaves Port at zero, and Stop on such a server must still return.
  EXPECT_EQ(web.Port(), 0);
  web.Stop();
  ::close(taken);
}

// The library ignores a stop before its listening began; a quick stop must still end.
TEST(WebServer, StopRightAfterStartEnds) {
  // Twenty rounds give the stop many chances to land before the server has begun listening.
  for (int i = 0; i < 20; ++i) {
    WebServer web;
    ASSERT_TRUE(web.Start(Hello(), "127.0.0.1", 0));
    web.Stop();
  }
  WebServer restarted;
  ASSERT_TRUE(restarted.Start(Hello(), "127.0.0.1", 0));
  ASSERT_TRUE(restarted.Start(Hello(), "127.0.0.1", 0)) << "a second Start stops the first server";
}

}  // namespace
}  // namespace vkt
