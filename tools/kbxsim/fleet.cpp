/*
 * Reads a JSON fleet description into Fleet and VehicleSetup values, throwing std::runtime_error
 * with a message that names where the bad item sits, such as "vehicles[2].faults". LoadFleet
 * parses the file and passes the document to ParseFleet, which hands each vehicle to ParseVehicle
 * and its nested config, report, device and fault parsers. At each level the parser first rejects
 * unknown keys, then reads each key with a type and range check, or takes a default when the key
 * is absent. The file also packs date text into date words and FAT stamps, and decides whether a
 * vehicle is heard on a port.
 */
#include "tools/kbxsim/fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vkt::kbxsim {
namespace {

using nlohmann::json;

// Every parse error passes through here, so each message starts with "fleet:" and the location.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(fmt::format("fleet: {}: {}", where, what));
}

// Typos in a fleet file would otherwise silently give a default vehicle.
void OnlyKeys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
  // A value that is not an object is rejected before any key is looked at.
  if (!obj.is_object()) Fail(where, "expected an object");
  for (const auto& [key, value] : obj.items())
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; }))
      Fail(where, "unknown key \"" + key + "\"");
}

template <typename T>
T Number(const json& obj, const char* key, T fallback, long long low, long long high, const std::string& where) {
  if (!obj.contains(key)) return fallback;
  const json& v = obj.at(key);
  if (!v.is_number_integer()) Fail(where, fmt::format("{} must be a whole number", key));
  const long long n = v.get<long long>();
  if (n < low || n > high) Fail(where, fmt::format("{} must lie in {}..{}", key, low, high));
  return static_cast<T>(n);
}

// Only JSON true or false is accepted, so 1 or "yes" fails.
bool Flag(const json& obj, const char* key, bool fallback, const std::string& where) {
  if (!obj.contains(key)) return fallback;
  if (!obj.at(key).is_boolean()) Fail(where, fmt::format("{} must be true or false", key));
  return obj.at(key).get<bool>();
}

std::string Text(const json& obj, const char* key, const std::string& fallback, const std::string& where) {
  if (!obj.contains(key)) return fallback;
  if (!obj.at(key).is_string()) Fail(where, fmt::format("{} must be a string", key));
  return obj.at(key).get<std::string>();
}

struct DateTimeParts { int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0; };

// Accepts a date alone (3 fields) or a date with a time (6 fields); any other count fails. The
// year range 1980..2107 is what a FAT date's 7-bit year can hold. The day is checked only against
// 31, whatever the month.
DateTimeParts ParseStamp(const std::string& text) {
  DateTimeParts p;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute,
                            &p.second);
  if ((n != 3 && n != 6) || p.year < 1980 || p.year > 2107 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > 31 || p.hour > 23 || p.minute > 59 || p.second > 59)
    throw std::runtime_error("fleet: bad date \"" + text + "\" (YYYY-MM-DD[ HH:MM:SS])");
  return p;
}

Version ParseVersion(const json& v, const std::string& where) {
  OnlyKeys(v, where, {"date", "number"});
  Version out;
  // An absent date gives the date word 0.
  out.date = v.contains("date") ? DateWordOf(Text(v, "date", "", where)) : 0;
  out.number = Number<uint8_t>(v, "number", 0, 0, 255, where);
  return out;
}

ConfigSetup ParseConfig(const json& c, const std::string& where) {
  OnlyKeys(c, where, {"text", "text2", "family", "flags", "report_fill", "versions"});
  ConfigSetup out;
  out.text = Text(c, "text", out.text, where);
  out.text2 = Text(c, "text2", out.text2, where);
  out.family = Number<uint8_t>(c, "family", 0, 0, 3, where);
  out.flags = Number<uint8_t>(c, "flags", 0, 0, 255, where);
  out.reportFill = Number<uint8_t>(c, "report_fill", 0, 0, 255, where);
  if (c.contains("versions")) {
    const json& versions = c.at("versions");
    if (!versions.is_object()) Fail(where, "versions must map file kinds to versions");
    for (const auto& [kind, v] : versions.items()) {
      int k = -1;
      // Each key of versions must read as a file kind from 0 to kFileKinds-1.
      if (std::sscanf(kind.c_str(), "%d", &k) != 1 || k < 0 || k >= kFileKinds)
        Fail(where, "versions: file kind \"" + kind + "\" is not 0..11");
      // The location grows with each level, for example "vehicles[0].config.versions.3".
      out.versions[static_cast<size_t>(k)] = ParseVersion(v, where + ".versions." + kind);
    }
  }
  return out;
}

