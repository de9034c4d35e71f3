/*
 * Simulates the protocol side of one bus. Hear checks each request frame and dispatches it by type
 * to the presence, write-init, write-block, read-init or confirm handler, passing the family so
 * shared code can index per-family tables. A write collects blocks in write_ until CompleteWrite
 * assembles the file and logs it under "received", unless an end block turns it into a deletion
 * handled by RecordDeletion. A read builds a Download in download_ at init, and Block serves one
 * block per init or confirm. Every answer passes through Send, where the fault injector decides
 * its fate, and all changes to the shared SimState go through EditVehicle on this vehicle's index.
 */
#include "tools/kbxsim/vehicle.h"

#include <algorithm>

#include <fmt/format.h>

#include "tools/kbxsim/vehicle_data.h"

namespace vkt::kbxsim {
namespace {

// UpdateDeviceList keeps only this many newest entries of each list, erasing from the front, where
// the oldest entries sit.
constexpr size_t kMp3ListLimit = 8000;
constexpr size_t kMoteListLimit = 30;
// Status bits the vehicle clears itself once the server took what they announce.
constexpr uint16_t kReportBits = 0x0003;
// Cleared from status_ when a configuration download hands out its last, short block.
constexpr uint16_t kConfigBit = 0x1000;
// A write init with these kind and size bytes acknowledges a configuration read.
constexpr uint8_t kConfigAckKind = 0x5A;
constexpr uint8_t kConfigAckSize = 0xA5;

// Big-endian word at at and at + 1, e.g. bytes 0x12 0x34 give 0x1234; the caller's length checks
// must cover both bytes.
uint16_t Word(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>((p[at] << 8) | p[at + 1]); }

// Indexed by the Family enum's value, so the order here must stay Kbx, Twx, Mote.
const char* FamilyName(int family) {
  static constexpr const char* kNames[] = {"KBX", "TWX", "MOTE"};
  return kNames[family];
}

// Label for the "what" field of a served entry; codes not listed get "?".
const char* DownloadName(uint8_t code) {
  switch (code) {
    case kReadReport: return "Raport";
    case kReadBlackBox: return "BBox";
    case kReadSpecial: return "RapSpec";
    case kReadConfig: return "Konfiguracja";
    case kReadMp3List: return "MP3Lista";
    case kReadMoteList: return "MOTELista";
    default: return "?";
  }
}

// Stops at width bytes or the first zero byte, e.g. "AB" followed by zeros in a width of 6 gives
// "AB"; the caller must make sure at + width bytes exist.
std::string TrimmedText(const std::vector<uint8_t>& p, size_t at, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && p[at + i] != 0; ++i) s += static_cast<char>(p[at + i]);
  return s;
}

}  // namespace

// The parts the protocol changes (status, report sequence, held versions, device file lists) are
// copied out of the setup, so setup_ keeps the configured values.
SimVehicle::SimVehicle(const VehicleSetup& setup, size_t index, const Fleet& fleet, SimState& state)
    : setup_(setup),
      index_(index),
      turnaroundUs_(fleet.turnaroundUs),
      state_(state),
      faults_(setup.faults),
      status_(setup.status),
      reportSequence_(setup.report.sequence),
      held_(setup.config.versions) {
  if (setup.twx) mp3Files_ = setup.twx->files;
  if (setup.mote) moteFiles_ = setup.mote->files;
}

std::optional<PlannedAnswer> SimVehicle::Hear(const RequestFrame& frame) {
  // Frames that failed their checks or carry no payload are never answered.
  if (!frame.checksOk || frame.payload.empty()) return std::nullopt;
  switch (frame.Type()) {
    case frame::kQuery: case frame::kQueryOnRequest: case frame::kQueryTwx: case frame::kQueryMote:
      return Presence(frame);
    case frame::kWriteInit: return WriteInit(Family::Kbx, frame);
    case frame::kWriteInitTwx: return WriteInit(Family::Twx, frame);
    case frame::kWriteInitMote: return WriteInit(Family::Mote, frame);
    case frame::kData: return WriteBlock(Family::Kbx, frame);
    case frame::kDataTwx: return WriteBlock(Family::Twx, frame);
    case frame::kDataMote: return WriteBlock(Family::Mote, frame);
    case frame::kReadInit: return ReadInit(Family::Kbx, frame);
    case frame::kReadInitTwx: return ReadInit(Family::Twx, frame);
    case frame::kReadInitMote: return ReadInit(Family::Mote, frame);
    case frame::kConfirm: return Confirm(Family::Kbx, frame);
    case frame::kConfirmTwx: return Confirm(Family::Twx, frame);
    case frame::kConfirmMote: return Confirm(Family::Mote, frame);
    default: return std::nullopt;
  }
}

