/*
 * Tests how TKBX3000 handles link answers and misses on a register started by FleetTest.
 * Odpowiedzial and NieOdpowiedzial move per-port answer counters, range marks, the owner port and
 * reachability. The same answers raise orders in the vehicle's sZlecenia, write to the captured
 * log and feed antenna event lists. Most tests change config_ before their first Vehicle call,
 * which starts the register on demand. Ports are numbered from 1 in calls and from 0 in the
 * per-port arrays.
 */
#include <thread>

#include "common/named_mutex.h"
#include "tests/fleet/fleet_fixture.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt::testing {
namespace {

class AnswersTest : public FleetTest {
 protected:
  // Starts the register on first use. Under the fixture settings, position 1 is group 3 with five
  // vehicles, and slot indexes a vehicle within the group.
  TKBX3000& Vehicle(int position = 1, int slot = 0) {
    if (!register_) Start();
    return *register_->mGrupy[position]->Vehicle(slot);
  }
  // Builds an answer with the vehicle's group and address, marked answered and seen, so it is
  // taken as the vehicle's own. Line is 0xFFFF unless a test overrides it.
  sParamPojazdu Answer(const TKBX3000& v, uint16_t nr = 100, uint16_t status = 0) {
    sParamPojazdu r;
    r.group = v.Param().group;
    r.address = v.Param().address;
    r.PojNr = nr;
    r.status = status;
    r.answered = 1;
    r.seen = 1;
    r.line = 0xFFFF;
    return r;
  }
  void Answers(TKBX3000& v, int port, int n, uint16_t nr = 100, uint16_t status = 0) {
    for (int i = 0; i < n; ++i) v.Odpowiedzial(port, Answer(v, nr, status));
  }
};

TEST_F(AnswersTest, PresenceHysteresisOnOnePort) {
  // Port 1 (index 0) needs three answers before the vehicle counts as in range.
  config_.PortCntAnswerLocalizer[0] = 3;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 2);
  EXPECT_EQ(v.inRange[0], 0);
  Answers(v, 1, 1);
  EXPECT_EQ(v.inRange[0], 1);
  EXPECT_EQ(v.Param().inRange, 1);
  EXPECT_EQ(v.ownerPort, 1);
  EXPECT_TRUE(log_.Contains("<Text 22>0 1/3 - <Text 46>"));  // the number is learnt after the message
  // Further answers leave the counter capped at 6, which bounds how many misses it takes to leave.
  Answers(v, 1, 10);
  EXPECT_EQ(v.answers[0], 6);
  // The vehicle stays in range through four misses. The fifth takes it out of range and clears the
  // owner port.
  for (int i = 0; i < 4; ++i) v.NieOdpowiedzial(1);
  EXPECT_EQ(v.inRange[0], 1);
  v.NieOdpowiedzial(1);
  EXPECT_EQ(v.inRange[0], 0);
  EXPECT_EQ(v.Param().inRange, 0);
  EXPECT_EQ(v.ownerPort, 0);
  EXPECT_TRUE(log_.Contains("<Text 22>100 1/3 - <Text 47>"));
  // One more miss leaves the counter at 1.
  v.NieOdpowiedzial(1);
  EXPECT_EQ(v.answers[0], 1);
}

TEST_F(AnswersTest, UnseenVehicleNeedsSixAnswers) {
  // A vehicle not yet seen needs six answers even though the port asks for only two.
  config_.PortCntAnswerLocalizer[0] = 2;
  TKBX3000& v = Vehicle();
  sParamPojazdu r = Answer(v);
  r.seen = 0;
  for (int i = 0; i < 5; ++i) v.Odpowiedzial(1, r);
  EXPECT_EQ(v.inRange[0], 0);
  v.Odpowiedzial(1, r);
  EXPECT_EQ(v.inRange[0], 1);
}

