/*
 * Builds one Prometheus text exposition per call from the window's state. DepotMetrics walks the
 * port link counters and port states, then the register's vehicle counts, the report archive
 * figures, the event log drops and the service mode. It ends with the process figures that
 * ReadProcess takes from /proc/self. Every family goes through Exposition, which appends a HELP
 * and TYPE pair and then the sample lines to one string that Take hands back. Port samples appear
 * only for slots whose link object exists, so a family header can stand with no samples beneath
 * it.
 */
#include "vkt/app/depot_metrics.h"
#include "vkt/app/vehicle_summary.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "vkt/app/form1.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/tran.h"

namespace vkt {
namespace {

// Accumulates the exposition text; Family must be called before that family's Sample lines,
// because the HELP and TYPE lines describe the samples that follow them.
class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  void Sample(const std::string& name, const std::string& labels, double value) {
    // With no labels the line is just name and value; otherwise the labels go inside braces, as in
    // name{port="1"} 5, where the doubled braces in the format string print literal ones.
    out_ += labels.empty() ? fmt::format("{} {}\n", name, value) : fmt::format("{}{{{}}} {}\n", name, labels, value);
  }
  // Moves the buffer out, so it is meant to be called once, after the last sample.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// A label value with the characters the format escapes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A backslash or double quote gets a backslash in front and is then copied, so a"b becomes
    // a\"b; a newline is replaced by the two characters backslash and n.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

struct ProcessFigures {
  double cpuSeconds = 0;
  double residentBytes = 0;
  double virtualBytes = 0;
  double openFds = 0;
  double threads = 0;
};

// Reads this process's CPU time, memory, thread count and descriptor count from /proc/self; any
// figure it cannot read stays 0.
ProcessFigures ReadProcess() {
  ProcessFigures f;
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command name, which may hold blanks, start past its ')'.
  const size_t close = line.rfind(')');
  // Taking the last ')' keeps a command name that itself holds ')' from shifting the fields; close
  // + 2 skips the ')' and the blank after it.
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // fields[0] is field 3 (state): utime 14, stime 15, num_threads 20, vsize 23, rss 24.
    if (fields.size() > 21) {
      const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
      // utime plus stime count clock ticks, so they are divided by ticks per second: with 100
      // ticks a second, 250 and 50 ticks give 3 seconds.
      f.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
      f.threads = std::stod(fields[17]);
      f.virtualBytes = std::stod(fields[20]);
      // rss counts pages, so it is multiplied by the page size: 1000 pages of 4096 bytes give
      // 4096000 bytes.
      f.residentBytes = std::stod(fields[21]) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }
  }
  // Each entry of /proc/self/fd whose name does not start with a dot is one open descriptor.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++f.openFds;
    ::closedir(d);
    --f.openFds;  // the listing's own
  }
  return f;
}

}  // namespace