// Group byte at groupAt and address at the next byte; init frames put them at 2, block and confirm
// frames at 1. The size check makes sure both bytes exist.
bool SimVehicle::Addressed(const RequestFrame& frame, size_t groupAt) const {
  const auto& p = frame.payload;
  return p.size() > groupAt + 1 && p[groupAt] == setup_.group && p[groupAt + 1] == setup_.address;
}

std::optional<PlannedAnswer> SimVehicle::Presence(const RequestFrame& frame) {
  // A zero address reaches every vehicle of the group, and group 0 reaches vehicles with irda set.
  if (frame.payload.size() < frame::kPresenceQueryLength) return std::nullopt;
  const PresenceQuery q = ParsePresenceQuery(frame.payload);
  const bool groupMatches = q.group == setup_.group || (q.group == 0 && setup_.irda);
  if (!groupMatches || (q.address != 0 && q.address != setup_.address)) return std::nullopt;
  // A coded vehicle only understands the query sent under the mask, a plain one only the other.
  if ((frame.mask != 0) != setup_.coded) return std::nullopt;
  // TWX and MOTE queries are answered only by vehicles fitted with that device, so the setup_.twx
  // and setup_.mote dereferences below are reached only when present.
  if ((q.type == frame::kQueryTwx && !setup_.twx) || (q.type == frame::kQueryMote && !setup_.mote)) return std::nullopt;

  // Every accepted query updates the recorded clock, whether or not an answer is finally sent.
  state_.EditVehicle(index_, [&](nlohmann::json& v) {
    v["clock"] = {{"date", q.dateWord}, {"time", q.timeWord}, {"day_type", q.dayType}, {"server", q.server}};
    // The file-set fields of the last query asked of this bus alone.
    if (q.address != 0) v["poll_set"] = {q.firstNumber, q.firstFlag, q.secondNumber, q.secondFlag};
  });
  PresenceAnswer a;
  // The wrong group is used only when configured and when the injector says it applies to this
  // presence answer.
  const bool wrongGroup = setup_.faults.wrongGroup && faults_.Applies(AnswerClass::Presence);
  a.group = wrongGroup ? *setup_.faults.wrongGroup : setup_.group;
  a.address = setup_.address;
  a.PojNr = setup_.number;
  if (q.type == frame::kQueryTwx) {
    a.type = frame::kAnswerTwx;
    a.status = setup_.twx->status;
  } else if (q.type == frame::kQueryMote) {
    a.type = frame::kAnswerMote;
    a.status = setup_.mote->status;
  } else {
    a.type = setup_.longAnswer ? frame::kAnswerLong : frame::kAnswerShort;
    a.status = status_;
    a.line = setup_.line;
    a.brigade = setup_.brigade;
    a.extraWord = setup_.extra;
  }
  // Answer offset and slot width come in eighths of a millisecond; a single vehicle asked by
  // address answers in the first slot.
  const uint32_t slot = q.address == 0 ? setup_.address - 1u : 0u;
  // Example: a query to all with offset 4 and slot width 2 reaches address 3 in slot 2, giving 4 ×
  // 125 + 2 × 2 × 125 = 1000 µs.
  const uint32_t delayUs = q.answerOffset * 125u + slot * q.slotWidth * 125u;
  return Send(AnswerClass::Presence, PresenceAnswerPayload(a), frame.mask, delayUs);
}

