// A demo depot for tests of the console on the real program: made by make_demo_depot with two
// buses and a free console port, its fleet played by kbxsim on pseudo-terminals, vkt started in
// it, and the console's address read from the day log. The test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/find.h"
#include "common/ini.h"
#include "common/launcher.h"
#include "common/text.h"
#include "tests/app/child_process.h"
#include "tests/core/temp_folder.h"

namespace vkt {

class ConsoleDepot : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made =
        RunAndWait(MAKE_DEMO_DEPOT, {Root().string(), "--buses", "2", "--lng", VKT_SOURCE_DIR "/lng", "--console-port", "0"},
                   Root(), std::chrono::seconds(30));
    ASSERT_TRUE(made.Ok());
  }
  const std::filesystem::path& Root() const { return folder.path(); }
  void Set(const char* section, const char* key, const std::string& value) {
    TIniFile ini(Root() / "vkt.ini");
    ini.WriteString(section, key, value);
  }
  std::string DayLog() {
    std::vector<std::string> files;
    FindFiles((Root() / "Logi").string(), "L*.txt", files, true, -1);
    std::string all;
    for (const auto& f : files)
      if (auto bytes = ReadFileBytes(f)) all += Cp1250ToUtf8(*bytes);
    return all;
  }
  // kbxsim plays the depot's fleet on both lines; returns once their devices exist.
  std::unique_ptr<Child> StartFleet() {
    auto sim = std::make_unique<Child>(Root(), std::vector<std::string>{KBXSIM, "--fleet", "fleet.json", "--link", "tty/com1",
                                                                        "--link", "tty/com2", "--state", "kbxsim-state.json"});
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(Root() / "tty" / "com2"); }, std::chrono::seconds(10)));
    return sim;
  }
  // A self-signed certificate for 127.0.0.1 and its key, cert.pem and key.pem in the depot, set
  // as the console's: vkt then serves HTTPS only.
  void UseCertificate() {
    const RunResult made = RunAndWait("/usr/bin/openssl",
                                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                                       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                      Root(), std::chrono::seconds(60));
    ASSERT_TRUE(made.Ok());
    Set("Console", "Certificate", (Root() / "cert.pem").string());
    Set("Console", "Key", (Root() / "key.pem").string());
  }
  // Starts vkt and reads the console's address from the day log.
  void StartVkt(const std::string& env = {}) {
    vkt = std::make_unique<Child>(Root(), std::vector<std::string>{VKT_PROGRAM}, env);
    std::string log;  // outlives the match, which points into it
    std::smatch m;
    const std::regex line(R"(Konsola: (https?)://127\.0\.0\.1:(\d+)/)");
    ASSERT_TRUE(WaitUntil([&] {
      log = DayLog();
      return std::regex_search(log, m, line);
    }, std::chrono::seconds(30)));
    scheme = m[1].str();
    port = std::stoi(m[2].str());
  }

  TempFolder folder;
  std::unique_ptr<Child> vkt;
  std::string scheme;
  int port = 0;
};

}  // namespace vkt
