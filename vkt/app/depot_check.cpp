/*
 * Checks a depot folder and reports on it: CheckDepot gathers plain lines and problems into a
 * DepotCheck, and PrintDepotCheck prints them and returns 0 or 1. The settings are loaded from
 * copies in a temporary folder made by SettingsCopy, so the side effects of loading do not reach
 * the depot's own files. Checker then goes through the settings, the serial ports, the TCP
 * services, the folders and the vehicle registers in that order, each step adding lines and
 * problems to the same DepotCheck.
 */
#include "vkt/app/depot_check.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "common/ini.h"
#include "common/launcher.h"
#include "common/text.h"
#include "vkt/app/command_line.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/vehicle_file.h"
#include "vkt/net/location_service.h"
#include "vkt/net/terminal_service.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

// The settings files copied into a private folder: loading them restores the backup and drops
// obsolete keys, which must not happen to the depot's own files.
class SettingsCopy {
 public:
  explicit SettingsCopy(const fs::path& depot) {
    std::string pattern = (fs::temp_directory_path() / "vkt-check-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the pattern in place; when it fails, folder_ stays empty and
    // Ok is false.
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::error_code ec;
    for (const char* name : {"vkt.ini", "vkt.ini_bck", "vkt.pwd"})
      if (fs::exists(depot / name, ec)) copied_ &= fs::copy_file(depot / name, folder_ / name, ec);
  }
  ~SettingsCopy() {
    std::error_code ec;
    // Removes the temporary folder with everything in it, ignoring errors.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  SettingsCopy(const SettingsCopy&) = delete;
  SettingsCopy& operator=(const SettingsCopy&) = delete;

  // True only when the folder was made and every settings file present in the depot was copied.
  bool Ok() const { return !folder_.empty() && copied_; }
  fs::path Ini() const { return folder_ / "vkt.ini"; }

 private:
  fs::path folder_;
  bool copied_ = true;
};

std::string Address(const std::string& bind, int port) {
  // An empty bind is shown as "*", so ("", 8080) gives "*:8080".
  return fmt::format("{}:{}", bind.empty() ? "*" : bind, port);
}

bool ValidBind(const std::string& bind) {
  unsigned char buffer[16];
  // An empty bind passes; otherwise only an IPv4 or IPv6 literal passes, and host names fail. The
  // 16 bytes fit an IPv6 address.
  return bind.empty() || ::inet_pton(AF_INET, bind.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, bind.c_str(), buffer) == 1;
}

// The nearest folder on the way up that exists.
fs::path ExistingParent(fs::path p) {
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

class Checker {
 public:
  Checker(const fs::path& depot, DepotCheck& out) : depot_(depot), out_(out) {}

  void Settings(const TKonfiguracja& cfg, bool iniFound) {
    // An empty saved version is shown as "?"; a missing language file is a problem, while a
    // missing vkt.ini is only a line.
    Line(iniFound ? fmt::format("settings: {} (saved by version {})", (depot_ / "vkt.ini").string(),
                                cfg.VktVersion.empty() ? "?" : cfg.VktVersion)
                  : "settings: no vkt.ini yet; the defaults apply and the first save writes the file");
    const fs::path lng = depot_ / "lng" / ("VKT-" + cfg.Language + ".lng");
    std::error_code ec;
    if (fs::exists(lng, ec)) Line("language: " + lng.string());
    else Problem("the language file " + lng.string() + " is missing: the operator texts stay empty");
    if (cfg.IrdaMode()) Line("mode: infra-red (IrDA), one vehicle at a time on port 1");
  }

  void Ports(const TKonfiguracja& cfg) {
    std::map<std::string, int> users;
    for (int p = 1; p <= TKonfiguracja::kPorts; ++p) {
      const int com = cfg.PortCom[p - 1];
      const std::string device = cfg.ComDevice(com);
      std::string state;
      struct stat st {};
      // A missing device is only noted, not counted as a problem.
      if (::stat(device.c_str(), &st) != 0) {
        state = "absent: the port stays closed";
      } else if (!S_ISCHR(st.st_mode)) {
        Problem(fmt::format("port {}: {} is not a serial device", p, device));
        state = "not a serial device";
      } else if (::access(device.c_str(), R_OK | W_OK) != 0) {
        Problem(fmt::format("port {}: no read and write access to {} (the service user needs the dialout group)", p,
                            device));
        state = "no access";
      } else {
        state = "present";
        // Devices are compared by canonical path, so two names that resolve to the same device are
        // caught; only present, accessible devices take part.
        if (const auto [it, fresh] = users.emplace(fs::weakly_canonical(device).string(), p); !fresh)
          Problem(fmt::format("ports {} and {} both open {}", it->second, p, device));
      }
      // An empty group list is shown as "all".
      Line(fmt::format("port {} {}: COM{} {} ({}), groups {}", p, cfg.PortName[p - 1], com, device, state,
                       cfg.PortGroups[p - 1].empty() ? std::string("all") : JoinGroups(cfg.PortGroups[p - 1])));
    }
  }

  void Services(const TKonfiguracja& cfg, const TIniFile& ini) {
    std::map<int, std::string> taken;
    auto service = [&](const std::string& name, const std::string& bind, int port) {
      Line(fmt::format("{}: {}", name, Address(bind, port)));
      if (!ValidBind(bind)) Problem(fmt::format("{}: \"{}\" is not an IP address", name, bind));
      // Port 0 is still listed but never clashes; for a repeated port the problem names the first
      // service that took it and the new one.
      if (port == 0) return;
      if (const auto [it, fresh] = taken.emplace(port, name); !fresh)
        Problem(fmt::format("{} and {} both use TCP port {}", it->second, name, port));
    };
    service("console", cfg.ConsoleBind, cfg.ConsolePort);
    const LocationServiceSettings location = LocationServiceSettings::FromIni(ini);
    // Both location ports are checked with the same bind.
    service("location service", location.bind, cfg.LocationServerPort[0]);
    service("location service (second)", location.bind, cfg.LocationServerPort[1]);
    const TerminalServiceSettings terminal = TerminalServiceSettings::FromIni(ini);
    service("terminal service", terminal.bind, terminal.port);

    const fs::path synchroniser = FindProgram("vkt_file", depot_);
    if (synchroniser.empty()) {
      Line("synchroniser: vkt_file not found in the depot folder or beside vkt; the depot runs without it");
    } else {
      const TIniFile own(depot_ / "vkt_file.ini");
      // The synchroniser's port comes from its own vkt_file.ini, 8087 when the key is missing, and
      // is listed with the fixed bind 127.0.0.1.
      service("synchroniser page (" + synchroniser.string() + ")", "127.0.0.1",
              static_cast<int>(own.ReadInteger("Main", "ConsolePort", 8087)));
    }
  }

  void Folders(const TKonfiguracja& cfg) {
    const std::pair<const char*, std::string> folders[] = {
        {"Data", "Data"},           {"temp", "temp"},
        {"Raporty", cfg.Raporty},   {"Logi", cfg.Logi},
        {"BBox", cfg.BBox},         {"SRap", cfg.SRap},
        {"RJ", cfg.RJ},             {"Taryfy", cfg.Taryfy},
        {"Czarne listy", cfg.CzarneListy}, {"Linie dodatkowe", cfg.LinieDodatkowe},
        {"Reklamy", cfg.Reklamy},   {"Bitmapy", cfg.Bitmapy},
        {"Resources", cfg.Resources}, {"Firmware", cfg.Firmware},
        {"MP3", cfg.MP3},           {"MOTE", cfg.MOTE},
    };
    for (const auto& [key, value] : folders) {
      // Folders with an empty setting are skipped; Data and temp are always checked.
      if (value.empty()) continue;
      const fs::path folder = depot_ / FolderPath(value);
      std::error_code ec;
      std::string state;
      if (fs::is_directory(folder, ec)) {
        const bool writable = ::access(folder.c_str(), W_OK) == 0;
        state = writable ? "exists" : "exists, not writable";
        if (!writable) Problem(fmt::format("folder {}: {} is not writable", key, folder.string()));
      } else if (fs::exists(folder, ec)) {
        state = "not a folder";
        Problem(fmt::format("folder {}: {} is not a folder", key, folder.string()));
      } else {
        // A missing folder is a problem only when its nearest existing parent is not a writable
        // folder.
        state = "created at start";
        const fs::path parent = ExistingParent(folder);
        if (!fs::is_directory(parent, ec) || ::access(parent.c_str(), W_OK) != 0)
          Problem(fmt::format("folder {}: {} cannot be created in {}", key, folder.string(), parent.string()));
      }
      Line(fmt::format("folder {}: {} ({})", key, folder.string(), state));
    }
  }

  void Register(const TKonfiguracja& cfg) {
    for (int pos = 1; pos <= cfg.GroupsCount; ++pos) {
      const int group = cfg.FirstGroup + pos - 1;
      // Each group's register is GR<group>.bin in the data folder, so group 12 reads GR12.bin.
      const fs::path file = depot_ / TGrupa::kDataFolder / ("GR" + std::to_string(group) + ".bin");
      std::error_code ec;
      if (!fs::exists(file, ec)) {
        // A missing register is only a line, not a problem.
        Line(fmt::format("group {}: {} vehicles, {} (absent: starts empty)", group, cfg.Group[pos], file.string()));
        continue;
      }
      const auto bytes = ReadFileBytes(file);
      if (!bytes) {
        Problem("the vehicle register " + file.string() + " cannot be read");
        continue;
      }
      // The contents are read against the configured vehicle count, and each problem found is
      // prefixed with the file's path.
      const VehicleFileContents contents = ReadVehicleFile(*bytes, cfg.Group[pos]);
      Line(fmt::format("group {}: {} vehicles, {} (holds {}{})", group, cfg.Group[pos], file.string(), contents.stored,
                       contents.legacy ? ", older layout" : ""));
      for (const std::string& p : contents.problems) Problem(file.string() + ": " + p);
    }
  }

  void Line(std::string text) { out_.lines.push_back(std::move(text)); }
  void Problem(std::string text) { out_.problems.push_back(std::move(text)); }

 private:
  static std::string JoinGroups(const std::vector<std::string>& groups) {
    std::string text;
    // Joins with commas, so {"1", "3"} gives "1,3".
    for (const std::string& g : groups) text += (text.empty() ? "" : ",") + g;
    return text;
  }

  fs::path depot_;
  DepotCheck& out_;
};

}  // namespace

DepotCheck CheckDepot(const fs::path& depot, const std::string& version) {
  DepotCheck check;
  Checker checker(depot, check);
  checker.Line("depot: " + depot.string());
  // A refusal is recorded as a problem, but the check goes on.
  if (const auto refusal = RefuseAsDepot(depot, false)) checker.Problem(*refusal);

  std::error_code ec;
  const bool iniFound = fs::exists(depot / "vkt.ini", ec);
  if (iniFound && ::access((depot / "vkt.ini").c_str(), R_OK | W_OK) != 0)
    checker.Problem((depot / "vkt.ini").string() + " cannot be read and written");
  SettingsCopy copy(depot);
  if (!copy.Ok()) {
    checker.Problem("the settings cannot be copied for the check (temporary folder or read access)");
    // Without the copy the report holds only what was gathered so far, since the settings cannot
    // be loaded.
    return check;
  }
  TKonfiguracja cfg(copy.Ini(), version);
  // The sink is set before Load, so every message the load logs becomes a problem prefixed
  // "settings: ".
  cfg.SetLogSink([&checker](const std::string& text, int) { checker.Problem("settings: " + text); });
  cfg.Load();
  // This second reader of the copy feeds the location and terminal service settings in Services.
  const TIniFile ini(copy.Ini());

  checker.Settings(cfg, iniFound);
  checker.Ports(cfg);
  checker.Services(cfg, ini);
  checker.Folders(cfg);
  checker.Register(cfg);
  return check;
}

// Prints every line, then either "no problems found" with 0 or the count of problems and each one
// indented, with 1; a single problem is written as "1 problem".
int PrintDepotCheck(const DepotCheck& check, std::FILE* out) {
  for (const std::string& line : check.lines) std::fprintf(out, "%s\n", line.c_str());
  if (check.problems.empty()) {
    std::fprintf(out, "no problems found\n");
    return 0;
  }
  std::fprintf(out, "%zu problem%s found:\n", check.problems.size(), check.problems.size() == 1 ? "" : "s");
  for (const std::string& problem : check.problems) std::fprintf(out, "  %s\n", problem.c_str());
  return 1;
}

}  // namespace vkt
