#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "lsl/lsl_inlet.h"
#include "lsl/lsl_outlet.h"
#include "lsl_test_support.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::pumpUntil;
using testing::LslLibraryKind;
using testing::LslLibraryUnderTest;
using testing::Standin;

// An outlet and an inlet on it in one process, through the library's loopback feed.
struct Pair {
  // The outlet is made from the info, so the info has to be declared, and thereby built, first.
  // The constructor throws on failure because gtest's ASSERT macros return from the function,
  // which a constructor does not allow. Used in a test, the exception fails that test.
  Pair(LslBinding& binding, LSLChannelFormat format, int channels, double rate = 1000.0)
      : info(createStreamInfo(binding, "pair-" + toString(format), LslContentType("EEG", false), channels, rate, format,
                              "src")),
        outlet(createOutlet(binding, *info)) {
    // Discovery answers come within the resolve's half second, or with the next one.
    const auto uid = outlet->getInfo()->uid();
    // The stream is picked by uid: the name is the same for each Pair of one format, and resolving
    // can also find outlets of other programs on the network.
    pumpUntil([&] {
      for (auto& candidate : resolveStreams(binding)) {
        // Once a candidate is taken, a further answer for the same outlet goes to destroy like the
        // other streams, so each round releases the infos it does not keep.
        if (!resolved && candidate->uid() == uid) {
          resolved = std::move(candidate);
        } else {
          candidate->destroy();
        }
      }
      return resolved != nullptr;
    }, std::chrono::seconds(20));
    if (!resolved) throw std::runtime_error("outlet not resolved");
    inlet = createInlet(binding, *resolved, false);
    prime(format, channels);
  }
  // The real library serves an inlet that has opened a moment later: a sample pushed before that
  // is not sent to it. So samples stamped 1 ms, 2 ms, ... are pushed one every half second until
  // one arrives; those pushed after it will arrive too, and are taken before the test begins.
  void prime(LSLChannelFormat format, int channels) {
    // The format decides which kind of value the trial sample must carry: a text for string, a
    // double for the two floating formats, an integer for the others. A push of the wrong kind can
    // be refused, as a number is on a string stream.
    const LslValue value = format == LSLChannelFormat::string ? LslValue(std::string("p"))
                           : (format == LSLChannelFormat::float32 || format == LSLChannelFormat::double64)
                               ? LslValue(0.0)
                               : LslValue(std::int64_t{0});
    double lastPushed = 0;
    double lastArrived = 0;
    QElapsedTimer since;
    const bool arrived = pumpUntil([&] {
      // The first sample goes out at once, and testing lastPushed first keeps elapsed() from being
      // asked of a timer that has not been started. Once a sample has arrived, no more are pushed.
      if (lastArrived == 0 && (lastPushed == 0 || since.elapsed() > 500)) {
        lastPushed += 0.001;
        outlet->pushChunk({LslSample(static_cast<std::size_t>(channels), value)}, std::vector<double>{lastPushed});
        since.start();
      }
      for (double stamp : inlet->pullChunk().timestamps) lastArrived = std::max(lastArrived, stamp);
      // It waits for the last sample pushed, not just for the first to arrive. If 0.002 comes in
      // after 0.003 was pushed, the loop goes on until 0.003 is taken too, so no trial sample is
      // left to be mistaken for the test's own. The 1e-9 allows for rounding and is far below the
      // step of 0.001.
      return lastArrived != 0 && lastArrived >= lastPushed - 1e-9;
    }, std::chrono::seconds(30));
    if (!arrived) throw std::runtime_error("the inlet never received a sample");
  }
  // Pulls until `count` samples came, or fails after a while.
  LSLChunk pullAll(std::size_t count) {
    LSLChunk all;
    // The result of the wait is not passed on: when time runs out, or a pull reports an error
    // code, the caller gets what has come so far. Callers therefore check the number of samples
    // before they index into them.
    pumpUntil([&] {
      auto chunk = inlet->pullChunk();
      // Holds the code of the latest pull; a nonzero one ends the loop, so it is the one the
      // caller sees.
      all.errorCode = chunk.errorCode;
      for (auto& sample : chunk.samples) all.samples.push_back(std::move(sample));
      all.timestamps.insert(all.timestamps.end(), chunk.timestamps.begin(), chunk.timestamps.end());
      // Whole chunks are appended, so more than count samples can come back if more were waiting.
      return all.samples.size() >= count || chunk.errorCode != 0;
    });
    return all;
  }