// When the transmission context is null no counter samples are written, though each counter
// family's HELP and TYPE lines still are.
std::string DepotMetrics(TForm1& form) {
  const TKonfiguracja& cfg = form.Konfiguracja();
  Exposition m;
  const TransmissionContext* ctx = form.TransmissionCtx();

  struct Counter {
    const char* name;
    const char* help;
    // A pointer to a PortCounters member, so one loop can read any of the atomics from a slot's
    // counters.
    std::atomic<uint64_t> PortCounters::*field;
  };
  static const Counter kCounters[] = {
      {"vkt_port_frames_sent_total", "Frames the port sent.", &PortCounters::framesSent},
      {"vkt_port_frames_received_total", "Frames received with a good check.", &PortCounters::framesReceived},
      {"vkt_port_answers_total", "Presence answers received from vehicles.", &PortCounters::answers},
      {"vkt_port_timeouts_total", "Receives that ended without an answer in time.", &PortCounters::timeouts},
      {"vkt_port_check_failures_total", "Frames received with a failed check.", &PortCounters::checkFailures},
      {"vkt_port_retries_total", "Write init and data frames sent again after no ready answer.", &PortCounters::retries},
      {"vkt_port_sent_bytes_total", "Bytes the port sent.", &PortCounters::bytesSent},
      {"vkt_port_received_bytes_total", "Bytes the port received.", &PortCounters::bytesReceived},
      {"vkt_port_programmed_bytes_total", "File bytes vehicles confirmed while being programmed.",
       &PortCounters::programmedBytes},
  };
  // Slot 0 is labelled port="1"; the configured port name is escaped because it comes from the
  // settings as free text.
  const auto portLabel = [&](int slot) {
    return fmt::format("port=\"{}\",name=\"{}\"", slot + 1, Escaped(cfg.PortName[slot]));
  };
  for (const Counter& c : kCounters) {
    m.Family(c.name, "counter", c.help);
    // A counter sample is written only for slots with a link object, read with a relaxed load
    // since each counter stands alone.
    for (int slot = 0; slot < TForm1::kPorts; ++slot)
      if (ctx && form.Transmisja(slot))
        m.Sample(c.name, portLabel(slot), static_cast<double>((ctx->counters[slot].*c.field).load(std::memory_order_relaxed)));
  }
  m.Family("vkt_port_up", "gauge", "1 while the port's serial line is open.");
  for (int slot = 0; slot < TForm1::kPorts; ++slot)
    if (const std::shared_ptr<transm> t = form.Transmisja(slot)) m.Sample("vkt_port_up", portLabel(slot), t->PortOpen() ? 1 : 0);
  m.Family("vkt_port_state", "gauge", "The port's state: open, closed or reset (1 for the current one).");
  for (int slot = 0; slot < TForm1::kPorts; ++slot) {
    const std::shared_ptr<transm> t = form.Transmisja(slot);
    if (!t) continue;
    // A pending reset is checked before the open flag, so a port that is open and awaiting a reset
    // reports reset.
    const std::string now = t->ResetPending() ? "reset" : t->PortOpen() ? "open" : "closed";
    // All three states are sampled for every port, 1 for the current one and 0 for the others, so
    // a query can match on the state label.
    for (const char* state : {"open", "closed", "reset"})
      m.Sample("vkt_port_state", portLabel(slot) + fmt::format(",state=\"{}\"", state), now == state ? 1 : 0);
  }
  m.Family("vkt_port_programming", "gauge", "1 while the port writes a file into a vehicle.");
  for (int slot = 0; slot < TForm1::kPorts; ++slot)
    if (const std::shared_ptr<transm> t = form.Transmisja(slot)) m.Sample("vkt_port_programming", portLabel(slot), t->Programming() ? 1 : 0);

  VehicleCounts n;
  // The register is counted in one pass, and the five vehicle gauges below read those totals.
  ForEachVehicle(form, [&n](int, const TKBX3000& v) { n.Add(v); });
  m.Family("vkt_vehicles", "gauge", "Vehicles in the register.");
  m.Sample("vkt_vehicles", "", n.known);
  m.Family("vkt_vehicles_in_range", "gauge", "Vehicles in range of a port.");
  m.Sample("vkt_vehicles_in_range", "", n.inRange);
  m.Family("vkt_vehicles_blocked", "gauge", "Vehicles blocked on at least one port.");
  m.Sample("vkt_vehicles_blocked", "", n.blocked);
  m.Family("vkt_vehicles_files_due", "gauge", "Vehicles with at least one file due.");
  m.Sample("vkt_vehicles_files_due", "", n.due);
  m.Family("vkt_vehicles_reports_waiting", "gauge", "Vehicles with a report waiting to be downloaded.");
  m.Sample("vkt_vehicles_reports_waiting", "", n.reports);

  // The archive families are written only when the form has an archive; without one they are
  // absent rather than zero.
  if (const ReportArchive* a = form.Archive()) {
    m.Family("vkt_reports_archived_total", "counter", "Reports copied into their archive folder.");
    m.Sample("vkt_reports_archived_total", "", static_cast<double>(a->Archived()));
    m.Family("vkt_reports_uncertain_total", "counter", "Uncertain reports settled, by outcome.");
    m.Sample("vkt_reports_uncertain_total", "outcome=\"restored\"", static_cast<double>(a->UncertainRestored()));
    m.Sample("vkt_reports_uncertain_total", "outcome=\"invalid\"", static_cast<double>(a->UncertainInvalidated()));
  }
  m.Family("vkt_event_log_dropped_total", "counter", "Event log entries lost to a full queue.");
  m.Sample("vkt_event_log_dropped_total", "", static_cast<double>(form.Log().Drops()));
  m.Family("vkt_service_mode", "gauge", "1 while the service mode is on.");
  m.Sample("vkt_service_mode", "", form.ServiceMode() ? 1 : 0);

  const ProcessFigures pf = ReadProcess();
  m.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  m.Sample("process_cpu_seconds_total", "", pf.cpuSeconds);
  m.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  m.Sample("process_resident_memory_bytes", "", pf.residentBytes);
  m.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  m.Sample("process_virtual_memory_bytes", "", pf.virtualBytes);
  m.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  m.Sample("process_open_fds", "", pf.openFds);
  m.Family("process_threads", "gauge", "Number of threads.");
  m.Sample("process_threads", "", pf.threads);
  // The start time is derived as the form clock's current time in whole seconds minus the seconds
  // the program has run: 1000 now and 400 running give 600.
  m.Family("process_start_time_seconds", "gauge", "Start time of the process since the epoch in seconds.");
  m.Sample("process_start_time_seconds", "",
           static_cast<double>(std::chrono::system_clock::to_time_t(form.clock().Now())) - static_cast<double>(form.RunningSeconds()));
  return m.Take();
}

}  // namespace vkt
