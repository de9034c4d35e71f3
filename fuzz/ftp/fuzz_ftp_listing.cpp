// Feeds arbitrary server listings to the parser in both forms; no name that could leave its
// folder may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vkt_file/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto format : {vkt::FtpListingFormat::kList, vkt::FtpListingFormat::kMlsd}) {
    for (const auto& item : vkt::ParseFtpListing(text, format, 1718452800)) {
      if (!vkt::IsSafeFtpName(item.name) || item.name.find('/') != std::string_view::npos || item.name == "..")
        std::abort();
    }
  }
  return 0;
}