  // Members are destroyed from the last to the first: the inlet goes before the info it was opened
  // on and before the outlet that feeds it, and the outlet goes before its own info. Reordering
  // these lines changes that, and the order of construction as well.
  std::unique_ptr<LSLStreamInfoWithMetadata> info;
  std::unique_ptr<LSLOutlet> outlet;
  std::unique_ptr<LSLStreamInfo> resolved;
  std::unique_ptr<LSLInlet> inlet;
};

// What both libraries must do alike runs on each of them.
class LslOnEachLibraryTest : public ::testing::TestWithParam<LslLibraryKind> {};
INSTANTIATE_TEST_SUITE_P(Libraries, LslOnEachLibraryTest,
                         ::testing::Values(LslLibraryKind::standIn, LslLibraryKind::real), testing::lslLibraryName);

TEST_P(LslOnEachLibraryTest, EveryFormatArrivesConvertedAsItsWidthKeepsIt) {
  LslLibraryUnderTest library(GetParam());
  {
    LslBinding binding(library.natives);
    struct Case {
      LSLChannelFormat format;
      LslSample pushed;
      LslSample pulled;
    };
    // An integer too wide for the format keeps its low bits: 300 - 256 = 44 in int8, 70000 - 65536
    // = 4464 in int16, and 2^33 + 5 leaves 5 in int32. In float32, 0.1 comes back as the nearest
    // float widened to a double, which is not the double 0.1; -2.5 is exact in both.
    const std::vector<Case> cases = {
        {LSLChannelFormat::float32, {0.1, -2.5}, {static_cast<double>(0.1f), -2.5}},
        {LSLChannelFormat::double64, {0.1, 1e300}, {0.1, 1e300}},
        {LSLChannelFormat::int8, {std::int64_t{300}, std::int64_t{-1}}, {std::int64_t{44}, std::int64_t{-1}}},
        {LSLChannelFormat::int16, {std::int64_t{70000}, std::int64_t{-32768}}, {std::int64_t{4464}, std::int64_t{-32768}}},
        {LSLChannelFormat::int32, {std::int64_t{1} << 33 | 5, std::int64_t{-7}}, {std::int64_t{5}, std::int64_t{-7}}},
        {LSLChannelFormat::int64, {std::int64_t{1} << 62, std::int64_t{-9}}, {std::int64_t{1} << 62, std::int64_t{-9}}},
        {LSLChannelFormat::string, {std::string("start"), std::string("")}, {std::string("start"), std::string("")}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(toString(c.format));
      Pair pair(binding, c.format, 2);
      // The two-channel sample is pushed twice, so a wrong step from one sample to the next in the
      // buffer shows up in the second one.
      EXPECT_EQ(pair.outlet->pushChunk({c.pushed, c.pushed}, std::vector<double>{10.0, 10.5}), 0);
      auto chunk = pair.pullAll(2);
      ASSERT_EQ(chunk.samples.size(), 2u);
      EXPECT_EQ(chunk.samples[0], c.pulled);
      EXPECT_EQ(chunk.samples[1], c.pulled);
      EXPECT_EQ(chunk.timestamps, (std::vector<double>{10.0, 10.5}));
      EXPECT_EQ(chunk.errorCode, 0);
    }
    // The text copies of the pushes and the library's texts of the pulls are all released.
    if (library.standin()) EXPECT_EQ(library.standin()->counts()["strings"], 0);
    // Each Pair ended with its round of the loop, so its chunk buffers and the texts of its infos
    // have to be gone as well.
    EXPECT_EQ(binding.memory().liveBlocks(), 0);
  }
  if (library.standin()) library.standin()->expectAllDestroyed();
}

TEST(LslPushPullTest, BadChunksAreRefusedBeforeTheLibraryAndTextCopiesNeverStay) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "markers", binding.contentTypes().markers(), 3, 0, LSLChannelFormat::string, "m");
  auto outlet = createOutlet(binding, *info);
  // The info and the outlet still hold blocks of their own, so later counts are compared with this
  // number and not with zero.
  const auto baseline = binding.memory().liveBlocks();
  struct Case {
    std::vector<LslSample> samples;
    std::optional<std::vector<double>> timestamps;
    std::string message;
  };
  const LslSample good{std::string("a"), std::string("b"), std::string("c")};
  // In the second row two samples have the wrong width, with 2 values and 1; the message reports
  // the first of them, hence "got 2".
  const std::vector<Case> cases = {
      {{}, std::nullopt, "Chunk must contain at least one sample"},
      {{good, {std::string("a"), std::string("b")}, {std::string("x")}}, std::nullopt,
       "Each sample must have 3 values (got 2)"},
      {{good, good}, std::vector<double>{1, 2, 3}, "timestamps length (3) must equal sample count (2)"},
      // Two texts are copied before the number fails the conversion.
      {{good, {std::string("d"), std::string("e"), 1.5}}, std::nullopt, "Expected a text for string"},
  };
  for (const auto& c : cases) {
    try {
      outlet->pushChunk(c.samples, c.timestamps);
      ADD_FAILURE() << c.message;
    } catch (const LslArgumentError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // The chunk buffer accounts for 3 blocks and stays with the outlet for the next push. Whether
    // a row gets as far as making it does not matter here; a block beyond those 3 would be a text
    // copy left behind.
    EXPECT_EQ(binding.memory().liveBlocks(), baseline + (outlet->chunkBuffer() ? 3 : 0)) << c.message;
  }
  // A push the library refuses still frees its copies and leaves the outlet usable.
  standin.fault("push", -2);
  try {
    outlet->pushChunk({good});
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "Error pushing chunk: -2");
  }
  EXPECT_EQ(binding.memory().liveBlocks(), baseline + 3);
  // Reuses the buffer that the refused push left in place, and the return value 0 means success.
  EXPECT_EQ(outlet->pushChunk({good}, std::vector<double>{1.0}), 0);
  outlet->destroy();
  info->destroy();
  EXPECT_EQ(binding.memory().liveBlocks(), 0);

  auto undefinedInfo = createStreamInfo(binding, "u", LslContentType("EEG", false), 1, 0, LSLChannelFormat::undefined, "u");
  // An outlet of undefined format can be made, as nothing is refused up to here. The refusal comes
  // from pushChunk, which names pushSample as the way to send on such a stream.
  auto undefinedOutlet = createOutlet(binding, *undefinedInfo);
  try {
    undefinedOutlet->pushChunk({{1.0}});
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "pushChunk is not supported for LSLChannelFormat.undefined streams; use pushSample instead");
  }
}

