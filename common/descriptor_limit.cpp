/*
 * Reads and raises the open-descriptor limit, counts open descriptors and caps outside connections
 * so a reserve stays free.
 */
#include "common/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

namespace vkt {

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  // A refused setrlimit is not reported; the limit returned afterwards shows what took effect.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return SoftDescriptorLimit();
}

size_t SoftDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<size_t>(1) << 20 : static_cast<size_t>(limit.rlim_cur);
}

size_t OpenDescriptors() {
  std::error_code ec;
  size_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++open;
  return open;
}

// Example: soft 1024, open 20, reserve 256, overhead 8 leave room 740, so wanted 1000 yields 740;
// a taken total above soft still yields 1.
size_t ConnectionsWithin(size_t wanted, size_t overhead, size_t soft, size_t open, size_t reserve) {
  const size_t taken = open + reserve + overhead;
  const size_t room = soft > taken ? soft - taken : 0;
  return std::max<size_t>(1, std::min(wanted, room));
}

}  // namespace vkt