TEST_F(AnswersTest, EnteringRangeMessageAndOrders) {
  // Index 1 is port 2, the port the answer arrives on below.
  config_.PortCntAnswerLocalizer[1] = 1;
  config_.MinTimeBetweenGetMP3List = 1000;
  TKBX3000& v = Vehicle();
  v.Stan().checkDate = ctx_.TodayWord();
  v.Stan().mp3CheckTime = ctx_.NowTimeWord() - 10;
  v.Stan().moteCheckTime = ctx_.NowTimeWord();
  sParamPojazdu r = Answer(v, 100, status_bit::kRunsBank1);
  r.mask = 0xA5;
  r.line = 12;
  // The brigade 0x83 shows up as B:3 in the log line below.
  r.brigade = 0x83;
  v.Odpowiedzial(2, r);
  EXPECT_TRUE(log_.Contains("<Text 22>0 1/3 - <Text 46>~:K0 L:12 B:3- KONIEC RJ"));
  const sZlecenia& z = v.Zlecenia();
  EXPECT_EQ(z[zlecenie::kReadConfig], 1);     // configuration not stored yet
  EXPECT_EQ(z[zlecenie::kReadMp3List], 0);    // checked 20 s ago, minimum 1000 units
  EXPECT_EQ(z[zlecenie::kReadMoteList], 1);   // minimum 0: every time
  EXPECT_EQ(v.Param().PojNr, 100);
  EXPECT_EQ(v.Param().seen, 1);
  // The name comes from the fixture's PortName. Port 2's name also appears at offset 4 of
  // portTrail, and today's date appears at portDate[1].
  EXPECT_EQ(std::string(v.Stan().portName), "P02");
  EXPECT_EQ(std::string(v.Stan().portTrail + 4), "P02");
  EXPECT_EQ(v.Stan().portDate[1], ctx_.TodayWord());
  EXPECT_EQ(v.Stan().checkTime, ctx_.NowTimeWord());
}

TEST_F(AnswersTest, OtherPortIsIgnoredWithoutSharedAirTime) {
  // Each port needs one answer, but neither shares air time with the other.
  config_.PortCntAnswerLocalizer[0] = 1;
  config_.PortCntAnswerLocalizer[1] = 1;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1);
  // Once port 1 owns the vehicle, answers on port 2 are not counted and set no range mark.
  Answers(v, 2, 3);
  EXPECT_EQ(v.answers[1], 0);
  EXPECT_EQ(v.inRange[1], 0);
  // A miss on port 2 neither lowers its counter nor moves ownership.
  v.NieOdpowiedzial(2);
  EXPECT_EQ(v.answers[1], 0);
  EXPECT_EQ(v.ownerPort, 1);
}

TEST_F(AnswersTest, SharedAirTimeOwnerAndReachability) {
  config_.PortCntAnswerLocalizer[0] = 1;
  config_.PortCntAnswerLocalizer[1] = 1;
  // Port 1 shares air time with ports 2 and 3, and port 2 only with port 1. Port 3 is reported as
  // not working.
  config_.DivTimePort[0] = {"2", "3"};
  config_.DivTimePort[1] = {"1"};
  ctx_.portWorking = [](int port) { return port != 3; };
  TKBX3000& v = Vehicle();
  const sParamPojazdu r = Answer(v);  // as the link delivers it: no in-range mark of its own
  ASSERT_EQ(r.inRange, 0);
  // The first answer arrives on port 2, which becomes owner even though port 1 then collects three
  // answers.
  v.Odpowiedzial(2, r);
  for (int i = 0; i < 3; ++i) v.Odpowiedzial(1, r);
  EXPECT_EQ(v.ownerPort, 2);
  EXPECT_EQ(v.inRange[0], 1);
  EXPECT_EQ(v.inRange[1], 1);
  // reach is indexed [port][port] from 0, so row 0 is port 1 and column 1 is port 2.
  EXPECT_EQ(v.reach[0][1], 1);
  EXPECT_EQ(v.reach[0][2], 0);  // port 3 is not working
  EXPECT_EQ(v.reach[0][0], 1);
  EXPECT_EQ(v.reachable[2], 0);
  EXPECT_EQ(v.reachable[1], 1);
  // Leaving port 2, its owner: the next port that has the vehicle takes over.
  for (int i = 0; i < 6; ++i) v.NieOdpowiedzial(2);
  // Port 2's reach entry for port 1 drops to 0, while port 1 remains reachable.
  EXPECT_EQ(v.inRange[1], 0);
  EXPECT_EQ(v.ownerPort, 1);
  EXPECT_EQ(v.reach[1][0], 0);
  EXPECT_EQ(v.reachable[0], 1);
}

