// A transmission thread serving simulated buses over a pseudo-terminal, end to end: presence,
// register, file sets, programming, deletion, downloads and the report archive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/report_scrambler.h"
#include "tests/link/fleet_views.h"
#include "tests/link/transmission_rig.h"
#include "tools/kbxsim/sim_state.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/work_orders.h"

namespace vkt::test {
namespace {

using nlohmann::json;

// One bus in range with a 600-byte report and a second bus that is absent; the turns go on until
// kinds 0, 1, 2 and 4 have arrived and the report has been served with its end confirmation.
TEST(TransmissionEndToEnd, BusInRangeGetsDueFilesOnTheRightBankAndHandsOverItsReport) {
  TransmissionRig rig;
  const std::string rj1 = DataFile(400, Date(24, 3, 1), 1);
  const std::string rj2 = DataFile(300, Date(24, 3, 2), 1);
  const std::string tr = DataFile(200, Date(24, 3, 1), 1);
  const std::string cl = DataFile(150, Date(24, 3, 1), 1);
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj1);
  WriteFile(rig.Root() / "RJ/RJ240302.012", rj2);
  WriteFile(rig.Root() / "Taryfy/TR240301.011", tr);
  WriteFile(rig.Root() / "Cl/CL240301.011", cl);
  kbxsim::VehicleSetup bus = Bus(1, 123);
  bus.status = status_bit::kReportAvailable;
  bus.report.size = 600;
  // Bank 1 holds the later timetable, so the new one goes to bank 2 first.
  bus.config.versions[0] = {Date(24, 2, 10), 1};
  bus.config.versions[1] = {Date(24, 2, 1), 1};
  rig.fleet.vehicles = {bus, Bus(2, 124)};
  rig.fleet.vehicles[1].present = false;
  rig.Config().ShowSetupKBX3kP = true;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] {
    return Received(rig, 0, 0).size() && Received(rig, 0, 1).size() && Received(rig, 0, 2).size() &&
           Received(rig, 0, 4).size() && ReportServed(rig, 0, true);
  }, 60)) << rig.Dump();

  const json sim = rig.Vehicle(0);
  int firstTimetable = -1;
  // The first received entry of kind 0 or 1 shows which bank was written first; kind 1 held the
  // older 24-2-1 version against 24-2-10 on kind 0.
  for (const json& r : sim["received"])
    if (firstTimetable < 0 && (r["kind"] == 0 || r["kind"] == 1)) firstTimetable = r["kind"];
  EXPECT_EQ(firstTimetable, 1) << "the bank that holds the older timetable is written first";
  // The newer timetable, dated 24-3-2, lands on kind 1 and the 24-3-1 one on kind 0.
  EXPECT_EQ(Received(rig, 0, 1)[0]["sha256"], Sha(rj2));
  EXPECT_EQ(Received(rig, 0, 0)[0]["sha256"], Sha(rj1));
  EXPECT_EQ(Received(rig, 0, 2)[0]["sha256"], Sha(tr));
  EXPECT_EQ(Received(rig, 0, 4)[0]["sha256"], Sha(cl));
  // A transfer that goes through on the first try uses 132-byte blocks; the retry case below drops
  // to 66.
  EXPECT_EQ(Received(rig, 0, 1)[0]["block_size"], 132);
  EXPECT_GE(sim["config_acks"].get<int>(), 1);

  // The confirmed report is archived with its concealed code replaced.
  const auto reports = rig.Reports("Raporty", 'r');
  ASSERT_EQ(reports.size(), 1u);
  const std::string stored = ReadFileBytes(reports[0]).value_or("");
  ASSERT_EQ(stored.size(), 600u);
  // Bytes 41 to 46 hold YYYYYY, which matches what FixUpReport does in the report checks test.
  EXPECT_EQ(stored.substr(41, 6), "YYYYYY");
  // It was on the disk as uncertain before the confirmation went; that copy is settled.
  EXPECT_TRUE(rig.Reports("Raporty", 'E').empty());
  EXPECT_TRUE(rig.Reports("temp/raporty", 'E').empty());
  // reportTaken is set only once the bus has confirmed the end; the unstorable-report test shows
  // it staying false.
  EXPECT_TRUE(rig.Bus(1, 1)->reportTaken);
  // The identity change names the factory number alone, not the binary bytes after it.
  EXPECT_EQ(rig.log.Count(" 123: ->SIM000001 "), 1) << rig.Dump();
  EXPECT_EQ(rig.log.PortOf(" 123: ->SIM000001 "), 1) << "a line of the download, with its port";
  // kind1 now shows 24-3-2, so the configuration was read again after the writes rather than kept
  // from entry.
  EXPECT_EQ(rig.Bus(1, 1)->Konfig().kind1.date, Date(24, 3, 2)) << "the configuration read after the writes";
  // Nothing here switches the transmission log on, so no log1.txt may appear.
  EXPECT_FALSE(std::filesystem::exists(rig.Root() / "log1.txt"));

  // The configuration record for binreport: the first 90 bytes, the code filler scrambled.
  std::string record = ReadFileBytes(rig.Root() / "Data/BinReport/00123.bin").value_or("");
  ASSERT_EQ(record.size(), 90u);
  ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd>(reinterpret_cast<uint8_t*>(record.data()) + 6, kConcealedCodeEnd));
  // Applying the scrambler to bytes 6 up to 6+kConcealedCodeEnd of the record must give the
  // archived report's first 90 bytes, so the record and the report can differ only inside that
  // span.
  EXPECT_EQ(record, stored.substr(0, 90));
}