ReportSetup ParseReport(const json& r, const std::string& where) {
  OnlyKeys(r, where, {"size", "sequence", "factory", "code", "plate", "plausible"});
  ReportSetup out;
  // Below 100 bytes a report cannot hold the header and its records.
  out.size = Number<uint32_t>(r, "size", 1000, 100, 1'000'000, where);
  out.sequence = Number<uint16_t>(r, "sequence", 1, 0, 0xFFFF, where);
  out.factory = Text(r, "factory", out.factory, where);
  out.code = Text(r, "code", out.code, where);
  out.plate = Text(r, "plate", out.plate, where);
  out.plausible = Flag(r, "plausible", true, where);
  if (out.code.size() > 5) Fail(where, "code has at most 5 characters");
  return out;
}

DeviceSetup ParseDevice(const json& d, const std::string& where, size_t nameLimit) {
  OnlyKeys(d, where, {"status", "files"});
  DeviceSetup out;
  out.status = Number<uint16_t>(d, "status", 0, 0, 0xFFFF, where);
  if (!d.contains("files")) return out;
  if (!d.at("files").is_array()) Fail(where, "files must be a list");
  for (const json& f : d.at("files")) {
    OnlyKeys(f, where + ".files", {"file", "time"});
    const std::string file = Text(f, "file", "", where);
    // The name is split at its last dot: "ABC.TXT" gives "ABC" and "TXT", while "README" keeps the
    // whole text as its name with an empty extension. The name limit comes from the caller: 6 for
    // twx, 10 for mote.
    const size_t dot = file.rfind('.');
    DeviceFile entry;
    entry.name = file.substr(0, dot);
    entry.extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    if (entry.name.empty() || entry.name.size() > nameLimit || entry.extension.size() > 3)
      Fail(where, "file \"" + file + "\" does not fit a list entry");
    // A file with no time is stamped 2020-01-01 00:00:00.
    const FatStamp stamp = FatStampOf(Text(f, "time", "2020-01-01 00:00:00", where));
    entry.fatDate = stamp.date;
    entry.fatTime = stamp.time;
    out.files.push_back(entry);
  }
  return out;
}

