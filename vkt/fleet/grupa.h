// One group of the register: up to 256 vehicle slots (slot = address - 1), the loading and saving
// of its vehicle data file, and the view state the console draws from. Position 0 is the
// all-groups view: its slots refer to vehicles owned by the other groups (or, in IrDA mode, hold
// the one infra-red vehicle).
// Loading, saving and configuration storing: main thread. DodajPojazd: any thread (it holds
// "ZabezpieczenieRysujWZasieguPojazd"). Slots are read by any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/records.h"
#include "vkt/fleet/register_context.h"

namespace vkt {

class TGrupa {
 public:
  // Folder of the vehicle data files, relative to the depot folder.
  static constexpr const char* kDataFolder = "Data";

  TGrupa(int groupNumber, RegisterContext& ctx, std::filesystem::path depot = {});
  ~TGrupa();
  TGrupa(const TGrupa&) = delete;
  TGrupa& operator=(const TGrupa&) = delete;

  // Creates vehicles 1 … count and loads them from "Data/GR<g>.bin".
  void GenerujPojazdy(int groupNumber, int count);
  // Adds the vehicle of the record's address, or updates it when it exists.
  void DodajPojazd(const sParamPojazdu& record);
  // Stores a configuration read from the vehicle of that address and raises its write orders.
  void PrzyjmijKonfiguracje(int address, const sKonfigPojazdu& block);
  // 0 written, 2 the file could not be created; throws when "Data" cannot be created.
  int ZapiszPojazdy(int position);

  TKBX3000* Vehicle(int slot) const {
    return slot >= 0 && slot < kVehicleSlots ? Pojazd[slot].load(std::memory_order_acquire) : nullptr;
  }
  TKBX3000* FindAddress(int address) const;
  // Number of vehicles this group owns (slots filled from 0 on).
  int Count() const;
  // The all-groups view's in-range list: refer to a vehicle of another group.
  void SetSlot(int slot, TKBX3000* vehicle) { Pojazd[slot].store(vehicle, std::memory_order_release); }

  // Tile position of a slot in this view.
  void PlaceTile(int slot, int w, int h, int& left, int& top) const;
  std::filesystem::path DataFile(int groupNumber) const;

  const uint8_t groupNumber;
  std::atomic<uint32_t> passCounter{0};
  std::atomic<uint8_t> changed{0};
  std::array<std::atomic<TKBX3000*>, kVehicleSlots> Pojazd{};
  int viewWidth = 720;  // the console sets the width it lays the tiles out in

 private:
  void LoadVehicles(int groupNumber, int count);
  RegisterContext& ctx_;
  std::filesystem::path depot_;
  std::array<std::unique_ptr<TKBX3000>, kVehicleSlots> owned_;
};

}  // namespace vkt