TEST_F(AnswersTest, BlockingFollowsErrorLimitAndBlockTime) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1);
  // The fixture sets MaxErrorNumber to 3 and BlockTime to 5. Two failures leave the port open and
  // the third blocks it. Port 1 is the only port in range, so blockedEverywhere is set too.
  v.Block(1, "");
  v.Block(1, "");
  EXPECT_EQ(v.blocked[0], 0);
  v.Block(1, "timeout");
  EXPECT_EQ(v.blocked[0], 1);
  EXPECT_EQ(v.failures[0], 4);
  EXPECT_EQ(v.blockedEverywhere, 1);
  EXPECT_TRUE(log_.Contains("<Text 22>100 1/3- zablokowany: timeout"));
  v.Unblock(1);
  EXPECT_TRUE(log_.Contains("<Text 22>100 1/3- odblokowany"));
  EXPECT_EQ(v.blockedEverywhere, 0);

  // With a block time of 0, failures are still counted but never block.
  config_.BlockTime = 0;
  for (int i = 0; i < 10; ++i) v.Block(1, "");
  EXPECT_EQ(v.blocked[0], 0);
  EXPECT_EQ(v.failures[0], 10);
}

TEST_F(AnswersTest, ExpiredBlocksAreReleasedByMinuteOfHour) {
  config_.PortCntAnswerLocalizer[0] = 1;
  // The steps run once for a 5-minute block and once for a 60-minute block, each on its own slot
  // so the first pass leaves no block behind.
  for (int blockTime : {5, 60}) {
    config_.BlockTime = uint8_t(blockTime);
    clock_.Set(ManualClock::LocalMoment(2024, 5, 6, 10, 58, 0));
    TKBX3000& v = Vehicle(1, blockTime == 5 ? 0 : 1);
    Answers(v, 1, 1);
    for (int i = 0; i < 3; ++i) v.Block(1, "");
    ASSERT_EQ(v.blocked[0], 1);
    // A 5-minute block set at 10:58 is still held at 11:02:59 and released from 11:03:00. A
    // 60-minute block is still held at 11:57, before 58 minutes past the hour comes round again.
    clock_.Set(ManualClock::LocalMoment(2024, 5, 6, 11, 2, 59));
    v.ReleaseExpiredBlocks();
    EXPECT_EQ(v.blocked[0], 1) << blockTime;
    clock_.Set(ManualClock::LocalMoment(2024, 5, 6, 11, 3, 0));
    v.ReleaseExpiredBlocks();
    EXPECT_EQ(v.blocked[0], blockTime == 5 ? 0 : 1) << blockTime;
    clock_.Set(ManualClock::LocalMoment(2024, 5, 6, 11, 57, 0));
    v.ReleaseExpiredBlocks();
    EXPECT_EQ(v.blocked[0], blockTime == 5 ? 0 : 1) << blockTime;
  }
}

TEST_F(AnswersTest, NumberChangeNeedsFiveConfirmations) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1, 100);
  SetFieldText(v.Stan().vehicleText, "CTRL-1");
  v.Stan().written[0] = {1, 2};
  v.Stan().stamp = 5.0;
  v.Zlecenia()[zlecenie::kWrite + 3] = 1;
  // Four answers with the new number keep the old one and mark the vehicle held back. The mark is
  // cleared before each answer to show that every answer sets it again.
  for (int i = 0; i < 4; ++i) {
    v.Param().status &= ~status_bit::kHeldBack;
    v.Odpowiedzial(1, Answer(v, 200));
    EXPECT_EQ(v.Param().PojNr, 100) << i;
    EXPECT_NE(v.Param().status & status_bit::kHeldBack, 0) << i;
  }
  EXPECT_EQ(v.blocked[0], 0);
  // The fifth answer in a row adopts 200. It clears the written moments, the stamp and the pending
  // write of kind 3, keeps the vehicle text, blocks port 1 and logs the change with kind 11.
  v.Odpowiedzial(1, Answer(v, 200));
  EXPECT_EQ(v.Param().PojNr, 200);
  EXPECT_EQ(std::string(v.Stan().vehicleText), "CTRL-1");
  EXPECT_EQ(v.Stan().written[0], sStanPojazdu::Chwila{});
  EXPECT_EQ(v.Stan().stamp, 0.0);
  EXPECT_GT(v.Stan().numberChanged, 45000.0);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kWrite + 3], 0);
  EXPECT_EQ(v.blocked[0], 1);
  EXPECT_TRUE(log_.Contains("<Text 121>: 100 -> 200 - 1/3"));
  EXPECT_EQ(log_.Kind("<Text 121>: 100 -> 200"), 11);
}

