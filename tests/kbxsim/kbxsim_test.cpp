#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/report_scrambler.h"
#include "common/text.h"
#include "tests/kbxsim/server_end.h"
#include "tools/kbxsim/byte_capture.h"
#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/state_file.h"

namespace vkt {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;
// The one-byte transfer mark passed with write inits, data blocks and end blocks.
const Bytes kMark = {frame::kTransferMark};

// Lowercase hex of the libsodium SHA-256 digest, the form compared with the state's "sha256"
// entries.
std::string Sha256(const Bytes& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  std::string hex;
  for (unsigned char c : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A big-endian word, high byte first, as the downloaded blocks carry it.
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A timetable-like data file: checksum byte, date word, number at byte 10.
Bytes DataFile(size_t size, uint16_t dateWord, uint8_t number) {
  Bytes f(size);
  // Since 7 is odd, i * 7 + 3 runs through all 256 byte values in every 256 bytes, so the bytes
  // the link must escape appear too.
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  f[1] = static_cast<uint8_t>(dateWord >> 8);
  f[2] = static_cast<uint8_t>(dateWord);
  f[10] = number;
  uint8_t sum = 0;
  // Byte 0 is the 8-bit sum of every later byte. It is computed after the date and the number are
  // placed.
  for (size_t i = 1; i < size; ++i) sum = static_cast<uint8_t>(sum + f[i]);
  f[0] = sum;
  return f;
}

class KbxsimTest : public ::testing::Test {
 protected:
  // The ASSERT ends only this helper, so a test calling Start goes on even if the port failed to
  // open.
  void Start(const std::string& fleet, kbxsim::SimOptions options = {}) {
    sim = std::make_unique<kbxsim::Simulator>(kbxsim::ParseFleet(json::parse(fleet)), options);
    sim->Start();
    server = std::make_unique<test::ServerEnd>(sim->PortPaths()[0]);
    ASSERT_TRUE(server->Open());
  }
  json Vehicle(size_t i) { return sim->State().Snapshot()["vehicles"][i]; }
  TFrameLink& Link() { return server->Link(); }

  // Writes a file to a KBX controller the way the programming procedure does; returns the
  // ready values the vehicle answered, init first.
  std::vector<int> WriteKbxFile(uint8_t code, uint8_t group, uint8_t address, const Bytes& file, int blockSize) {
    std::vector<int> values;
    Link().SendWriteInit(code, group, address, blockSize, 0, kMark);
    if (server->Answer(group, address).code != rx::kReadyKbx) return values;
    values.push_back(Link().ReadyValue());
    for (uint16_t n = 0;; ++n) {
      const size_t from = std::min(file.size(), size_t{n} * blockSize);
      const size_t to = std::min(file.size(), from + blockSize);
      const uint8_t zero = 0;
      const std::span<const uint8_t> data = to > from ? std::span<const uint8_t>(file.data() + from, to - from)
                                                      : std::span<const uint8_t>(&zero, 1);
      Link().SendDataBlock(frame::kData, group, address, n, data, 0, kMark);
      if (server->Answer(group, address).code != rx::kReadyKbx) break;
      values.push_back(Link().ReadyValue());
      // With from equal to to the length is 0, so the zero-byte block also ends the loop.
      if (to - from < static_cast<size_t>(blockSize)) break;
    }
    return values;
  }

  // Reads a download block by block as the download procedure does (counting up from 0).
  Bytes Download(uint8_t type, uint8_t confirmType, uint8_t code, uint8_t group, uint8_t address,
                 std::vector<uint16_t>* frames = nullptr) {
    Link().SendReadInit(type, code, group, address, 264, 0, 0);
    Bytes data;
    ReceiveResult r = server->Answer(group, address);
    for (uint16_t n = 1; r.code >= 0; ++n) {
      if (frames) frames->push_back(r.frameNumber);
      const auto block = Link().ReceiveData();
      data.insert(data.end(), block.begin(), block.end());
      if (r.code != 264) break;
      Link().SendConfirm(confirmType, group, address, n, 0);
      r = server->Answer(group, address);
    }
    return data;
  }

  std::unique_ptr<kbxsim::Simulator> sim;
  std::unique_ptr<test::ServerEnd> server;
};

TEST_F(KbxsimTest, PresenceQueryCollectsEveryBusOfTheGroupInOneCall) {
  Start(R"({"vehicles": [
    {"group": 1, "address": 1, "number": 1201, "status": 1, "answer": "long", "line": 17, "brigade": 4, "extra": 9},
    {"group": 1, "address": 2, "number": 1202, "status": 3},
    {"group": 1, "address": 3, "number": 1203},
    {"group": 2, "address": 1, "number": 2101},
    {"group": 1, "address": 4, "number": 1204, "present": false}]})");
  // The group poll ends with a timeout or with its limit used, not with a single answer.
  const ReceiveResult r = server->PollGroup(1, 4);
  EXPECT_TRUE(r.code == rx::kTimeout || r.code == rx::kLimitUsed) << r.code;

  const struct { int address; uint16_t number, status, line; uint8_t brigade; uint16_t extra; } kExpected[] = {
      {1, 1201, 1, 17, 4, 9}, {2, 1202, 3, 0xFFFF, 0, 0}, {3, 1203, 0, 0xFFFF, 0, 0}};
  for (const auto& e : kExpected) {
    const sParamPojazdu& slot = server->Slot(1, e.address);
    SCOPED_TRACE(e.address);
    EXPECT_EQ(slot.answered, 1);
    EXPECT_EQ(slot.group, 1);
    EXPECT_EQ(slot.PojNr, e.number);
    EXPECT_EQ(slot.status, e.status);
    EXPECT_EQ(slot.line, e.line);
    EXPECT_EQ(slot.brigade, e.brigade);
    EXPECT_EQ(slot.extraWord, e.extra);
  }
  EXPECT_EQ(server->Slot(1, 4).answered, 0) << "out of reach";
  EXPECT_EQ(server->Slot(2, 1).answered, 0) << "another group";

  const json port = sim->State().Snapshot()["ports"][0];
  ASSERT_EQ(port["frames"].size(), 1u);
  EXPECT_EQ(port["frames"][0][2], frame::kQuery);
  EXPECT_EQ(port["frames"][0][4], 1) << "group";
  EXPECT_EQ(Vehicle(0)["clock"]["server"], 7);
}

TEST_F(KbxsimTest, CodedBusAnswersOnlyTheMaskedQuery) {
  Start(R"({"vehicles": [{"group": 3, "address": 1, "number": 31, "coded": true},
                         {"group": 3, "address": 2, "number": 32}]})");
  // The unmasked poll gets no answer from the coded bus, and the plain bus reports mask 0.
  server->PollGroup(3, 2, 0, true);
  EXPECT_EQ(server->Slot(3, 1).answered, 0);
  EXPECT_EQ(server->Slot(3, 2).answered, 1);
  EXPECT_EQ(server->Slot(3, 2).mask, 0);
  // The flag is cleared so that the masked poll alone decides which slot shows as answered.
  server->Link().GrupaPojazdow()[3][1].answered = 0;

  server->PollGroup(3, 2, frame::kCodedMask);
  EXPECT_EQ(server->Slot(3, 1).answered, 1);
  EXPECT_EQ(server->Slot(3, 1).mask, frame::kCodedMask);
  EXPECT_EQ(server->Slot(3, 2).answered, 0);
}

