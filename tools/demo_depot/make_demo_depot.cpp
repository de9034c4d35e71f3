// make_demo_depot: fills a folder with a small depot for the demo and the end-to-end tests: the
// settings (vkt.ini with two serial ports on pseudo-terminal links), the language files, one
// current data file of every kind with a valid checksum (the timetables with a calendar), MP3
// announcements with their index, and a kbxsim fleet of buses in three groups.
//
//   make_demo_depot FOLDER [--buses N] [--lng FOLDER] [--console-port N] [--timetable-kb N]
//
// Existing data and settings are replaced; vehicle data, logs and reports are left alone.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path depot;
  fs::path lng;
  int buses = 20;
  int consolePort = 8088;
  size_t timetableKb = 24;  // the trips of each timetable
};


std::string Pattern(size_t size, int seed) {
  std::string b(size, '\0');
  for (size_t i = 11; i < size; ++i) b[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
  return b;
}

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A timetable whose header's calendar section gives each of the next 60 days a day type
// (1 working day, 2 Saturday, 3 Sunday).
std::string Timetable(const std::chrono::year_month_day& from, int seed, size_t tripsKb) {
  constexpr size_t kHeader = 219, kDescriptors = 19, kDescriptor = 10, kEntry = 4, kDays = 60;
  // The trips take most of a real timetable; at 24 KB a write shows on the port panel for a while.
  std::string b = Pattern(kHeader + tripsKb * 1024, seed);
  for (size_t i = kDescriptors; i < kHeader; ++i) b[i] = 0;
  const size_t at = b.size();
  b.resize(at + kDays * kEntry, '\0');
  const size_t d = kDescriptors + kDescriptor * 14;
  Put32(b, d, static_cast<uint32_t>(at));
  Put32(b, d + 4, static_cast<uint32_t>(kDays * kEntry));
  b[d + 8] = 0;
  b[d + 9] = static_cast<char>(kEntry);
  std::chrono::sys_days day{from};
  for (size_t j = 0; j < kDays; ++j, day += std::chrono::days(1)) {
    const std::chrono::year_month_day ymd{day};
    const std::chrono::weekday wd{day};
    const uint16_t w = vkt::DateWord(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                                static_cast<int>(unsigned(ymd.day())));
    b[at + j * kEntry] = static_cast<char>(w >> 8);
    b[at + j * kEntry + 1] = static_cast<char>(w & 0xFF);
    b[at + j * kEntry + 2] = static_cast<char>(wd == std::chrono::Saturday ? 2 : wd == std::chrono::Sunday ? 3 : 1);
  }
  return b;
}

bool Write(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return vkt::WriteFileAtomic(p, bytes);
}

std::string IniText(const Options& o, int groups, const std::vector<int>& perGroup) {
  const fs::path tty = o.depot / "tty";
  std::string s;
  s += "[Main]\nNrVKT=1\nLanguage=pol\nFirstGroup=1\n";
  s += fmt::format("GroupsCount={}\n", groups);
  for (int g = 1; g <= groups; ++g) {
    s += fmt::format("Group{}={}\nPriorGroup{}=1\n", g, perGroup[g - 1], g);
  }
  s += "NameGroup1=Zajezdnia A\nNameGroup2=Zajezdnia B\nNameGroup3=Nocne\n";
  s += "IloscPortLCD=2\nPortCom1=1\nPortCom2=2\nPort1Name=P01\nPort2Name=P02\n";
  s += "Port1CntAnswerLocalizer=1\nPort2CntAnswerLocalizer=1\n";
  for (int p = 3; p <= 8; ++p) s += fmt::format("PortCom{}={}\nPort{}Name=P{:02}\n", p, p, p, p);
  s += "GetRaport=1\nTimeSaveDataVehicle=2\nVktKztNorden=0\n";
  s += "[Transmision]\nFFCount=6\nRxBuforTimeout=20\nAddTOut=10\nMaxErrorNumber=5\nBlockTime=1\nPortResetCzas=30\n";
  // The two heads stand apart: no port shares the air with another.
  for (int p = 1; p <= 8; ++p) s += fmt::format("DivTimePort{}={}\n", p, p);
  s += "[Serial]\n";
  s += fmt::format("COM1={}\nCOM2={}\n", (tty / "com1").string(), (tty / "com2").string());
  // The other six threads find no device and end; they never touch the machine's own ports.
  for (int p = 3; p <= 8; ++p) s += fmt::format("COM{}={}\n", p, (tty / fmt::format("none{}", p)).string());
  s += "[Reset]\nEnabled=0\n";
  s += "[EXTERN_TABLE]\nEnable=0\n";
  s += "[Vozi]\nBind=127.0.0.1\n[Terminal]\nBind=127.0.0.1\n";
  s += fmt::format("[Console]\nBind=127.0.0.1\nPort={}\n", o.consolePort);
  std::string crlf;
  for (char c : s) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

nlohmann::json Fleet(int buses, int groups, const std::vector<int>& perGroup) {
  using nlohmann::json;
  json vehicles = json::array();
  int n = 0;
  for (int g = 1; g <= groups; ++g) {
    for (int a = 1; a <= perGroup[g - 1] && n < buses; ++a, ++n) {
      json v;
      v["group"] = g;
      v["address"] = a;
      v["number"] = g * 100 + a;
      v["status"] = a % 2 == 1 ? 1 : 0;  // every other bus has a report waiting
      // Group 1 stands at the first head, group 2 at the second, group 3 reaches both.
      v["ports"] = g == 1 ? json::array({1}) : g == 2 ? json::array({2}) : json::array({1, 2});
      v["config"] = {{"text", "KBX 9.14"}, {"family", 0}, {"flags", 1}, {"report_fill", 60},
                     {"versions", {{"0", {{"date", "2024-01-02"}, {"number", 1}}}}}};
      if (a % 2 == 1)
        // Every controller has its own factory number: reports are told apart by it.
        v["report"] = {{"size", 1200 + 100 * a},
                       {"sequence", a},
                       {"factory", fmt::format("DEMO{:05}", g * 100 + a)},
                       {"plate", fmt::format("DEMO {}", g * 100 + a)}};
      if (g == 1 && a == 3) v["twx"] = {{"files", json::array()}};
      vehicles.push_back(v);
    }
  }
  return json{{"comment", "Demo depot fleet: buses in three groups on two ports."},
              {"crc_mode", false},
              {"preamble", 3},
              {"turnaround_us", 200},
              {"vehicles", vehicles}};
}

int Usage() {
  std::fprintf(stderr, "usage: make_demo_depot FOLDER [--buses N] [--lng FOLDER] [--console-port N] [--timetable-kb N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--buses" && i + 1 < argc) o.buses = std::atoi(argv[++i]);
    else if (a == "--lng" && i + 1 < argc) o.lng = argv[++i];
    else if (a == "--console-port" && i + 1 < argc) o.consolePort = std::atoi(argv[++i]);
    else if (a == "--timetable-kb" && i + 1 < argc) o.timetableKb = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else if (!a.empty() && a[0] != '-' && o.depot.empty()) o.depot = a;
    else return Usage();
  }
  if (o.depot.empty() || o.buses < 1 || o.buses > 3 * 255) return Usage();
  std::error_code ec;
  fs::create_directories(o.depot / "tty", ec);
  o.depot = fs::absolute(o.depot);

  const int groups = 3;
  std::vector<int> perGroup(groups, o.buses / groups);
  for (int g = 0; g < o.buses % groups; ++g) ++perGroup[g];

  if (!o.lng.empty()) fs::copy(o.lng, o.depot / "lng", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (!Write(o.depot / "vkt.ini", IniText(o, groups, perGroup))) return 1;
  if (!Write(o.depot / "fleet.json", Fleet(o.buses, groups, perGroup).dump(2) + "\n")) return 1;

  // Current files dated yesterday, so that every bus of the fleet (holding older ones) is due.
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
  const auto yesterday = std::chrono::year_month_day{std::chrono::sys_days{today} - std::chrono::days(1)};
  const int y = static_cast<int>(yesterday.year()), m = static_cast<int>(unsigned(yesterday.month())),
            d = static_cast<int>(unsigned(yesterday.day()));
  const uint16_t date = vkt::DateWord(y, m, d);

  struct Sample {
    int kind;
    const char* folder;
    size_t size;
  };
  const Sample samples[] = {{0, "RJ", 0},      {1, "RJ", 0},   {2, "Taryfy", 900}, {3, "Taryfy", 700},
                            {4, "Cl", 500},    {5, "Rk", 600}, {6, "Ld", 300},     {7, "Bmp", 800},
                            {10, "Bmp_Res", 400}, {11, "Firm", 1000}};
  for (const Sample& s : samples) {
    std::string bytes = s.size ? Pattern(s.size, s.kind) : Timetable(yesterday, s.kind, o.timetableKb);
    vkt::SealDataFile(bytes, date, 1);
    const std::string name = vkt::FileNameForVersion(s.kind, date, 1);
    if (!Write(o.depot / s.folder / name, bytes)) return 1;
  }
  for (int i = 1; i <= 3; ++i) {
    std::string mp3 = "ID3" + Pattern(2000 + 500 * i, 40 + i).substr(3);
    if (!Write(o.depot / "MP3" / fmt::format("{:06}.mp3", 100 + i), mp3)) return 1;
  }
  fs::create_directories(o.depot / "MOTE", ec);

  // The MP3 index, written the way the server writes it.
  vkt::TKonfiguracja config(o.depot / "vkt.ini", "2.0.0.1");
  config.Load();
  vkt::TEventLog log;
  vkt::TJezyk jezyk;
  vkt::DepotContext ctx{o.depot, &config, &log, &jezyk, &vkt::SystemClock::Instance()};
  vkt::TPliki pliki(1, false, ctx);
  pliki.GenerateListIndex(8, "");

  std::printf("%s\n", o.depot.string().c_str());
  return 0;
}