FaultSetup ParseFaults(const json& f, const std::string& where) {
  OnlyKeys(f, where, {"drop", "corrupt", "drop_every", "corrupt_every", "delay_ms", "silent_after", "wrong_group",
                      "announce_length", "blank", "ready_value", "repeat_from_block", "only"});
  FaultSetup out;
  // Each listed value must be an unsigned integer from 1 upward; 0, negatives and non-integers
  // fail.
  auto numbers = [&](const char* key, std::set<uint32_t>& into) {
    if (!f.contains(key)) return;
    if (!f.at(key).is_array()) Fail(where, fmt::format("{} must be a list of answer numbers", key));
    for (const json& n : f.at(key)) {
      if (!n.is_number_unsigned() || n.get<uint64_t>() == 0) Fail(where, fmt::format("{}: numbers start at 1", key));
      into.insert(n.get<uint32_t>());
    }
  };
  numbers("drop", out.drop);
  numbers("corrupt", out.corrupt);
  out.dropEvery = Number<uint32_t>(f, "drop_every", 0, 0, 1'000'000, where);
  out.corruptEvery = Number<uint32_t>(f, "corrupt_every", 0, 0, 1'000'000, where);
  out.delayMs = Number<uint32_t>(f, "delay_ms", 0, 0, 60'000, where);
  // silent_after is set only when present, so a value of 0 silences the vehicle from its first
  // answer, while an absent key never silences it.
  if (f.contains("silent_after")) out.silentAfter = Number<uint32_t>(f, "silent_after", 0, 0, 1'000'000'000, where);
  if (f.contains("wrong_group")) out.wrongGroup = Number<uint8_t>(f, "wrong_group", 0, 0, 255, where);
  out.announcedLength = Number<uint16_t>(f, "announce_length", 0, 0, 0xFFFF, where);
  numbers("blank", out.blank);
  if (f.contains("ready_value")) {
    const json& values = f.at("ready_value");
    if (!values.is_object()) Fail(where, "ready_value maps answer numbers to block numbers");
    for (const auto& [key, value] : values.items()) {
      // JSON object keys are strings, so they are read as decimal. A key of "0" or one that is not
      // a number gives 0 and fails.
      const unsigned long n = std::strtoul(key.c_str(), nullptr, 10);
      if (n == 0 || !value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFF)
        Fail(where, "ready_value: answer numbers start at 1, block numbers are 16-bit");
      out.readyValue[static_cast<uint32_t>(n)] = value.get<uint16_t>();
    }
  }
  out.repeatFromBlock = Number<uint32_t>(f, "repeat_from_block", 0, 0, 1'000'000, where);
  // Without only, the faults apply to every answer class.
  if (f.contains("only")) {
    const std::string only = Text(f, "only", "", where);
    if (only == "presence") out.only = AnswerClass::Presence;
    else if (only == "ready") out.only = AnswerClass::Ready;
    else if (only == "data") out.only = AnswerClass::Data;
    else Fail(where, "only is one of presence, ready, data");
  }
  return out;
}

VehicleSetup ParseVehicle(const json& v, const std::string& where) {
  OnlyKeys(v, where, {"group", "address", "number", "status", "answer", "line", "brigade", "extra", "coded", "present",
                      "irda", "ports", "visits", "config", "report", "bbox_frames", "special_frames", "twx", "mote", "faults"});
  VehicleSetup out;
  out.group = Number<uint8_t>(v, "group", 1, 1, 255, where);
  out.address = Number<uint8_t>(v, "address", 1, 1, 255, where);
  out.number = Number<uint16_t>(v, "number", 0, 0, 0xFFFF, where);
  out.status = Number<uint16_t>(v, "status", 0, 0, 0xFFFF, where);
  const std::string answer = Text(v, "answer", "short", where);
  if (answer != "short" && answer != "long") Fail(where, "answer is short or long");
  out.longAnswer = answer == "long";
  // When the key is absent, line defaults to 0xFFFF.
  out.line = Number<uint16_t>(v, "line", 0xFFFF, 0, 0xFFFF, where);
  out.brigade = Number<uint8_t>(v, "brigade", 0, 0, 255, where);
  out.extra = Number<uint16_t>(v, "extra", 0, 0, 0xFFFF, where);
  out.coded = Flag(v, "coded", false, where);
  out.present = Flag(v, "present", true, where);
  out.irda = Flag(v, "irda", false, where);
  // An empty or absent ports list means the vehicle is heard on every port.
  if (v.contains("ports")) {
    if (!v.at("ports").is_array()) Fail(where, "ports must be a list of port numbers");
    for (const json& p : v.at("ports")) {
      if (!p.is_number_integer() || p.get<int>() < 1) Fail(where, "ports are numbered from 1");
      out.ports.push_back(p.get<int>());
    }
  }
  if (v.contains("visits")) {
    const json& visits = v.at("visits");
    if (!visits.is_array()) Fail(where, "visits must be a list of [from, to] seconds");
    // Each visit is a window of seconds counted from simulator start, open at its end: [10, 30]
    // means heard from 10 s up to, but not at, 30 s.
    for (const json& w : visits) {
      if (!w.is_array() || w.size() != 2 || !w[0].is_number() || !w[1].is_number() || w[0].get<double>() < 0 ||
          w[1].get<double>() <= w[0].get<double>())
        Fail(where, "a visit is [from, to] seconds, from < to");
      out.visits.emplace_back(w[0].get<double>(), w[1].get<double>());
    }
  }
  if (v.contains("config")) out.config = ParseConfig(v.at("config"), where + ".config");
  if (v.contains("report")) out.report = ParseReport(v.at("report"), where + ".report");
  // Frame counts are capped at 0xFFFD.
  out.bboxFrames = Number<uint16_t>(v, "bbox_frames", 0, 0, 0xFFFD, where);
  out.specialFrames = Number<uint16_t>(v, "special_frames", 0, 0, 0xFFFD, where);
  if (v.contains("twx")) out.twx = ParseDevice(v.at("twx"), where + ".twx", 6);
  if (v.contains("mote")) out.mote = ParseDevice(v.at("mote"), where + ".mote", 10);
  if (v.contains("faults")) out.faults = ParseFaults(v.at("faults"), where + ".faults");
  return out;
}

}  // namespace

namespace {
// Visits count from here: the simulator's start.
const auto kSimulatorStart = std::chrono::steady_clock::now();
}  // namespace

// The time is taken from kSimulatorStart, which is set when the program starts. With no visits,
// the vehicle is always in reach.
bool VehicleSetup::InReachNow() const {
  if (visits.empty()) return true;
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - kSimulatorStart).count();
  for (const auto& [from, to] : visits)
    if (now >= from && now < to) return true;
  return false;
}