// The line's settings are written only when a frame needs others than the last one had: plain
// frames go with two stop bits, coded ones with one, and the bytes are exactly the frames.
TEST_F(KbxsimTest, CaptureHoldsExactlyTheFramesEachWithTheStopBitsItNeeds) {
  // The capture file name includes the process id, so parallel runs do not collide.
  const auto capture = std::filesystem::temp_directory_path() / ("kbxsim-capture-" + std::to_string(::getpid()));
  kbxsim::SimOptions options;
  options.capture = capture.string();
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11},
                         {"group": 1, "address": 2, "number": 12, "coded": true}]})", options);
  server->PollGroup(1, 2);
  server->PollGroup(1, 2, frame::kCodedMask);
  server->PollGroup(1, 2);
  const Bytes file = DataFile(400, DateWord(2024, 5, 1), 1);  // every byte value, 0x10 among them
  // 400 bytes in 132-byte blocks are 132, 132, 132 and 4, so five ready values counting the
  // init's.
  ASSERT_EQ(WriteKbxFile(0x55, 1, 1, file, 132).size(), 5u);
  server->PollGroup(1, 2, frame::kCodedMask);
  sim->Stop();

  const std::vector<kbxsim::CapturedChunk> chunks = kbxsim::ReadCapture(capture.string());
  std::filesystem::remove(capture);
  const kbxsim::CaptureCheck check = kbxsim::CheckCapture(chunks, 1, 7);
  EXPECT_TRUE(check.identical) << check.difference;
  EXPECT_EQ(check.frames, 2u + 5u + 2u);  // plain queries, write init and 4 blocks, coded queries
  EXPECT_EQ(check.plainTwoStopBits, 2u + 5u);
  EXPECT_EQ(check.codedOneStopBit, 2u);
  EXPECT_EQ(check.plainOneStopBit + check.codedTwoStopBits, 0u);

  // A byte changed, lost or added anywhere shows.
  ASSERT_GT(chunks.size(), 4u);
  for (const auto& spoil : std::vector<std::function<void(Bytes&)>>{
           [](Bytes& b) { b[b.size() / 2] ^= 0x01; },
           [](Bytes& b) { b.erase(b.begin() + static_cast<long>(b.size() / 2)); },
           [](Bytes& b) { b.insert(b.begin() + static_cast<long>(b.size() / 2), 0x00); }}) {
    std::vector<kbxsim::CapturedChunk> spoilt = chunks;
    // The middle byte of the middle chunk is flipped, erased or duplicated in turn.
    spoil(spoilt[chunks.size() / 2].bytes);
    EXPECT_FALSE(kbxsim::CheckCapture(spoilt, 1, 7).identical);
  }
}