std::optional<PlannedAnswer> SimVehicle::WriteInit(Family family, const RequestFrame& frame) {
  const auto& p = frame.payload;
  // Minimum payload lengths for KBX, TWX and MOTE; they cover every header byte read below for
  // that family.
  static constexpr size_t kInitLength[] = {5, 5 + 21, 5 + 23};
  if (p.size() < kInitLength[static_cast<int>(family)] || !Addressed(frame, 2)) return std::nullopt;
  if ((family == Family::Twx && !setup_.twx) || (family == Family::Mote && !setup_.mote)) return std::nullopt;
  // The acknowledgement is counted but gets no ready answer and leaves any pending write
  // untouched.
  if (family == Family::Kbx && p[1] == kConfigAckKind && p[4] == kConfigAckSize) {
    // The server's acknowledgement of a configuration read: taken silently.
    state_.EditVehicle(index_, [](nlohmann::json& v) { v["config_acks"] = v["config_acks"].get<int>() + 1; });
    return std::nullopt;
  }
  WriteTransfer t;
  t.family = family;
  t.code = p[1];
  // Unknown codes keep kind -1; the transfer still runs, but the kind >= 0 checks keep it away
  // from held versions.
  t.kind = KindOfWriteCode(p[1]).value_or(-1);
  t.blockSize = WriteBlockSize(p[4]);
  if (family != Family::Kbx) {
    // Header: length byte, name, extension, size, date word, time word, set marker.
    const size_t nameWidth = family == Family::Twx ? 6 : 10;
    // Byte 5 is the header's length byte, so for TWX the name is at 6..11, the extension at
    // 12..14, the size at 15..18, the date word at 19..20 and the time word at 21..22.
    const size_t h = 5;
    const std::string name = TrimmedText(p, h + 1, nameWidth);
    const std::string ext = TrimmedText(p, h + 1 + nameWidth, 3);
    // The name and extension are joined with a dot, which CompleteWrite later splits again at the
    // last dot.
    t.name = ext.empty() ? name : name + "." + ext;
    const size_t s = h + 1 + nameWidth + 3;
    t.size = (uint32_t{p[s]} << 24) | (uint32_t{p[s + 1]} << 16) | (uint32_t{p[s + 2]} << 8) | p[s + 3];
    t.dateWord = Word(p, s + 4);
    t.timeWord = Word(p, s + 6);
  }
  // A new init replaces any unfinished transfer and its blocks.
  write_ = std::move(t);
  // Value 0 asks the server for block 0.
  return Ready(family, frame, 0);
}

std::optional<PlannedAnswer> SimVehicle::WriteBlock(Family family, const RequestFrame& frame) {
  const auto& p = frame.payload;
  // A data frame has its address at 1, the block number at 3..4, the data length at 5..6 and the
  // data from 7.
  if (p.size() < 7 || !Addressed(frame, 1)) return std::nullopt;
  const uint16_t number = Word(p, 3);
  const size_t length = Word(p, 5);
  if (number == kEndFrame) {
    // The end block of a deletion: the controller drops the file of the kind just announced.
    if (family != Family::Kbx || !write_ || write_->family != Family::Kbx) return std::nullopt;
    RecordDeletion();
    return Ready(family, frame, kEndFrame);
  }
  // Blocks with no matching transfer or whose data length exceeds the payload are ignored.
  if (!write_ || write_->family != family || p.size() < 7 + length) return std::nullopt;
  WriteTransfer& t = *write_;
  ++t.framesHeard;
  // Once framesHeard reaches the configured block, every further data frame is answered with its
  // own number, so the server sends it again.
  if (setup_.faults.repeatFromBlock && t.framesHeard >= setup_.faults.repeatFromBlock) {
    // A controller that never gets past this block: it keeps asking for it again.
    return Ready(family, frame, number);
  }
  // Sums the blocks before this one, stopping at the first missing number.
  size_t contiguous = 0;
  for (uint16_t n = 0; n < number && t.blocks.contains(n); ++n) contiguous += t.blocks.at(n).size();
  // The server sends an empty last block as one zero byte: after full blocks that is no data.
  const bool padding = length == 1 && p[7] == 0 && number > 0 && contiguous == size_t{number} * t.blockSize;
  t.blocks[number].assign(p.begin() + 7, p.begin() + 7 + static_cast<std::ptrdiff_t>(padding ? 0 : length));
  // Adds this block and any later blocks already held, so a resent block counts only once because
  // map entries are replaced.
  for (uint16_t n = number; t.blocks.contains(n); ++n) contiguous += t.blocks.at(n).size();
  // Done when the header's size is reached (TWX and MOTE) or on a short block; e.g. 40 bytes with
  // a block size of 132 ends the file and is answered with kEndFrame.
  const bool done = (t.size && contiguous >= *t.size) || length < t.blockSize;
  // completed keeps a resent final block from logging the file twice.
  if (done && !t.completed) CompleteWrite();
  return Ready(family, frame, done ? kEndFrame : static_cast<uint16_t>(number + 1));
}

