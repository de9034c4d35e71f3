// A file built into a program (a web page's HTML, script, style or picture), found by its name
// through the lookup function that cmake/embed_files.cmake generates.
// Any thread.
#pragma once

#include <string_view>

namespace vkt {

struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
  std::string_view type;  // MIME type
};

}  // namespace vkt
