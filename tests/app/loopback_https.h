// HTTPS over loopback from a chosen source address: one request with Connection: close over a
// fresh TLS connection whose certificate is checked against the depot's own PEM file.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/app/loopback_http.h"

namespace vkt {

// OpenSSL writes to its socket without MSG_NOSIGNAL: while one lives, a server that closes the
// connection under a write cannot end the test with SIGPIPE. The calling thread only.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, before_;
};

// Status 0 when the handshake failed or nothing came back; each step gives up after the limit.
inline Reply SendTls(const std::string& from, int port, const std::string& certificateFile, const std::string& method,
                     const std::string& path, const std::map<std::string, std::string>& headers = {},
                     const std::string& body = {}, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const SigpipeHeld held;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context || SSL_CTX_load_verify_locations(context.get(), certificateFile.c_str(), nullptr) != 1) return {};
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  struct Socket {
    int fd;
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  } socket{ConnectFrom(from, port, limit)};
  const int fd = socket.fd;
  if (fd < 0) return {};
  const timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
  if (SSL_connect(ssl.get()) != 1) {
    ERR_clear_error();
    return {};
  }
  const std::string request = RequestText(method, path, port, headers, body);
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return {};
  std::string raw;
  char buffer[65536];
  for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<size_t>(n));
  ERR_clear_error();
  return ParseReply(raw);
}

}  // namespace vkt
