// Text taken from a vehicle goes into the operator's page; these keep it from becoming markup.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vkt {

// Replaces & < > " ' with their character references.
std::string EscapeHtml(std::string_view text);

}  // namespace vkt