TEST_F(KbxsimTest, WrittenFileArrivesWithItsSha256AndTheConfigurationShowsItsVersion) {
  Start(R"({"vehicles": [{"group": 1, "address": 2, "number": 1202,
             "config": {"text": "KBX 9.14", "family": 1, "flags": 2,
                        "versions": {"2": {"date": "2024-01-10", "number": 2}}}}]})");
  // StateFile writes the simulator's state to this path, and the loop below polls it.
  const auto state = std::filesystem::temp_directory_path() / ("kbxsim-state-" + std::to_string(::getpid()) + ".json");
  kbxsim::StateFile stateFile(sim->State(), state);

  const uint16_t date = DateWord(2024, 5, 6);
  // The second file fills its blocks exactly: its empty last block goes as one zero byte.
  const Bytes first = DataFile(264, DateWord(2024, 5, 1), 1);
  // Both files give {0, 1, 2, 0xFFFF}. The 264-byte file ends with the extra one-byte block, the
  // 300-byte one with a 36-byte block.
  EXPECT_EQ(WriteKbxFile(0x55, 1, 2, first, 132), (std::vector<int>{0, 1, 2, 0xFFFF}));
  const Bytes file = DataFile(300, date, 3);
  EXPECT_EQ(WriteKbxFile(0x55, 1, 2, file, 132), (std::vector<int>{0, 1, 2, 0xFFFF}));

  json received;
  // Polls for up to 2 s until both received files are listed.
  for (int i = 0; i < 200 && received.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto text = ReadFileBytes(state)) received = json::parse(*text)["vehicles"][0]["received"];
  }
  std::filesystem::remove(state);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["size"], 264);
  EXPECT_EQ(received[0]["sha256"], Sha256(first));
  EXPECT_EQ(received[1]["kind"], 0);
  EXPECT_EQ(received[1]["size"], 300);
  EXPECT_EQ(received[1]["sha256"], Sha256(file));
  EXPECT_EQ(received[1]["block_size"], 132);

  const Bytes config = Download(frame::kReadInit, frame::kConfirm, 0xA3, 1, 2);
  ASSERT_EQ(config.size(), 61u);
  EXPECT_EQ(std::string(config.begin(), config.begin() + 8), "KBX 9.14");
  // The held kind 0 now carries the second file's date and number 3, taken from byte 10 of the
  // written file.
  EXPECT_EQ(Word(config, 8), date) << "kind 0 now held";
  EXPECT_EQ(config[10], 3);
  // Kind 2's version comes from the fleet's "versions" entry.
  EXPECT_EQ(Word(config, 24), DateWord(2024, 1, 10));
  EXPECT_EQ(config[26], 2);
  EXPECT_EQ(config[52], 2);
  // Bytes 52 and 53 carry the configured flags and family, the family in the low two bits.
  EXPECT_EQ(config[53] & 3, 1);
}

