/*
 * Checks the steps that align, resample and renumber recorded sensor frames, first alone and then
 * joined into the force and pressure pipelines. Small builders place frames at microsecond offsets
 * from one fixed start and give them values that tell which input frame an output came from. The
 * synchronizer, the resampler and the pipelines keep state from call to call, so the chunks of a
 * recording must go through one object in order, and the tests build a new object for a new run.
 */
#include "analysis/post_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/time_window_synchronizer.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::LogCapture;

constexpr std::int64_t kStart = 1'700'000'000'000'000;

// A frame at start + offset, its single value naming it.
TesmarFrame frameAt(std::int64_t offsetMicros, std::int16_t value, std::int64_t number = 0) {
  return TesmarFrame(DateTime::local(kStart + offsetMicros), TesmarFrame::RawValues{value}, number);
}

std::vector<std::int16_t> valuesOf(const std::vector<TesmarFrame>& frames) {
  std::vector<std::int16_t> values;
  for (const auto& frame : frames) values.push_back(frame.rawData()[0]);
  return values;
}

// Frames every step from first, valued 0, 1, 2, ...; gapFrom..gapTo (offsets) left out.
std::vector<TesmarFrame> framesEvery(std::int64_t step, int count, std::int64_t first = 0, std::int64_t gapFrom = -1,
                                     std::int64_t gapTo = -1) {
  std::vector<TesmarFrame> frames;
  // i also advances for frames left out, so a value still tells the position: step 10 000, count 7
  // and a gap from 20 000 to 40 000 give 0, 1, 4, 5, 6.
  for (int i = 0; i < count; ++i) {
    const std::int64_t offset = first + step * i;
    // The range is half open, so a frame exactly at gapTo stays. With both defaults at -1 no
    // offset can pass the two tests, not even a negative one, and nothing is dropped.
    if (offset >= gapFrom && offset < gapTo) continue;
    frames.push_back(frameAt(offset, std::int16_t(i)));
  }
  return frames;
}

std::vector<std::vector<TesmarFrame>> split(const std::vector<TesmarFrame>& frames, std::size_t at) {
  return {std::vector<TesmarFrame>(frames.begin(), frames.begin() + std::ptrdiff_t(at)),
          std::vector<TesmarFrame>(frames.begin() + std::ptrdiff_t(at), frames.end())};
}

struct WindowCase {
  std::string name;
  // Absolute microseconds, not an offset; -1 stands for a start not yet known.
  std::int64_t start;
  std::int64_t window;
  std::int64_t duration;
  std::vector<std::vector<TesmarFrame>> batches;
  // One list per batch. An empty list means that the call returned nothing, because a window is
  // still open or the span is already complete.
  std::vector<std::vector<std::int16_t>> emittedPerBatch;
};

