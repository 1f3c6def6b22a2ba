/*
 * Drives LslSourceSender and LslLifecycleMonitor by hand on a virtual clock. For the sender,
 * frames go in through a stream controller and wait in its queue until a flush period is ticked
 * off or finish() is called; the tests then read the chunks, stamps and outlets the fake transport
 * recorded and the reports that came back through callbacks. For the monitor, the wall clock is a
 * plain variable apart from the clock that runs the timer, so a sleep or a clock set back is a
 * change of that variable before the next check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/clock.h"
#include "lsl_session/lsl_source_sender.h"
#include "lsl_session_fakes.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::drainEvents;
using quantorium::testing::Pending;
using testing::failureOf;
using testing::FakeTransport;

// The epoch test expects its suffix on this source id, and the rate sets the frame period against
// which gaps are judged.
LslStreamDescription description(std::size_t channels, double rate = 100) {
  std::vector<LslChannel> list(channels, LslChannel{"c", "kPa", "pressure"});
  return LslStreamDescription::create(list, {{"device_id", "D1"}}, "TESMAR D1 pressure", "quantorium:D1:m:1:1", rate);
}

class LslSourceSenderTest : public ::testing::Test {
 protected:
  // Replaces the sender but keeps the transport, the frame stream and the recorded reports. A
  // previous sender has to be finished or closed first, or both could take the same frames. The
  // first outlet's handle is fixed at 1, and the check passed in throws once the test sets ended.
  void make(std::size_t channels = 2, double rate = 100) {
    sender = LslSourceSender::create(
        clock, [this] { if (ended) throw LslStateError("Measurement ended"); }, transport,
        [this](std::int64_t old, std::int64_t next) { replaced.emplace_back(old, next); }, 1,
        [this](const std::string& text) { reports.push_back(text); },
        {description(channels, rate), frames.stream(), nullptr});
  }
  // A 100 Hz device numbering its frames one after another: frame c was taken c x 10 ms after
  // the fixture's start.
  LslAcquiredFrame frame(std::int64_t counter, std::vector<double> values = {1, 2}) {
    return {counter, std::move(values), origin + std::chrono::milliseconds(10 * counter)};
  }
  // Both ends are included: run(0, 2000) gives 2,001 frames.
  std::vector<LslAcquiredFrame> run(std::int64_t from, std::int64_t to) {
    std::vector<LslAcquiredFrame> out;
    for (auto c = from; c <= to; ++c) out.push_back(frame(c));
    return out;
  }
  void tick() { clock.advance(kLslFlushPeriod); }

  VirtualClock clock;
  // Taken once, from the clock declared above it, and not moved by ticks, so a frame's time does
  // not depend on when a test builds it.
  SystemTime origin = clock.now();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  StreamController<std::vector<LslAcquiredFrame>> frames;
  std::shared_ptr<LslSourceSender> sender;
  std::vector<std::string> reports;
  std::vector<std::pair<std::int64_t, std::int64_t>> replaced;
  bool ended = false;
};

TEST(LslSendQueueCapacityTest, BoundsTheQueueByValuesAndFrames) {
  // The figures fit 100,000 values divided by the channels, rounded down and held between 1 and
  // 2,048: 48 channels would give 2083 and get 2048, 64 give 1562, and 200,000 would give 0 but
  // keep room for one frame.
  for (auto [channels, capacity] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 2048}, {48, 2048}, {64, 1562}, {1000, 100}, {200'000, 1}}) {
    EXPECT_EQ(lslSendQueueCapacity(channels), capacity) << channels;
  }
}

TEST_F(LslSourceSenderTest, TimestampsFollowTheFramesOwnTimesAndLeaveIn512FrameChunks) {
  make();
  // The LSL clock reads 500.0 at the flush and the first frame is 0.27 s old by then, so its stamp
  // is 499.73. The last of the 1,300 frames lies 1,299 steps of 10 ms later, at 512.72.
  transport->clockValue = 500.0;
  auto first = frame(10);
  first.acquiredAt = clock.now() - std::chrono::milliseconds(250);  // 0.27 s before the flush, 20 ms on
  frames.add({first});
  std::vector<LslAcquiredFrame> rest;
  for (std::int64_t c = 11; c < 10 + 1300; ++c) {
    rest.push_back(frame(c));
    rest.back().acquiredAt = first.acquiredAt + std::chrono::milliseconds(10 * (c - 10));
  }
  // Two bursts: the queue holds 2,048 frames.
  frames.add({rest.begin(), rest.begin() + 1000});
  frames.add({rest.begin() + 1000, rest.end()});
  tick();
  // One flush empties the whole queue: 512 + 512 + 276 = 1,300.
  ASSERT_EQ(transport->pushes.size(), 3u);
  EXPECT_EQ(transport->pushes[0].frames.size(), 512u);
  EXPECT_EQ(transport->pushes[1].frames.size(), 512u);
  EXPECT_EQ(transport->pushes[2].frames.size(), 276u);
  EXPECT_NEAR(transport->pushes[0].timestamps[0], 499.73, 1e-9);
  EXPECT_NEAR(transport->pushes[2].timestamps.back(), 499.73 + 1299 / 100.0, 1e-9);
  EXPECT_EQ(transport->clockReads, 1) << "one clock read per epoch";
  EXPECT_TRUE(reports.empty());
}

TEST_F(LslSourceSenderTest, AFullQueueDropsTheWholeBurstAndReportsIt) {
  make();
  frames.add(run(0, 2000));
  frames.add(run(2001, 2100));  // 100 more would exceed 2,048
  // 2,001 queued and 100 new frames would make 2,101. 47 of them would still fit, but the burst is
  // refused as a whole and the queue stays as it was.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Send queue full; 100 frames were not sent");
  EXPECT_EQ(sender->queued(), 2001u);
  ended = true;
  frames.add(run(2101, 2101));
  EXPECT_EQ(reports.size(), 1u) << "after the send ended frames are dropped without a report";
}

// The queue takes frames up to its capacity exactly: a burst that fills it is kept, one frame
// more is refused, for a narrow and a wide stream.
TEST_F(LslSourceSenderTest, TheQueueHoldsExactlyItsCapacity) {
  for (const std::size_t channels : {2u, 1000u}) {
    SCOPED_TRACE(channels);
    reports.clear();
    make(channels);
    // That is 2,048 frames for 2 channels and 100 for 1,000. The burst stops one short, a single
    // frame fills the queue, and the one after it is refused.
    const auto capacity = lslSendQueueCapacity(channels);
    const std::vector<double> values(channels, 1.0);
    std::vector<LslAcquiredFrame> burst;
    for (std::size_t c = 0; c + 1 < capacity; ++c) burst.push_back(frame(static_cast<std::int64_t>(c), values));
    frames.add(burst);
    frames.add({frame(static_cast<std::int64_t>(capacity - 1), values)});
    EXPECT_EQ(sender->queued(), capacity);
    EXPECT_TRUE(reports.empty());
    frames.add({frame(static_cast<std::int64_t>(capacity), values)});
    EXPECT_EQ(sender->queued(), capacity);
    EXPECT_EQ(reports, (std::vector<std::string>{"Send queue full; 1 frames were not sent"}));
    // Takes this sender off the shared frame stream before the next round makes another; otherwise
    // its reports could mix with those of the new one.
    quantorium::testing::runTask(sender->close());
  }
}

// A device streaming below its sampling rate passes every so many of the frames it samples, and
// numbers them one after another or by the frames sampled between them; a device sending every
// frame numbers them one after another. Each frame keeps its own time in every case, and only a
// longer time than a frame period since the last one is a gap.
TEST_F(LslSourceSenderTest, EveryFrameKeepsItsOwnTimeHoweverTheDeviceNumbersItAndOnlyAMissedPeriodIsAGap) {
  struct Case {
    const char* what;
    double rate;  // declared
    std::vector<std::int64_t> counters;
    std::vector<int> timesMs;
    std::size_t gaps;
  };
  // The times decide, not the counters: at 100 Hz a step of 10 ms is no gap whether the counter
  // moves by 1 or by 5, and a step of 20 ms is one. The mat's period is 30 ms. Rate 0 declares no
  // period, and the gap expected there lies where counter 32 is skipped.
  const std::vector<Case> cases = {
      {"sampling 500 Hz, passing 100 numbered one after another", 100, {30, 31, 32, 33}, {0, 10, 20, 30}, 0},
      {"sampling 500 Hz, passing 100 numbered by the sampled frames", 100, {30, 35, 40, 45}, {0, 10, 20, 30}, 0},
      {"one after another, one lost", 100, {30, 31, 33, 34}, {0, 10, 30, 40}, 1},
      {"by the sampled frames, one lost", 100, {30, 35, 45, 50}, {0, 10, 30, 40}, 1},
      {"every frame at 500 Hz", 500, {7, 8, 9, 10}, {0, 2, 4, 6}, 0},
      {"a mat passing every third of 100 Hz", 100.0 / 3, {30, 33, 36, 39}, {0, 30, 60, 90}, 0},
      {"irregular, counted", 0, {30, 31, 33, 34}, {0, 10, 30, 40}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    transport->pushes.clear();
    make(2, c.rate);
    transport->clockValue = 500.0;
    std::vector<LslAcquiredFrame> batch;
    for (std::size_t i = 0; i < c.counters.size(); ++i) {
      batch.push_back(frame(c.counters[i]));
      // Overrides the time that frame() derives from the counter, since several cases need the two
      // to run differently.
      batch.back().acquiredAt = clock.now() + std::chrono::milliseconds(c.timesMs[i]);
    }
    frames.add(batch);
    tick();
    ASSERT_EQ(transport->pushes.size(), 1u);
    const auto& stamps = transport->pushes[0].timestamps;
    ASSERT_EQ(stamps.size(), c.counters.size());
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      // Measured from the first stamp, so the check does not depend on how old the batch was at
      // the flush.
      EXPECT_NEAR(stamps[i] - stamps[0], c.timesMs[i] / 1000.0, 1e-9) << i;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(reports.begin(), reports.end(), "Native frame gap")), c.gaps);
    quantorium::testing::runTask(sender->close());
  }
}

TEST_F(LslSourceSenderTest, BadFramesAndGapsAreReportedAroundTheFramesThatAreSent) {
  make();
  // Frame 2 has one value instead of two and frame 3 holds a NaN, so each is refused with a
  // report. From 1 to 5 the time jumps 40 ms, which is told as one gap, not one for each absent
  // frame. The second 5 is dropped without a report.
  frames.add({frame(1), frame(2, {1}), frame(3, {1, std::nan("")}), frame(5), frame(5), frame(6)});
  tick();
  ASSERT_EQ(transport->pushes.size(), 1u);
  EXPECT_EQ(transport->pushes[0].frames.size(), 3u) << "1, 5 and 6";
  EXPECT_EQ(reports, (std::vector<std::string>{"Channel structure or values changed; restart this measurement stream",
                                                "Channel structure or values changed; restart this measurement stream",
                                                "Native frame gap"}));
}

TEST_F(LslSourceSenderTest, ACounterResetOpensANewEpochAndCountsTheFramesAResetInsideABatchLost) {
  make();
  frames.add(run(998, 999));
  frames.add(run(0, 1));  // the reset inside one batch: 0 and 1 cannot be stamped on this epoch
  tick();
  // Only 998 and 999 leave on the old outlet. The new epoch is anchored with the next batch, at
  // the LSL time set below.
  ASSERT_EQ(transport->pushes.size(), 1u);
  EXPECT_EQ(transport->pushes[0].frames.size(), 2u);
  transport->clockValue = 2000.0;
  frames.add(run(2, 3));
  tick();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].first, 1);
  const auto& epoch = transport->outlets.at(replaced[0].second);
  EXPECT_EQ(epoch.sourceId(), "quantorium:D1:m:1:1:epoch:1");
  EXPECT_EQ(epoch.metadataValue("epoch_reason"), "frame_counter_reset");
  EXPECT_EQ(epoch.metadataValue("device_id"), "D1");
  EXPECT_EQ(transport->closedHandles, std::vector<std::int64_t>{1});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Device counter reset; a new stream epoch was opened; 2 frames after the reset were not sent");
  ASSERT_EQ(transport->pushes.size(), 2u);
  EXPECT_EQ(transport->pushes[1].handle, replaced[0].second);
  // Two ticks of 20 ms have passed since the fixture's start, so frame 2, taken at 20 ms, is 20 ms
  // old at this flush.
  EXPECT_NEAR(transport->pushes[1].timestamps[0], 2000.0 - 0.02, 1e-9) << "anchored anew";

  // Counter 0 after 3 is a second reset. It stands at the head of its batch, so this tick already
  // opens the new outlet, and its suffix takes the place of the earlier one.
  frames.add(run(0, 0));
  tick();
  EXPECT_EQ(transport->outlets.at(replaced.back().second).sourceId(), "quantorium:D1:m:1:1:epoch:2")
      << "suffixes never pile up";
}

TEST_F(LslSourceSenderTest, FinishPushesWhatIsQueuedAndCloseDiscardsIt) {
  make();
  frames.add(run(0, 9));
  // No tick comes before the check: finish() itself pushes the ten frames.
  Pending<testing::Failure> finished(failureOf(sender->finish()));
  drainEvents();
  ASSERT_TRUE(finished.done());
  ASSERT_EQ(transport->pushes.size(), 1u);
  EXPECT_EQ(transport->pushes[0].frames.size(), 10u);
  frames.add(run(10, 12));
  EXPECT_EQ(sender->queued(), 0u) << "no input after finish";

  // The push of the first part stays recorded, so a count still at 1 after the tick means that
  // close() discarded the ten frames queued here.
  make();
  frames.add(run(0, 9));
  Pending<testing::Failure> closed(failureOf(sender->close()));
  tick();
  EXPECT_EQ(transport->pushes.size(), 1u);
}

TEST_F(LslSourceSenderTest, AFailedPushIsReportedAndTheNextTickGoesOn) {
  make();
  // The five frames of the refused push are not tried again: the later push holds just 5 and 6.
  transport->failPushes = true;
  frames.add(run(0, 4));
  tick();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "LSL send interrupted: push refused");
  transport->failPushes = false;
  frames.add(run(5, 6));
  tick();
  ASSERT_EQ(transport->pushes.size(), 1u);
  EXPECT_EQ(transport->pushes[0].frames.size(), 2u);
}

// ---- Lifecycle monitor ----

class LslLifecycleMonitorTest : public ::testing::Test {
 protected:
  // The monitor asks for the wall time, the use of the output and the pending list through
  // callbacks, so a test steers it by changing plain members between checks. A recovery here only
  // records its reason and ends at once.
  void make() {
    monitor = LslLifecycleMonitor::create(
        clock, [this] { return wall; }, interfaces,
        [this](std::string reason) -> QCoro::Task<> {
          recoveries.push_back(reason);
          co_return;
        },
        [this] { return active; }, [this] { return pending; });
  }
  void after(std::chrono::seconds sleep) {
    wall += sleep;
    clock.advance(kLslLifecyclePeriod);
    wall += kLslLifecyclePeriod;
  }
  void tick() { after(std::chrono::seconds(0)); }

  VirtualClock clock;
  SystemTime wall = clock.now();
  // The loopback interface and eth0's second, link-local address are there to be left out: the
  // signature expected later names eth0 with its first address alone.
  std::shared_ptr<FixedNetworkInterfaceRepository> interfaces = std::make_shared<FixedNetworkInterfaceRepository>(
      std::vector<NetworkInterfaceInfo>{NetworkInterfaceInfo::of("lo", {"127.0.0.1"}),
                                        NetworkInterfaceInfo::of("eth0", {"10.0.0.5", "169.254.3.3"})});
  std::shared_ptr<LslLifecycleMonitor> monitor;
  std::vector<std::string> recoveries;
  bool active = true;
  bool pending = false;
};

TEST_F(LslLifecycleMonitorTest, ASleepOrAClockSetBackLeadsToOneRecoveryWhileTheOutputIsInUse) {
  make();
  // The timer fires 2 s apart; the wall clock tells the sleeps: 7 s is no interruption, 8 s more is.
  wall += std::chrono::seconds(2);
  clock.advance(kLslLifecyclePeriod);
  EXPECT_TRUE(recoveries.empty());
  // The wall clock moves 9 s while the timer moves one period, and that counts as an interruption,
  // unlike the step of 2 s before. A step back of 30 s counts as well, and each jump adds one
  // recovery.
  wall += std::chrono::seconds(9);
  clock.advance(kLslLifecyclePeriod);
  EXPECT_EQ(recoveries, std::vector<std::string>{"Execution or system-clock interruption"});
  wall -= std::chrono::seconds(30);
  clock.advance(kLslLifecyclePeriod);
  EXPECT_EQ(recoveries.size(), 2u);
  active = false;
  wall += std::chrono::seconds(60);
  clock.advance(kLslLifecyclePeriod);
  EXPECT_EQ(recoveries.size(), 2u) << "not while the output is unused";
}

TEST_F(LslLifecycleMonitorTest, ANewAddressIsNoticedWithinSixSecondsAndTheSignatureLeavesLoopbackOut) {
  make();
  for (int i = 0; i < 3; ++i) {
    // Wall clock and timer move in step, so no sleep is seen and a recovery can come only from the
    // network. These first three periods let the monitor learn the signature it compares with
    // later.
    wall += kLslLifecyclePeriod;
    clock.advance(kLslLifecyclePeriod);
  }
  EXPECT_EQ(monitor->networkSignature(), "eth0:10.0.0.5");
  interfaces->setInterfaces({NetworkInterfaceInfo::of("eth0", {"10.0.0.5"}), NetworkInterfaceInfo::of("wlan0", {"192.168.1.7"})});
  for (int i = 0; i < 3; ++i) {
    wall += kLslLifecyclePeriod;
    clock.advance(kLslLifecyclePeriod);
  }
  EXPECT_EQ(recoveries, std::vector<std::string>{"Network changed; stream clocks re-established"});
  EXPECT_EQ(monitor->networkSignature(), "eth0:10.0.0.5|wlan0:192.168.1.7");
}

TEST_F(LslLifecycleMonitorTest, ResumingRecoversAPendingListAndOtherwiseChecksAtOnce) {
  make();
  pending = true;
  // The clock is not advanced: resuming acts at once. A pending list is recovered with the resume
  // reason; without one the usual check runs and finds the 20 s jump.
  monitor->applicationResumed();
  drainEvents();
  EXPECT_EQ(recoveries, std::vector<std::string>{LslLifecycleMonitor::kResumedReason});
  pending = false;
  wall += std::chrono::seconds(20);  // the resume comes with a sleep behind it
  monitor->applicationResumed();
  drainEvents();
  EXPECT_EQ(recoveries.back(), "Execution or system-clock interruption");
  // After dispose neither the timer nor another 20 s jump may lead to a third recovery.
  monitor->dispose();
  wall += std::chrono::seconds(20);
  clock.advance(kLslLifecyclePeriod);
  EXPECT_EQ(recoveries.size(), 2u);
}

}  // namespace
}  // namespace quantorium::lsl