TEST_F(KbxsimTest, DeletionEndBlockDropsTheKind) {
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11,
             "config": {"versions": {"4": {"date": "2023-12-01", "number": 5}}}}]})");
  // Three bytes in 132-byte blocks make one short block, so the answers are just the init's 0 and
  // 0xFFFF.
  EXPECT_EQ(WriteKbxFile(0x66, 1, 1, Bytes{'X', 'X', 'X'}, 132), (std::vector<int>{0, 0xFFFF}));
  // An end block of 132 zero bytes numbered kLastFrame drops the kind. The vehicle answers ready
  // with kLastFrame as its value.
  Link().SendDataBlock(frame::kData, 1, 1, frame::kLastFrame, Bytes(132, 0), 0, kMark);
  ASSERT_EQ(server->Answer(1, 1).code, rx::kReadyKbx);
  EXPECT_EQ(Link().ReadyValue(), frame::kLastFrame);

  const json v = Vehicle(0);
  EXPECT_TRUE(v["received"].empty()) << "the placeholder is not kept";
  ASSERT_EQ(v["deleted"].size(), 1u);
  EXPECT_EQ(v["deleted"][0]["kind"], 4);
  const Bytes config = Download(frame::kReadInit, frame::kConfirm, 0xA3, 1, 1);
  ASSERT_EQ(config.size(), 61u);
  // Kind 4's date and number are zero after the deletion.
  EXPECT_EQ(Word(config, 30), 0);
  EXPECT_EQ(config[32], 0);
}

TEST_F(KbxsimTest, TransferRequestWithoutItsMarkIsAProtocolErrorAndGoesUnanswered) {
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "coded": true,
             "config": {"versions": {"4": {"date": "2023-12-01", "number": 5}}}}]})");
  // Reads the first port's protocol_errors counter from a fresh snapshot.
  const auto protocolErrors = [&] { return sim->State().Snapshot()["ports"][0]["protocol_errors"].get<int>(); };
  // The deletion's end block, plain and coded, first without the mark, then with it.
  Link().SendWriteInit(0x66, 1, 1, 132, frame::kCodedMask, kMark);
  ASSERT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kReadyKbx);
  Link().SendDataBlock(frame::kData, 1, 1, 0, Bytes{'X', 'X', 'X'}, frame::kCodedMask, kMark);
  ASSERT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kReadyKbx);
  // An empty mark leaves the end block unanswered and raises the counter by one.
  Link().SendDataBlock(frame::kData, 1, 1, frame::kLastFrame, Bytes(132, 0), frame::kCodedMask, {});
  EXPECT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kTimeout);
  EXPECT_EQ(protocolErrors(), 1);
  EXPECT_TRUE(Vehicle(0)["deleted"].empty()) << "the end block without its mark deletes nothing";
  // A wrong byte in the mark's place is no mark either.
  Link().SendDataBlock(frame::kData, 1, 1, frame::kLastFrame, Bytes(132, 0), frame::kCodedMask, Bytes{0x56});
  EXPECT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kTimeout);
  EXPECT_EQ(protocolErrors(), 2);
  Link().SendDataBlock(frame::kData, 1, 1, frame::kLastFrame, Bytes(132, 0), frame::kCodedMask, kMark);
  ASSERT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kReadyKbx);
  EXPECT_EQ(Vehicle(0)["deleted"].size(), 1u);

  // A read init without the mark goes unanswered; a presence query needs none.
  const uint8_t readInit[] = {frame::kReadInit, 0xA3, 1, 1, 0xFA, 0, 0};
  Link().Send(readInit, frame::kCodedMask);
  EXPECT_EQ(server->Answer(1, 1, frame::kCodedMask).code, rx::kTimeout);
  EXPECT_EQ(protocolErrors(), 3);
  // The presence query is answered and the counter stays at 3.
  EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1, frame::kCodedMask).code, 0);
  EXPECT_EQ(protocolErrors(), 3);
}