TEST(LslPushPullTest, TheChunkBufferGrowsFromSixteenByDoublingAndIsReused) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "grow", LslContentType("EEG", false), 2, 100, LSLChannelFormat::double64, "g");
  auto outlet = createOutlet(binding, *info);
  std::vector<std::size_t> capacities;
  // The capacity is counted in samples. 1 fits the initial 16, 17 needs 32, 300 goes through 64,
  // 128 and 256 to 512, and 20 then leaves the 512 as they are: the buffer does not shrink.
  for (std::size_t samples : {1, 17, 300, 20}) {
    outlet->pushChunk(std::vector<LslSample>(samples, LslSample{1.0, 2.0}));
    capacities.push_back(outlet->chunkBuffer()->capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{16, 32, 512, 512}));
  LSLChunkBuffer freed(binding, 1, binding.mapper().streamPushChunk(LSLChannelFormat::float32));
  freed.free();
  // A freed buffer stays freed: asking it for room is a state error and does not allocate it anew.
  EXPECT_THROW(freed.ensureCapacity(1), LslStateError);
  // An outlet never created, or destroyed twice, does nothing more.
  LSLOutlet never(binding, *info);
  never.destroy();
  outlet->destroy();
  outlet->destroy();
}

TEST_P(LslOnEachLibraryTest, APullTakesAtMost256SamplesAndLeavesTheRestForTheNext) {
  LslLibraryUnderTest library(GetParam());
  LslBinding binding(library.natives);
  Pair pair(binding, LSLChannelFormat::float32, 3, 1000.0);
  // Shows that Pair left no trial sample behind. One left over would arrive as the first value
  // below and break the count from 0.
  EXPECT_TRUE(pair.inlet->pullChunk().samples.empty());
  std::vector<LslSample> samples;
  std::vector<double> stamps;
  for (int i = 0; i < 600; ++i) {
    samples.push_back({static_cast<double>(i), 0.0, 0.0});
    stamps.push_back(100.0 + i * 0.001);
  }
  pair.outlet->pushChunk(samples, stamps);
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  double next = 0;
  // 600 samples need at least three pulls, for instance 256 + 256 + 88. They may also come in
  // smaller portions, so the sizes are only checked against the upper limit, while next checks
  // that no sample is lost, repeated or out of order.
  ASSERT_TRUE(pumpUntil([&] {
    auto chunk = pair.inlet->pullChunk();
    if (!chunk.samples.empty()) sizes.push_back(chunk.samples.size());
    for (const auto& sample : chunk.samples) {
      // EXPECT and not ASSERT: the lambda returns a bool, and an ASSERT that fails returns without
      // a value.
      EXPECT_EQ(std::get<double>(sample[0]), next);
      next += 1;
    }
    total += chunk.samples.size();
    return total == 600;
  }));
  for (auto size : sizes) EXPECT_LE(size, 256u);
  if (const auto* standin = library.standin()) {
    const auto lastPull = standin->control({{"command", "lastPull"}});
    // Room for 256 samples of 3 channels is 768 values, while a timestamp is needed once per
    // sample, which makes 256.
    EXPECT_EQ(lastPull["dataCapacity"], 768);
    EXPECT_EQ(lastPull["timestampCapacity"], 256);
  }
  EXPECT_EQ(pair.inlet->chunkBuffer()->capacity(), 256u);
}

