// The Help menu's two links, built from the depot's settings. A value that could make the page
// do anything but open a web page or a new mail gives no link.
#pragma once

#include <string>

namespace vkt {

// The address itself when it is a plain http or https address; empty otherwise.
std::string MakerWebLink(const std::string& address);

// "mailto:" + address + "?subject=VKT%20" + version for a plain mail address; empty otherwise.
std::string SupportMailLink(const std::string& address, const std::string& version);

}  // namespace vkt
