// Linked into every test program. CTest runs the tests of one suite side by side, each in a
// process of its own; with one temporary folder per process, fixtures that use a fixed name
// under testing::TempDir() cannot remove or overwrite each other's files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class OwnTempFolder {
 public:
  OwnTempFolder() : owner_(getpid()) {
    const char* outer = std::getenv("TEST_TMPDIR");
    const fs::path base = outer && *outer ? outer : "/tmp";
    folder_ = base / ("vkt-test-" + std::to_string(owner_));
    std::error_code ec;
    fs::remove_all(folder_, ec);  // left by an earlier process with the same number
    fs::create_directories(folder_, ec);
    if (!ec) setenv("TEST_TMPDIR", (folder_.string() + "/").c_str(), 1);
  }
  ~OwnTempFolder() {
    // A forked child that exits normally must not take the parent's folder with it.
    if (getpid() != owner_) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  pid_t owner_;
  fs::path folder_;
};

const OwnTempFolder own_temp_folder;

}  // namespace