// A chunk pushed without timestamps: its last sample is stamped at the push and, at a regular
// rate, each one before it one interval earlier; at an irregular rate all at the push.
TEST_P(LslOnEachLibraryTest, AChunkWithoutTimestampsEndsAtThePushAndKeepsTheRatesSpacing) {
  LslLibraryUnderTest library(GetParam());
  LslBinding binding(library.natives);
  for (const double rate : {100.0, 0.0}) {
    SCOPED_TRACE(rate);
    Pair pair(binding, LSLChannelFormat::double64, 1, rate);
    // The clock is read through the same library before and after the push, so the stamp made
    // during the push has to lie between the two readings.
    const double before = library.natives->lslLocalClockFast();
    ASSERT_EQ(pair.outlet->pushChunk({{1.0}, {2.0}, {3.0}, {4.0}}), 0);
    const double after = library.natives->lslLocalClockFast();
    const auto pulled = pair.pullAll(4);
    ASSERT_EQ(pulled.timestamps.size(), 4u);
    // Only the last stamp is held to these bounds. At 100 Hz the first of the four lies 3 × 0.01 =
    // 0.03 s before it, and so may be earlier than the reading taken before the push.
    EXPECT_GE(pulled.timestamps.back(), before);
    EXPECT_LE(pulled.timestamps.back(), after);
    for (std::size_t i = 1; i < 4; ++i) {
      // The expected step is 1 / 100 = 0.01 s at the regular rate and 0 at the irregular one,
      // where testing for rate > 0 also avoids dividing by zero.
      EXPECT_NEAR(pulled.timestamps[i] - pulled.timestamps[i - 1], rate > 0 ? 1 / rate : 0, 1e-9) << i;
    }
  }
}