bool VehicleSetup::HeardOn(int port) const {
  // A vehicle is heard only if it is present, listed for the port (or lists no ports), and inside
  // a visit window right now.
  return present && (ports.empty() || std::find(ports.begin(), ports.end(), port) != ports.end()) && InReachNow();
}

// The word is the two-digit year times 512, plus the month times 32, plus the day. "2024-03-05"
// gives 24·512 + 3·32 + 5 = 12389. A time in the text is accepted but not used.
uint16_t DateWordOf(const std::string& text) {
  const DateTimeParts p = ParseStamp(text);
  return static_cast<uint16_t>((p.year % 100) * 512 + p.month * 32 + p.day);
}

// Packs the FAT date and time, halving the seconds. "2020-01-01 00:00:00" gives the date
// (40<<9)|(1<<5)|1 = 20513 and the time 0. Text with only a date also gives the time 0.
FatStamp FatStampOf(const std::string& text) {
  const DateTimeParts p = ParseStamp(text);
  return {static_cast<uint16_t>(((p.year - 1980) << 9) | (p.month << 5) | p.day),
          static_cast<uint16_t>((p.hour << 11) | (p.minute << 5) | (p.second / 2))};
}

Fleet ParseFleet(const json& doc) {
  OnlyKeys(doc, "top level", {"crc_mode", "preamble", "turnaround_us", "vehicles", "comment"});
  Fleet fleet;
  fleet.crcMode = Flag(doc, "crc_mode", false, "top level");
  // The preamble defaults to 3 within 0..30, and the turnaround defaults to 200 µs.
  fleet.preamble = Number<int>(doc, "preamble", 3, 0, 30, "top level");
  fleet.turnaroundUs = Number<uint32_t>(doc, "turnaround_us", 200, 0, 10'000'000, "top level");
  if (!doc.contains("vehicles") || !doc.at("vehicles").is_array()) Fail("top level", "vehicles must be a list");
  for (size_t i = 0; i < doc.at("vehicles").size(); ++i) {
    VehicleSetup v = ParseVehicle(doc.at("vehicles")[i], fmt::format("vehicles[{}]", i));
    // Each group and address pair may appear only once. A repeat is reported at the later
    // vehicle's index.
    for (const VehicleSetup& other : fleet.vehicles)
      if (other.group == v.group && other.address == v.address)
        Fail(fmt::format("vehicles[{}]", i), fmt::format("group {} address {} is taken twice", v.group, v.address));
    fleet.vehicles.push_back(std::move(v));
  }
  return fleet;
}

Fleet LoadFleet(const std::filesystem::path& path) {
  // An unreadable file and a JSON syntax error both become std::runtime_error with the path in the
  // message. The content is then checked by ParseFleet.
  std::ifstream in(path);
  if (!in) throw std::runtime_error("fleet: cannot read " + path.string());
  json doc;
  try {
    doc = json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error("fleet: " + path.string() + ": " + e.what());
  }
  return ParseFleet(doc);
}

}  // namespace vkt::kbxsim