// The map keeps blocks in number order, so concatenating them rebuilds the file; the header's size
// then trims any excess.
void SimVehicle::CompleteWrite() {
  WriteTransfer& t = *write_;
  t.completed = true;
  std::vector<uint8_t> file;
  for (const auto& [n, bytes] : t.blocks) file.insert(file.end(), bytes.begin(), bytes.end());
  if (t.size && file.size() > *t.size) file.resize(*t.size);
  // Only KBX kinds with a version slot in the configuration block take their version from the
  // file, and a later configuration read shows it.
  if (t.family == Family::Kbx && t.kind >= 0 && ConfigVersionOffset(t.kind))
    if (auto version = VersionInFile(file)) held_[static_cast<size_t>(t.kind)] = *version;
  if (t.family != Family::Kbx) {
    const FatStamp stamp = FatStampOfWords(t.dateWord, t.timeWord);
    const size_t dot = t.name.rfind('.');
    // Without a dot the whole name is used and the extension is empty.
    DeviceFile entry{t.name.substr(0, dot), dot == std::string::npos ? "" : t.name.substr(dot + 1), stamp.date,
                     stamp.time};
    auto& files = t.family == Family::Twx ? mp3Files_ : moteFiles_;
    // A file with the same name and extension is replaced; the new entry goes last, as the newest.
    std::erase_if(files, [&](const DeviceFile& f) { return f.name == entry.name && f.extension == entry.extension; });
    files.push_back(entry);
    UpdateDeviceList(files, t.family == Family::Twx ? kMp3ListLimit : kMoteListLimit);
  }
  nlohmann::json entry = {{"kind", t.kind},
                          {"code", t.code},
                          {"family", FamilyName(static_cast<int>(t.family))},
                          {"size", file.size()},
                          {"sha256", Sha256Hex(file)},
                          {"block_size", t.blockSize},
                          {"frames", t.framesHeard},
                          {"t_us", WallMicros()}};
  if (!t.name.empty()) entry["name"] = t.name;
  // The entry's index is kept so that a deletion end block can remove this placeholder again.
  state_.EditVehicle(index_, [&](nlohmann::json& v) {
    t.receivedEntry = v["received"].size();
    v["received"].push_back(std::move(entry));
  });
}

// Example: 31 MOTE files with a limit of 30 erase only the first, oldest entry.
void SimVehicle::UpdateDeviceList(std::vector<DeviceFile>& files, size_t limit) {
  if (files.size() > limit) files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(limit));
}

// Resets the held version of the announced kind, moves the placeholder's size into the deleted
// entry and removes the placeholder if its index is still within the list.
void SimVehicle::RecordDeletion() {
  WriteTransfer& t = *write_;
  if (t.kind >= 0) held_[static_cast<size_t>(t.kind)] = Version{};
  state_.EditVehicle(index_, [&](nlohmann::json& v) {
    nlohmann::json entry = {{"kind", t.kind}, {"code", t.code}, {"t_us", WallMicros()}};
    // The placeholder sent before the end block is not a file the vehicle keeps.
    if (t.receivedEntry && *t.receivedEntry < v["received"].size()) {
      entry["placeholder_size"] = v["received"][*t.receivedEntry]["size"];
      v["received"].erase(*t.receivedEntry);
    }
    v["deleted"].push_back(std::move(entry));
  });
  // Ends the transfer, so later data frames are ignored until the next init.
  write_.reset();
}

// The ready answer names the next block wanted or kEndFrame, and goes out after the fleet's
// turnaround time.
std::optional<PlannedAnswer> SimVehicle::Ready(Family family, const RequestFrame& frame, uint16_t value) {
  static constexpr uint8_t kReadyType[] = {frame::kReady, frame::kReadyTwx, frame::kReadyMote};
  const auto p = ReadyAnswerPayload(kReadyType[static_cast<int>(family)], setup_.group, setup_.address, 0, value);
  return Send(AnswerClass::Ready, {p.begin(), p.end()}, frame.mask, turnaroundUs_);
}

