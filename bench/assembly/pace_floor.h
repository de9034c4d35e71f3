// The cost of the idle server's wire pace alone, on this machine: a pacing thread that wakes one
// of eight port threads every 10 ms, each of which flushes its pseudo-terminal, sends a 31-byte
// query, drains it and waits 29 ms for an answer that never comes — what vkt does with no bus in
// range, with none of vkt's own work around it. The idle figure cannot go below this floor while
// the pace stays as it is.
#pragma once

namespace vkt::bench {

// Percent of one core the pacing and port threads used over the given seconds.
double PaceFloorPercent(int seconds);

}  // namespace vkt::bench