TEST(TransmissionEndToEnd, UnconfirmedReportIsStoredAsUncertain) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 321);
  bus.status = status_bit::kReportAvailable;
  bus.report.size = 400;
  // Data answers: the configuration, two report blocks, then the end confirmation goes unanswered.
  bus.faults.only = kbxsim::AnswerClass::Data;
  bus.faults.drop = {4};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();

  // The log line with e:1 marks the report as handled with an error; the turns stop as soon as it
  // appears once.
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.log.Count("Raport   1/1 e:1") == 1; }, 30)) << rig.Dump();
  EXPECT_TRUE(rig.Reports("Raporty", 'r').empty());
  EXPECT_EQ(rig.log.Count("<Text 57>Raport"), 1) << "the uncertain report's message";
  // The uncertain copy keeps all 400 bytes in temp/raporty and is also filed under Raporty with
  // the E mark, never as a confirmed 'r'.
  ASSERT_EQ(rig.Reports("temp/raporty", 'E').size(), 1u);
  EXPECT_EQ(ReadFileBytes(rig.Reports("temp/raporty", 'E')[0]).value_or("").size(), 400u);
  EXPECT_EQ(rig.Reports("Raporty", 'E').size(), 1u);
}

// A plain file named temp/raporty blocks the folder, so the report cannot be written; the end
// confirmation is withheld, the bus keeps the report and EN=-9 is logged.
TEST(TransmissionEndToEnd, ReportThatCannotBeStoredIsNotConfirmedAndStaysOnTheBus) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 322);
  bus.status = status_bit::kReportAvailable;
  bus.report.size = 400;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  // The temporary report folder cannot be made: a file has its name.
  std::filesystem::create_directories(rig.Root() / "temp");
  WriteFile(rig.Root() / "temp/raporty", "");
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return ReportServed(rig, 0, false); }, 30)) << rig.Dump();
  EXPECT_FALSE(ReportServed(rig, 0, true)) << "no end confirmation for a report the disk does not hold";
  EXPECT_FALSE(rig.Bus(1, 1)->reportTaken);
  EXPECT_GE(rig.log.Count("EN=-9"), 1);
}

// A timetable of the given size for one bus whose ready answers go: init, blocks 0-2, then
// block 3 goes unanswered through all its retries. Returns the file's bytes.
std::string TimetableForBusThatFallsSilent(TransmissionRig& rig, size_t size, uint16_t number) {
  // The bus answers every Ready frame except the fifth to seventh, which all belong to block 3, so
  // the first attempt dies partway through the file.
  const std::string rj = DataFile(size, Date(24, 3, 1), 1);
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj);
  kbxsim::VehicleSetup bus = Bus(1, number);
  bus.faults.only = kbxsim::AnswerClass::Ready;
  bus.faults.drop = {5, 6, 7};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  return rj;
}