// Built with the current sequence, so a report read after a confirmation carries the new number.
std::vector<uint8_t> SimVehicle::ReportBytes() const {
  VehicleSetup copy = setup_;
  copy.report.sequence = reportSequence_;
  return BuildReport(copy);
}

std::optional<PlannedAnswer> SimVehicle::ReadInit(Family family, const RequestFrame& frame) {
  const auto& p = frame.payload;
  // The block size code is at 4 and the first block wanted at 5..6.
  if (p.size() < 7 || !Addressed(frame, 2)) return std::nullopt;
  const uint8_t code = p[1];
  const uint16_t start = Word(p, 5);
  Download d;
  d.family = family;
  d.code = code;
  d.blockSize = ReadBlockSize(p[4]);
  switch (family) {
    case Family::Kbx:
      // A report of size 0, or a recorder kind with no frames, falls through to the final branch
      // and gets no answer.
      if (code == kReadReport && setup_.report.size > 0) d.data = ReportBytes();
      else if (code == kReadConfig) {
        // Built from held_, so versions taken from written files show up here.
        const auto block = BuildConfigBlock(setup_.config, held_);
        d.data.assign(block.begin(), block.end());
      } else if (code == kReadBlackBox && setup_.bboxFrames > 0) {
        d.recorder = true;
        d.recorderFrames = setup_.bboxFrames;
      } else if (code == kReadSpecial && setup_.specialFrames > 0) {
        d.recorder = true;
        d.recorderFrames = setup_.specialFrames;
      } else {
        return std::nullopt;
      }
      break;
    case Family::Twx:
      if (!setup_.twx || code != kReadMp3List) return std::nullopt;
      d.data = BuildMp3List(mp3Files_);
      break;
    case Family::Mote:
      if (!setup_.mote || code != kReadMoteList) return std::nullopt;
      d.data = BuildMoteList(moteFiles_);
      break;
  }
  // A count request stores the download but creates no served entry, so its later blocks leave the
  // state untouched.
  if (d.recorder && start == kFrameCountRequest) {
    // The count request is answered with the highest frame number and no data.
    download_ = std::move(d);
    // Example: 50 recorder frames give 49.
    const auto highest = static_cast<uint16_t>(download_->recorderFrames - 1);
    return Send(AnswerClass::Data, BlockAnswerPayload(frame::kBlock, setup_.group, setup_.address, highest, {}),
                frame.mask, turnaroundUs_);
  }
  // Example: 50 recorder frames with 264-byte blocks give 13200 bytes.
  const uint32_t bytes = d.recorder ? uint32_t{d.recorderFrames} * static_cast<uint32_t>(d.blockSize)
                                    : static_cast<uint32_t>(d.data.size());
  nlohmann::json entry = {{"what", DownloadName(code)}, {"code", code},   {"bytes", bytes},
                          {"blocks", 0},                {"complete", false}, {"t_us", WallMicros()}};
  if (!d.recorder) entry["sha256"] = Sha256Hex(d.data);
  if (code == kReadReport) entry["confirmed"] = false;
  state_.EditVehicle(index_, [&](nlohmann::json& v) {
    d.servedEntry = v["served"].size();
    v["served"].push_back(std::move(entry));
  });
  // Replaces any earlier download and answers with the requested start block.
  download_ = std::move(d);
  return Block(frame, start);
}

// The confirm's number is the next block the server wants, so every confirm is answered with that
// block.
std::optional<PlannedAnswer> SimVehicle::Confirm(Family family, const RequestFrame& frame) {
  const auto& p = frame.payload;
  if (p.size() < 5 || !Addressed(frame, 1) || !download_ || download_->family != family) return std::nullopt;
  const uint16_t number = Word(p, 3);
  // Only a kEndFrame confirm after the report's last block clears the report bits and advances the
  // sequence; an earlier kEndFrame only gets an empty block.
  if (number == kEndFrame && download_->code == kReadReport && download_->finished) {
    // The server confirms the whole report: it is taken, the next one gets a new number.
    state_.EditVehicle(index_, [&](nlohmann::json& v) {
      v["served"][*download_->servedEntry]["confirmed"] = true;
      v["status"] = status_ & ~kReportBits;
    });
    status_ &= static_cast<uint16_t>(~kReportBits);
    ++reportSequence_;
  }
  return Block(frame, number);
}

