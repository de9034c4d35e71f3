// The process's budget of open descriptors. A server raises its soft limit to the hard one at
// start, and sizes what outside clients may open (web connections) so that a reserve stays free
// for its own work: serial lines, the day log, the report store, the register, its databases.
// Any thread.
#pragma once

#include <cstddef>

namespace vkt {

// Descriptors kept free of outside connections whatever their caps say.
inline constexpr size_t kDescriptorReserve = 256;

// Raises the soft limit to the hard one (once, at start); the soft limit in force afterwards.
size_t RaiseDescriptorLimit();
// The soft limit in force.
size_t SoftDescriptorLimit();
// Descriptors open now.
size_t OpenDescriptors();
// At most wanted connections, fewer when wanted + overhead would eat into the reserve of a
// limit of soft descriptors with open already open; at least 1.
size_t ConnectionsWithin(size_t wanted, size_t overhead, size_t soft, size_t open, size_t reserve = kDescriptorReserve);

}  // namespace vkt
