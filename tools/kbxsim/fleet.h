// The simulated fleet as the fleet file describes it (format in README.md).
// Any thread; a Fleet is plain data, read once at start.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vkt::kbxsim {

inline constexpr int kFileKinds = 12;

// A file version as the vehicles keep it: date word and number of the day.
struct Version {
  uint16_t date = 0;
  uint8_t number = 0;
};

// Which answers a fault applies to.
enum class AnswerClass { Presence, Ready, Data };

struct FaultSetup {
  std::set<uint32_t> drop;         // answer numbers (from 1) that are not sent
  std::set<uint32_t> corrupt;      // answer numbers sent with a wrong XOR byte
  uint32_t dropEvery = 0;          // every n-th answer is not sent
  uint32_t corruptEvery = 0;
  uint32_t delayMs = 0;            // added before every answer
  std::optional<uint32_t> silentAfter;  // no answer at all after this many answers sent
  std::optional<uint8_t> wrongGroup;    // presence answers name this group
  uint16_t announcedLength = 0;    // data blocks announce this length (0: the true one)
  std::set<uint32_t> blank;        // data answers sent with every data byte 0xFF
  std::map<uint32_t, uint16_t> readyValue;  // ready answers that ask for this block instead
  uint32_t repeatFromBlock = 0;    // from this data block of a write on, the same block is asked for again
  std::optional<AnswerClass> only; // restrict the faults above to one class of answers
};

struct DeviceFile {
  std::string name;       // without extension
  std::string extension;  // without the dot
  uint16_t fatDate = 0;
  uint16_t fatTime = 0;
};

struct DeviceSetup {
  uint16_t status = 0;
  std::vector<DeviceFile> files;
};

struct ConfigSetup {
  std::string text = "KBX 9.01";  // contains "9." for a KBX-3100P
  std::string text2 = "SIM";
  uint8_t family = 0;             // bits 0-1 of byte 53
  uint8_t flags = 0;              // byte 52
  uint8_t reportFill = 0;         // byte 48
  std::array<Version, kFileKinds> versions{};
};

struct ReportSetup {
  uint32_t size = 0;              // 0: the vehicle has no report
  uint16_t sequence = 1;
  std::string factory = "SIM000001";
  std::string code = "12345";     // concealed code, up to 5 characters
  std::string plate = "SIM 0001";
  bool plausible = true;          // false: the length words do not add up
};

struct VehicleSetup {
  uint8_t group = 1;
  uint8_t address = 1;
  uint16_t number = 0;            // PojNr
  uint16_t status = 0;
  bool longAnswer = false;
  uint16_t line = 0xFFFF;
  uint8_t brigade = 0;
  uint16_t extra = 0;
  bool coded = false;             // answers only coded queries, in coded form
  bool present = true;            // false: out of reach, hears nothing
  bool irda = false;              // in front of the infra-red head: answers group 0
  std::vector<int> ports;         // ports (from 1) that reach it; empty: all
  // Stays in reach [from, to) seconds after the simulator started; empty: all the time.
  std::vector<std::pair<double, double>> visits;
  ConfigSetup config;
  ReportSetup report;
  uint16_t bboxFrames = 0;        // black-box record of this many 264-byte frames
  uint16_t specialFrames = 0;     // special report, the same way
  std::optional<DeviceSetup> twx;
  std::optional<DeviceSetup> mote;
  FaultSetup faults;

  bool HeardOn(int port) const;
  bool InReachNow() const;
};

struct Fleet {
  bool crcMode = false;           // 0xD6 blocks carry the additive sum
  int preamble = 3;               // 0xFF bytes before every answer
  uint32_t turnaroundUs = 200;    // time from a request's end to a non-slotted answer
  std::vector<VehicleSetup> vehicles;
};

// Throws std::runtime_error naming the offending entry.
Fleet ParseFleet(const nlohmann::json& doc);
Fleet LoadFleet(const std::filesystem::path& path);

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" to the date word / FAT words.
uint16_t DateWordOf(const std::string& text);
struct FatStamp { uint16_t date; uint16_t time; };
FatStamp FatStampOf(const std::string& text);

}  // namespace vkt::kbxsim