// 2000 bytes take more than four 132-byte blocks, so the first attempt fails at block 3; the retry
// at 66-byte blocks carries the whole file.
TEST(TransmissionEndToEnd, TransferThatLosesTheBusIsCountedAndRetriedWithBlockSizeB) {
  TransmissionRig rig;
  const std::string rj = TimetableForBusThatFallsSilent(rig, 2000, 555);
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return !Received(rig, 0, 0).empty(); }, 40)) << rig.Dump();
  const json got = Received(rig, 0, 0)[0];
  EXPECT_EQ(got["block_size"], 66);
  EXPECT_EQ(got["sha256"], Sha(rj));
  EXPECT_EQ(rig.log.Count(" EN:-5"), 1) << "the failed transfer's message";
  // The failure counter for kind 0 goes back to 0 once a transfer succeeds.
  EXPECT_EQ(rig.Bus(1, 1)->failures[0], 0) << "cleared by the successful transfer";
}

TEST(TransmissionEndToEnd, BlockedBusIsServedAgainWhenItsBlockExpires) {
  TransmissionRig rig;
  const std::string rj = TimetableForBusThatFallsSilent(rig, 1000, 556);
  // One failed transfer is enough to block the bus for kind 0.
  rig.Config().MaxErrorNumber = 1;
  rig.Config().BlockTime = 1;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->blocked[0] != 0; }, 30)) << rig.Dump();
  EXPECT_EQ(rig.log.Count("- zablokowany"), 1);
  // Three turns while blocked give the bus every chance to be served if the block were ignored.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.Turn());
  EXPECT_TRUE(Received(rig, 0, 0).empty()) << "not served while blocked";

  // Two minutes on the rig's clock ends a BlockTime of 1, and the next turns both unblock the bus
  // and deliver the file.
  rig.clock.Advance(std::chrono::minutes(2));
  ASSERT_TRUE(rig.TurnsUntil([&] { return !Received(rig, 0, 0).empty(); }, 20)) << rig.Dump();
  EXPECT_EQ(rig.log.Count("- odblokowany"), 1);
  EXPECT_EQ(Received(rig, 0, 0)[0]["sha256"], Sha(rj));
}

TEST(TransmissionEndToEnd, Mp3ListIsComparedAndMissingFilesWrittenThroughTheGateway) {
  TransmissionRig rig;
  const std::string a1(500, 'a'), a2(700, 'b');
  WriteFile(rig.Root() / "MP3/A00001.mp3", a1);
  WriteFile(rig.Root() / "MP3/A00002.mp3", a2);
  // The list gives each mp3 a date and time; the TWX device already holds A00001 with the same
  // stamp, so only A00002 is due.
  WriteFile(rig.Root() / "MP3/MP3240301.011",
            "A00001.mp3=2024-03-01 10:00:00\r\nA00002.mp3=2024-03-01 11:00:00\r\n");
  kbxsim::VehicleSetup bus = Bus(1, 777);
  kbxsim::DeviceSetup twx;
  const kbxsim::FatStamp stamp = kbxsim::FatStampOf("2024-03-01 10:00:00");
  twx.files = {{"A00001", "mp3", stamp.date, stamp.time}};
  bus.twx = twx;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] {
    const json v = rig.Vehicle(0);
    for (const json& r : v["received"])
      if (r.value("name", "") == "A00002.mp3") return true;
    return false;
  }, 60)) << rig.Dump();
  const json bus777 = rig.Vehicle(0);
  for (const json& r : bus777["received"]) {
    // Every write in this case goes through the TWX gateway, not to the bus itself.
    EXPECT_EQ(r["family"], "TWX");
    if (r["name"] == "A00002.mp3") {
      EXPECT_EQ(r["sha256"], Sha(a2));
    }
  }
  EXPECT_TRUE(std::filesystem::exists(rig.Root() / "Data/ListMP3/777.bin"));
  // Bit 0x8000 of mp3Word is set after the list has been compared.
  EXPECT_TRUE(rig.Bus(1, 1)->mp3Word & 0x8000);
}