TEST_F(KbxsimTest, ReportDownloadIsPlausibleAndEndsWithTheEndConfirmation) {
  Start(R"({"vehicles": [{"group": 2, "address": 5, "number": 2105, "status": 3,
             "report": {"size": 600, "sequence": 41, "factory": "AB1234567", "code": "4321"}}]})");
  std::vector<uint16_t> frames;
  const Bytes report = Download(frame::kReadInit, frame::kConfirm, 0xA0, 2, 5, &frames);
  ASSERT_EQ(report.size(), 600u);
  // 600 bytes come in frames 0, 1 and 2: 264 + 264 + 72.
  EXPECT_EQ(frames, (std::vector<uint16_t>{0, 1, 2}));
  // The two header words at 2 and 4 add up to the report size, and b is where the records begin.
  const uint16_t a = Word(report, 2), b = Word(report, 4);
  EXPECT_EQ(a + b, 600);
  EXPECT_GE(a, 50);
  EXPECT_GE(b, 50);
  EXPECT_EQ(Word(report, 0), 41);
  EXPECT_EQ(std::string(report.begin() + 6, report.begin() + 15), "AB1234567");
  EXPECT_EQ(Word(report, 17), 2105);
  // The test expects ScrambleConcealedCode, applied to the copied bytes, to give the configured
  // code as a terminated string at kConcealedCodeOffset.
  Bytes body(report.begin() + 6, report.begin() + 6 + kConcealedCodeEnd);
  ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd>(body.data(), kConcealedCodeEnd));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + kConcealedCodeOffset)), "4321");
  // Records follow the header: type at +0, length at +3, ending exactly at the report's end.
  size_t at = b;
  while (at < report.size() && report[at + 3] >= 4) at += report[at + 3];
  EXPECT_EQ(at, report.size());

  EXPECT_FALSE(Vehicle(0)["served"][0]["confirmed"]);
  // The end confirmation numbered kLastFrame is answered with code 0 and the same frame number,
  // and only then is the download shown as confirmed.
  Link().SendConfirm(frame::kConfirm, 2, 5, frame::kLastFrame, 0);
  const ReceiveResult end = server->Answer(2, 5);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.frameNumber, frame::kLastFrame);
  const json served = Vehicle(0)["served"][0];
  EXPECT_EQ(served["what"], "Raport");
  EXPECT_TRUE(served["complete"]);
  EXPECT_TRUE(served["confirmed"]);
  EXPECT_EQ(server->PollOne(frame::kQuery, 2, 5).code, 0);
  EXPECT_EQ(server->Slot(2, 5).status, 0) << "the report bits clear once it was taken";
}

TEST_F(KbxsimTest, BlackBoxAnnouncesItsFramesAndIsReadCountingDown) {
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "bbox_frames": 3}]})");
  // Asking for the frame count returns the highest frame number: 2 for three frames.
  Link().SendReadInit(frame::kReadInit, 0xA1, 1, 1, 264, frame::kAskFrameCount, 0);
  ReceiveResult r = server->Answer(1, 1);
  ASSERT_GE(r.code, 0);
  ASSERT_EQ(r.frameNumber, 2);

  Link().SendReadInit(frame::kReadInit, 0xA1, 1, 1, 264, 2, 0);
  std::vector<uint16_t> frames;
  // Each answer is confirmed with its frame number minus one, so the read counts down 2, 1, 0.
  // After frame 0, the cast turns 0 - 1 into 0xFFFF.
  for (r = server->Answer(1, 1); r.code == 264; r = server->Answer(1, 1)) {
    frames.push_back(r.frameNumber);
    Link().SendConfirm(frame::kConfirm, 1, 1, static_cast<uint16_t>(r.frameNumber - 1), 0);
  }
  EXPECT_EQ(frames, (std::vector<uint16_t>{2, 1, 0}));
  EXPECT_EQ(r.code, 0) << "below frame 0 the record ends with an empty block";
  EXPECT_EQ(r.frameNumber, frame::kLastFrame);
  EXPECT_TRUE(Vehicle(0)["served"][0]["complete"]);
}

