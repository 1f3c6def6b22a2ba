#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "foundation/clock.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/measuring_page.h"
#include "named_test_camera.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_views/sensor_painter_cache.h"
#include "refusing_tesmar_device.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/color_palette_column.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoadedColor = 0xFFE53935;

TesmarConfiguration paletteGrid(const std::string& id, int rows, int columns, double cellMm = 10) {
  return testing::calibratedGridConfiguration(id, rows, columns, "", cellMm)
      .withCellGroupToColorPalette({{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, kLoadedColor}})}})
      .withPressureCutOffkPa(0.5);
}

// Frame n of a rows x columns grid: cell `loaded` at 30 kPa, the rest 0.
AdjustedTesmarFrame frameOf(std::int64_t n, int cells, int loaded) {
  TesmarFrame::RawValues raw(static_cast<std::size_t>(cells), 0);
  std::vector<double> pressures(static_cast<std::size_t>(cells), 0.0);
  if (loaded >= 0) {
    raw[static_cast<std::size_t>(loaded)] = 30;
    pressures[static_cast<std::size_t>(loaded)] = 30;
  }
  return AdjustedTesmarFrame(TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * 2000), std::move(raw), n), std::move(pressures));
}

// Devices whose streams the test feeds by hand.
struct HandFedDevices {
  explicit HandFedDevices(int count, int rows = 8, int columns = 8) : rows(rows), columns(columns) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "hand-" + std::to_string(i);
      adjusted.push_back(std::make_unique<StreamController<AdjustedTesmarFrame>>());
      raw.push_back(std::make_unique<StreamController<TesmarFrame>>());
      ConnectedDeviceProperties properties;
      properties.name = "Mat " + std::to_string(i);
      auto device = std::make_shared<ConnectedTesmarDevice>(
          std::make_shared<testing::RefusingTesmarDevice>(id, TesmarState::connected), std::move(properties));
      devices.emplace_back(device, MeasuringInfo{paletteGrid(id, rows, columns), raw.back()->stream(), adjusted.back()->stream()});
    }
  }
  void send(int device, std::int64_t n, int loaded) { adjusted[device]->add(frameOf(n, rows * columns, loaded)); }

  int rows, columns;
  std::vector<std::unique_ptr<StreamController<AdjustedTesmarFrame>>> adjusted;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> raw;
  DeviceToMeasuringInfo devices;
};

TEST(LiveViewsTest, BurstsOfFramesAreDrawnOncePerRefreshAlwaysTheNewest) {
  HandFedDevices feed(4);
  auto live = std::make_unique<LiveMeasurement>(MeasuringViews{}, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  ASSERT_EQ(live->panels().size(), 4u);
  constexpr int kRounds = 6;
  constexpr int kBurst = 8;  // 500 Hz at 60 refreshes a second
  std::int64_t n = 0;
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kBurst; ++i, ++n) {
      for (int d = 0; d < 4; ++d) feed.send(d, n, static_cast<int>(n % 64));
    }
    ASSERT_TRUE(testing::pumpUntil([&] {
      return std::all_of(live->panels().begin(), live->panels().end(), [&](auto* p) { return p->framesDrawn() == round; });
    }, 10s)) << "round " << round;
    for (auto* panel : live->panels()) {
      EXPECT_EQ(panel->drawnFrame()->frameNumber(), n - 1);
      EXPECT_EQ(panel->framesReceived(), round * kBurst);
    }
  }
  testing::drainEvents();
  for (std::size_t d = 0; d < 4; ++d) {
    const auto* panel = live->panels()[d];
    EXPECT_EQ(panel->framesDrawn(), kRounds);
    EXPECT_EQ(live->sampleCounts()[d], kRounds);  // one sample per drawn frame
    EXPECT_LE(panel->map()->paintCount(), kRounds + 2);
  }
  testing::saveScreenshot(live.get(), "live_four_devices");
  live.reset();
  testing::drainEvents();
}

TEST(LiveViewsTest, LoadedCellShowsItsPaletteColourAndAnUnloadedOneTheBackground) {
  HandFedDevices feed(1, 4, 4);
  auto live = std::make_unique<LiveMeasurement>(MeasuringViews{}, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1000, 600);
  live->show();
  feed.send(0, 1, 5);  // row 1, column 1
  auto* panel = live->panels().front();
  ASSERT_TRUE(testing::pumpUntil([&] { return panel->framesDrawn() == 1; }, 10s));
  testing::drainEvents();
  const QImage image = panel->map()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  // 4 x 4 cells over the map: the centre of cell (r, c).
  auto centre = [&](int r, int c) {
    return QPoint(static_cast<int>((c + 0.5) * image.width() / 4), static_cast<int>((r + 0.5) * image.height() / 4));
  };
  auto colorAt = [&](int r, int c) {
    // A little off the centre, beside the value written in the cell.
    return image.pixel(centre(r, c) + QPoint(image.width() / 10, image.height() / 10));
  };
  EXPECT_EQ(colorAt(1, 1), kLoadedColor);
  EXPECT_EQ(colorAt(2, 3), kUnloadedCellColor);
  EXPECT_EQ(colorAt(0, 0), kUnloadedCellColor);
  testing::saveScreenshot(live.get(), "live_one_device");
  live.reset();
  testing::drainEvents();
}

