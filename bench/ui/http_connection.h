// One HTTP/1.1 client connection to a loopback port on a plain socket: TCP_NODELAY, each request
// in one send, the answer's body read by its Content-Length, the connection kept for the next
// request unless the server closes it. Nothing more, so the times measured with it are the
// server's and not a client library's.
// One thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vkt::bench {

struct HttpAnswer {
  int status = 0;  // 0: no whole answer came
  std::string body;
};

class HttpConnection {
 public:
  // from: the loopback address the connection comes from. The console bounds the connections
  // of one address, so many connections at once come from addresses of their own.
  explicit HttpConnection(int port, uint32_t from = INADDR_LOOPBACK) : port_(port), from_(from) {}
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { Close(); }

  // Sends a whole request (head and body as they go on the wire) and reads its answer. A kept
  // connection that the server closed meanwhile is opened again once, as browsers do.
  HttpAnswer Exchange(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0;
      if (!reused && !Open()) return {};
      HttpAnswer answer;
      bool started = false;
      if (Send(request) && Read(answer, started)) return answer;
      Close();
      if (!reused || started) return {};
    }
    return {};
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  static constexpr size_t kMaxHead = 64 * 1024;

  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that stops answering ends the exchange instead of the benchmark.
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (from_ != INADDR_LOOPBACK) {
      // The port is chosen at connect, which may reuse one whose last connection is in TIME_WAIT:
      // a new connection per request goes through tens of thousands of them.
      ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      addr.sin_addr.s_addr = htonl(from_);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail();
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail();
    return true;
  }

  bool Fail() {
    Close();
    return false;
  }

  bool Send(const std::string& request) {
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Appends what the socket holds; false at its end or on an error.
  bool Receive(bool& started) {
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    started = true;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  bool Read(HttpAnswer& answer, bool& started) {
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHead || !Receive(started)) return false;
    }
    const std::string_view head(buffer_.data(), headEnd);
    if (!head.starts_with("HTTP/1.")) return false;
    bool keep = head.starts_with("HTTP/1.1");
    answer.status = std::atoi(buffer_.c_str() + head.find(' ') + 1);
    long length = -1;
    for (size_t line = head.find("\r\n"); line != std::string_view::npos;) {
      const size_t next = head.find("\r\n", line + 2);
      const std::string_view field = head.substr(line + 2, next == std::string_view::npos ? std::string_view::npos : next - line - 2);
      line = next;
      const size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(field.substr(0, colon));
      std::string value(field.substr(colon + 1));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "content-length") length = std::strtol(value.c_str(), nullptr, 10);
      else if (name == "connection") keep = value.find("close") == std::string::npos && (keep || value.find("keep-alive") != std::string::npos);
      else if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) return false;
    }
    const size_t bodyStart = headEnd + 4;
    const bool bodyless = answer.status == 204 || answer.status == 304 || answer.status / 100 == 1;
    if (bodyless) length = 0;
    if (length < 0) {
      // No length: the body runs to the end of the connection.
      while (Receive(started)) {
      }
      keep = false;
    } else {
      while (buffer_.size() < bodyStart + static_cast<size_t>(length))
        if (!Receive(started)) return false;
    }
    const size_t bodyLength = length < 0 ? buffer_.size() - bodyStart : static_cast<size_t>(length);
    answer.body = buffer_.substr(bodyStart, bodyLength);
    buffer_.erase(0, bodyStart + bodyLength);
    if (!keep) Close();
    return true;
  }

  const int port_;
  const uint32_t from_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vkt::bench