TEST(TransmissionEndToEnd, TwxBusSettlesAfterItsMp3Writes) {
  TransmissionRig rig;
  WriteFile(rig.Root() / "MP3/A00001.mp3", std::string(500, 'a'));
  WriteFile(rig.Root() / "MP3/A00002.mp3", std::string(700, 'b'));
  WriteFile(rig.Root() / "MP3/MP3240301.011",
            "A00001.mp3=2024-03-01 10:00:00\r\nA00002.mp3=2024-03-01 11:00:00\r\n");
  kbxsim::VehicleSetup bus = Bus(1, 778);
  bus.twx = kbxsim::DeviceSetup{};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();

  // An empty TWX device needs both files, counted as kind 8.
  ASSERT_TRUE(rig.TurnsUntil([&] { return Received(rig, 0, 8).size() == 2; }, 60)) << rig.Dump();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.Turn());
  const int configReads = Served(rig, 0, "Konfiguracja");
  const int listReads = Served(rig, 0, "MP3Lista");
  const int acks = rig.Vehicle(0)["config_acks"].get<int>();
  // After three settling turns the counts are taken; ten more turns must not add a configuration
  // read, list read, acknowledgement or write.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.Turn());
  EXPECT_EQ(Served(rig, 0, "Konfiguracja"), configReads) << "no configuration read once the files are written" << rig.Dump();
  EXPECT_EQ(Served(rig, 0, "MP3Lista"), listReads);
  EXPECT_EQ(rig.Vehicle(0)["config_acks"].get<int>(), acks);
  EXPECT_EQ(Received(rig, 0, 8).size(), 2u) << "nothing written twice";
  EXPECT_EQ(rig.Bus(1, 1)->Stan().heldMp3.date, Date(24, 3, 1)) << "the list of the index is booked as held";
}

TEST(TransmissionEndToEnd, DeletionSendsThePlaceholderAndTheEndBlock) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 888);
  // The bus reports a kind 4 version dated 24-1-1, which the order at kDeleteAll + 4 then removes.
  bus.config.versions[4] = {Date(24, 1, 1), 1};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->configStored != 0; }, 30)) << rig.Dump();
  EXPECT_EQ(rig.Bus(1, 1)->Konfig().kind4.date, Date(24, 1, 1));
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kDeleteAll + 4] = 1;
  ASSERT_TRUE(rig.TurnsUntil([&] { return !rig.Vehicle(0)["deleted"].empty(); }, 10)) << rig.Dump();

  const json deleted = rig.Vehicle(0)["deleted"][0];
  EXPECT_EQ(deleted["kind"], 4);
  // A deletion sends 131 bytes of filler and then the end block, and the order is cleared once it
  // is done.
  EXPECT_EQ(deleted["placeholder_size"], 131) << "one block of filler for the name XXX";
  EXPECT_EQ(rig.Bus(1, 1)->Zlecenia()[zlecenie::kDeleteAll + 4], 0);
  EXPECT_EQ(rig.log.Count("<Text 11>:Cl"), 1);
  EXPECT_EQ(rig.ProtocolErrors(), 0) << "the end block carries the transfer mark like every data block";
  // The configuration read afterwards shows kind 4 empty, with date 0.
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->Konfig().kind4.date == 0; }, 10)) << rig.Dump();
}