TEST(LiveViewsTest, CardPlacesLegendCamerasAndFollowsTheDividers) {
  HandFedDevices feed(2);
  std::vector<CameraPtr> cameras{std::make_shared<testing::NamedTestCamera>("Front"),
                                 std::make_shared<testing::NamedTestCamera>("Side"),
                                 std::make_shared<testing::NamedTestCamera>("Top")};
  auto live = std::make_unique<LiveMeasurement>(MeasuringViews{}, feed.devices, std::vector<std::string>{"hand-1"}, cameras);
  live->resize(1416, 716);
  live->show();
  testing::drainEvents();
  EXPECT_EQ(live->legendColumnCount(), 1);  // both devices share one palette
  ASSERT_NE(live->cameraPanel(), nullptr);
  EXPECT_EQ(live->cameraPanel()->height(), 175);  // a quarter of 700
  EXPECT_EQ(live->findChildren<QLabel*>(QStringLiteral("staleDeviceWarning")).size(), 1);
  const auto grid = live->cameraPanel()->gridLayout();
  EXPECT_EQ(grid.columns * grid.rows >= 3, true);

  // Drag the charts divider 100 px to the left: the right area grows by 100.
  const int before = live->chartsArea()->width();
  auto* divider = live->chartsDivider();
  const QPoint start = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(100, 0)), divider->mapToGlobal(QPointF(start - QPoint(100, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &move);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, start - QPoint(100, 0));
  EXPECT_EQ(live->chartsArea()->width(), before + 100);
  EXPECT_NEAR(live->chartsAreaFraction(), (before + 100) / 1400.0, 1e-9);

  // Drag the camera divider 60 px down.
  auto* cameraDivider = live->cameraDivider();
  const QPoint c = cameraDivider->rect().center();
  QTest::mousePress(cameraDivider, Qt::LeftButton, {}, c);
  QMouseEvent down(QEvent::MouseMove, QPointF(c + QPoint(0, 60)), cameraDivider->mapToGlobal(QPointF(c + QPoint(0, 60))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(cameraDivider, &down);
  EXPECT_EQ(live->cameraPanel()->height(), 235);
  testing::saveScreenshot(live.get(), "live_cameras");

  // Below 120 px high everything still fits.
  live->resize(600, 100);
  testing::drainEvents();
  EXPECT_EQ(live->cameraPanel()->height(), 21);  // a quarter of 84
  EXPECT_GE(live->deviceArea()->width(), 0);
  testing::saveScreenshot(live.get(), "live_low_window");
  live.reset();
  testing::drainEvents();
}

TEST(LiveViewsTest, UnconfiguredCardFollowsItsFrames) {
  VirtualClock clock;
  StreamController<TesmarFrame> frames;
  struct Case {
    bool disconnected;
    int frames;
    std::chrono::milliseconds after;
    const char* status;
  };
  const Case cases[] = {
      {false, 0, 0ms, "Waiting for data without configuration"},
      {false, 3, 0ms, "Receiving data without configuration"},
      {false, 3, 1900ms, "Receiving data without configuration"},  // 2.9 s after the last frame
      {false, 3, 2100ms, "Waiting for data without configuration"},
      {true, 3, 0ms, "Connection lost — reconnecting automatically"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto card = std::make_unique<UnconfiguredMeasurementStatus>("Mat 1", frames.stream(), c.disconnected, clock);
    for (int i = 0; i < c.frames; ++i) frames.add(TesmarFrame(DateTime::utc(0), TesmarFrame::RawValues{1}, i));
    testing::drainEvents();
    clock.advance(c.after);
    clock.advance(1s);  // the next repaint
    EXPECT_EQ(card->frameCount(), c.frames);
    const auto title = card->findChild<QLabel*>(QStringLiteral("statusTitle"))->text();
    EXPECT_EQ(title, QStringLiteral("Mat 1: ") + QString::fromUtf8(c.status)) << title.toStdString();
    const auto subtitle = card->findChild<QLabel*>(QStringLiteral("statusSubtitle"))->text();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Received frames: %1").arg(c.frames)));
    EXPECT_EQ(subtitle.contains(QStringLiteral("Last packet: ")), c.frames > 0);
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("Configuration can be downloaded after measurement.")));
    card.reset();
  }
}

}  // namespace
}  // namespace quantorium
