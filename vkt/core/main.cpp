// vkt: the depot server. It works in the current folder, the depot folder, and takes no arguments.
#include <filesystem>

#include "common/fileverinfo.h"
#include "vkt/core/server.h"

int main() {
  vkt::Server server(std::filesystem::current_path(), vkt::OwnVersion());
  return server.Run();
}
