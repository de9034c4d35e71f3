// Shared set-up of the copy thread tests: a temporary folder, file helpers and a synchronous run
// that records every report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "vkt_file/copythread.h"

namespace vkt::test {

namespace fs = std::filesystem;

struct RunRecord {
  std::vector<std::string> logs;
  std::vector<std::pair<int, int>> progress;
  std::vector<std::pair<std::string, std::string>> statuses;
  int starts = 0;
  int finishes = 0;

  bool Logged(const std::string& text) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string All() const {
    std::string out;
    for (const auto& l : logs) out += l + "\n";
    return out;
  }
};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vkt_file_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Path(const std::string& relative) const { return root_ / relative; }
  void Write(const std::string& relative, const std::string& content) const {
    fs::create_directories(Path(relative).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) const {
    return ReadFileBytes(Path(relative)).value_or("<missing>");
  }
  bool Exists(const std::string& relative) const { return fs::exists(Path(relative)); }

  static TSyncSection Section(std::string src, std::string mask, std::string dst, std::string sync = "NONE") {
    TSyncSection s;
    s.SrcDir = std::move(src);
    s.SrcMask = std::move(mask);
    s.DstDir = std::move(dst);
    s.SyncDir = std::move(sync);
    return s;
  }

  TSyncSettings Settings(std::vector<TSyncSection> sections) const {
    TSyncSettings s;
    s.Sections = std::move(sections);
    s.SectionsCount = static_cast<int>(s.Sections.size());
    s.FtpConnTimeout = 2000;
    s.BaseFolder = root_;
    return s;
  }

  static RunRecord Run(const TSyncSettings& settings, bool background = false) {
    RunRecord r;
    TCopyThread::Callbacks cb;
    cb.OnStart = [&] { ++r.starts; };
    cb.OnFinish = [&] { ++r.finishes; };
    cb.OnProgress = [&](int a, int b) { r.progress.emplace_back(a, b); };
    cb.OnStatus = [&](const std::string& a, const std::string& b) { r.statuses.emplace_back(a, b); };
    cb.OnLog = [&](const std::string& l) { r.logs.push_back(l); };
    TCopyThread t(settings, background, cb, TCopyThread::Options{false, 5});
    t.Execute();
    return r;
  }

  fs::path root_;
};

}  // namespace vkt::test
