// Feeds arbitrary bytes to the vehicle data file reader and writes back what it read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vkt/fleet/vehicle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int count = size > 0 ? data[0] : 0;
  const vkt::VehicleFileContents contents = vkt::ReadVehicleFile(bytes, count);
  if (contents.vehicles.size() != static_cast<size_t>(count)) __builtin_trap();
  const std::string again = vkt::WriteVehicleFile(contents.vehicles);
  const vkt::VehicleFileContents reread = vkt::ReadVehicleFile(again, count);
  if (!reread.problems.empty()) __builtin_trap();
  return 0;
}