// Samples wider than one read of the feed: the inlet opens on the two test samples arriving in
// parts, and the pushed ones follow.
TEST_P(LslOnEachLibraryTest, AStreamWhoseTestSamplesSpanReadsOpensAndDelivers) {
  LslLibraryUnderTest library(GetParam());
  LslBinding binding(library.natives);
  // One sample of 2000 doubles is 16,000 bytes. Pair already needs such samples to get through, so
  // a stream that fails to open ends the test here with its exception.
  Pair pair(binding, LSLChannelFormat::double64, 2000, 100.0);
  pair.outlet->pushChunk({LslSample(2000, LslValue(7.0))}, std::vector<double>{5.0});
  const auto pulled = pair.pullAll(1);
  ASSERT_EQ(pulled.samples.size(), 1u);
  // The last channel is the one checked, as it would be wrong if only the first part of the sample
  // had come through.
  EXPECT_EQ(std::get<double>(pulled.samples[0][1999]), 7.0);
}

TEST_P(LslOnEachLibraryTest, AStringPullFreesEveryLibraryTextAndLeavesTheSlotsNull) {
  LslLibraryUnderTest library(GetParam());
  LslBinding binding(library.natives);
  Pair pair(binding, LSLChannelFormat::string, 2, 0);
  pair.outlet->pushChunk({{std::string("x"), std::string("y")}, {std::string("z"), std::string(5000, 'a')}});
  auto chunk = pair.pullAll(2);
  ASSERT_EQ(chunk.samples.size(), 2u);
  EXPECT_EQ(std::get<std::string>(chunk.samples[1][0]), "z");
  // A text longer than the limit is cut to it.
  EXPECT_EQ(std::get<std::string>(chunk.samples[1][1]), std::string(kMaxPulledTextBytes, 'a'));
  if (library.standin()) EXPECT_EQ(library.standin()->counts()["strings"], 0);
  // The buffer has a slot per channel for each of its 256 samples, 512 here, and not just for the
  // two samples that arrived. A slot that kept its pointer would refer to a text already freed.
  auto** slots = static_cast<char**>(pair.inlet->chunkBuffer()->data());
  for (int i = 0; i < 256 * 2; ++i) EXPECT_EQ(slots[i], nullptr) << i;
}

// The real library gives every slot of a string pull a text of its own, past the samples it
// returns too (the stand-in fills only those): each of them is freed, so pulls that find nothing
// leave the heap as it was.
TEST(LslPushPullTest, StringPullsOnTheRealLibraryFreeEverySlotItFilled) {
  LslLibraryUnderTest library(LslLibraryKind::real);
  LslBinding binding(library.natives);
  Pair pair(binding, LSLChannelFormat::string, 2, 0);
  // A few pulls go first, so that memory taken once and then kept is not counted as growth.
  for (int i = 0; i < 20; ++i) (void)pair.inlet->pullChunk();
  constexpr int kPulls = 2000;
  // The counter is unsigned. As signed numbers, a heap that has shrunk gives a negative growth and
  // not a huge one.
  const auto before = static_cast<long long>(::mallinfo2().uordblks);
  for (int i = 0; i < kPulls; ++i) ASSERT_TRUE(pair.inlet->pullChunk().samples.empty());
  const auto grown = static_cast<long long>(::mallinfo2().uordblks) - before;
  // Each pull's 512 slots left behind would keep at least 16 KB, 32 MB in all; the library's own
  // threads allocate far less than 4 MB meanwhile.
  EXPECT_LT(grown, 4LL << 20) << grown << " bytes kept after " << kPulls << " pulls";
}

