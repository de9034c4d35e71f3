// PortGroups: which group a port's thread serves next. A normal turn takes the port's own list
// (Port<p>Groups, entries beyond the last configured group dropped) in rotation, or every
// configured group in turn when the list is empty, and group 0 in infra-red mode; a turn on
// request takes the group after the master's group, which keeps it.
// Its own transmission thread; Masters: any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkt {

class TKonfiguracja;

class PortGroups {
 public:
  // port: 1 … 8.
  PortGroups(const TKonfiguracja& cfg, int port);

  // A group's position in the views: group - (FirstGroup - 1).
  int Position(int group) const { return group - firstLess1_; }
  // The group after group, wrapping after the last configured one to FirstGroup.
  int NextConfigured(int group) const;
  // Start-up: the current and the master's group become FirstGroup.
  void Begin();
  // The group of a normal turn; it becomes the current group.
  int Next();
  // The group of a turn on request (outside infra-red mode); the master's group follows it.
  int NextRequested();
  uint8_t Masters() const { return masters_.load(); }

 private:
  int Last() const { return firstLess1_ + count_; }

  const TKonfiguracja& cfg_;
  const uint8_t firstLess1_;
  const uint8_t count_;
  std::vector<int> list_;
  size_t rotation_ = 0;
  uint16_t current_ = 0;
  std::atomic<uint8_t> masters_{0};
};

}  // namespace vkt
