/*
 * Keeps one vehicle's register entry. Configuration and orders are stored here, the controller
 * family decides which file kinds it takes, and its due files are looked up in the main window's
 * set copies. The stored blocks are reached under the register lock, as TypSterownika and Held
 * take it themselves.
 */
#include "vkt/fleet/kbx3000.h"

#include <string_view>

#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/grupa.h"

namespace vkt {

TKBX3000::TKBX3000(int slot, int group, const sParamPojazdu& record, TGrupa* owner, RegisterContext& ctx)
    : ctx_(ctx), group_(group), owner_(owner), param_(record) {
  // The tile is placed once, from the slot and the owner's view width at construction.
  if (owner_) owner_->PlaceTile(slot, tileWidth, tileHeight, tileLeft, tileTop);
}

int TKBX3000::Position() const { return ctx_.PositionOf(group_); }

void TKBX3000::UstawKonfiguracje(const sKonfigPojazdu& block) {
  EditKonfig([&](sKonfigPojazdu& k) { k = block; });
  ShowDetailsIfSelected();
}

void TKBX3000::UstawZlecenia(int step, const sZlecenia& block) {
  // An identical block neither logs nor repaints.
  if (block == zlecenia_) return;
  // Logs when this update clears the delete-report order, naming the step that did it.
  if (zlecenia_[zlecenie::kDeleteReport] && !block[zlecenie::kDeleteReport])
    ctx_.log.QueueNoPort("Skasowanie RAP_Kasuj przez:" + std::to_string(step), log_kind::kEvent, true);
  zlecenia_ = block;
  Repaint();
}

void TKBX3000::ClearZlecenia() {
  zlecenia_.fill(0);
  Repaint();
}

bool TKBX3000::TypSterownika(int kind, std::string* model) const {
  // The lock is held while both konfig_ and the device words are read.
  NamedLock lock(kMutexRegisterUpdate);  // the configuration block changes under the threads
  std::string name = "UNKNOW_KBX";
  bool supported = false;
  // The low two bits of family53 pick the family. Value 3 keeps the unknown name and supports only
  // devices.
  switch (konfig_.family53 & 0x03) {
    case 0: {
      // A "9." anywhere in tekst1 marks the 3100, which also takes kind 7.
      const bool is3100 = FieldText(konfig_.tekst1).find("9.") != std::string::npos;
      name = is3100 ? "KBX-3100P" : "KBX-3000P";
      supported = kind >= 0 && kind <= (is3100 ? 7 : 6);
      break;
    }
    case 1:
      name = "KBX-4000P";
      supported = (kind >= 0 && kind <= 6) || kind == 10 || kind == 11;
      break;
    case 2:
      name = "KBX-5000P";
      supported = kind >= 0 && kind <= 6;
      break;
    default:
      break;
  }
  // Kinds 8 and 9 are supported on any family once their device word has bit 15 set.
  if (kind == 8 && (mp3Word & 0x8000)) supported = true;
  if (kind == 9 && (moteWord & 0x8000)) supported = true;
  if (model) *model = name;
  return supported;
}

void TKBX3000::SetInService(bool value) {
  inService_.store(value ? 1 : 0, std::memory_order_relaxed);
  // Copies the mark to every all-groups object with this group and address. This is skipped when
  // this object itself belongs to position 0.
  if (ctx_.allGroups && ctx_.allGroups != owner_) {
    for (TKBX3000* other : ctx_.allGroups->Pojazd) {
      if (other && other != this && other->param_.group == param_.group && other->param_.address == param_.address)
        other->inService_.store(value ? 1 : 0, std::memory_order_relaxed);
    }
  }
}

const sWszystkiePliki& TKBX3000::FileSet() const {
  // The set follows the type word's selector and, for group sets, this vehicle's group position.
  return ctx_.fileSets.SetFor(param_.type, Position());
}

bool TKBX3000::HasDueFile(int kind) const {
  // Only a set entry whose name has at least two characters counts as a due file.
  return kind >= 0 && kind < kFileKinds && FileSet()[kind].name.size() >= 2;
}

bool TKBX3000::DueFileNewer(int kind) const {
  if (kind < 0 || kind >= kFileKinds || !TypSterownika(kind)) return false;
  const sPlik& due = FileSet()[kind];
  // True only when the due file is strictly newer. Equal or older versions give false.
  return due.Version() > Held(kind).Version();
}

std::string TKBX3000::Prefix() const {
  return ctx_.jezyk.Text(text::kVehicle) + std::to_string(param_.PojNr);
}

std::string TKBX3000::PrefixWhere() const {
  return Prefix() + " " + std::to_string(param_.address) + "/" + std::to_string(param_.group);
}

void TKBX3000::Log(const std::string& text, int kind, int port) const {
  ctx_.log.Queue(text, kind, port, true);
}

void TKBX3000::ShowDetailsIfSelected() const {
  // Runs only for the selected vehicle and only when a details callback is set.
  if (selected && ctx_.onDetails) ctx_.onDetails(*this);
}

}  // namespace vkt