TEST(LslInletTest, AFailedOpenReleasesTheNativeInletAndItsBuffers) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "open", LslContentType("EEG", false), 1, 10, LSLChannelFormat::double64, "o");
  auto outlet = createOutlet(binding, *info);
  auto resolved = resolveStreams(binding);
  ASSERT_EQ(resolved.size(), 1u);
  // Counted after resolving, so that what the info, the outlet and the resolved stream hold is
  // part of the number to return to.
  const auto before = binding.memory().liveBlocks();
  for (int code : {-1, -2}) {
    standin.fault("open_stream", code);
    // Each round has a new inlet on the same resolved info, so the first failed open must leave
    // that info fit for the second.
    LSLInlet inlet(binding, LslValueType::real, *resolved[0], true);
    try {
      inlet.createInlet();
      FAIL();
    } catch (const LSLTimeout& error) {
      // Each handler checks which code brought it here, so a lost connection reported as a
      // timeout, or the reverse, does not pass.
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(error.message().starts_with("Error opening inlet: timeout error (-1)")) << error.message();
    } catch (const LSLException& error) {
      EXPECT_EQ(code, -2);
      EXPECT_TRUE(error.message().starts_with("Error opening inlet: lost error (-2)")) << error.message();
    }
    // These checks run while the inlet object still exists, so the failed createInlet has to do
    // the releasing itself and cannot leave it to the destructor.
    EXPECT_FALSE(inlet.hasHandle());
    EXPECT_FALSE(inlet.hasBuffers());
    EXPECT_EQ(binding.memory().liveBlocks(), before);
    const auto counts = standin.counts();
    EXPECT_EQ(counts["inletCreated"], counts["inletDestroyed"]);
  }
  struct Case {
    LSLChannelFormat format;
    std::optional<LslValueType> expected;
    std::string message;
  };
  auto undefinedInfo = createStreamInfo(binding, "u", LslContentType("EEG", false), 1, 0, LSLChannelFormat::undefined, "u");
  try {
    createInlet(binding, *undefinedInfo, false);
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "Invalid channel format");
  }
  try {
    // The value type asked for has to match the stream's format; a double64 stream is not
    // converted to integers on request.
    createInlet(binding, *resolved[0], false, LslValueType::integer);
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(),
              "Generic type int does not match expected data type double for channel format LSLChannelFormat.double64");
  }
  // Only constructed, without the creation step that createStreamInfo goes through, so it has no
  // native info to open an inlet on.
  LSLStreamInfoWithMetadata notCreated(binding, "n", LslContentType("EEG", false), 1, 0, LSLChannelFormat::double64, "n");
  try {
    createInlet(binding, notCreated, false);
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "StreamInfo not created");
  }
}

TEST_P(LslOnEachLibraryTest, TimeCorrectionOnOneMachineIsNearZeroAndTheFullInfoNamesTheStream) {
  LslLibraryUnderTest library(GetParam());
  LslBinding binding(library.natives);
  Pair pair(binding, LSLChannelFormat::double64, 1, 100);
  auto correction = pair.inlet->getTimeCorrectionEx(5.0);
  // Outlet and inlet run on one machine and read the same clock, so the true offset is 0 and what
  // remains is the error of the measurement.
  EXPECT_LT(std::abs(correction.offset), 0.001);
  EXPECT_GE(correction.uncertainty, 0);
  EXPECT_LT(correction.uncertainty, 0.05);
  EXPECT_GT(correction.remoteTime, 0);
  auto full = pair.inlet->getFullInfo();
  // The name is the one Pair gave its own info, which shows that the full info describes this
  // outlet's stream.
  EXPECT_EQ(full->streamName(), "pair-LSLChannelFormat.double64");
  EXPECT_EQ(full->sampleRate(), 100);
  EXPECT_EQ(full->sourceId(), "src");
  EXPECT_NO_THROW(pair.inlet->setPostProcessing(0));
}

