/*
 * Checks how a recording that arrives in chunks is sent through one post-processing pipeline. An
 * indexed asynchronous map converts stream elements strictly one after another, and the streamed
 * entry point returns a converted stream or, when its arguments rule processing out, the input
 * stream itself. Results are checked right after add and complete calls with no event loop in
 * between, so the tests depend on synchronous delivery.
 */
#include "analysis/streamed_post_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using std::chrono::microseconds;
using testing::LogCapture;

constexpr std::int64_t kStreamedStart = 1'700'000'000'000'000;

DateTime streamedAt(std::int64_t offsetMicros) { return DateTime::local(kStreamedStart + offsetMicros); }

std::vector<OmbrilexFrame> streamedForceFrames(int count, std::int64_t firstNumber) {
  std::vector<OmbrilexFrame> frames;
  for (int i = 0; i < count; ++i) {
    frames.emplace_back(OmbrilexFrame::Forces{}, None<InertialDataPoint>(), None<InertialDataPoint>(), firstNumber + i);
  }
  return frames;
}

// gates[index] suspends a conversion until the test completes it. started shows when a conversion
// began and out when it finished, so together they reveal overlap or reordering. Completing the
// gates in the order 1, 0, 2 shows that arrival order decides.
TEST(AsyncMapIndexedTest, NumbersInArrivalOrderAndStartsAnElementOnlyWhenTheOneBeforeHasEnded) {
  StreamController<std::string> input;
  std::vector<Completer<int>> gates(3);
  std::vector<std::string> started;
  auto mapped = asyncMapIndexed<std::string, std::string>(
      input.stream(), [&](std::string value, std::int64_t index) -> QCoro::Task<std::string> {
        started.push_back(value + "@" + std::to_string(index));
        // The copy lives in the coroutine across the suspension and shares its state with the
        // element in gates, which is how completing gates[0] later resumes it.
        const auto gate = gates[static_cast<std::size_t>(index)];
        co_await gate.future();
        co_return value + "@" + std::to_string(index);
      });
  std::vector<std::string> out;
  bool done = false;
  auto sub = mapped.listen([&](const std::string& value) { out.push_back(value); }, [&] { done = true; });

  input.add("a");
  input.add("b");
  input.add("c");
  // Closing while a is still suspended must not drop b and c; the output ends after the last
  // conversion.
  input.close();
  EXPECT_EQ(started, std::vector<std::string>{"a@0"}) << "b waits for a";
  gates[1].complete(0);  // b's gate opening first changes nothing: b has not started
  EXPECT_TRUE(out.empty());
  gates[0].complete(0);
  // a ends; b starts and passes its open gate at once; c waits for its own.
  EXPECT_EQ(out, (std::vector<std::string>{"a@0", "b@1"}));
  EXPECT_FALSE(done) << "the output stays open while c converts";
  gates[2].complete(0);
  EXPECT_EQ(out, (std::vector<std::string>{"a@0", "b@1", "c@2"}));
  EXPECT_TRUE(done);
}

// Each row spoils one argument and leaves the others usable, so the warning points to one check.
// An end before the start and an end equal to it have separate messages, while a negative count is
// reported with the text for 0.
TEST(PostProcessingStreamedTest, ArgumentsThatRuleOutProcessingGiveTheVeryInputStream) {
  struct Case {
    const char* name;
    std::int64_t totalFrames;
    std::int64_t end;
    std::int64_t rate;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"no frames", 0, 1'000'000, 10'000, "totalFrames is 0, nothing to post process"},
      {"negative count", -5, 1'000'000, 10'000, "totalFrames is 0, nothing to post process"},
      {"end before start", 100, -1, 10'000, "endTime is before startTime"},
      // Resampling onto no time at all would keep no frame.
      {"end at start", 100, 0, 10'000, "endTime is not after startTime"},
      {"zero interval", 100, 1'000'000, 0, "sampleRate is 0, nothing to post process"},
  };
  for (const auto& c : cases) {
    StreamController<std::vector<OmbrilexFrame>> chunks;
    // One capture per row, so a warning from an earlier row cannot satisfy this one.
    LogCapture log(syncLog());
    const auto out = postProcessingStreamed<OmbrilexFrame>(
        {.stream = chunks.stream(),
         .postProcessing = std::make_shared<PostProcessing<OmbrilexFrame>>(ombrilexMeasurementPostProcessing()),
         .totalFrames = c.totalFrames,
         .startTime = streamedAt(0),
         .endTime = streamedAt(c.end),
         .sampleRate = microseconds(c.rate),
         .latestSensorStartTime = streamedAt(0)});
    EXPECT_TRUE(out == chunks.stream()) << c.name;
    EXPECT_TRUE(log.contains(c.warning)) << c.name;
  }
}

// (1 850 000 - 50 000) / 10 000 = 180 equals totalFrames. The input numbers from 7000 on are
// replaced by 0 to 179, running on over the chunks because they share one pipeline and its
// counter.
TEST(PostProcessingStreamedTest, ChunksRunThroughOnePipelineNumberedOnWithoutAGapEvenFromALateStart) {
  StreamController<std::vector<OmbrilexFrame>> chunks;
  LogCapture log(syncLog());
  // 180 frames over 1.8 s at 10 ms: the header and the times agree, so nothing is resampled. The
  // device starts after the common start, which only warns.
  const auto out = postProcessingStreamed<OmbrilexFrame>(
      {.stream = chunks.stream(),
       .postProcessing = std::make_shared<PostProcessing<OmbrilexFrame>>(ombrilexMeasurementPostProcessing()),
       .totalFrames = 180,
       .startTime = streamedAt(50'000),
       .endTime = streamedAt(1'850'000),
       .sampleRate = microseconds(10'000),
       .latestSensorStartTime = streamedAt(0)});
  EXPECT_FALSE(out == chunks.stream());
  EXPECT_TRUE(log.contains("startTime is after latestSensorStartTime"));
  EXPECT_TRUE(log.contains("effective sample rate: "));
  // One inner list per delivered chunk, so an empty chunk shows as an empty list instead of
  // leaving no trace.
  std::vector<std::vector<std::int64_t>> numbers;
  auto sub = out.listen([&](const std::vector<OmbrilexFrame>& frames) {
    numbers.emplace_back();
    for (const auto& frame : frames) numbers.back().push_back(frame.frameNumber());
  });
  chunks.add(streamedForceFrames(100, 7000));
  chunks.add({});
  chunks.add(streamedForceFrames(80, 7100));
  chunks.close();
  ASSERT_EQ(numbers.size(), 3u);
  ASSERT_EQ(numbers[0].size(), 100u);
  EXPECT_EQ(numbers[0].front(), 0);
  EXPECT_EQ(numbers[0].back(), 99);
  EXPECT_TRUE(numbers[1].empty()) << "an empty chunk passes as it is";
  ASSERT_EQ(numbers[2].size(), 80u);
  EXPECT_EQ(numbers[2].front(), 100);
  EXPECT_EQ(numbers[2].back(), 179);
  EXPECT_TRUE(log.contains("post processing chunk 2"));
}

}  // namespace
}  // namespace quantorium
