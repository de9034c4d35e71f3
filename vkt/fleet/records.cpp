/*
 * Converts the vehicle records to and from fixed byte layouts with ByteReader and ByteWriter in a
 * chosen byte order. Each reader and its writer walk the fields in the same order, so the
 * statement order is the layout. The parameter record splits into a head, the type with its file
 * versions, and a tail at kParamTailOffset. Held lookups map a file kind to its version field, and
 * HeldVersion combines them. ReadStanPojazduV1 reshapes the older state layout before reading.
 */
#include "vkt/fleet/records.h"

#include <algorithm>
#include <ctime>

#include "common/text.h"

namespace vkt {
namespace {

// A version takes three bytes: a 16-bit date word, then a number byte.
void ReadVersion(ByteReader& in, sWersja& v) {
  v.date = in.U16();
  v.number = in.U8();
}
void WriteVersion(ByteWriter& out, const sWersja& v) {
  out.U16(v.date);
  out.U8(v.number);
}

}  // namespace

void ReadParamHead(sParamPojazdu& r, std::span<const uint8_t> bytes15, ByteOrder order) {
  ByteReader in(bytes15, order);
  r.group = in.U8();
  r.address = in.U8();
  r.PojNr = in.U16();
  r.status = in.U16();
  r.inRange = in.U8();
  r.aux = in.U16();
  r.answered = in.U8();
  r.seen = in.U8();
  r.mask = in.U8();
  in.Bytes(r.extra);
}

void WriteParamHead(const sParamPojazdu& r, std::span<uint8_t> bytes15, ByteOrder order) {
  ByteWriter out(bytes15, order);
  out.U8(r.group);
  out.U8(r.address);
  out.U16(r.PojNr);
  out.U16(r.status);
  out.U8(r.inRange);
  out.U16(r.aux);
  out.U8(r.answered);
  out.U8(r.seen);
  out.U8(r.mask);
  out.Bytes(r.extra);
}

void ReadParamTail(sParamPojazdu& r, std::span<const uint8_t> bytes5, ByteOrder order) {
  ByteReader in(bytes5, order);
  r.line = in.U16();
  r.brigade = in.U8();
  r.extraWord = in.U16();
}

void WriteParamTail(const sParamPojazdu& r, std::span<uint8_t> bytes5, ByteOrder order) {
  ByteWriter out(bytes5, order);
  out.U16(r.line);
  out.U8(r.brigade);
  out.U16(r.extraWord);
}

// Short input is accepted. The head gets at most the bytes present and the type is read from
// whatever follows. The tail is read only when the input reaches past kParamTailOffset; otherwise
// it keeps its defaults.
sParamPojazdu ReadParamPojazdu(std::span<const uint8_t> bytes, ByteOrder order) {
  sParamPojazdu r;
  ReadParamHead(r, bytes.first(std::min(bytes.size(), kParamHeadSize)), order);
  ByteReader in(bytes.size() > kParamHeadSize ? bytes.subspan(kParamHeadSize) : std::span<const uint8_t>{}, order);
  r.type.typ = in.U16();
  for (auto& p : r.type.pliki) {
    in.Skip(4);  // a memory reference, meaningless outside the process that wrote it
    p.date = in.U16();
    p.number = in.U8();
  }
  if (bytes.size() > kParamTailOffset) ReadParamTail(r, bytes.subspan(kParamTailOffset), order);
  return r;
}

// The buffer starts zeroed, and each file entry's four reference bytes are written as zeros.
std::array<uint8_t, kParamPojazduSize> WriteParamPojazdu(const sParamPojazdu& r, ByteOrder order) {
  std::array<uint8_t, kParamPojazduSize> bytes{};
  const std::span<uint8_t> all(bytes);
  WriteParamHead(r, all.first(kParamHeadSize), order);
  ByteWriter out(all.subspan(kParamHeadSize, kTypPojazduSize), order);
  out.U16(r.type.typ);
  for (const auto& p : r.type.pliki) {
    out.Zeros(4);
    out.U16(p.date);
    out.U8(p.number);
  }
  WriteParamTail(r, all.subspan(kParamTailOffset), order);
  return bytes;
}

// Only kinds 0, 1, 2, 3, 4, 7, 10 and 11 live in the config record; any other kind gives nullptr.
const sWersja* sKonfigPojazdu::Held(int kind) const {
  switch (kind) {
    case 0: return &kind0;
    case 1: return &kind1;
    case 2: return &kind2;
    case 3: return &kind3;
    case 4: return &kind4;
    case 7: return &kind7;
    case 10: return &kind10;
    case 11: return &kind11;
    default: return nullptr;
  }
}
// Reuses the const lookup and returns the same field as writable.
sWersja* sKonfigPojazdu::Held(int kind) {
  return const_cast<sWersja*>(static_cast<const sKonfigPojazdu*>(this)->Held(kind));
}

sKonfigPojazdu ReadKonfigPojazdu(std::span<const uint8_t> bytes, ByteOrder order) {
  sKonfigPojazdu k;
  ByteReader in(bytes, order);
  in.Chars(k.tekst1);
  ReadVersion(in, k.kind0);
  k.b11 = in.U8();
  ReadVersion(in, k.kind1);
  k.b15 = in.U8();
  k.w16 = in.U16();
  k.w18 = in.U16();
  in.Bytes(k.r20);
  ReadVersion(in, k.kind2);
  ReadVersion(in, k.kind3);
  ReadVersion(in, k.kind4);
  k.w33 = in.U16();
  in.Bytes(k.r35);
  in.Chars(k.tekst2);
  k.reportFill = in.U8();
  ReadVersion(in, k.kind7);
  k.flags52 = in.U8();
  k.family53 = in.U8();
  k.r54 = in.U8();
  ReadVersion(in, k.kind10);
  ReadVersion(in, k.kind11);
  return k;
}

std::array<uint8_t, kKonfigPojazduSize> WriteKonfigPojazdu(const sKonfigPojazdu& k, ByteOrder order) {
  std::array<uint8_t, kKonfigPojazduSize> bytes{};
  ByteWriter out(bytes, order);
  out.Chars(k.tekst1);
  WriteVersion(out, k.kind0);
  out.U8(k.b11);
  WriteVersion(out, k.kind1);
  out.U8(k.b15);
  out.U16(k.w16);
  out.U16(k.w18);
  out.Bytes(k.r20);
  WriteVersion(out, k.kind2);
  WriteVersion(out, k.kind3);
  WriteVersion(out, k.kind4);
  out.U16(k.w33);
  out.Bytes(k.r35);
  out.Chars(k.tekst2);
  out.U8(k.reportFill);
  WriteVersion(out, k.kind7);
  out.U8(k.flags52);
  out.U8(k.family53);
  out.U8(k.r54);
  WriteVersion(out, k.kind10);
  WriteVersion(out, k.kind11);
  return bytes;
}

// The state record holds kinds 5, 6, 8 and 9; others give nullptr.
const sWersja* sStanPojazdu::Held(int kind) const {
  switch (kind) {
    case 5: return &heldKind5;
    case 6: return &heldKind6;
    case 8: return &heldMp3;
    case 9: return &heldMote;
    default: return nullptr;
  }
}
sWersja* sStanPojazdu::Held(int kind) {
  return const_cast<sWersja*>(static_cast<const sStanPojazdu*>(this)->Held(kind));
}

sStanPojazdu ReadStanPojazdu(std::span<const uint8_t> bytes, ByteOrder order) {
  sStanPojazdu s;
  ByteReader in(bytes, order);
  s.checkDate = in.U16();
  s.checkTime = in.U16();
  in.Chars(s.portName);
  for (auto& w : s.written) {
    w.date = in.U16();
    w.time = in.U16();
  }
  ReadVersion(in, s.heldKind5);
  ReadVersion(in, s.assignedKind5);
  s.kind5ErasePending = in.U8();
  ReadVersion(in, s.heldKind6);
  for (auto& d : s.portDate) d = in.U16();
  for (auto& t : s.portTime) t = in.U16();
  in.Chars(s.portTrail);
  in.Bytes(s.r202);
  in.Chars(s.vehicleText);
  s.stamp = in.F64();
  s.numberChanged = in.F64();
  ReadVersion(in, s.heldMp3);
  ReadVersion(in, s.assignedMp3);
  s.mp3CheckTime = in.U16();
  ReadVersion(in, s.heldMote);
  ReadVersion(in, s.assignedMote);
  s.moteCheckTime = in.U16();
  return s;
}

std::array<uint8_t, kStanPojazduSize> WriteStanPojazdu(const sStanPojazdu& s, ByteOrder order) {
  std::array<uint8_t, kStanPojazduSize> bytes{};
  ByteWriter out(bytes, order);
  out.U16(s.checkDate);
  out.U16(s.checkTime);
  out.Chars(s.portName);
  for (const auto& w : s.written) {
    out.U16(w.date);
    out.U16(w.time);
  }
  WriteVersion(out, s.heldKind5);
  WriteVersion(out, s.assignedKind5);
  out.U8(s.kind5ErasePending);
  WriteVersion(out, s.heldKind6);
  for (auto d : s.portDate) out.U16(d);
  for (auto t : s.portTime) out.U16(t);
  out.Chars(s.portTrail);
  out.Bytes(s.r202);
  out.Chars(s.vehicleText);
  out.F64(s.stamp);
  out.F64(s.numberChanged);
  WriteVersion(out, s.heldMp3);
  WriteVersion(out, s.assignedMp3);
  out.U16(s.mp3CheckTime);
  WriteVersion(out, s.heldMote);
  WriteVersion(out, s.assignedMote);
  out.U16(s.moteCheckTime);
  return bytes;
}

// The first kHead bytes are copied as they are, and the rest goes from offset 128, cut to the
// version-2 size. Bytes not supplied stay zero when the version-2 reader runs.
sStanPojazdu ReadStanPojazduV1(std::span<const uint8_t> bytes, ByteOrder order) {
  // Version 1 kept 8 write times; the first 40 bytes stay, the rest moves up to offset 128.
  constexpr size_t kHead = 8 + kStanV1WriteTimes * 4;
  constexpr size_t kShiftedTo = 128;
  std::array<uint8_t, kStanPojazduSize> v2{};
  const size_t head = std::min(bytes.size(), kHead);
  std::copy_n(bytes.begin(), head, v2.begin());
  if (bytes.size() > kHead) {
    const size_t rest = std::min(bytes.size() - kHead, kStanPojazduSize - kShiftedTo);
    std::copy_n(bytes.begin() + kHead, rest, v2.begin() + kShiftedTo);
  }
  return ReadStanPojazdu(v2, order);
}

// The config record is checked first, then the state record. A kind held in neither gives a
// default-constructed version.
sWersja HeldVersion(const sKonfigPojazdu& k, const sStanPojazdu& s, int kind) {
  if (const sWersja* v = k.Held(kind)) return *v;
  if (const sWersja* v = s.Held(kind)) return *v;
  return {};
}

// Whole local days since kEpoch plus the local time of day as a fraction: noon adds 43200 / 86400
// = 0.5. The milliseconds of t refine the seconds.
double ToDateTime(std::chrono::system_clock::time_point t) {
  // Local civil time, as the platform's clock reads it.
  const std::tm lt = LocalTime(t);
  const std::chrono::year_month_day ymd{std::chrono::year(lt.tm_year + 1900),
                                        std::chrono::month(unsigned(lt.tm_mon + 1)),
                                        std::chrono::day(unsigned(lt.tm_mday))};
  constexpr std::chrono::sys_days kEpoch = std::chrono::sys_days{std::chrono::year(1899) / 12 / 30};
  const double days = (std::chrono::sys_days(ymd) - kEpoch).count();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  const double secs = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + ms / 1000.0;
  return days + secs / 86400.0;
}

}  // namespace vkt
