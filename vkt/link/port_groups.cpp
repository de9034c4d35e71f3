/*
 * Chooses the group a port's thread serves next and keeps the master's group in an atomic, which
 * other threads may read.
 */
#include "vkt/link/port_groups.h"

#include <exception>
#include <string>

#include "common/text.h"
#include "vkt/core/konfiguracja.h"

namespace vkt {

// std::stoi reads leading digits, so "3x" counts as group 3. Entries with no leading number are
// dropped.
PortGroups::PortGroups(const TKonfiguracja& cfg, int port)
    : cfg_(cfg), firstLess1_(static_cast<uint8_t>(cfg.FirstGroup - 1)), count_(cfg.GroupsCount) {
  for (const std::string& entry : cfg.PortGroups[port - 1]) {
    try {
      const std::string t = Trim(entry);
      if (!t.empty()) list_.push_back(std::stoi(t));
    } catch (const std::exception&) {
      // Not a number: the entry names no group.
    }
  }
}

// With FirstGroup 1 and GroupsCount 4, Last is 4. Then 2 gives 3, while 4 and 0 both wrap to 1.
int PortGroups::NextConfigured(int group) const {
  return group + 1 > Last() || group < cfg_.FirstGroup ? cfg_.FirstGroup : group + 1;
}

void PortGroups::Begin() {
  current_ = cfg_.FirstGroup;
  masters_.store(static_cast<uint8_t>(current_));
}

// The list is filtered on each call, and rotation_ moves on before it is used. With the list {3,
// 5}, the first call gives 5 and the next gives 3.
int PortGroups::Next() {
  if (cfg_.IrdaMode()) {
    masters_.store(0);
    current_ = 0;
    return 0;
  }
  std::vector<int> list;
  for (int g : list_)
    if (g <= Last()) list.push_back(g);
  if (list.empty()) {
    current_ = static_cast<uint16_t>(NextConfigured(current_));
  } else {
    rotation_ = rotation_ + 1 >= list.size() ? 0 : rotation_ + 1;
    current_ = static_cast<uint16_t>(list[rotation_]);
  }
  return current_;
}

// Only masters_ moves; the current group of normal turns is left as it was.
int PortGroups::NextRequested() {
  const int group = NextConfigured(masters_.load());
  masters_.store(static_cast<uint8_t>(group));
  return group;
}

}  // namespace vkt
