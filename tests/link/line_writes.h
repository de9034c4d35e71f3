// Stamps what this process writes to watched descriptors, in the writing thread at the moment of
// the write: when a request went on the line, before the kernel's delivery and the reader's
// wake-up could delay it (a reader's stamps are late by both on a busy machine).
// Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vkt::test {

struct LineWrite {
  int line = 0;        // as given to WatchLineWrites
  int64_t wallUs = 0;  // system clock, like the simulator's stamps
  std::vector<uint8_t> bytes;
};

// Writes to fd from now on are recorded for line (at most 8 descriptors).
void WatchLineWrites(int fd, int line);
// The writes recorded so far, in order; watching ends.
std::vector<LineWrite> TakeLineWrites();

}  // namespace vkt::test