TEST_F(AnswersTest, InterruptedNumberChangeStartsCountingAgain) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1, 100);
  // The 300 breaks the run, so the four 200s after it fall one short of five.
  for (uint16_t nr : {200, 200, 200, 300, 200, 200, 200, 200}) v.Odpowiedzial(1, Answer(v, nr));
  EXPECT_EQ(v.Param().PojNr, 100);
  v.Odpowiedzial(1, Answer(v, 200));
  EXPECT_EQ(v.Param().PojNr, 200);
}

TEST_F(AnswersTest, FirstSightLogsAndErasesWhenAsked) {
  config_.PortCntAnswerLocalizer[0] = 1;
  // A new vehicle gets delete-all orders for each kind that erases on a new vehicle. Kind 3 is
  // excluded here, and the fixture excludes kinds above 6.
  config_.EraseFilesNewBus = 1;
  ctx_.kinds[3].eraseOnNewVehicle = false;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1, 555);
  EXPECT_TRUE(log_.Contains("<Text 120> - 1/3"));
  for (int k = 0; k <= 5; ++k) EXPECT_EQ(v.Zlecenia()[zlecenie::kDeleteAll + k], k == 3 ? 0 : 1) << k;
}

TEST_F(AnswersTest, ReportRules) {
  config_.PortCntAnswerLocalizer[0] = 1;
  // An available report must be more than 50 percent full to be downloaded.
  config_.MinProcentRap = 50;
  struct Case {
    uint8_t getRaport, clearRaport, fill;
    uint16_t status;
    uint8_t download, del;
  };
  // GetRaport 1 downloads an available report, 2 also a demanded one, and 0 nothing. ClearRaport 1
  // deletes an available report, but a demanded one needs ClearRaport 2.
  const Case cases[] = {
      {1, 1, 50, status_bit::kReportAvailable, 0, 0},  // fill not above the minimum
      {1, 1, 51, status_bit::kReportAvailable, 1, 1},
      {1, 0, 51, status_bit::kReportAvailable, 1, 0},
      {2, 2, 0, status_bit::kReportDemanded, 1, 1},
      {2, 1, 0, status_bit::kReportDemanded, 1, 0},
      {1, 1, 0, status_bit::kReportDemanded, 0, 0},
      {0, 1, 99, status_bit::kReportAvailable, 0, 0},
  };
  int slot = 0;
  for (const Case& c : cases) {
    config_.GetRaport = c.getRaport;
    config_.ClearRaport = c.clearRaport;
    // Start replaces the register, so each case begins with a new vehicle.
    Start();
    TKBX3000& w = Vehicle();
    w.Konfig().reportFill = c.fill;
    Answers(w, 1, 2, 100, c.status);
    EXPECT_EQ(w.Zlecenia()[zlecenie::kDownloadReport], c.download) << slot;
    EXPECT_EQ(w.Zlecenia()[zlecenie::kDeleteReport], c.del) << slot;
    ++slot;
  }
}

TEST_F(AnswersTest, OnlyOneReportPerStayUnlessTheControllerAsks) {
  config_.PortCntAnswerLocalizer[0] = 1;
  config_.TylkoJedenRaport = true;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1);
  // Once a report has been taken during this stay, another available report raises no download
  // order.
  v.reportTaken = 1;
  Answers(v, 1, 1, 100, status_bit::kReportAvailable);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDownloadReport], 0);
  // These controller settings count as the controller asking, so the download order comes back.
  v.Konfig().family53 = 0x02;
  v.Konfig().flags52 = 0x04;
  Answers(v, 1, 1, 100, status_bit::kReportAvailable);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDownloadReport], 1);
}

