#include "vkt/core/jezyk.h"

#include "common/ini.h"

namespace vkt {

void TJezyk::Load(const std::string& code, const std::filesystem::path& folder) {
  texts_.clear();
  TIniFile file(folder / ("VKT-" + code + ".lng"));
  for (int key = 1;; ++key) {
    std::string value = file.ReadString("VKT", std::to_string(key), "<empty>");
    if (value == "<empty>") break;
    texts_.push_back(std::move(value));
  }
}

std::string TJezyk::Text(int n) const {
  if (n >= 0 && n < Count()) return texts_[static_cast<size_t>(n)];
  return "<Text " + std::to_string(n + 1) + ">";
}

}  // namespace vkt