TEST_F(KbxsimTest, CrcModeAddsTheSumThatTheServerChecks) {
  Start(R"({"crc_mode": true, "vehicles": [{"group": 1, "address": 1, "number": 11}]})");
  // A second server end on the same port, opened with 1. Its configuration read is expected to
  // arrive whole, with all 61 bytes.
  test::ServerEnd summing(sim->PortPaths()[0], 1);
  ASSERT_TRUE(summing.Open());
  summing.Link().SendReadInit(frame::kReadInit, 0xA3, 1, 1, 264, 0, 0);
  EXPECT_EQ(summing.Answer(1, 1).code, 61);
}

TEST_F(KbxsimTest, SilentAfterNAnswersStopsAnsweringAndShowsInTheState) {
  // After two answers the bus goes silent: the third poll times out and the presence counter stays
  // at 2.
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "faults": {"silent_after": 2}}]})");
  EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1).code, 0);
  EXPECT_FALSE(Vehicle(0)["silent"]);
  EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1).code, 0);
  EXPECT_TRUE(Vehicle(0)["silent"]);
  EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1).code, rx::kTimeout);
  EXPECT_EQ(Vehicle(0)["answers"]["presence"], 2);
}

// Each fault, applied to the first answer, and the receiver's verdict on it and on the next.
TEST_F(KbxsimTest, FaultsShowInTheReceiverResults) {
  // first and second are the expected codes of the faulted answer and the next one. pollLimitMs is
  // the wait passed to PollOne, and downloads do not use it.
  const struct {
    const char* faults;
    bool download;  // configuration read instead of a single poll
    int first, second;
    int pollLimitMs;
  } kCases[] = {
      {R"({"drop": [1]})", false, rx::kTimeout, 0, 100},
      {R"({"corrupt": [1]})", false, rx::kBadPresenceXor, 0, 160},
      {R"({"delay_ms": 200, "only": "presence"})", false, rx::kTimeout, rx::kTimeout, 60},
      {R"({"corrupt": [1], "only": "data"})", true, rx::kBadCheck, 61, 0},
      {R"({"announce_length": 1201})", true, rx::kTooLong, rx::kTooLong, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.faults);
    // The server end is closed before the simulator is destroyed. Each case then starts afresh
    // with its own fault set.
    server.reset();
    sim.reset();
    Start(std::string(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "faults": )") + c.faults + "}]}");
    for (int expected : {c.first, c.second}) {
      if (c.download) {
        Link().SendReadInit(frame::kReadInit, 0xA3, 1, 1, 264, 0, 0);
        EXPECT_EQ(server->Answer(1, 1).code, expected);
      } else {
        EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1, 0, c.pollLimitMs).code, expected);
      }
    }
  }
}

TEST_F(KbxsimTest, AnswerFromAWrongGroupIsReportedAndNotStored) {
  // The bus answers with group 5. The server logs an event naming it and does not mark slot 1/1 as
  // answered.
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "faults": {"wrong_group": 5}}]})");
  server->PollGroup(1, 1);
  EXPECT_EQ(server->Slot(1, 1).answered, 0);
  ASSERT_EQ(server->events.size(), 1u);
  EXPECT_NE(server->events[0].find("Odebrana:  5"), std::string::npos) << server->events[0];
}