TEST_F(AnswersTest, HeldBackOrServiceModeRaisesNoOrders) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  Answers(v, 1, 1);
  // Service mode suppresses the order, and so does an answer arriving while the stored status
  // already carries kHeldBack.
  ctx_.serviceMode = true;
  Answers(v, 1, 1, 100, status_bit::kReportAvailable);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDownloadReport], 0);
  ctx_.serviceMode = false;
  v.Param().status = status_bit::kHeldBack;
  Answers(v, 1, 1, 100, status_bit::kReportAvailable | status_bit::kHeldBack);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDownloadReport], 0);
}

TEST_F(AnswersTest, AlarmIsLoggedOnce) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  // Three answers with the alarm bit log it only once, and an answer without the bit clears
  // alarmShown.
  Answers(v, 1, 3, 100, status_bit::kAlarm);
  EXPECT_EQ(v.alarmShown, 1);
  int count = 0;
  for (const auto& t : log_.Texts()) count += t.find("<Text 48>") != std::string::npos;
  EXPECT_EQ(count, 1);
  Answers(v, 1, 1);
  EXPECT_EQ(v.alarmShown, 0);
}

TEST_F(AnswersTest, TimetableBankMessagesAndOrders) {
  config_.PortCntAnswerLocalizer[0] = 1;
  TKBX3000& v = Vehicle();
  // The depot offers timetable number 2 for date word 0x30A1, while the vehicle holds number 1, so
  // kind 0 is due.
  ctx_.fileSets.general[0] = {"RJ240501.021", 0x30A1, 2};
  Answers(v, 1, 1);
  v.configStored = 1;
  v.Konfig().kind0 = {0x30A1, 1};
  v.Zlecenia()[zlecenie::kWrite + 0] = 1;
  v.Zlecenia()[zlecenie::kDiffers + 0] = 1;
  const uint16_t runsAndAsks = status_bit::kRunsBank1 | status_bit::kAsksBank1;
  Answers(v, 1, 2, 100, runsAndAsks);
  int due = 0;
  for (const auto& t : log_.Texts()) due += t.find("<Text 76>K0") != std::string::npos;
  EXPECT_EQ(due, 1);  // once until the countdown runs out
  EXPECT_EQ(v.rjDue[0], 1);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kWrite + 0], 1);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDiffers + 0], 1);  // asked about, and a file exists

  v.Konfig().kind0 = {0x30A1, 2};  // now holds the due file
  log_.Clear();
  Answers(v, 1, 1, 100, runsAndAsks);
  // Once the vehicle holds the due file, the done message is logged and the write order is
  // dropped.
  EXPECT_TRUE(log_.Contains("<Text 22>100 <Text 75>K0"));
  EXPECT_EQ(v.Zlecenia()[zlecenie::kWrite + 0], 0);
  Answers(v, 1, 1, 100, status_bit::kRunsBank1);
  EXPECT_EQ(v.Zlecenia()[zlecenie::kDiffers + 0], 0);  // no longer asked about
}

TEST_F(AnswersTest, TimetableSwitchCheck) {
  TKBX3000& v = Vehicle();
  struct Case {
    uint16_t stored, answer;
    uint8_t signalled;
  };
  // Each case starts with the flag at 1, and TimetableSwitchCheck clears it only in the first two
  // combinations of stored and answered status.
  const Case cases[] = {
      {0, status_bit::kReadConfig, 0},
      {status_bit::kRunsBank1, status_bit::kReadConfig | status_bit::kRunsBank2, 0},
      {status_bit::kRunsBank1, status_bit::kReadConfig, 1},
      {status_bit::kReadConfig, status_bit::kReadConfig, 1},
      {0, 0, 1},
  };
  for (const Case& c : cases) {
    v.rjSwitchSignalled = 1;
    v.Param().status = c.stored;
    sParamPojazdu r = Answer(v, 100, c.answer);
    v.TimetableSwitchCheck(r);
    EXPECT_EQ(v.rjSwitchSignalled, c.signalled) << c.stored << " " << c.answer;
  }
}