TEST(TransmissionEndToEnd, BusWithItsOwnAdvertisementGetsItAndLosesItWhenItGoes) {
  TransmissionRig rig;
  // No advertisement in the general set: the bus's own is all it is due.
  const std::string own = DataFile(300, Date(24, 3, 1), 1);
  const auto ownFile = rig.Root() / "Rk/RK_POJ/901/RK240301.011";
  WriteFile(ownFile, own);
  rig.fleet.vehicles = {Bus(1, 901)};
  rig.Config().Group[1] = 1;
  // ReklamyPojazd names the folder under Rk that holds per-bus advertisements, here RK_POJ/901 for
  // bus 901.
  rig.Config().ReklamyPojazd = "RK_POJ";
  rig.Config().EraseReklama = true;
  rig.Start();
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->configStored != 0; }, 30)) << rig.Dump();

  // A refresh walks the register: the bus is assigned its own version, and the work orders
  // follow it as the new-file watcher would have them decided.
  ASSERT_TRUE(rig.RefreshThroughTurns(true).has_value());
  EXPECT_EQ(rig.Bus(1, 1)->Stan().assignedKind5.date, Date(24, 3, 1));
  EXPECT_EQ(rig.log.Count("Nowy plik: "), 1) << rig.Dump();
  // UstalToDo recomputes the work orders from the register's groups and is expected to return
  // false here.
  ASSERT_FALSE(UstalToDo(rig.Context().reg, rig.Register().mGrupy, nullptr));
  ASSERT_TRUE(rig.TurnsUntil([&] { return !Received(rig, 0, 5).empty(); }, 10)) << rig.Dump();
  EXPECT_EQ(Received(rig, 0, 5)[0]["sha256"], Sha(own));
  EXPECT_EQ(rig.Bus(1, 1)->Stan().heldKind5.date, Date(24, 3, 1));

  // Its file goes, and the general set has none: the bus is told to drop what it holds.
  std::filesystem::remove(ownFile);
  ASSERT_TRUE(rig.RefreshThroughTurns(true).has_value());
  EXPECT_EQ(rig.log.Count(" domyslne dla pojazdu nr.:901"), 1) << rig.Dump();
  ASSERT_TRUE(rig.TurnsUntil([&] { return !rig.Vehicle(0)["deleted"].empty(); }, 10)) << rig.Dump();
  EXPECT_EQ(rig.Vehicle(0)["deleted"][0]["kind"], 5);
  EXPECT_EQ(rig.Bus(1, 1)->Stan().kind5ErasePending, 0);
  EXPECT_EQ(rig.ProtocolErrors(), 0);
}

TEST(TransmissionEndToEnd, BusThatKeepsAskingForTheSameBlockEndsTheTransferAsFailed) {
  TransmissionRig rig;
  WriteFile(rig.Root() / "RJ/RJ240301.011", DataFile(1000, Date(24, 3, 1), 1));
  kbxsim::VehicleSetup bus = Bus(1, 557);
  bus.faults.repeatFromBlock = 3;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  // A longer turn limit lets the failing transfer run through all nineteen data frames within the
  // turn.
  rig.turnLimit = std::chrono::seconds(10);
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.log.Count(" EN:-11") > 0; }, 20)) << rig.Dump();
  // 1000 bytes are 8 blocks of 132: the transfer gets 2 × 8 + 3 retries.
  int dataFrames = 0;
  const json sim = rig.Sim().State().Snapshot();
  // Frame field 2 is the frame type; only data frames on port 0 are counted.
  for (const json& f : sim["ports"][0]["frames"]) dataFrames += f[2] == frame::kData;
  EXPECT_EQ(dataFrames, 19);
  EXPECT_TRUE(Received(rig, 0, 0).empty());
  // The repeated requests count as one failed transfer, and the file is never booked as received.
  EXPECT_EQ(rig.Bus(1, 1)->failures[0], 1) << "counted as a failed transfer";
}

TEST(TransmissionEndToEnd, BlackBoxBlockStillBlankOnTheLastTryKeepsItsPlace) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 558);
  bus.bboxFrames = 3;
  // Data answers: 1 the configuration, 2 the frame count, 3 frame 2; frame 1 goes unanswered
  // three times and comes blank on the fourth and last try.
  bus.faults.only = kbxsim::AnswerClass::Data;
  // Data answers 4 to 6 are dropped and the seventh comes back blank, so frame 1 uses up all its
  // tries.
  bus.faults.drop = {4, 5, 6};
  bus.faults.blank = {7};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBox1] = 1;

  ASSERT_TRUE(rig.TurnsUntil([&] { return !rig.Reports("BBox", 'b').empty(); }, 10)) << rig.Dump();
  const std::string stored = ReadFileBytes(rig.Reports("BBox", 'b')[0]).value_or("");
  ASSERT_EQ(stored.size(), 3u * 264) << "frames 2, 1 (blank) and 0";
  // The file runs downwards, frames 2, 1, 0: the blank frame 1 keeps its 264-byte slot as 0xFF
  // bytes, and frame 0 after it is real data.
  EXPECT_EQ(stored.substr(264, 264), std::string(264, '\xFF'));
  EXPECT_NE(stored.substr(528, 264), std::string(264, '\xFF'));
  EXPECT_EQ(rig.log.Count("ERROR FRAME:1-> 0xFF"), 1);
}

