// Request guards shared by the programs' small web servers: which Host headers name the server
// (a page that reached us through a rebound host name gets nothing) and the long poll's since and
// timeout parameters.
// Any thread.
#pragma once

#include "common/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vkt {

// The host names a server answers to.
struct HostRule {
  int port = 0;                     // a port in the header must be this one
  bool portRequired = false;        // the header must carry the port
  bool anyIpLiteral = false;        // any IPv4 or bracketed IPv6 address names the server
  std::vector<std::string> names;   // further names, lower case
};

inline bool IsIpLiteral(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

inline bool HostAllowed(const std::string& header, const HostRule& rule) {
  std::string host = header;
  // The port follows the last ':' unless that is inside an IPv6 literal.
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    if (host.substr(colon + 1) != std::to_string(rule.port)) return false;
    host.resize(colon);
  } else if (rule.portRequired) {
    return false;
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (rule.anyIpLiteral && IsIpLiteral(host)) return true;
  return std::find(rule.names.begin(), rule.names.end(), host) != rule.names.end();
}

// Answers 403 to every request whose Host header allowed() refuses, before any route sees it.
template <class Allowed>
void RefuseForeignHosts(HttpServer& server, Allowed allowed) {
  server.SetGuard([allowed](const HttpRequest& req, HttpResponse& res, bool) {
    if (allowed(req.Header("Host"))) return HttpServer::Verdict::kPass;
    res.status = 403;
    return HttpServer::Verdict::kAnswered;
  });
}

// GET ...?since=<id>&timeout=<s>: garbage reads as 0, the wait is cut to maxSeconds.
struct PollRequest {
  uint64_t since = 0;
  std::chrono::seconds timeout{0};
};

inline PollRequest ReadPollRequest(const HttpRequest& req, int maxSeconds) {
  auto number = [&](const char* key) -> long long {
    try {
      return req.HasParam(key) ? std::stoll(req.Param(key)) : 0;
    } catch (...) {
      return 0;
    }
  };
  PollRequest poll;
  poll.since = static_cast<uint64_t>(std::max(0LL, number("since")));
  poll.timeout = std::chrono::seconds(std::clamp(number("timeout"), 0LL, static_cast<long long>(maxSeconds)));
  return poll;
}

}  // namespace vkt
