/*
 * Drives the hardware encoder through a scripted fake transform and compares the pixel conversion
 * with swscale. A typical encoder test fills a script, builds a catalogue and an encoder from it,
 * feeds frames with explicit times, drains, and then checks two records: what Written collected on
 * the output side and what the script noted on the transform side. The fake numbers its outputs
 * instead of returning times, so right times in Written prove the encoder's own bookkeeping.
 * Expected failures are compared by their full message.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <array>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "camera/vistrel/h264_hardware_encoder.h"
#include "camera/vistrel/nv12_conversion.h"
#include "camera/vistrel/tests/fake_encoder_transform.h"
#include "camera/vistrel/tests/vistrel_test_support.h"
#include "camera/vistrel/ueye_runtime.h"
#include "sps_timing.h"

namespace quantorium::testing {
namespace {

// Small enough to encode quickly, and whole macroblocks: 4 x 3 of them.
constexpr int kWidth = 64, kHeight = 48;

std::shared_ptr<const Frame> frame(std::int64_t timestamp, int width = kWidth, int height = kHeight) {
  auto f = std::make_shared<Frame>();
  f->width = static_cast<std::uint32_t>(width);
  f->height = static_cast<std::uint32_t>(height);
  f->pixels.resize(static_cast<std::size_t>(width) * height * 4);
  // The sum wraps modulo 256 and depends on the timestamp, so frames of a sequence differ from one
  // another.
  for (std::size_t i = 0; i < f->pixels.size(); ++i) f->pixels[i] = static_cast<std::uint8_t>(i * 7 + timestamp);
  f->timestamp = timestamp;
  return f;
}

// Collects what the encoder writes. The function from write() points back at this object, so the
// object must stay in place while the encoder uses it. The frame pointers serve only for comparing
// identity and keep no frame alive.
struct Written {
  std::vector<MediaSample> samples;
  std::vector<const Frame*> frames;
  std::vector<std::int64_t> times;
  H264HardwareEncoder::Write write() {
    return [this](const MediaSample& sample, const Frame& f, std::int64_t t) {
      samples.push_back(sample);
      frames.push_back(&f);
      times.push_back(t);
    };
  }
};

// Sizes count in macroblocks of 16 x 16, rounded up: 1920 x 1080 is 120 x 68 = 8160, since 1080 /
// 16 is 67.5. At 1296 x 720 there are 81 x 45 = 3645, just past the 3600 of level 31, and 31 fps
// at 1280 x 720 gives 111,600 a second, past its 108,000. The last two rows exceed every level,
// one by size (256 x 188 = 48,128 macroblocks) and one by a single bit a second.
TEST(H264LevelTest, TheLowestLevelHoldingSizeRateAndBitrateIsChosen) {
  struct Case {
    int width, height;
    double fps;
    std::int64_t bitrate;
    std::optional<std::uint32_t> level;
  } cases[] = {
      {1920, 1080, 30, 7'464'960, 40},     // 8160 macroblocks
      {1920, 1080, 240, 59'719'680, 52},   // 1,958,400 macroblocks a second
      {1920, 1080, 30, 30'000'000, 41},    // the bitrate alone lifts it
      {640, 480, 30, 2'000'000, 31},
      {1280, 720, 30, 2'000'000, 31},      // exactly 3600 macroblocks, 108000 a second
      {1280, 720, 31, 2'000'000, 32},
      {1296, 720, 30, 2'000'000, 32},      // one column of macroblocks more
      {4096, 3000, 1, 2'000'000, std::nullopt},
      {1920, 1080, 30, 240'000'001, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseH264Level(c.width, c.height, c.fps, c.bitrate), c.level) << c.width << "x" << c.height << "@" << c.fps;
  }
  auto catalogue = FakeEncoderCatalogue::intel(std::make_shared<FakeEncoderScript>());
  EXPECT_EQ(failureMessage([&] { H264HardwareEncoder(*catalogue, 4096, 3000, 30.0, 80'000'000); }),
            "Capture resolution/frame rate exceeds H.264 level 5.2");
  // The size is refused before any hardware is looked for.
  EXPECT_EQ(catalogue->enumerations, 0);
}

TEST(H264EncoderChoiceTest, ClockScalesAndVendorIds) {
  // Up to 100 fps there is only the real clock. Above that a second scale follows, which in these
  // rows is fps / 100 rounded up: 250 gives 3, so the transform is told about 83.3 fps.
  const std::pair<double, std::vector<std::uint32_t>> scales[] = {{90, {1}}, {100, {1}}, {100.5, {1, 2}}, {150, {1, 2}}, {250, {1, 3}}, {1000, {1, 10}}};
  for (const auto& [fps, expected] : scales) EXPECT_EQ(encoderClockScales(fps), expected) << fps;

  // The id must start with VEN_8086 in either case, and the next character must not lengthen the
  // number: an ampersand or a space may follow, another digit may not.
  const std::pair<const char*, bool> vendors[] = {{"VEN_8086", true}, {"ven_8086&DEV_9A49", true}, {"VEN_8086 rev 2", true},
                                                  {"VEN_80861", false}, {"VEN_808", false},        {"VEN_10DE&DEV_1", false},
                                                  {"XVEN_8086", false}, {"", false}};
  for (const auto& [vendor, intel] : vendors) EXPECT_EQ(isIntelVendorId(vendor), intel) << vendor;
}

// The five candidates stand in the order they are tried. The first two are passed over by vendor
// or class without being activated, the third cannot be activated, the fourth refuses the rate,
// and the last is known as Intel only by its class id.
TEST(H264EncoderChoiceTest, OnlyIntelTransformsAreTriedAndTheFirstThatTakesTheFormatIsKept) {
  auto nvidia = std::make_shared<FakeEncoderScript>();
  auto unknown = std::make_shared<FakeEncoderScript>();
  auto dead = std::make_shared<FakeEncoderScript>();
  auto refusing = std::make_shared<FakeEncoderScript>();
  refusing->maxRate = 10;
  auto byClass = std::make_shared<FakeEncoderScript>();
  byClass->name.reset();
  FakeEncoderCatalogue catalogue({{nvidia, "VEN_10DE&DEV_2204"},
                                  {unknown, std::nullopt, "{00000000-0000-0000-0000-000000000000}"},
                                  {dead, "VEN_8086", std::nullopt, false},
                                  {refusing, "VEN_8086"},
                                  {byClass, std::nullopt, kIntelEncoderClassId}});
  H264HardwareEncoder encoder(catalogue, kWidth, kHeight, 90.0, 2'000'000);
  EXPECT_EQ(nvidia->activations, 0);
  EXPECT_EQ(unknown->activations, 0);
  // Counting activations shows how often a candidate was tried, as each try takes a new transform.
  EXPECT_EQ(dead->activations, 1);      // 90 fps: one scale only
  EXPECT_EQ(refusing->activations, 1);
  EXPECT_EQ(byClass->activations, 1);
  EXPECT_EQ(encoder.name(), "H.264");   // the kept one has no friendly name
  EXPECT_EQ(encoder.clockScale(), 1u);

  // The format the transform was offered.
  ASSERT_EQ(byClass->outputTypes.size(), 1u);
  const auto& out = byClass->outputTypes[0];
  EXPECT_EQ(out.subtype, VideoSubtype::h264);
  EXPECT_EQ(out.profile, 66u);
  EXPECT_EQ(out.level, 31u);
  EXPECT_EQ(out.averageBitrate, 2'000'000u);
  EXPECT_EQ(std::make_pair(out.rateNumerator, out.rateDenominator), std::make_pair(90u, 1u));
  const auto& in = byClass->inputTypes.at(0);
  EXPECT_EQ(in.subtype, VideoSubtype::nv12);
  // An NV12 luma line has one byte per pixel, so the stride equals the width, and a whole sample
  // is 64 * 48 * 3 / 2 = 4608 bytes.
  EXPECT_EQ(in.defaultStride, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(in.sampleSize, static_cast<std::uint32_t>(kWidth * kHeight * 3 / 2));
  EXPECT_TRUE(in.fixedSizeSamples && in.allSamplesIndependent);
  // The stream is opened in the constructor, before any frame arrives, and in this order.
  EXPECT_EQ(byClass->messages, (std::vector{TransformMessage::beginStreaming, TransformMessage::startOfStream}));
}

// At 250 fps the scales are 1 and 3. The first offer of 250 / 1 is over the limit of 100, the
// second of 250 / 3 is taken, so there are two activations and two recorded types.
TEST(H264EncoderChoiceTest, ATransformTooSlowForTheRateRunsOnAScaledClockWhileTheStreamKeepsTheRealRate) {
  auto script = std::make_shared<FakeEncoderScript>();
  script->maxRate = 100;
  script->withSequenceHeader = true;
  auto catalogue = FakeEncoderCatalogue::intel(script);
  H264HardwareEncoder encoder(*catalogue, kWidth, kHeight, 250.0, 9'000'000);
  EXPECT_EQ(encoder.clockScale(), 3u);
  EXPECT_EQ(script->activations, 2);
  ASSERT_EQ(script->outputTypes.size(), 2u);
  EXPECT_EQ(std::make_pair(script->outputTypes[1].rateNumerator, script->outputTypes[1].rateDenominator), std::make_pair(250u, 3u));
  // The bitrate is divided by the scale too: on a clock three times slower, 9,000,000 bits a
  // second become 3,000,000, which leaves the bits per frame unchanged.
  EXPECT_EQ(script->outputTypes[1].averageBitrate, 3'000'000u);
  // The muxer is told the real rate and bitrate.
  EXPECT_EQ(std::make_pair(encoder.muxType().rateNumerator, encoder.muxType().rateDenominator), std::make_pair(250'000u, 1000u));
  EXPECT_EQ(encoder.muxType().averageBitrate, 9'000'000u);
  ASSERT_TRUE(encoder.muxType().sequenceHeader);
  // Already rewritten: rewriting it again changes nothing.
  const auto& header = *encoder.muxType().sequenceHeader;
  // A header that still declared the slowed rate would be changed by this call and fail the
  // comparison.
  EXPECT_EQ(h264::rewriteSpsTiming(header, 250'000, 1000).value(), header);

  Written out;
  // The frame's own timestamp starts at 1000 while the time passed to encode starts at 0, so the
  // results below show that the argument counts.
  for (int i = 0; i < 4; ++i) encoder.encode(frame(1000 + 40'000 * i), 40'000 * i, 40'000, out.write());
  encoder.drain(out.write());
  // The transform sees each time and duration multiplied by 3, 40,000 becoming 120,000, while the
  // writer gets the original values back.
  EXPECT_EQ(script->inputTimes, (std::vector<std::int64_t>{0, 120'000, 240'000, 360'000}));
  EXPECT_EQ(script->inputDurations, (std::vector<std::int64_t>(4, 120'000)));
  EXPECT_EQ(out.times, (std::vector<std::int64_t>{0, 40'000, 80'000, 120'000}));
  for (const auto& s : out.samples) {
    EXPECT_EQ(s.duration, 40'000);
    // Decode and presentation times agree because no frame is reordered.
    EXPECT_EQ(s.decodeTime, s.time);
  }

  // At 90 fps a transform that refuses the rate is not tried again on a slower clock.
  auto slow = std::make_shared<FakeEncoderScript>();
  // 60 lies below 90, so the only scale on offer fails and the constructor gives up with the
  // advice to lower the rate.
  slow->maxRate = 60;
  EXPECT_EQ(failureMessage([&] { H264HardwareEncoder(*FakeEncoderCatalogue::intel(slow), kWidth, kHeight, 90.0, 2'000'000); }),
            "Intel Quick Sync is unavailable for this image format; use 121 FPS or below");
  EXPECT_EQ(slow->activations, 1);
}

// Covers the synchronous and the event-driven path, each with and without held-back frames. The
// lag of 9 is longer than the six frames fed in, so there every output arrives during the drain.
TEST(H264EncoderStreamTest, EveryFrameComesBackOnceInOrderWithItsOwnTimes) {
  struct Case {
    bool asynchronous;
    int lag;
    bool providesSamples;
    bool streamIdsReported;
  } cases[] = {{false, 0, false, true}, {false, 3, true, true}, {true, 0, false, false}, {true, 2, true, true}, {true, 9, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "async " << c.asynchronous << " lag " << c.lag);
    auto script = std::make_shared<FakeEncoderScript>();
    script->asynchronous = c.asynchronous;
    script->lag = c.lag;
    script->providesSamples = c.providesSamples;
    // Fixed-stream transforms may leave the ids unimplemented; the encoder is then expected to use
    // stream 0 for both directions, which is checked below.
    if (!c.streamIdsReported) script->streamIdsStatus = kTransformNotImplemented;
    auto catalogue = FakeEncoderCatalogue::intel(script);
    H264HardwareEncoder encoder(*catalogue, kWidth, kHeight, 200.0, 2'000'000);
    EXPECT_EQ(encoder.asynchronous(), c.asynchronous);
    Written out;
    std::vector<std::shared_ptr<const Frame>> frames;
    // Uneven camera intervals.
    const std::int64_t times[] = {0, 50'000, 150'000, 175'000, 225'000, 325'000, 330'000};
    for (std::size_t i = 0; i + 1 < std::size(times); ++i) {
      frames.push_back(frame(times[i]));
      encoder.encode(frames.back(), times[i], times[i + 1] - times[i], out.write());
    }
    encoder.drain(out.write());
    encoder.drain(out.write());  // a second drain does nothing
    // Stops the test here on a wrong count, as the loop below indexes both lists.
    ASSERT_EQ(out.frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Compares addresses: the writer must get the very frame that was fed in, which the vector
      // above keeps alive.
      EXPECT_EQ(out.frames[i], frames[i].get());
      EXPECT_EQ(out.times[i], times[i]);
      EXPECT_EQ(out.samples[i].duration, times[i + 1] - times[i]);
      EXPECT_GT(out.samples[i].length, 0u);
    }
    EXPECT_TRUE(out.samples[0].keyFrame);
    EXPECT_EQ(script->messages.back(), TransformMessage::endStreaming);
    // The second drain call must not reach the transform.
    EXPECT_EQ(std::count(script->messages.begin(), script->messages.end(), TransformMessage::drain), 1);
    const std::uint32_t expectedIn = c.streamIdsReported ? 3 : 0, expectedOut = c.streamIdsReported ? 4 : 0;
    for (const auto stream : script->streamsUsed) EXPECT_TRUE(stream == expectedIn || stream == expectedOut) << stream;
    // After a drain the encoder takes no more frames and says so instead of dropping them.
    EXPECT_EQ(failureMessage([&] { encoder.encode(frame(999'999), 999'999, 1, out.write()); }), "H.264 stream is closed");
  }
}

// The fake announces all its changes before its first output. On the synchronous path eight in a
// row are tolerated and the ninth fails; with events twelve pass. A type with another width fails
// at the first change on both paths.
TEST(H264EncoderStreamTest, OutputTypeChangesAreAcceptedOnlyAtTheSameSizeAndOnlySoOften) {
  struct Case {
    bool asynchronous;
    int changes;
    std::uint32_t changedWidth;
    std::string failure;  // empty: every frame comes back
  } cases[] = {
      {false, 1, 0, ""},
      {false, 8, 0, ""},
      {false, 9, 0, "H.264 encoder keeps changing output format"},
      {true, 12, 0, ""},  // each change is its own event
      {false, 1, kWidth + 16, "H.264 encoder changed capture dimensions"},
      {true, 1, kWidth + 16, "H.264 encoder changed capture dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "async " << c.asynchronous << " changes " << c.changes << " width " << c.changedWidth);
    auto script = std::make_shared<FakeEncoderScript>();
    script->asynchronous = c.asynchronous;
    script->streamChanges = c.changes;
    script->changedWidth = c.changedWidth;
    // The catalogue is a temporary that is gone after this statement, so the test also depends on
    // the encoder using it only while being constructed.
    H264HardwareEncoder encoder(*FakeEncoderCatalogue::intel(script), kWidth, kHeight, 150.0, 2'000'000);
    Written out;
    const auto run = failureMessage([&] {
      for (int i = 0; i < 3; ++i) encoder.encode(frame(i * 66'666), i * 66'666, 66'666, out.write());
      encoder.drain(out.write());
    });
    if (c.failure.empty()) {
      // This text is what failureMessage is expected to return when nothing was thrown.
      EXPECT_EQ(run, "<no failure>");
      EXPECT_EQ(out.samples.size(), 3u);
      // The same-size type was set again once per change.
      EXPECT_EQ(script->outputTypes.size(), 1u + static_cast<std::size_t>(c.changes));
    } else {
      EXPECT_EQ(run, c.failure);
      // The failure comes before the first output, so nothing may have been written.
      EXPECT_TRUE(out.samples.empty());
    }
  }
}

// Each row changes the script, runs a few calls and names the expected message. The script is
// changed before the encoder is built, because the rate limit already matters in the constructor.
TEST(H264EncoderStreamTest, FaultsOfTheTransformAndTheFramesAreNamed) {
  struct Case {
    const char* name;
    std::function<void(FakeEncoderScript&)> script;
    std::function<void(H264HardwareEncoder&, const H264HardwareEncoder::Write&)> run;
    std::string failure;
  } cases[] = {
      {"output before input", [](FakeEncoderScript& s) { s.outputWithoutInput = true; },
       [](H264HardwareEncoder& e, const auto& w) { e.encode(frame(0), 0, 1000, w); }, "Unexpected H.264 output without an input frame"},
      {"async output before input", [](FakeEncoderScript& s) { s.outputWithoutInput = s.asynchronous = true; },
       [](H264HardwareEncoder& e, const auto& w) { e.encode(frame(0), 0, 1000, w); }, "Unexpected H.264 output without an input frame"},
      {"another size", [](FakeEncoderScript&) {},
       [](H264HardwareEncoder& e, const auto& w) { e.encode(frame(0, kWidth, kHeight + 2), 0, 1000, w); },
       "Frame dimensions changed during H.264 recording"},
      {"lost frame", [](FakeEncoderScript& s) { s.lag = 2; s.losesLastFrame = true; },
       [](H264HardwareEncoder& e, const auto& w) {
         // With a lag of 2 the third input releases one output. The drain then leaves two, of
         // which the fake discards the last, so two of three frames come back and the drain has to
         // notice.
         for (int i = 0; i < 3; ++i) e.encode(frame(i * 1000), i * 1000, 1000, w);
         e.drain(w);
       },
       "H.264 encoder dropped capture frames"},
      {"input refused", [](FakeEncoderScript& s) { s.inputStatus = kTransformFailed; },
       [](H264HardwareEncoder& e, const auto& w) { e.encode(frame(0), 0, 1000, w); }, "H.264 encode input failed (HRESULT 2147500037)"},
      // 250 fps runs on a clock three times slower: a time past a third of the range cannot be scaled.
      {"time overflow", [](FakeEncoderScript& s) { s.maxRate = 100; },
       [](H264HardwareEncoder& e, const auto& w) { e.encode(frame(0), std::numeric_limits<std::int64_t>::max() / 3 + 1, 1000, w); },
       "H.264 capture timestamp overflow"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<FakeEncoderScript>();
    c.script(*script);
    H264HardwareEncoder encoder(*FakeEncoderCatalogue::intel(script), kWidth, kHeight, 250.0, 2'000'000);
    Written out;
    EXPECT_EQ(failureMessage([&] { c.run(encoder, out.write()); }), c.failure) << c.name;
  }
}

// Four threads ask at about the same time; all must get yes from a single enumeration, so the
// first answer is shared rather than worked out again.
TEST(QuickSyncProbeTest, TheProbeAsksOnceForAll) {
  auto script = std::make_shared<FakeEncoderScript>();
  auto catalogue = FakeEncoderCatalogue::intel(script);
  QuickSyncProbe probe(catalogue);
  std::vector<std::thread> askers;
  std::atomic<int> yes{0};
  for (int i = 0; i < 4; ++i) askers.emplace_back([&] { yes += probe.available() ? 1 : 0; });
  // Joining first makes it sound to read the script's records below without its lock.
  for (auto& t : askers) t.join();
  EXPECT_EQ(yes, 4);
  EXPECT_EQ(catalogue->enumerations, 1);
  // 400 x 280 at 200 fps.
  ASSERT_FALSE(script->outputTypes.empty());
  EXPECT_EQ(std::make_pair(script->outputTypes[0].width, script->outputTypes[0].height), std::make_pair(400u, 280u));

  QuickSyncProbe none(std::make_shared<NoHardwareEncoders>());
  EXPECT_FALSE(none.available());
  auto refusing = std::make_shared<FakeEncoderScript>();
  // 50 is below the probe's 200 fps and also below the 100 that a clock of half the speed would
  // give, so neither attempt is accepted.
  refusing->maxRate = 50;
  QuickSyncProbe slow(FakeEncoderCatalogue::intel(refusing));
  EXPECT_FALSE(slow.available());
}

// swscale's BT.601 limited-range BGRA to NV12 on the same image; its area filter takes each
// chroma sample from the mean of its 2 x 2 block, as ours does.
std::vector<std::uint8_t> swscaleNv12(const std::vector<std::uint8_t>& bgra, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3 / 2);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr, nullptr);
  const std::uint8_t* source[1] = {bgra.data()};
  const int sourceStride[1] = {width * 4};
  // The same layout as ours, with packed lines and the chroma plane right behind the luma, so the
  // two results can be compared byte by byte.
  std::uint8_t* target[2] = {out.data(), out.data() + static_cast<std::size_t>(width) * height};
  const int targetStride[2] = {width, width};
  sws_scale(sws, source, sourceStride, 0, height, target, targetStride);
  sws_freeContext(sws);
  return out;
}

// Both sides use integer arithmetic but may round differently, hence the tolerance of one step.
// The extremes alternate between 0 and 255 like a chessboard, so each 2 x 2 block holds two of
// each and its mean is (510 + 2) >> 2 = 128, while the luma jumps at every pixel.
TEST(Nv12ConversionTest, StaysWithinOneOfSwscale) {
  struct Case {
    const char* name;
    int width, height;
    std::function<std::array<int, 3>(int x, int y, std::mt19937&)> pixel;  // B, G, R
  } cases[] = {
      {"noise", 64, 48, [](int, int, std::mt19937& r) { return std::array<int, 3>{int(r() % 256), int(r() % 256), int(r() % 256)}; }},
      {"flat blocks", 320, 240,
       [](int x, int y, std::mt19937&) { return std::array<int, 3>{(x / 2 * 37) % 256, (y / 2 * 53) % 256, ((x + y) / 2 * 11) % 256}; }},
      {"extremes", 16, 8, [](int x, int y, std::mt19937&) { int v = (x + y) % 2 ? 255 : 0; return std::array<int, 3>{v, 255 - v, v}; }},
      {"gradient", 1920, 1080, [](int x, int y, std::mt19937&) { return std::array<int, 3>{x % 256, y % 256, (x + y) / 12 % 256}; }},
  };
  for (const auto& c : cases) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(c.width) * c.height * 4);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const auto p = c.pixel(x, y, random);
        auto* d = bgra.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
        d[0] = static_cast<std::uint8_t>(p[0]), d[1] = static_cast<std::uint8_t>(p[1]), d[2] = static_cast<std::uint8_t>(p[2]), d[3] = 255;
      }
    }
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(c.width) * c.height * 3 / 2);
    ASSERT_TRUE(convertBgraToNv12(bgra.data(), c.width, c.height, ours.data()));
    const auto reference = swscaleNv12(bgra, c.width, c.height);
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int difference = std::abs(int(ours[i]) - int(reference[i]));
      // Strictly greater, so the position reported is the first byte with the largest difference;
      // positions from width * height on are chroma.
      if (difference > worst) worst = difference, at = i;
    }
    EXPECT_LE(worst, 1) << c.name << " at byte " << at << " of " << ours.size();
  }
  // Known values: white, black, pure red.
  const std::pair<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 3>> known[] = {
      {{255, 255, 255, 255}, {235, 128, 128}}, {{0, 0, 0, 255}, {16, 128, 128}}, {{0, 0, 255, 255}, {82, 90, 240}}};
  // Each colour fills one 2 x 2 block, whose output is four luma bytes, then Cb and Cr at
  // positions 4 and 5. For red the luma is (66 * 255 + 128) >> 8 = 66, plus 16 is 82, and Cr
  // reaches its upper end: (112 * 255 + 128) >> 8 = 112, plus 128 is 240.
  for (const auto& [colour, yuv] : known) {
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 4; ++i) block.insert(block.end(), colour.begin(), colour.end());
    std::uint8_t out[6] = {};
    ASSERT_TRUE(convertBgraToNv12(block.data(), 2, 2, out));
    EXPECT_EQ((std::array<std::uint8_t, 3>{out[0], out[4], out[5]}), yuv);
  }
  std::uint8_t sink[64] = {};
  // The 24 bytes serve both shapes, 3 x 2 and 2 x 3, so an odd width and an odd height are each
  // refused alone.
  const std::vector<std::uint8_t> odd(3 * 2 * 4, 9);
  EXPECT_FALSE(convertBgraToNv12(odd.data(), 3, 2, sink));
  EXPECT_FALSE(convertBgraToNv12(odd.data(), 2, 3, sink));
  // The source is all nines, which would convert to a luma of at least 16, so a zero here means
  // that the first byte was not written.
  EXPECT_EQ(sink[0], 0);
}

}  // namespace
}  // namespace quantorium::testing