TEST(TransmissionEndToEnd, SinglePollsOfATestBusCarryTheTestSet) {
  TransmissionRig rig;
  // The test set's file sits in RJ/Test; its set number, 3, is what the bus's single poll carries.
  WriteFile(rig.Root() / "RJ/Test/RJ240301.031", DataFile(300, Date(24, 3, 1), 3));
  rig.fleet.vehicles = {Bus(1, 559)};
  rig.Config().Group[1] = 1;
  rig.Start();
  // The vehicle type is set after Start, so the bus is already registered when it is marked as a
  // test bus.
  rig.Bus(1, 1)->Param().type.typ = file_set::kTest;

  // The configuration read on entering range polls the bus alone first.
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->configStored != 0; }, 30)) << rig.Dump();
  // poll_set holds the date and set number of the single poll the configuration read sent.
  const json poll = rig.Vehicle(0)["poll_set"];
  ASSERT_TRUE(poll.is_array()) << rig.Dump();
  EXPECT_EQ(poll[0], Date(24, 3, 1));
  EXPECT_EQ(poll[1], 3);
}

TEST(TransmissionEndToEnd, ForcedDownloadFailingBeforeADeletionMarksTheBus) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 560);
  bus.faults.only = kbxsim::AnswerClass::Data;
  // Every data answer is dropped, so the forced configuration read cannot succeed.
  bus.faults.dropEvery = 1;  // no download gets an answer
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();
  // The configuration read on entering range is forced at index 0, where a deletion waits.
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kDeleteAll + 0] = 1;

  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.log.Count(" EN=") > 0; }, 30)) << rig.Dump();
  // The failed read marks the bus held back, and the deletion waiting at index 0 is never sent.
  EXPECT_NE(rig.Bus(1, 1)->Param().status & status_bit::kHeldBack, 0) << rig.Dump();
  EXPECT_TRUE(rig.Vehicle(0)["deleted"].empty());
}

TEST(TransmissionEndToEnd, InfraRedModeServesTheOneBusInFrontOfTheHead) {
  TransmissionRig rig;
  const std::string rj = DataFile(500, Date(24, 3, 1), 1);
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj);
  kbxsim::VehicleSetup bus = Bus(1, 4321);
  bus.irda = true;
  bus.status = status_bit::kReportAvailable;
  bus.report.size = 300;
  rig.fleet.vehicles = {bus};
  rig.Config().Irda = 1;
  rig.Config().Group[1] = 1;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return !Received(rig, 0, 0).empty() && ReportServed(rig, 0, true); }, 60))
      << rig.Dump();
  EXPECT_EQ(Received(rig, 0, 0)[0]["sha256"], Sha(rj));
  // In infrared mode the answering vehicle sits at slot 0 of group 0; its PojNr shows it is the
  // 4321 bus.
  TKBX3000* single = rig.Context().groups[0]->Vehicle(0);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->Param().PojNr, 4321) << "the vehicle in front of the head took the answer";
  // Every query of the turns went to group 0.
  const json frames = rig.Sim().State().Snapshot()["ports"][0]["frames"];
  for (const json& f : frames)
    if (f[2] == frame::kQuery) {
      // Field 4 of a query frame is the group; every query here must address group 0.
      EXPECT_EQ(f[4], 0);
    }
  EXPECT_EQ(rig.Reports("Raporty", 'r').size(), 1u);
}

}  // namespace
}  // namespace vkt::test