// A window is half open and comes out once a frame at or past its end arrives. With seven frames
// every 5 ms, values 0 and 1 share the first 10 ms, 2 and 3 the next, 4 and 5 the third, so 0, 2,
// 4 come out and the frame at 30 ms only closes the last window. In the waiting case the frame at
// 20 ms settles the windows at 0 and 10 ms, the one at 25 ms settles nothing, and the one at 35 ms
// releases value 20.
TEST(TimeWindowSynchronizerTest, EmitsOneItemPerWindowAndHoldsBackWhatItCannotPlace) {
  const std::vector<WindowCase> cases = {
      {"one frame per window", kStart, 10'000, 50'000, {framesEvery(10'000, 6)}, {{0, 1, 2, 3, 4}}},
      {"first frame of each window", kStart, 10'000, 30'000, {framesEvery(5'000, 7)}, {{0, 2, 4}}},
      // Frames every 10 ms without those at 20 and 30 ms: the gap repeats the frame before it.
      {"gap inside a batch", kStart, 10'000, 60'000, {framesEvery(10'000, 7, 0, 20'000, 40'000)}, {{0, 1, 1, 1, 4, 5}}},
      {"gap at the end of a batch waits",
       kStart,
       10'000,
       60'000,
       split(framesEvery(10'000, 7, 0, 20'000, 40'000), 2),
       {{0}, {1, 1, 1, 4, 5}}},
      {"a window waits for an item after its end",
       kStart,
       10'000,
       50'000,
       {{frameAt(0, 0), frameAt(20'000, 20)}, {frameAt(25'000, 25)}, {frameAt(35'000, 35)}},
       {{0, 0}, {}, {20}}},
      // The stream's first frame comes two windows late: its first windows repeat it.
      {"late stream starts at its first frame", kStart, 10'000, 50'000, {framesEvery(10'000, 4, 20'000)},
       {{0, 0, 0, 1, 2}}},
      {"late stream, first frame in its own batch",
       kStart,
       10'000,
       50'000,
       {{frameAt(20'000, 7)}, {frameAt(30'000, 8)}},
       {{7, 7}, {7}}},
      {"zero duration", kStart, 10'000, 0, {framesEvery(10'000, 5)}, {{}}},
      {"unknown start takes the first frame's time", -1, 10'000, 30'000, {framesEvery(10'000, 4, 70'000)}, {{0, 1, 2}}},
      {"nothing after the span", kStart, 10'000, 20'000, split(framesEvery(10'000, 5), 3), {{0, 1}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, because the open window and the last frame carry over between batches
    // and must not reach the next case.
    TesmarFrameTimeWindowSynchronizer synchronizer(DateTime::local(c.start), microseconds(c.window),
                                                   microseconds(c.duration));
    ASSERT_EQ(c.batches.size(), c.emittedPerBatch.size());
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      EXPECT_EQ(valuesOf(synchronizer(c.batches[i])), c.emittedPerBatch[i]) << "batch " << i;
    }
  }
}

// The frames begin at 70 ms, and that time must replace the -1. The call has to come before
// startMicros is read, since the start is taken from the first item.
TEST(TimeWindowSynchronizerTest, UnknownStartBecomesTheFirstItemsTime) {
  TesmarFrameTimeWindowSynchronizer synchronizer(DateTime::local(-1), microseconds(10'000), microseconds(30'000));
  synchronizer(framesEvery(10'000, 3, 70'000));
  EXPECT_EQ(synchronizer.startMicros(), kStart + 70'000);
}

// Windows start at 0, 10, 20, 30 and 40. Those at 10, 20 and 30 lie empty between the items 0 and
// 40, so the fill callback gets 10/40, 20/40 and 30/40. The window at 40 has an item but nothing
// after it, so four results come back, not five.
TEST(TimeWindowSynchronizerTest, FillGetsTheFractionOfTheWindowBetweenItsNeighbours) {
  std::vector<double> fractions;
  TimeWindowSynchronizer<std::int64_t> synchronizer(
      [](std::int64_t t) { return t; },
      [&](std::int64_t previous, std::int64_t, double fraction) {
        fractions.push_back(fraction);
        return previous;
      },
      [](std::span<const std::int64_t> items) { return items.front(); }, 0, 10, 50);
  EXPECT_EQ(synchronizer({0, 40}), (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 0.75}));
}

SensorInfo sensorInfoOf(std::int64_t startOffset, std::int64_t endOffset, std::int64_t interval, std::int64_t frames) {
  return {DateTime::local(kStart + startOffset), DateTime::local(kStart + endOffset), microseconds(interval), frames};
}

// The total falls by the frames really cut from the chunk. In the second row the sensor starts
// five intervals early but the chunk holds three frames, so 100 - 3 = 97 is expected and not 95. A
// frame exactly at the common start is kept.
TEST(SkipStartByTimestampTest, CutsEveryFrameBeforeTheCommonStart) {
  struct Case {
    std::string name;
    std::vector<TesmarFrame> frames;
    std::int64_t sensorStart;
    std::vector<std::int16_t> kept;
    std::int64_t totalFrames;
  };
  const std::vector<Case> cases = {
      {"frames around the start", framesEvery(10'000, 5, -30'000), -30'000, {3, 4}, 97},
      {"chunk wholly before the start", framesEvery(10'000, 3, -50'000), -50'000, {}, 97},
      {"sensor started after the start", framesEvery(10'000, 3, 5'000), 5'000, {0, 1, 2}, 100},
      {"sensor started at the start", framesEvery(10'000, 3, 0), 0, {0, 1, 2}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkipStartUntilStartTimesAlignByTimestamp<TesmarFrame> skip([](const TesmarFrame& f) { return f.dateTime(); });
    const SensorInfo sensor = sensorInfoOf(c.sensorStart, 1'000'000, 10'000, 100);
    const auto out = skip.postProcessing({DateTime::local(kStart)}, sensor, {c.frames, sensor});
    EXPECT_EQ(valuesOf(out.data), c.kept);
    EXPECT_EQ(out.sensorInfo.totalFrames, c.totalFrames);
    if (c.totalFrames != 100) EXPECT_EQ(out.sensorInfo.startTime, DateTime::local(kStart));
  }
}

// These frames are built without a time, so the cut is worked out from the sensor info: 25 000 /
// 10 000 = 2.5 becomes 3, and frames 0, 1 and 2 go. Rounding half to even would give 2 and keep
// frame 2.
TEST(SkipStartByCountTest, CutsTheFirstChunkByTheIntervalRoundedAwayFromZero) {
  PostProcessing<OmbrilexFrame> pipeline({std::make_shared<SkipStartUntilStartTimesAlign<OmbrilexFrame>>()});
  auto chunk = [](int from, int count) {
    std::vector<OmbrilexFrame> frames;
    for (int i = from; i < from + count; ++i) frames.emplace_back(OmbrilexFrame::Forces{}, None<InertialDataPoint>(),
                                                                  None<InertialDataPoint>(), i);
    return frames;
  };
  auto numbers = [](const std::vector<OmbrilexFrame>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& f : frames) out.push_back(f.frameNumber());
    return out;
  };
  // 2.5 intervals of 10 ms before the common start.
  const SensorInfo sensor = sensorInfoOf(-25'000, 1'000'000, 10'000, 100);
  const PostProcessingInfo info{DateTime::local(kStart)};
  EXPECT_EQ(numbers(pipeline.call(info, {chunk(0, 5)}, sensor).data), (std::vector<std::int64_t>{3, 4}));
  // The same header is passed again, yet nothing more is cut: the pipeline remembers the first
  // call. Without that state frames 5, 6 and 7 would be lost.
  EXPECT_EQ(numbers(pipeline.call(info, {chunk(5, 3)}, sensor).data), (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_EQ(pipeline.carriedSensorInfo()->startTime, DateTime::local(kStart));
}

// Output i takes source element floor(i * source / destination). For 4 onto 6, i = 4 gives 16 / 6
// = 2.67, so element 2 appears a second time; for 6 onto 3 the odd elements are skipped.
TEST(ResampleArrayTest, SpreadsTheSourceOverTheDestinationWhateverTheChunking) {
  struct Case {
    std::int64_t source;
    std::int64_t destination;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {4, 6, {0, 0, 1, 2, 2, 3}},
      {6, 3, {0, 2, 4}},
      {6, 9, {0, 0, 1, 2, 2, 3, 4, 4, 5}},
      {5, 5, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunkSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(100)}) {
      SCOPED_TRACE(std::to_string(c.source) + " onto " + std::to_string(c.destination) + " in chunks of " +
                   std::to_string(chunkSize));
      // One resampler per run, as its position moves over the whole source and would not start
      // again at 0.
      auto resampler = ResampleArray::create(c.source, c.destination);
      std::vector<int> out;
      for (std::size_t from = 0; from < std::size_t(c.source); from += chunkSize) {
        std::vector<int> chunk;
        for (std::size_t i = from; i < std::min(from + chunkSize, std::size_t(c.source)); ++i) chunk.push_back(int(i));
        for (int v : resampler.toList(chunk)) out.push_back(v);
      }
      EXPECT_EQ(out, c.expected);
    }
  }
  EXPECT_EQ(ResampleArray::create(0, 5).kind(), ResampleArray::Kind::empty);
  EXPECT_EQ(ResampleArray::create(5, 0).kind(), ResampleArray::Kind::empty);
  EXPECT_EQ(ResampleArray::create(5, 5).kind(), ResampleArray::Kind::sameLength);
}

// The arguments are end, interval and start. 1 000 000 / 3 000 = 333.3 becomes 333, and a zero
// interval gives 0 and a log entry instead of a division by zero.
TEST(ExpectedNumberOfFramesTest, TruncatesAndRefusesAZeroInterval) {
  EXPECT_EQ(expectedNumberOfFrames(DateTime::local(1'000'000), milliseconds(10), DateTime::local(0)), 100);
  EXPECT_EQ(expectedNumberOfFrames(DateTime::local(1'000'000), milliseconds(3), DateTime::local(0)), 333);
  LogCapture log(syncLog());
  EXPECT_EQ(expectedNumberOfFrames(DateTime::local(1'000'000), microseconds(0), DateTime::local(0)), 0);
  EXPECT_TRUE(log.contains("sampleRate is zero"));
}

// Resampling 4 frames onto 60 000 / 10 000 = 6 repeats sources 0 and 2. Numbers and inertial times
// are set after that, so repeats still differ: output 4 comes from source 2 but carries number 4
// and 40 000 us, with no trace of the input's 102 and 7 us.
TEST(ForcePipelineTest, RenumbersFramesAndTheirInertialSamplesOnTheInterval) {
  auto pipeline = ombrilexMeasurementPostProcessing();
  std::vector<OmbrilexFrame> frames;
  for (int i = 0; i < 4; ++i) {
    frames.emplace_back(OmbrilexFrame::Forces{}, Some<InertialDataPoint>(AccelerationDataPoint(microseconds(7), 1, 2, 3)),
                        None<InertialDataPoint>(), 100 + i);
  }
  // Header: 4 frames over 60 ms at 10 ms, so 6 are expected.
  const SensorInfo sensor = sensorInfoOf(0, 60'000, 10'000, 4);
  const auto out = pipeline.call({DateTime::local(kStart)}, {frames}, sensor).data;
  ASSERT_EQ(out.size(), 6u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].frameNumber(), std::int64_t(i));
    ASSERT_TRUE(out[i].acceleration().isSome());
    EXPECT_EQ(out[i].acceleration().value().time(), microseconds(10'000 * std::int64_t(i)));
    EXPECT_EQ(out[i].acceleration().value().kind(), InertialDataPoint::Kind::acceleration);
    EXPECT_TRUE(out[i].gyroscopeData().isNone());
  }
}

// The raw frames of one device: jittered times around its own interval, starting before the
// common start.
std::vector<TesmarFrame> rawDevice(std::int64_t interval, std::int64_t firstOffset, int count) {
  std::vector<TesmarFrame> frames;
  for (int i = 0; i < count; ++i) {
    // Runs from -498 to 498 and is the same in every run. That swing is smaller than the 3 333 us
    // interval, so the times still rise strictly. For i = 0 it is -498, which puts the first frame
    // ahead of firstOffset.
    const std::int64_t jitter = (i * 7919) % 997 - 498;
    frames.push_back(frameAt(firstOffset + interval * i + jitter, std::int16_t(i % 30000), 1000 + i));
  }
  return frames;
}

std::vector<TesmarFrame> runPressurePipeline(const std::vector<TesmarFrame>& frames, std::size_t chunkSize,
                                             const PostProcessingInfo& info, const SensorInfo& sensor) {
  // A new pipeline per call; otherwise numbering and the open window would go on from the run
  // before.
  auto pipeline = tesmarMeasurementPostProcessing();
  std::vector<TesmarFrame> out;
  for (std::size_t from = 0; from < frames.size(); from += chunkSize) {
    std::vector<TesmarFrame> chunk(frames.begin() + std::ptrdiff_t(from),
                                   frames.begin() + std::ptrdiff_t(std::min(from + chunkSize, frames.size())));
    // The caller's frame number has no effect.
    auto produced = pipeline.call(info.withFirstFrameNumber(12345), {std::move(chunk)}, sensor).data;
    out.insert(out.end(), produced.begin(), produced.end());
  }
  return out;
}

// 29 000 000 / 3 333 gives 8 700 whole steps, and the one at 0 makes 8 701 frames, the last at 28
// 997 100 us. Both inputs run past 29 s, which is needed to close the last window.
TEST(PressurePipelineTest, GivesOneResultHoweverTheInputIsChunked) {
  // 300 Hz and 100 Hz devices onto 3 333 us from the later start; the 300 Hz device starts 2 s early.
  const std::int64_t common = 3'333;
  struct Device {
    std::int64_t interval;
    std::int64_t firstOffset;
    int count;
  };
  const std::vector<Device> devices = {{3'333, -2'000'000, 12'000}, {10'000, 0, 3'000}};
  const PostProcessingInfo info{DateTime::local(kStart), DateTime::local(kStart + 29'000'000), microseconds(common)};
  for (const auto& device : devices) {
    SCOPED_TRACE("device at " + std::to_string(device.interval) + " us");
    const auto raw = rawDevice(device.interval, device.firstOffset, device.count);
    // The start comes from the jittered first frame, so the 10 ms device also begins 498 us before
    // the common start.
    const SensorInfo sensor{raw.front().dateTime(), raw.back().dateTime(), microseconds(device.interval),
                            device.count};
    const auto whole = runPressurePipeline(raw, 20'000, info, sensor);
    ASSERT_EQ(whole.size(), std::size_t(29'000'000 / common + 1));
    for (std::size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(whole[i].frameNumber(), std::int64_t(i));
      ASSERT_EQ(whole[i].dateTime(), DateTime::local(kStart + common * std::int64_t(i)));
    }
    // No frame raw-timed before the common start survives past the first window.
    EXPECT_GE(whole[1].rawData()[0], 0);
    for (std::size_t chunkSize : {std::size_t(1), std::size_t(7)}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunkSize));
      const auto chunked = runPressurePipeline(raw, chunkSize, info, sensor);
      // Must hold before std::equal, which reads as many elements from whole as chunked has.
      ASSERT_EQ(chunked.size(), whole.size());
      EXPECT_TRUE(std::equal(chunked.begin(), chunked.end(), whole.begin()));
    }
  }
}

// The 77 given as first frame number is ignored. The pipeline's counter starts at 0 and grows with
// frames put out, not taken in: 101 frames give 100, the next 80 bring it to 180, and the frame at
// 1 800 000 us stays back.
TEST(PressurePipelineTest, NumbersRunOnAcrossChunksAndEmptyChunksChangeNothing) {
  auto pipeline = tesmarMeasurementPostProcessing();
  const SensorInfo sensor = sensorInfoOf(0, 10'000'000, 10'000, 1000);
  const PostProcessingInfo info{DateTime::local(kStart), {}, {}, 77};
  LogCapture log(syncLog());
  EXPECT_TRUE(pipeline.call(info, {}, sensor).data.empty());
  EXPECT_TRUE(log.contains("sensor data is empty"));
  EXPECT_EQ(pipeline.carriedSensorInfo(), sensor);
  EXPECT_EQ(pipeline.counter(), 0);

  const auto frames = framesEvery(10'000, 181);
  const auto first = pipeline.call(info, {std::vector<TesmarFrame>(frames.begin(), frames.begin() + 101)}, sensor).data;
  const auto second = pipeline.call(info, {std::vector<TesmarFrame>(frames.begin() + 101, frames.end())}, sensor).data;
  ASSERT_EQ(first.size(), 100u);  // the window of the chunk's last frame waits for the next
  ASSERT_EQ(second.size(), 80u);
  EXPECT_EQ(first.front().frameNumber(), 0);
  EXPECT_EQ(first.back().frameNumber(), 99);
  EXPECT_EQ(second.front().frameNumber(), 100);
  EXPECT_EQ(second.back().frameNumber(), 179);
  EXPECT_EQ(second.back().dateTime(), DateTime::local(kStart + 179 * 10'000));
  EXPECT_EQ(pipeline.counter(), 180);
  // No common interval: the sensor's own is used, and the carried start is the common start.
  EXPECT_EQ(pipeline.carriedSensorInfo()->sampleRate, microseconds(10'000));
  // The count of the second call alone, neither the 180 put out so far nor the header's 1 000.
  EXPECT_EQ(pipeline.carriedSensorInfo()->totalFrames, 80);
}

// The strings are compared whole, so field order, spacing and the word null for an absent value
// are fixed. An interval prints down to microseconds, a time point here to milliseconds.
TEST(PostProcessingInfoTest, TextFormsNameEveryField) {
  EXPECT_EQ(PostProcessingInfo{DateTime::utc(0)}.toString(),
            "PostProcessingInfo(latestSensorStartTime: 1970-01-01T00:00:00.000Z, earliestSensorEndTime: null, "
            "targetSampleRate: null, firstFrameNumber: 0)");
  EXPECT_EQ((SensorInfo{DateTime::utc(0), DateTime::utc(1000), microseconds(3333), 5}.toString()),
            "SensorInfo(startTime: 1970-01-01T00:00:00.000Z, endTime: 1970-01-01T00:00:00.001Z, sampleRate: "
            "0:00:00.003333, totalFrames: 5)");
}

}  // namespace
}  // namespace quantorium
