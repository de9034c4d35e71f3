// The partners of a time-shared port: the port index of its owner and the ports named in the
// owner's "DivTimePort" list. It names ports rather than holding threads, because a hung thread
// may be replaced while the list lives; the master looks up the thread in the port's slot.
// Built and read by the master transmission thread only.
#pragma once

#include <vector>

namespace vkt {

class TGrpList {
 public:
  explicit TGrpList(int portIndex) : portIndex_(portIndex) {}
  int PortIndex() const { return portIndex_; }
  void Add(int port) { ports_.push_back(port); }
  int Count() const { return static_cast<int>(ports_.size()); }
  // Port number of item i, or 0 past the end.
  int Item(int i) const { return i >= 0 && i < Count() ? ports_[i] : 0; }

 private:
  int portIndex_;
  std::vector<int> ports_;
};

}  // namespace vkt