TEST_F(KbxsimTest, TwxGatewayTakesAnMp3FileAndListsIt) {
  Start(R"({"vehicles": [{"group": 1, "address": 3, "number": 1203,
             "twx": {"files": [{"file": "000123.mp3", "time": "2024-02-11 08:30:00"}]},
             "mote": {"files": [{"file": "TBL240101.011", "time": "2024-01-01 00:00:00"}]}}]})");
  EXPECT_EQ(server->PollOne(frame::kQueryTwx, 1, 3).code, 0);
  EXPECT_EQ(server->PollOne(frame::kQueryMote, 1, 3).code, 0);

  Bytes mp3(200);
  for (size_t i = 0; i < mp3.size(); ++i) mp3[i] = static_cast<uint8_t>(i ^ 0x10);  // DLE bytes too
  const uint16_t date = DateWord(2024, 3, 4), time = TimeWord(10, 20, 30);
  // The TWX init carries its own header with name, extension, size, date and time.
  const Bytes header = WriteInitHeader(frame::kWriteInitTwx, "000777", "mp3", 200, date, time, 0);
  Link().SendWriteInitWithHeader(frame::kWriteInitTwx, 0xA5, 1, 3, 132, header, 0);
  ASSERT_EQ(server->Answer(1, 3).code, rx::kReadyTwx);
  std::vector<int> values;
  for (uint16_t n = 0; n < 2; ++n) {
    const size_t from = n * 132u, to = std::min<size_t>(200, from + 132);
    Link().SendDataBlock(frame::kDataTwx, 1, 3, n, {mp3.data() + from, to - from}, 0, kMark);
    ASSERT_EQ(server->Answer(1, 3).code, rx::kReadyTwx);
    values.push_back(Link().ReadyValue());
  }
  // 200 bytes go as 132 + 68. The short block ends the transfer with 0xFFFF, so no empty block is
  // needed.
  EXPECT_EQ(values, (std::vector<int>{1, 0xFFFF}));
  const json received = Vehicle(0)["received"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["name"], "000777.mp3");
  EXPECT_EQ(received[0]["sha256"], Sha256(mp3));

  const Bytes list = Download(frame::kReadInitTwx, frame::kConfirmTwx, 0xA4, 1, 3);
  // Two 32-byte list entries: the configured file, then the new one at 32.
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data() + 32)), "000777");
  const uint16_t fatDate = static_cast<uint16_t>(list[32 + 9] | list[32 + 10] << 8);
  // The FAT date packs year - 1980, month and day. 2024-03-04 gives 44 << 9 | 3 << 5 | 4 = 22628.
  EXPECT_EQ(fatDate, ((2024 - 1980) << 9) | (3 << 5) | 4);

  const Bytes moteList = Download(frame::kReadInitMote, frame::kConfirmMote, 0xA7, 1, 3);
  // One 32-byte entry, with the 9-character name at 0 and the extension at 10.
  ASSERT_EQ(moteList.size(), 32u);
  EXPECT_EQ(std::string(moteList.begin(), moteList.begin() + 9), "TBL240101");
  EXPECT_EQ(std::string(moteList.begin() + 10, moteList.begin() + 13), "011");
}

TEST_F(KbxsimTest, LineRatePacesABlockLikeA115200BaudLine) {
  kbxsim::SimOptions options;
  options.lineRate = true;
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "report": {"size": 600}}]})", options);
  const auto start = std::chrono::steady_clock::now();
  Link().SendReadInit(frame::kReadInit, 0xA0, 1, 1, 264, 0, 0);
  ASSERT_EQ(server->Answer(1, 1).code, 264);
  // Some 280 bytes at 87 us each cannot arrive in less than 24 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(24));
}

TEST_F(KbxsimTest, EachPortReachesItsOwnBusesAndLogsItsFrames) {
  kbxsim::SimOptions options;
  options.ports = 2;
  // The first bus is listed for port 1 only. It answers on the first port and times out on the
  // second, where the second bus answers.
  Start(R"({"vehicles": [{"group": 1, "address": 1, "number": 11, "ports": [1]},
                         {"group": 1, "address": 2, "number": 12}]})", options);
  test::ServerEnd second(sim->PortPaths()[1]);
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(server->PollOne(frame::kQuery, 1, 1).code, 0);
  EXPECT_EQ(second.PollOne(frame::kQuery, 1, 1, 0, 60).code, rx::kTimeout);
  EXPECT_EQ(second.PollOne(frame::kQuery, 1, 2).code, 0);

  const json ports = sim->State().Snapshot()["ports"];
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0]["frames_total"], 1);
  // The second port logged two frames: the timed-out query and the answered one.
  EXPECT_EQ(ports[1]["frames_total"], 2);
  const json first = ports[0]["frames"][0], later = ports[1]["frames"][0];
  // Each logged frame starts with its start and end times, taken from one clock shared by both
  // ports.
  EXPECT_LE(first[0].get<int64_t>(), first[1].get<int64_t>()) << "a frame starts before it ends";
  EXPECT_LT(first[1].get<int64_t>(), later[0].get<int64_t>()) << "one clock for both ports";
}

}  // namespace
}  // namespace vkt
