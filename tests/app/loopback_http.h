// Plain HTTP over loopback from a chosen source address (127.0.0.0/8), so that a server tells the
// clients of a test apart: a raw connection, one request with Connection: close, the answer read
// from a connection, and whether the server has closed a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace vkt {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A socket connected from a chosen loopback address; sends and the connect itself give up after
// the limit (a server whose backlog is full leaves a connect waiting for minutes).
inline int ConnectFrom(const std::string& from, int port, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed the socket (or reset it) within the time.
inline bool ClosedByServer(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

inline std::string RequestText(const std::string& method, const std::string& path, int port,
                               const std::map<std::string, std::string>& headers = {}, const std::string& body = {}) {
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  return request + "\r\n" + body;
}

// An answer as it came over the wire (at least its head); status 0 when the head is incomplete.
inline Reply ParseReply(const std::string& raw) {
  Reply reply;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.size() < 12 || headEnd == std::string::npos) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  size_t at = raw.find("\r\n") + 2;
  while (at < headEnd) {
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t value = colon == std::string::npos ? std::string::npos : line.find_first_not_of(' ', colon + 1);
    reply.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
    at = end + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

// Sends a request over a connection and reads until the server closes it or the limit is up.
inline Reply Exchange(int fd, const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  return ParseReply(raw);
}

// One request over a fresh connection from a loopback address; status 0 when nothing came back
// within the limit.
inline Reply Send(const std::string& from, int port, const std::string& method, const std::string& path,
                  const std::map<std::string, std::string>& headers = {}, const std::string& body = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const int fd = ConnectFrom(from, port, limit);
  if (fd < 0) return {};
  const Reply reply = Exchange(fd, RequestText(method, path, port, headers, body), limit);
  ::close(fd);
  return reply;
}

}  // namespace vkt