// Recorder frames are generated for each request and cut or padded to the block size; numbers
// beyond the last frame get no data.
std::optional<PlannedAnswer> SimVehicle::Block(const RequestFrame& frame, uint16_t number) {
  Download& d = *download_;
  std::vector<uint8_t> data;
  if (d.recorder) {
    if (number < d.recorderFrames) {
      data = BuildRecorderFrame(setup_.number, d.code, number);
      data.resize(d.blockSize, 0x5A);
    }
  } else {
    // Example: 600 bytes in 264-byte blocks give block 2 from 528 to 600, which is 72 bytes and
    // therefore the last block.
    const size_t from = size_t{number} * d.blockSize;
    if (number != kEndFrame && from < d.data.size()) {
      const size_t to = std::min(from + d.blockSize, d.data.size());
      data.assign(d.data.begin() + static_cast<std::ptrdiff_t>(from), d.data.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  // A short or empty block marks the end; with data of an exact multiple of the block size, the
  // block after the last full one comes out empty and ends it.
  const bool last = data.size() < d.blockSize;
  const bool finishing = last && !d.finished;
  if (finishing) {
    d.finished = true;
    // finishing is true only the first time, so a repeated last block neither counts as completion
    // again nor clears anything twice.
    if (d.code == kReadConfig) status_ &= static_cast<uint16_t>(~kConfigBit);
  }
  if (d.servedEntry) {
    state_.EditVehicle(index_, [&](nlohmann::json& v) {
      nlohmann::json& e = v["served"][*d.servedEntry];
      e["blocks"] = e["blocks"].get<int>() + 1;
      if (finishing) e["complete"] = true;
      v["status"] = status_;
    });
  }
  static constexpr uint8_t kBlockType[] = {frame::kBlock, frame::kBlockTwx, frame::kBlockMote};
  std::optional<uint16_t> announced;
  // The configured length is announced instead of the real one only when the injector applies it
  // to this data answer.
  if (setup_.faults.announcedLength != 0 && faults_.Applies(AnswerClass::Data)) announced = setup_.faults.announcedLength;
  return Send(AnswerClass::Data,
              BlockAnswerPayload(kBlockType[static_cast<int>(d.family)], setup_.group, setup_.address, number, data,
                                 announced),
              frame.mask, turnaroundUs_);
}

std::optional<PlannedAnswer> SimVehicle::Send(AnswerClass cls, std::vector<uint8_t> payload, uint8_t mask,
                                              uint32_t delayUs) {
  // Read before Next so that a drop is counted only when the injector neither was nor became
  // silent; answers lost to silence are not counted as dropped.
  const bool wasSilent = faults_.Silent();
  const FaultDecision d = faults_.Next(cls);
  static constexpr const char* kClassName[] = {"presence", "ready", "data"};
  state_.EditVehicle(index_, [&](nlohmann::json& v) {
    if (d.send) {
      auto& count = v["answers"][kClassName[static_cast<int>(cls)]];
      count = count.get<int>() + 1;
    } else if (!wasSilent && !faults_.Silent()) {
      v["dropped"] = v["dropped"].get<int>() + 1;
    }
    if (d.send && d.corrupt) v["corrupted"] = v["corrupted"].get<int>() + 1;
    v["silent"] = faults_.Silent();
  });
  if (!d.send) return std::nullopt;
  constexpr size_t kDataAt = 7;      // data of a block answer
  constexpr size_t kReadyValueAt = 4;  // value of a ready answer
  // Blanking overwrites only the block data from byte 7 onwards, leaving the header intact.
  if (d.blank && payload.size() > kDataAt) std::fill(payload.begin() + kDataAt, payload.end(), uint8_t{0xFF});
  // A forced ready value replaces the big-endian word at bytes 4..5.
  if (d.readyValue && payload.size() >= kReadyValueAt + 2) {
    payload[kReadyValueAt] = static_cast<uint8_t>(*d.readyValue >> 8);
    payload[kReadyValueAt + 1] = static_cast<uint8_t>(*d.readyValue);
  }
  // Any extra delay from the injector is added to the planned delay.
  return PlannedAnswer{delayUs + d.extraDelayUs, std::move(payload), mask, d.corrupt};
}

}  // namespace vkt::kbxsim
