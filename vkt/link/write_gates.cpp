/*
 * Implements the checks as pure functions over a vehicle's copied parameters and orders. The
 * caller passes in the port number, the hold flags and the configuration switches.
 */
#include "vkt/link/write_gates.h"

#include "vkt/fleet/kbx3000.h"

namespace vkt {

ServeBar ServeBarOn(const TKBX3000& v, int port) {
  const int i = port - 1;
  // Ports are numbered from 1. The checks run in a fixed order, so a vehicle that is both blocked
  // and owned by another port reports kBlocked.
  if (i < 0 || i >= kPortCount || !v.inRange[i]) return ServeBar::kNotInRange;
  if (v.blocked[i]) return ServeBar::kBlocked;
  if (v.ownerPort != port) return ServeBar::kOtherOwner;
  if (v.ParamCopy().status & status_bit::kHeldBack) return ServeBar::kHeldBack;
  return ServeBar::kNone;
}

int ChooseBankOf(const TKBX3000& v, const bool hold[2], int a, bool noProgRJ, bool serviceMode) {
  const int b = a + 1;
  const sZlecenia z = v.ZleceniaCopy();
  if (noProgRJ && (v.ParamCopy().status & status_bit::kBanks) && !serviceMode) return -1;
  const bool pa = z[zlecenie::kWrite + a] && !hold[0];
  const bool pb = z[zlecenie::kWrite + b] && !hold[1];
  if (!pa && !pb) return -1;
  if (pa != pb) return pa ? a : b;
  // Both kinds are pending here. A bank whose held copy has date 0 goes first. Otherwise the lower
  // held version goes first and a tie picks a: held versions 5 and 3 pick b.
  const sWersja ha = v.Held(a), hb = v.Held(b);
  if ((ha.date == 0) != (hb.date == 0)) return ha.date == 0 ? a : b;
  return ha.Version() > hb.Version() ? b : a;
}

bool KztNordenTakes(int kind, uint8_t deviceFlags) {
  return kind == 0 || kind == 1 || kind == 5 || kind == 6 || kind == 8 || kind == 9 ||
         ((kind == 10 || kind == 11) && (deviceFlags & 0x01));
}

bool PortWritesKind(bool writeAutomatically, bool portProgramming, bool serviceMode) {
  return (writeAutomatically || serviceMode) && (portProgramming || serviceMode);
}

}  // namespace vkt