TEST(LslInletTest, ATimeCorrectionTimeoutIsAnLslTimeoutAndTheInletStaysOpen) {
  Standin standin;
  LslBinding binding(standin.natives);
  Pair pair(binding, LSLChannelFormat::double64, 1, 100);
  // The fault is used up by the next call, so the second try below meets a library that answers
  // normally.
  standin.fault("time_correction", -1);
  EXPECT_THROW(pair.inlet->getTimeCorrectionEx(0.05), LSLTimeout);
  // The inlet stays open for the next try.
  EXPECT_NO_THROW(pair.inlet->getTimeCorrectionEx(2.0));
  EXPECT_EQ((LSLTimeCorrection{1, 2, 3}), (LSLTimeCorrection{1, 2, 3}));
  // NaN is unequal to itself, so a correction that holds one does not even equal its own copy.
  // Code that compares two corrections to notice a change will then see one.
  EXPECT_NE((LSLTimeCorrection{NAN, 2, 3}), (LSLTimeCorrection{NAN, 2, 3}));

  auto full = pair.inlet->getFullInfo();
  EXPECT_EQ(full->streamName(), "pair-LSLChannelFormat.double64");
  standin.fault("get_fullinfo", -1);
  try {
    pair.inlet->getFullInfo();
    FAIL();
  } catch (const LSLException& error) {
    // The code appears here as a bare number, unlike in a failed open, where the same -1 reads
    // "timeout error (-1)".
    EXPECT_EQ(error.message(), "Error getting full info: -1");
  }
  standin.fault("set_postprocessing", -3);
  EXPECT_THROW(pair.inlet->setPostProcessing(0), LSLException);
}

TEST(LslResolverTest, OneResolutionReportsAtMost32StreamsWithinHalfASecond) {
  Standin standin;
  {
    LslBinding binding(standin.natives);
    std::vector<std::unique_ptr<LSLStreamInfoWithMetadata>> infos;
    std::vector<std::unique_ptr<LSLOutlet>> outlets;
    // 40 outlets are 8 more than one resolution reports, so the limit is really reached.
    for (int i = 0; i < 40; ++i) {
      infos.push_back(createStreamInfo(binding, "s" + std::to_string(i), LslContentType("EEG", false), 1, 10,
                                       LSLChannelFormat::float32, "s"));
      outlets.push_back(createOutlet(binding, *infos.back()));
    }
    QElapsedTimer timer;
    timer.start();
    auto found = resolveStreams(binding);
    // The bound is well above the half second of the resolve itself, to leave time for a slow
    // machine.
    EXPECT_LT(timer.elapsed(), 1500);
    // The streams beyond the limit are left out without an error, so a full list of 32 does not
    // mean that there are no others.
    EXPECT_EQ(found.size(), 32u);
    standin.fault("resolve_all", -4);
    try {
      resolveStreams(binding);
      FAIL();
    } catch (const LSLException& error) {
      EXPECT_EQ(error.message(), "Error resolving streams: -4");
    }
    // Constructed but not created: resolve() has to refuse with a message of its own before any
    // native call is made with a missing handle.
    LSLStreamResolver resolver(binding);
    try {
      resolver.resolve();
      FAIL();
    } catch (const LSLException& error) {
      EXPECT_EQ(error.message(), "Resolver not created");
    }
  }
  // Asked after the block, once the infos, the outlets and the 32 streams found have been
  // destroyed with their containers, and after a resolution that failed.
  standin.expectAllDestroyed();
}

}  // namespace
}  // namespace quantorium::lsl
