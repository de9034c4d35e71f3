// TInfo: the information panel on the right-hand tab control. The console fills in what it
// shows; the main window only creates it.
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vkt {

struct TInfo {
  bool created = false;
  std::vector<std::string> lines;
};

}  // namespace vkt