TEST_F(AnswersTest, FirstChangedAndDeleteKindsHonourTheController) {
  TKBX3000& v = Vehicle();
  v.Zlecenia()[zlecenie::kDiffers + 7] = 1;
  v.Zlecenia()[zlecenie::kDiffers + 10] = 1;
  v.Zlecenia()[zlecenie::kDeleteAll + 4] = 1;
  EXPECT_EQ(v.FirstChangedKind(12), -1);  // a KBX-3000P has neither 7 nor 10
  v.Konfig().family53 = 1;
  // The argument is an exclusive upper bound. With 12, the first changed kind that the KBX-4000P
  // family supports is 10; with 10, none is left.
  EXPECT_EQ(v.FirstChangedKind(12), 10);
  EXPECT_EQ(v.FirstChangedKind(10), -1);
  // FirstKindToDelete uses the same bound, so kind 4 is found below 6 but not below 4.
  EXPECT_EQ(v.FirstKindToDelete(6), 4);
  EXPECT_EQ(v.FirstKindToDelete(4), -1);
}

TEST_F(AnswersTest, AnswersBecomeAntennaEventsInBoundedLists) {
  config_.PortCntAnswerLocalizer[2] = 1;
  config_.CntRec = 2;
  AntennaEventLists antenna(config_.CntRec, clock_);
  ctx_.antenna = &antenna;
  // Slot 4 at position 1 is address 5 in group 3. Answering on port 3 marks index 2 of the event's
  // ports.
  TKBX3000& v = Vehicle(1, 4);
  for (int i = 0; i < 5; ++i) {
    sParamPojazdu r = Answer(v, 100, 0x10);
    r.line = uint16_t(i);
    v.Odpowiedzial(3, r);
  }
  for (int list = 0; list < 2; ++list) {
    EXPECT_EQ(antenna.Size(list), 3);
    const auto first = antenna.Take(list);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 2);
    EXPECT_EQ(first->group, 3);
    EXPECT_EQ(first->address, 5);
    EXPECT_EQ(first->number, 100);
    EXPECT_EQ(first->status, 0x10);
    EXPECT_EQ(first->time, clock_.Now());
    const uint8_t ports[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(ports, ports + 8, first->ports));
  }
  // Take removes from the front, so list 0 goes from two events to none.
  EXPECT_EQ(antenna.Size(0), 2);
  antenna.Take(0);
  antenna.Take(0);
  EXPECT_FALSE(antenna.Take(0));
}

// Eight port threads answer for the same vehicles under the register lock while another
// thread reads the antenna lists; run under ThreadSanitizer this checks the locking.
TEST_F(AnswersTest, PortThreadsShareVehiclesUnderTheRegisterLock) {
  // Each port needs two answers and shares air time with every other port, so each thread
  // exercises the shared-air bookkeeping.
  for (int p = 0; p < kPortCount; ++p) {
    config_.PortCntAnswerLocalizer[p] = 2;
    for (int q = 1; q <= kPortCount; ++q)
      if (q != p + 1) config_.DivTimePort[p].push_back(std::to_string(q));
  }
  AntennaEventLists antenna(50, clock_);
  ctx_.antenna = &antenna;
  FleetRegister& reg = Start();
  std::atomic<bool> done{false};
  // The reader drains list 0 concurrently until the port threads finish.
  std::thread reader([&] {
    while (!done) antenna.Take(0);
  });
  std::vector<std::thread> ports;
  for (int port = 1; port <= kPortCount; ++port) {
    ports.emplace_back([&, port] {
      for (int round = 0; round < 40; ++round) {
        // The named lock is held for a whole round across all five vehicles.
        NamedLock lock(kMutexRegisterUpdate);
        for (int slot = 0; slot < 5; ++slot) {
          TKBX3000& v = *reg.mGrupy[1]->Vehicle(slot);
          // Whether a port answers or misses depends on port and slot and shifts every 8 rounds,
          // mixing entering and leaving.
          if ((round / 8 + port + slot) % 3)
            v.Odpowiedzial(port, Answer(v, uint16_t(100 + slot)));
          else
            v.NieOdpowiedzial(port);
        }
      }
    });
  }
  // done is set only after every port thread has joined, so the reader overlaps all rounds.
  for (auto& t : ports) t.join();
  done = true;
  reader.join();
  for (int slot = 0; slot < 5; ++slot) {
    const TKBX3000& v = *reg.mGrupy[1]->Vehicle(slot);
    // Each answer carries 100 + slot, so no number change can start, and counters stay within the
    // cap of 6.
    EXPECT_EQ(v.Param().PojNr, 100 + slot);
    for (int n : v.answers) EXPECT_LE(n, 6);
  }
}

}  // namespace
}  // namespace vkt::testing
