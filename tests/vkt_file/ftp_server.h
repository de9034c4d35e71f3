// A real pyftpdlib server on a free loopback port, serving a folder, for the synchroniser's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vkt::test {

class TestFtpServer {
 public:
  static constexpr const char* kUser = "user";
  static constexpr const char* kPassword = "secret";

  explicit TestFtpServer(const std::string& root, std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {"/usr/bin/python3", VKT_SOURCE_DIR "/tests/vkt_file/ftp_server.py",
                                     "--root", root, "--user", kUser, "--password", kPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the FTP server");
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      Kill();
      throw std::runtime_error("the FTP server did not start");
    }
  }
  ~TestFtpServer() { Kill(); }
  TestFtpServer(const TestFtpServer&) = delete;
  TestFtpServer& operator=(const TestFtpServer&) = delete;

  int port() const { return port_; }
  // "ftp://user:secret@127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const {
    return "ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port_) + path;
  }
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vkt::test
