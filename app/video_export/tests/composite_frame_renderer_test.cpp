#include <gtest/gtest.h>

#include "core/app_config.h"
#include "export_fixtures.h"
#include "temp_dir.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "video_export/composite_frame_renderer.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;

TEST(CompositeRendererTextTest, ClockAndValueLine) {
  EXPECT_EQ(compositeClockText(65'250ms), "01:05.250");
  EXPECT_EQ(compositeClockText(0us), "00:00.000");
  EXPECT_EQ(compositeClockText(std::chrono::minutes(75) + 1s + 7ms), "75:01.007");
  EXPECT_EQ(compositeValueLine(512.3456, 1, 87.6, 0), "512.3 N  \u2022  88 kPa");
}

TEST(CompositeRendererChunkTest, ChunksSpanTheHistoryWindowAndAtLeast512Frames) {
  EXPECT_EQ(historyWindowFrames(10ms), 1000);
  EXPECT_EQ(historyWindowFrames(20ms), 500);
  EXPECT_EQ(historyWindowFrames(100ms), 100);
  EXPECT_EQ(historyWindowFrames(3ms), 3334);
  EXPECT_EQ(historyWindowFrames(0us), 1);
  struct Case {
    std::int64_t frame, window, frames;
    CompositeChunkRange range;
  };
  const std::vector<Case> cases = {
      {5000, 1000, 100'000, {4000, 6001}},  // 2001 frames from f − w
      {0, 1000, 100'000, {0, 2001}},
      {100, 500, 100'000, {0, 1001}},
      {300, 100, 100'000, {200, 712}},  // a slow period still gets 512
      {5000, 1000, 5500, {4000, 5500}},  // cut at the measurement's end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compositeChunkFor(c.frame, c.window, c.frames), c.range) << c.frame << "/" << c.window;
  }
}

std::uint32_t pixel(const QByteArray& frame, int x, int y) {
  const auto* p = reinterpret_cast<const unsigned char*>(frame.constData()) + (static_cast<std::size_t>(y) * 1920 + x) * 4;
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];  // as ARGB
}

class CompositeRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeExportMeasurement(measurement, 3000, 10ms);
  }
  // Two cameras: the first has video from measurement time 0 to 5 s, the second from 20 s.
  TesmarCompositeVideoExportSpec spec() {
    const auto first = testing::videoSource(dir.path() / "first.mp4");
    const auto second = testing::videoSource(dir.path() / "second.mp4", VideoSync({{20s, 0s}}));
    auto request = testing::exportRequest(measurement, {first, second});
    auto result = await(prepareTesmarCompositeVideoExportSpec(
        {}, TesmarIoMagician::create(), request,
        [](std::filesystem::path file) -> QCoro::Task<Result<VideoExportFailure, VideoMetadata>> {
          co_return Success(testing::fakeMetadata(file, 5s));
        }));
    EXPECT_TRUE(result.isSuccess());
    return result.value();
  }

  testing::TempDir dir;
  std::filesystem::path measurement = dir.path() / "walk.tesmar";
};

TEST_F(CompositeRendererTest, SlotsArePaintedOrLeftTransparentForTheVideo) {
  TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
  testing::runTask(renderer.prepare(spec()));
  const auto frame = await(renderer.renderFrame(1s));
  ASSERT_EQ(static_cast<std::size_t>(frame.size()), kCompositeFrameBytes);
  // Slot 0 (24, 24, 590 × 640) shows its video: its inside stays clear.
  EXPECT_EQ(pixel(frame, 300, 200), 0x00000000u);
  // Slot 1 (630, 24) has no video at 1 s: the dark card.
  EXPECT_EQ(pixel(frame, 700, 100), 0xFF08090Au);
  // The caption bar (bottom 38 px) is half transparent; premultiplied, no channel exceeds alpha.
  const auto bar = pixel(frame, 200, 664 - 5);
  EXPECT_EQ(bar >> 24, 0xC9u);
  for (int shift : {0, 8, 16}) EXPECT_LE((bar >> shift) & 0xFF, bar >> 24);
  // Outside every slot and panel nothing is painted.
  EXPECT_EQ(pixel(frame, 1228, 300), 0x00000000u);
  EXPECT_EQ(pixel(frame, 10, 1070), 0x00000000u);
  // The panels' fill.
  EXPECT_EQ(pixel(frame, 1250, 650), 0xFF171A1Fu);
  EXPECT_EQ(pixel(frame, 40, 850), 0xFF171A1Fu);

  const auto later = await(renderer.renderFrame(21s));
  EXPECT_EQ(pixel(later, 300, 200), 0xFF08090Au);  // the first video has ended
  EXPECT_EQ(pixel(later, 700, 100), 0x00000000u);  // the second has begun
}

TEST_F(CompositeRendererTest, ADeviceOfAnotherRateShowsItsFrameOfTheMoment) {
  // 1000 Hz beside a mat at 33.3 Hz: 0.9 s is the fast device's frame 900 and the mat's frame 30.
  const auto rates = dir.path() / "rates.tesmar";
  const auto written = await(testing::writeRecordedMeasurement(
      rates,
      {testing::RecordedDevice{testing::calibratedGridConfiguration("EMU", 2, 2), 1000, testing::exportWave, 0, std::nullopt, 1ms},
       testing::RecordedDevice{testing::calibratedGridConfiguration("LEFT", 2, 2, "left"), 34, testing::exportWave, 0, std::nullopt,
                               30ms}},
      1ms));
  ASSERT_TRUE(written.isSuccess());
  measurement = rates;
  const auto prepared = spec();
  TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
  testing::runTask(renderer.prepare(prepared));
  const auto frame = await(renderer.renderFrame(900ms));
  // Both devices' cells of the pressure panel (two columns below its title) hold a painted map.
  const auto panel = prepared.layout.resolve().pressurePanel;
  const double width = (panel.width() - 24 - 12) / 2;
  for (int column = 0; column < 2; ++column) {
    const int left = static_cast<int>(panel.left() + 12 + column * (width + 12));
    int painted = 0;
    for (int y = static_cast<int>(panel.top() + 60); y < static_cast<int>(panel.bottom() - 20); y += 4) {
      for (int x = left + 4; x < left + static_cast<int>(width) - 4; x += 4) painted += pixel(frame, x, y) != 0xFF171A1Fu;
    }
    EXPECT_GT(painted, 0) << "device " << column;
  }
}

TEST_F(CompositeRendererTest, ChunksMoveForwardWithTheFrames) {
  TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
  testing::runTask(renderer.prepare(spec()));
  EXPECT_TRUE(renderer.prepared());
  EXPECT_EQ(renderer.chunk(), (CompositeChunkRange{0, 2001}));
  (void)await(renderer.renderFrame(15s));
  EXPECT_EQ(renderer.chunkLoads(), 1);
  // Frame 2500's window starts at 1500, past the chunk's start: a new chunk from there.
  (void)await(renderer.renderFrame(25s));
  EXPECT_EQ(renderer.chunk(), (CompositeChunkRange{1500, 3000}));
  EXPECT_EQ(renderer.chunkLoads(), 2);
  // Beyond the end the last frame is shown.
  (void)await(renderer.renderFrame(60s));
  EXPECT_EQ(renderer.chunkLoads(), 2);

  testing::runTask(renderer.dispose());
  EXPECT_FALSE(renderer.prepared());
  EXPECT_EQ(renderer.chunk(), (CompositeChunkRange{0, 0}));
  try {
    (void)testing::runTask(renderer.renderFrame(0s));
    ADD_FAILURE() << "rendered without a specification";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "TesmarCompositeFrameRenderer.prepare(spec) must be called first");
  }
}

TEST_F(CompositeRendererTest, HistoryCursorFollowsTheWindow) {
  TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
  testing::runTask(renderer.prepare(spec()));
  // Force plot: x0 = 96, x1 = 1876, y from 720 to 830. The white cursor is 2 px wide.
  const auto cursorAt = [](const QByteArray& frame) {
    for (int x = 96; x <= 1876; ++x) {
      if (pixel(frame, x, 800) == 0xFFFFFFFFu && pixel(frame, x, 730) == 0xFFFFFFFFu) return x;
    }
    return -1;
  };
  // 3 s of a 30 s measurement: the window is 0 … 10 s, the cursor at 30 %.
  EXPECT_NEAR(cursorAt(await(renderer.renderFrame(3s))), 96 + 0.3 * 1780, 2);
  // 25 s: the window is 15 … 25 s and the cursor at the right edge.
  EXPECT_NEAR(cursorAt(await(renderer.renderFrame(25s))), 1876, 2);
}

}  // namespace
}  // namespace quantorium
