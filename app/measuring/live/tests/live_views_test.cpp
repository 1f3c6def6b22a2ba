/*
 * Builds live measurement widgets from hand-fed frame streams and checks what they draw, sample,
 * store and rebuild. Fixtures own the stream controllers; a test sends frames, pumps events until
 * a draw or rebuild has happened, then reads counters, pixels or child widgets. Settings, mask and
 * tab choice reach a card through holders it shares with the test, so a click can be checked in
 * the holder and a change of the holder in the card. Live measurement widgets are reset, and
 * events drained, before the fixtures that feed them go out of scope.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <numbers>

#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "mask_fixtures.h"
#include "pressure_views/live_surface_3d_view.h"
#include "pressure_views/pressure_3d_scene.h"
#include "pressure_views/shear_views.h"
#include "shear_fixtures.h"
#include "mask_results/live_mask_results_panel.h"
#include "measuring/live/combined_live_3d_view.h"
#include "measuring/live/combined_live_charts.h"
#include "settings/display_settings_cubit.h"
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
using testing::drainEvents;
using testing::pumpUntil;

// Colour of the palette's top level, which starts at 20 kPa, so a cell at 30 kPa takes it. The
// alpha byte is full because the pixel test compares it with the whole value of QImage::pixel,
// alpha included.
constexpr std::uint32_t kLoadedCellColor = 0xFFE53935;

// Levels start at 1 and 20 kPa and the cut-off is 0.5 kPa, so a cell at 0 kPa stays below both.
// The palette does not depend on the id, which lets several such devices share one legend column.
// At the default of 10 mm a cell covers 100 mm², the area the force checks count on.
TesmarConfiguration paletteGrid(const std::string& id, int rows, int columns, double cellMm = 10) {
  return testing::calibratedGridConfiguration(id, rows, columns, "", cellMm)
      .withCellGroupToColorPalette({{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, kLoadedCellColor}})}})
      .withPressureCutOffkPa(0.5);
}

// Frame n of a rows x columns grid: cell `loaded` at 30 kPa, the rest 0.
AdjustedTesmarFrame frameOf(std::int64_t n, int cells, int loaded) {
  TesmarFrame::RawValues raw(static_cast<std::size_t>(cells), 0);
  std::vector<double> pressures(static_cast<std::size_t>(cells), 0.0);
  // A negative index loads nothing and gives a frame of zeros; tests pass -1 for an unloaded mat.
  // Any other index must be below cells.
  if (loaded >= 0) {
    raw[static_cast<std::size_t>(loaded)] = 30;
    pressures[static_cast<std::size_t>(loaded)] = 30;
  }
  // Times are in microseconds, so 2000 per frame makes a 500 Hz stream. n sets both the time and
  // the frame number, so a test has to count it up for its frames to be distinct and in order.
  return AdjustedTesmarFrame(TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * 2000), std::move(raw), n), std::move(pressures));
}

// Devices whose streams the test feeds by hand.
struct HandFedDevices {
  // Each device at the rate of its place in ratesHz, where one is given.
  explicit HandFedDevices(int count, int rows = 8, int columns = 8, std::vector<int> ratesHz = {})
      : rows(rows), columns(columns) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "hand-" + std::to_string(i);
      // Controllers are held by pointer, so a growing vector does not move one whose stream a
      // device already uses. Both are pushed before the device is made, because its MeasuringInfo
      // takes the streams from back().
      adjusted.push_back(std::make_unique<StreamController<AdjustedTesmarFrame>>());
      raw.push_back(std::make_unique<StreamController<TesmarFrame>>());
      ConnectedDeviceProperties properties;
      properties.name = "Mat " + std::to_string(i);
      // When ratesHz is shorter than count, the remaining devices keep the default rate of their
      // properties.
      if (static_cast<std::size_t>(i) < ratesHz.size()) properties.sampleRateInHz = ratesHz[static_cast<std::size_t>(i)];
      auto device = std::make_shared<ConnectedTesmarDevice>(
          std::make_shared<testing::RefusingTesmarDevice>(id, TesmarState::connected), std::move(properties));
      devices.emplace_back(device, MeasuringInfo{paletteGrid(id, rows, columns), raw.back()->stream(), adjusted.back()->stream()});
    }
  }
  // Feeds the adjusted stream alone; the raw stream of this fixture stays silent. The frame size
  // follows rows x columns, so it matches the configuration the device was given.
  void send(int device, std::int64_t n, int loaded) { adjusted[device]->add(frameOf(n, rows * columns, loaded)); }

  int rows, columns;
  // Declared before devices and therefore destroyed after it, so the controllers outlast the
  // streams handed out in the measuring infos.
  std::vector<std::unique_ptr<StreamController<AdjustedTesmarFrame>>> adjusted;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> raw;
  DeviceToMeasuringInfo devices;
};

// Each round sends 8 frames to each of 4 mats before events run again. A panel must then draw
// once, and draw the last frame rather than the first or all of them.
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
      // The loaded cell moves through all 64 cells of the 8 x 8 grid, so consecutive frames differ
      // in content and a redraw has something to change.
      for (int d = 0; d < 4; ++d) feed.send(d, n, static_cast<int>(n % 64));
    }
    ASSERT_TRUE(testing::pumpUntil([&] {
      // Equality, not at least: a panel that drew twice for one burst would pass over the round
      // number, and the wait would time out.
      return std::all_of(live->panels().begin(), live->panels().end(), [&](auto* p) { return p->framesDrawn() == round; });
    }, 10s)) << "round " << round;
    for (auto* panel : live->panels()) {
      // n has already moved past the last frame sent; after the first round n is 8 and the newest
      // frame is 7. Received frames count in full, 8 per round, although one was drawn.
      EXPECT_EQ(panel->drawnFrame()->frameNumber(), n - 1);
      EXPECT_EQ(panel->framesReceived(), round * kBurst);
    }
  }
  // Lets any late draw happen first, so that the totals below would reveal one.
  testing::drainEvents();
  for (std::size_t d = 0; d < 4; ++d) {
    const auto* panel = live->panels()[d];
    EXPECT_EQ(panel->framesDrawn(), kRounds);
    EXPECT_EQ(live->sampleCounts()[d], kRounds);  // one sample per drawn frame
    // Two paints beyond the drawn frames are tolerated, as showing or laying out a widget can
    // cause a paint without new data.
    EXPECT_LE(panel->map()->paintCount(), kRounds + 2);
  }
  testing::saveScreenshot(live.get(), "live_four_devices");
  // The widget goes first and the queue is emptied while the feed still exists, so nothing left
  // over runs against streams that are gone.
  live.reset();
  testing::drainEvents();
}

// Index 5 in a grid 4 columns wide is row 1, column 1. That cell must show the top palette colour
// and cells at 0 kPa the unloaded colour, read from the rendered pixels.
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
    // Positions come from the grabbed image's own size, not the widget's, so a scaled display does
    // not shift them. In an image 400 px wide the centre of column 1 is at 1.5 * 400 / 4 = 150.
    return QPoint(static_cast<int>((c + 0.5) * image.width() / 4), static_cast<int>((r + 0.5) * image.height() / 4));
  };
  // The offset is a tenth of the image while half a cell is an eighth, so the point stays inside
  // its cell: at 400 px wide it moves from 150 to 190, and the cell ends at 200.
  auto colorAt = [&](int r, int c) {
    // A little off the centre, beside the value written in the cell.
    return image.pixel(centre(r, c) + QPoint(image.width() / 10, image.height() / 10));
  };
  EXPECT_EQ(colorAt(1, 1), kLoadedCellColor);
  EXPECT_EQ(colorAt(2, 3), kUnloadedCellColor);
  EXPECT_EQ(colorAt(0, 0), kUnloadedCellColor);
  testing::saveScreenshot(live.get(), "live_one_device");
  live.reset();
  testing::drainEvents();
}

// The card is 16 px smaller than the view in each direction, so 1416 x 716 gives round numbers,
// 1400 x 700, for the fractions below.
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
  // The only stale id is "hand-1", so one of the two devices carries the warning.
  EXPECT_EQ(live->findChildren<QLabel*>(QStringLiteral("staleDeviceWarning")).size(), 1);
  const auto grid = live->cameraPanel()->gridLayout();
  EXPECT_EQ(grid.columns * grid.rows >= 3, true);

  // Drag the charts divider 100 px to the left: the right area grows by 100.
  const int before = live->chartsArea()->width();
  auto* divider = live->chartsDivider();
  const QPoint start = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, start);
  // The move is built by hand to carry the held left button along with matching local and global
  // positions, as a real drag would, whichever of the two the divider reads.
  QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(100, 0)), divider->mapToGlobal(QPointF(start - QPoint(100, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &move);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, start - QPoint(100, 0));
  EXPECT_EQ(live->chartsArea()->width(), before + 100);
  // The fraction refers to the whole card width of 1400, not to the width left after the fixed
  // columns.
  EXPECT_NEAR(live->chartsAreaFraction(), (before + 100) / 1400.0, 1e-9);

  // Drag the camera divider 60 px down.
  auto* cameraDivider = live->cameraDivider();
  const QPoint c = cameraDivider->rect().center();
  QTest::mousePress(cameraDivider, Qt::LeftButton, {}, c);
  QMouseEvent down(QEvent::MouseMove, QPointF(c + QPoint(0, 60)), cameraDivider->mapToGlobal(QPointF(c + QPoint(0, 60))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(cameraDivider, &down);
  // 175 + 60 = 235, well inside the limits of 120 and 700 - 248 = 452, so no clamping takes part.
  EXPECT_EQ(live->cameraPanel()->height(), 235);
  testing::saveScreenshot(live.get(), "live_cameras");

  // Below 120 px high everything still fits.
  live->resize(600, 100);
  testing::drainEvents();
  // The view of 600 x 100 leaves a card 84 px high. Below 120 px the fixed quarter applies, 21 px;
  // the fraction just dragged, 235 / 700, would give 28.
  EXPECT_EQ(live->cameraPanel()->height(), 21);  // a quarter of 84
  EXPECT_GE(live->deviceArea()->width(), 0);
  testing::saveScreenshot(live.get(), "live_low_window");
  live.reset();
  testing::drainEvents();
}

// A card without configuration tells its state from the arrival of frames. It falls back to
// waiting between 2.9 s and 3.1 s after the last one, and a lost connection outranks frames
// already received.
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
    // One stream serves all the cases. The card is dropped at the end of each pass, before the
    // next one subscribes, so a card counts just the frames of its own case.
    auto card = std::make_unique<UnconfiguredMeasurementStatus>("Mat 1", frames.stream(), c.disconnected, clock);
    for (int i = 0; i < c.frames; ++i) frames.add(TesmarFrame(DateTime::utc(0), TesmarFrame::RawValues{1}, i));
    testing::drainEvents();
    // The virtual clock makes the ages exact without sleeping. The text changes on a repaint, so
    // the further second counts towards the age: 1900 ms becomes 2.9 s and 2100 ms becomes 3.1 s.
    clock.advance(c.after);
    clock.advance(1s);  // the next repaint
    EXPECT_EQ(card->frameCount(), c.frames);
    const auto title = card->findChild<QLabel*>(QStringLiteral("statusTitle"))->text();
    EXPECT_EQ(title, QStringLiteral("Mat 1: ") + QString::fromUtf8(c.status)) << title.toStdString();
    const auto subtitle = card->findChild<QLabel*>(QStringLiteral("statusSubtitle"))->text();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Received frames: %1").arg(c.frames)));
    // Without a frame there is no packet time to show, so the part about the last packet must be
    // absent.
    EXPECT_EQ(subtitle.contains(QStringLiteral("Last packet: ")), c.frames > 0);
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("Configuration can be downloaded after measurement.")));
    card.reset();
  }
}

// The holders a card observes, made before it and closed after it.
struct CardHolders {
  // views shares ownership of the same holders the test keeps, so a change on either side is seen
  // by the other.
  CardHolders() {
    views.displaySettings = display;
    views.mask = mask;
    views.tab = tab;
  }
  // A test declares this before its card and resets the card itself, so the holders close when
  // nothing observes them any more.
  ~CardHolders() {
    display->close();
    mask->close();
    tab->close();
  }
  // Must stay above display, which is constructed with it; members are initialised in the order of
  // declaration.
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<DisplaySettingsCubit> display = std::make_shared<DisplaySettingsCubit>(DisplaySettingsAppConfig{}, store);
  std::shared_ptr<TesmarMaskCubit> mask = std::make_shared<TesmarMaskCubit>();
  // Starts as selected, so a card has its content from the beginning.
  std::shared_ptr<MeasureTabSelection> tab = std::make_shared<MeasureTabSelection>(true);
  MeasuringViews views;
};

// Finds a toggle by its exact text and returns null when there is none, which tests use to check
// that a control is absent. It searches afresh on each call, so a button replaced in a rebuild is
// not kept by mistake.
LiveToggleButton* toggleNamed(QWidget* in, const QString& label) {
  for (auto* b : in->findChildren<LiveToggleButton*>()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

TEST(LiveCardTest, SamplesFillTheChartsAtMostOncePerRefreshAndSurviveAnotherTab) {
  CardHolders h;
  HandFedDevices feed(2);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  // A fixed interval for both panels, so the five frames sent at once fall within one refresh.
  for (auto* panel : live->panels()) panel->setRefreshIntervalMs(30);
  ASSERT_NE(live->charts(), nullptr);
  EXPECT_EQ(live->charts()->title(), "Live Curves (10s)");
  for (std::int64_t n = 1; n <= 6; ++n) {
    for (int burst = 0; burst < 5; ++burst) {
      // Frame numbers run 10 to 14, 20 to 24 and so on: distinct across rounds, so no sample is
      // refused as a repeat.
      feed.send(0, n * 10 + burst, 3);
      feed.send(1, n * 10 + burst, -1);
    }
    // Five frames must add one sample per device. Waiting for both keeps the rounds apart, which
    // the limit on chart refreshes below relies on.
    ASSERT_TRUE(pumpUntil([&] { return live->sampleCounts()[0] == n && live->sampleCounts()[1] == n; }, 10s));
  }
  // The chart side follows the samples with a delay of its own, so the table is polled until its
  // placeholder "-" has given way to a value.
  ASSERT_TRUE(pumpUntil([&] { return live->charts()->table()->values(0).front() != "-"; }, 10s));
  EXPECT_LE(live->chartRefreshes(), 6) << "one refresh per drawn round at most";
  EXPECT_EQ(live->cardBuilds(), 1) << "samples never rebuild the card";
  EXPECT_EQ(live->buffers().series().at("hand-0").size(), 6u);
  testing::saveScreenshot(live.get(), "live_card_charts");

  // Another tab: the content ends, the buffers stay; back on the tab the card returns.
  h.tab->setSelected(false);
  // The content ends at once, without waiting for events, and the panels go with it.
  EXPECT_EQ(live->card(), nullptr);
  EXPECT_TRUE(live->panels().empty());
  feed.send(0, 1000, 3);
  drainEvents();
  // The frame sent while another tab was shown left no sample: the buffers survive, but nothing
  // fills them until the card is back.
  EXPECT_EQ(live->buffers().series().at("hand-0").size(), 6u);
  h.tab->setSelected(true);
  ASSERT_NE(live->card(), nullptr);
  EXPECT_EQ(live->panels().size(), 2u);
  EXPECT_EQ(live->buffers().series().at("hand-0").size(), 6u);
  live.reset();
  drainEvents();
}

// Walks one card through its switches: charts on and off, raw values, 3D and back. A change of
// charts leaves the card itself in place, while raw and 3D replace the panels, so these are looked
// up again after each wait.
TEST(LiveCardTest, TogglesSwitchChartsRawValuesAnd3D) {
  CardHolders h;
  HandFedDevices feed(2);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  ASSERT_EQ(live->charts()->charts().size(), 3u);
  QTest::mouseClick(toggleNamed(live->chartControls(), "Mean Pressure"), Qt::LeftButton);
  // Tests charts() for null first, as the charts area may be in the middle of its rebuild while
  // events are pumped.
  ASSERT_TRUE(pumpUntil([&] { return live->charts() && live->charts()->charts().size() == 4; }, 10s));
  EXPECT_EQ(live->cardBuilds(), 1) << "a chart switch rebuilds the charts area only";
  // All four charts are on by now, so one press each switches all of them off, and the title
  // changes because no curve is left.
  for (const char* label : {"Force", "Peak Pressure", "Mean Pressure", "Area"}) {
    QTest::mouseClick(toggleNamed(live->chartControls(), label), Qt::LeftButton);
    // A press flips one flag of the state its controls were built with. The change has to settle
    // before the next press, or that one would start from old flags and bring the chart back.
    drainEvents();
  }
  ASSERT_TRUE(pumpUntil([&] { return live->charts()->title() == "Live values"; }, 10s));

  // Raw values: the maps draw raw data, the legend goes, neither view item is selected.
  feed.send(0, 1, 3);
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->framesDrawn() == 1; }, 10s));
  QTest::mouseClick(toggleNamed(live->viewControls(), "Raw"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return live->showRawValues() && !live->panels().empty() && live->panels()[0]->showRawValues(); }, 10s));
  // The colours of the legend describe kPa, which the raw maps do not show.
  EXPECT_EQ(live->legendColumnCount(), 0);
  EXPECT_FALSE(toggleNamed(live->viewControls(), "Pressure")->selected());
  EXPECT_FALSE(toggleNamed(live->viewControls(), "3D")->selected());

  // 3D leaves the raw view and shows one scene of both sensors, fed by every frame.
  QTest::mouseClick(toggleNamed(live->viewControls(), "3D"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return live->combined3D() != nullptr; }, 10s));
  EXPECT_TRUE(h.display->state().show3DMesh);
  EXPECT_FALSE(live->showRawValues());
  EXPECT_TRUE(live->panels().empty());
  // Taken after the switch to 3D, so the difference holds just the frames sent from here on.
  const int before = live->sampleCounts()[0];
  for (std::int64_t n = 2; n <= 9; ++n) feed.send(0, n, 3);
  // Read without pumping events: in 3D a sample is taken as each frame arrives, not when one is
  // drawn, so frames 2 to 9 add 8.
  EXPECT_EQ(live->sampleCounts()[0], before + 8) << "the 3D view samples every frame";
  ASSERT_TRUE(pumpUntil([&] { return live->combined3D()->redraws() >= 2; }, 10s));
  testing::saveScreenshot(live.get(), "live_card_3d");
  QTest::mouseClick(toggleNamed(live->viewControls(), "Pressure"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return live->combined3D() == nullptr && live->panels().size() == 2; }, 10s));
  EXPECT_FALSE(h.display->state().show3DMesh);
  live.reset();
  drainEvents();
}

// Frame n of a rows x columns grid: a hill of pressure around the middle, up to 30 kPa.
AdjustedTesmarFrame hillFrame(std::int64_t n, int rows, int columns) {
  const auto cells = static_cast<std::size_t>(rows * columns);
  TesmarFrame::RawValues raw(cells, 0);
  std::vector<double> pressures(cells, 0.0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // Pressure falls by 7 kPa per cell of distance. On 8 x 8 cells the peak of 30 kPa is at row
      // 4, column 4, its direct neighbours have 23, and beyond about 4.3 cells it is 0. The uneven
      // shape makes turned views differ in their pixels.
      const double d = std::hypot(r - rows / 2.0, c - columns / 2.0);
      const auto i = static_cast<std::size_t>(r * columns + c);
      pressures[i] = std::max(0.0, 30 - 7 * d);
      // The cast cuts off decimals, so the diagonal neighbour with about 20.1 kPa gets a raw value
      // of 20.
      raw[i] = static_cast<int>(pressures[i]);
    }
  }
  return AdjustedTesmarFrame(TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * 2000), std::move(raw), n), std::move(pressures));
}

// The pixels of the view against a scene built from nothing with the same sources at the given
// angles and mode, placed beside the view's scene so that both draw on the same background.
bool drawsAt(LiveSurface3DView* view, double azimuth, double elevation, Pressure3DMode mode) {
  // Starts from the view's own settings and replaces the angles and mode alone, so a difference in
  // the pixels can come only from what is being checked.
  auto settings = view->settings();
  settings.view.azimuth = azimuth;
  settings.view.elevation = elevation;
  settings.mode = mode;
  Pressure3DScene reference(view);
  reference.setGeometry(view->scene()->geometry());
  reference.build(view->sources(), settings);
  // The reference is never shown, so its layout has to be run by hand; otherwise it would be
  // grabbed before its children have their sizes.
  reference.layout()->activate();
  return reference.grab().toImage() == view->scene()->grab().toImage();
}

void dragBy(LiveSurface3DView* view, QPoint from, QPoint to) {
  QTest::mousePress(view, Qt::LeftButton, {}, from);
  // Two moves in place of one, so a drag is also checked to add up over several steps.
  QTest::mouseMove(view, (from + to) / 2);
  QTest::mouseMove(view, to);
  QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

// Runs the same drags on both places that hold a 3D view: the panel of a single mat and the
// combined scene of two. 100 px turn the view by one radian, so 0.01 per pixel. The azimuth runs
// on freely, while the elevation stops at 60 degrees either way.
TEST(LiveCardTest, DraggingTurnsTheLive3DViewOfOneMatAndOfTheCombinedScene) {
  constexpr double kStart = std::numbers::pi / 6;
  constexpr double kLimit = std::numbers::pi / 3;
  for (const int mats : {1, 2}) {
    SCOPED_TRACE(mats == 1 ? "single-mat viewer" : "combined scene");
    CardHolders h;
    // Set before the card is built, so it comes up in 3D.
    h.display->setShow3DMesh(true);
    HandFedDevices feed(mats);
    auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1400, 700);
    live->show();
    // Looks the view up on each call and gives null while it does not exist, which lets the waits
    // below poll it and later confirm that it is still the same widget.
    const auto viewOf = [&]() -> LiveSurface3DView* {
      if (mats == 1) return live->panels().size() == 1 ? live->panels()[0]->surface3DView() : nullptr;
      return live->combined3D() ? live->combined3D()->surfaceView() : nullptr;
    };
    for (int m = 0; m < mats; ++m) feed.adjusted[m]->add(hillFrame(1, feed.rows, feed.columns));
    ASSERT_TRUE(pumpUntil([&] { return viewOf() && viewOf()->sources().size() == static_cast<std::size_t>(mats); }, 10s));
    auto* view = viewOf();
    // The vertical drags need room: from one limit to the other are 2.09 radians, or 210 px, and a
    // height above 300 leaves more than 280 between the end points.
    ASSERT_GT(view->height(), 300);
    EXPECT_TRUE(drawsAt(view, kStart, kStart, Pressure3DMode::surface));
    const QImage start = view->scene()->grab().toImage();

    // 100 px to the right: one radian more, drawn so; the azimuth is never wrapped.
    const QPoint c = view->rect().center();
    dragBy(view, c - QPoint(50, 0), c + QPoint(50, 0));
    EXPECT_NEAR(view->azimuth(), kStart + 1, 1e-12);
    EXPECT_NEAR(view->elevation(), kStart, 1e-12);
    EXPECT_TRUE(drawsAt(view, kStart + 1, kStart, Pressure3DMode::surface));
    EXPECT_NE(view->scene()->grab().toImage(), start);
    // Seven more turns bring the total to 8 radians, past a full circle of 6.28, so a wrapped
    // azimuth would show here. The tolerance is wider because rounding adds up over the drags.
    for (int turn = 0; turn < 7; ++turn) dragBy(view, c - QPoint(50, 0), c + QPoint(50, 0));
    EXPECT_NEAR(view->azimuth(), kStart + 8, 1e-9);

    // Far up stops at +60°, far down at −60°.
    const QPoint top(c.x(), 10), bottom(c.x(), view->height() - 10);
    dragBy(view, bottom, top);
    EXPECT_DOUBLE_EQ(view->elevation(), kLimit);
    EXPECT_TRUE(drawsAt(view, kStart + 8, kLimit, Pressure3DMode::surface));
    dragBy(view, top, bottom);
    EXPECT_DOUBLE_EQ(view->elevation(), -kLimit);
    EXPECT_TRUE(drawsAt(view, kStart + 8, -kLimit, Pressure3DMode::surface));
    dragBy(view, c, c - QPoint(0, 100));
    // From the lower limit 100 px up add one radian: 1 - 1.047, just below level. The overshoot of
    // the drag before must not count, or the view would hardly move.
    EXPECT_NEAR(view->elevation(), 1 - kLimit, 1e-12) << "dragging up raises";

    // Columns from the settings: the same view redraws at the same angles.
    h.display->setPressure3DMode(Pressure3DMode::columns);
    // viewOf() == view shows that the change of mode kept the widget, and with it the angles it
    // was turned to.
    ASSERT_TRUE(pumpUntil([&] { return viewOf() == view && view->scene()->columnsCanvas() && view->scene()->columnsCanvas()->isVisible(); }, 10s));
    EXPECT_NEAR(view->azimuth(), kStart + 8, 1e-9);
    EXPECT_NEAR(view->elevation(), 1 - kLimit, 1e-12);
    EXPECT_TRUE(drawsAt(view, view->azimuth(), 1 - kLimit, Pressure3DMode::columns));
    if (mats == 1) {
      h.display->setPressure3DMode(Pressure3DMode::surface);
      ASSERT_TRUE(pumpUntil([&] { return view->scene()->surfaceCanvas() && view->scene()->surfaceCanvas()->isVisible(); }, 10s));
      dragBy(view, c, c - QPoint(0, 60));
      testing::saveScreenshot(live.get(), "live_single_mat_3d_turned");
    }
    live.reset();
    drainEvents();
  }
}

// The mask covers cells 0 to 3 of the first mat only, so one test can see both a restricted map
// and an untouched one, besides the area's own curve.
TEST(LiveCardTest, AnActiveMaskWrapsTheCardAndItsAreasReachTheCharts) {
  CardHolders h;
  HandFedDevices feed(2);
  const auto& configuration = feed.devices[0].second.configuration;
  // Set before the card is made, so the first build already includes the mask results and the
  // button for bars.
  h.mask->setMask(testing::maskOf({TesmarArea({testing::partOn(configuration, {0, 1, 2, 3})}, "heel", "Heel")}), "heel.tesmarmask");
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  ASSERT_NE(live->maskResults(), nullptr);
  ASSERT_NE(live->charts()->barsButton(), nullptr);
  EXPECT_EQ(live->charts()->barsButton()->toolTip(), "Bars");
  for (std::int64_t n = 1; n <= 20; ++n) {
    feed.send(0, n, 2);
    drainEvents();
  }
  // The area's series reaches the charts later than the frames, so it is awaited rather than
  // checked directly.
  ASSERT_TRUE(pumpUntil([&] { return !live->charts()->charts().empty() && live->charts()->charts()[0]->areaSeries().size() == 1; }, 20s));
  const auto lines = live->charts()->charts()[0]->lines(200);
  // One line for each of the two devices, then the area, which is why Heel is at index 2. The bars
  // keep the same three entries.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].name, "Heel");
  QTest::mouseClick(live->charts()->barsButton(), Qt::LeftButton);
  // The button's tooltip names the mode a press would switch to, so it reads "Lines" once bars are
  // shown.
  ASSERT_TRUE(pumpUntil([&] { return live->charts()->charts()[0]->inputs().barsMode; }, 10s));
  EXPECT_EQ(live->charts()->barsButton()->toolTip(), "Lines");
  EXPECT_EQ(live->charts()->charts()[0]->bars().size(), 3u);

  // The first device's map is restricted to the area; the second, untouched, keeps all its cells.
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->map() != nullptr; }, 10s));
  int active = 0;
  // A cell outside the area has a negative label, so counting the others leaves 4 of the 64.
  for (const auto& cell : live->panels()[0]->map()->inputs().geometry.activeCells()) active += cell.label() >= 0 ? 1 : 0;
  EXPECT_EQ(active, 4);
  testing::saveScreenshot(live.get(), "live_card_mask_bars");
  h.mask->clear();
  // Removing the mask rebuilds the card without results; waiting for card() as well avoids reading
  // it in between.
  ASSERT_TRUE(pumpUntil([&] { return live->maskResults() == nullptr && live->card() != nullptr; }, 10s));
  EXPECT_EQ(live->charts()->barsButton(), nullptr);
  live.reset();
  drainEvents();
}

// One area spans cell 0 of two mats with different rates. Its force at a time is the sum of what
// both mats show then, so the faster mat's frames are joined with the slower one's most recent
// frame.
TEST(LiveCardTest, AnAreaOverMatsOfDifferentRatesJoinsTheirFramesOnTime) {
  CardHolders h;
  // Mat 0 at 50 Hz, loaded throughout; mat 1 at 33 Hz, loaded from 0.5 s on.
  HandFedDevices feed(2, 8, 8, {50, 33});
  h.mask->setMask(testing::maskOf({TesmarArea({testing::partOn(feed.devices[0].second.configuration, {0}),
                                               testing::partOn(feed.devices[1].second.configuration, {0})},
                                              "heel", "Heel")}),
                  "heel.tesmarmask");
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  ASSERT_NE(live->maskResults(), nullptr);
  constexpr std::int64_t kStart = 1'700'000'000'000'000;
  // Takes the time apart from the frame number, unlike frameOf, because here the two mats count at
  // different intervals.
  const auto frameAt = [&](std::int64_t n, std::int64_t us, bool loaded) {
    TesmarFrame::RawValues raw(64, 0);
    std::vector<double> pressures(64, 0.0);
    if (loaded) raw[0] = 30, pressures[0] = 30;
    return AdjustedTesmarFrame(TesmarFrame(DateTime::utc(kStart + us), std::move(raw), n), std::move(pressures));
  };
  // As they come: in the order of their times, each mat counting its own frames.
  std::int64_t fast = 0, slow = 0;
  while (fast < 50 || slow < 33) {
    const std::int64_t fastUs = fast * 20'000, slowUs = slow * 30'303;
    // Merges the two sequences by time; on a tie, as at 0, the faster mat goes first. Once one mat
    // has run out, the other sends the rest.
    if (fast < 50 && (slow >= 33 || fastUs <= slowUs)) {
      feed.adjusted[0]->add(frameAt(fast++, fastUs, true));
    } else {
      // Frame 17 is the first at or after 0.5 s, at 17 * 30303 = 515151 µs, which is where the
      // 0.515 below comes from.
      feed.adjusted[1]->add(frameAt(slow++, slowUs, slowUs >= 500'000));
    }
  }
  drainEvents();
  const auto series = live->maskResults()->scope().series();
  ASSERT_EQ(series.size(), 1u);
  const auto& heel = series[0]->samples;
  // A sample for each of the faster mat's frames, but the last, which waits for the slower one's next.
  ASSERT_EQ(heel.size(), 49u);
  for (std::size_t k = 0; k < heel.size(); ++k) {
    const auto sample = heel[k];
    SCOPED_TRACE(sample.seconds);
    // 30 kPa on one cell of 100 mm² is 3 N; the slower mat shows its frame of 0.515 s from then on.
    EXPECT_DOUBLE_EQ(sample.values[0], sample.seconds >= 0.515 ? 6.0 : 3.0) << "force";
  }
  live.reset();
  drainEvents();
}

// The card starts from the stored fraction and writes drags back to it: 0.3 of 1400 is 420 px, and
// 140 px more make 560, or 0.4.
TEST(LiveCardTest, FractionsComeFromTheDisplaySettingsAndDragsGoBack) {
  CardHolders h;
  h.display->setLiveMeasurementChartsAreaFraction(0.3);
  HandFedDevices feed(1);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1416, 716);
  live->show();
  EXPECT_DOUBLE_EQ(live->chartsAreaFraction(), 0.3);
  EXPECT_EQ(live->chartsArea()->width(), 420);
  auto* divider = live->chartsDivider();
  const QPoint start = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(140, 0)), divider->mapToGlobal(QPointF(start - QPoint(140, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &move);
  // The button has not been released yet, so the setting follows the drag while it is going on.
  EXPECT_NEAR(h.display->state().liveMeasurementChartsAreaFraction, 0.4, 1e-9);
  EXPECT_EQ(live->cardBuilds(), 1) << "the stored fraction does not rebuild the card";
  live.reset();
  drainEvents();
}

// Devices fed by hand whose geometry is a 2 x 2 grid of shear sensors (or, for `pressureIndex`, a
// pressure grid).
struct ShearFedDevices {
  // With the default of -1 no index matches and all the devices are shear mats.
  explicit ShearFedDevices(int count, int pressureIndex = -1) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "shear-" + std::to_string(i);
      adjusted.push_back(std::make_unique<StreamController<AdjustedTesmarFrame>>());
      raw.push_back(std::make_unique<StreamController<TesmarFrame>>());
      ConnectedDeviceProperties properties;
      properties.name = "Shear " + std::to_string(i);
      auto device = std::make_shared<ConnectedTesmarDevice>(
          std::make_shared<testing::RefusingTesmarDevice>(id, TesmarState::connected), std::move(properties));
      // Both kinds have 16 values per frame, 4 x 4 cells or 2 x 2 sensors with 4 channels each, so
      // a frame of 16 fits either.
      const auto configuration = i == pressureIndex ? paletteGrid(id, 4, 4)
                                                    : TesmarConfiguration::empty()
                                                          .withSensorGeometry(testing::shearGrid(2, 2))
                                                          .withPressureCutOffkPa(0.1);
      devices.emplace_back(device, MeasuringInfo{configuration, raw.back()->stream(), adjusted.back()->stream()});
    }
  }
  // Sensor 1 pushed +x by `x` counts, the others at rest.
  void send(int device, std::int64_t n, std::int16_t x) {
    const auto values = testing::shearRaw({{x, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    // Goes into the raw stream, unlike the send of HandFedDevices: a card of shear mats works from
    // the raw channels.
    raw[static_cast<std::size_t>(device)]->add(TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * 10'000), values, n));
  }
  std::vector<std::unique_ptr<StreamController<AdjustedTesmarFrame>>> adjusted;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> raw;
  DeviceToMeasuringInfo devices;
};

// When all the devices are shear mats the card changes its labels, charts and panels. Unlike for
// pressure mats, raw and 3D can be on together.
TEST(LiveCardTest, ShearMatsShowVectorsTheMagnitudeChartAndTheRawChannels) {
  CardHolders h;
  ShearFedDevices feed(2);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  ASSERT_EQ(live->panels().size(), 2u);
  EXPECT_EQ(live->legendColumnCount(), 0) << "no palette legend for shear mats";
  ASSERT_EQ(live->charts()->charts().size(), 1u);
  EXPECT_EQ(live->charts()->charts()[0]->inputs().metric.title, "Magnitude (kPa)");
  ASSERT_NE(toggleNamed(live->viewControls(), "Shear"), nullptr);
  EXPECT_EQ(toggleNamed(live->chartControls(), "Force"), nullptr);
  feed.send(0, 1, 30);
  feed.send(1, 1, 0);
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->shearView() && live->panels()[1]->shearView(); }, 10s));
  // The sample is awaited on its own, since the vectors may be in place before the buffers have
  // both devices.
  ASSERT_TRUE(pumpUntil([&] { return live->buffers().latest().size() == 2; }, 10s));
  EXPECT_DOUBLE_EQ(live->buffers().latest().at("shear-0").shearMagnitudekPa, 30) << "gain 1 without a soft gain";
  EXPECT_EQ(live->buffers().latest().at("shear-0").forceN, 0);
  EXPECT_EQ(live->buffers().latest().at("shear-1").shearMagnitudekPa, 0);
  testing::saveScreenshot(live.get(), "live_card_shear");

  // Raw: the channel table under the vectors, and the shear item stays selected.
  QTest::mouseClick(toggleNamed(live->viewControls(), "Raw"), Qt::LeftButton);
  // The panels are replaced for the raw view, so both the count and the flag are checked before
  // one is used.
  ASSERT_TRUE(pumpUntil([&] { return live->panels().size() == 2 && live->panels()[0]->showRawValues(); }, 10s));
  EXPECT_TRUE(toggleNamed(live->viewControls(), "Shear")->selected());
  EXPECT_EQ(live->card()->size(), live->size()) << "a rebuilt card fills the view";
  feed.send(0, 2, 12);
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->rawChannelTable() != nullptr; }, 10s));
  auto* table = live->panels()[0]->rawChannelTable();
  // Four sensors with four channels each. Column 2 holds the raw value, so the 12 counts just sent
  // to the first channel appear in row 0.
  ASSERT_EQ(table->rowCount(), 16);
  EXPECT_EQ(table->item(0, 2)->text(), "12");
  testing::saveScreenshot(live.get(), "live_card_shear_raw");

  // 3D keeps the raw view for shear mats and draws each mat in its own 3D view.
  QTest::mouseClick(toggleNamed(live->viewControls(), "3D"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return h.display->state().show3DMesh && live->panels().size() == 2; }, 10s));
  EXPECT_TRUE(live->showRawValues());
  // Two pressure mats would share one combined scene here; shear mats stay in their own panels.
  EXPECT_EQ(live->combined3D(), nullptr);
  feed.send(0, 3, 5);
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->shear3DView() != nullptr; }, 10s));
  live.reset();
  drainEvents();
}

// Rows come sensor by sensor, four to each, so row 5 is the second channel of the second sensor:
// 300 of 1000 counts at 100 kPa is 30 kPa. With a resolution of 0.5, 12.26 kPa is 24.52 steps,
// rounded to 25, hence 12.5. A channel without an adjustment cell shows its raw value unrounded by
// any conversion.
TEST(ShearRawChannelRowsTest, FourRowsPerSensorWithTheRawValueAndItsAdjustedPressure) {
  const auto map = testing::shearMap(testing::shearGrid(2, 1));
  // Cell 0 reads 613 of 5000 counts at 100 kPa: 12.26 kPa; cell 1 has no adjustment cell.
  const AdjustmentTable table({AdjustmentCell(0, {{100, 5000}}, 0), AdjustmentCell(5, {{100, 1000}}, 0)});
  // Sensor 2's last channel (cell 7) lies outside a frame of 7 values.
  const TesmarFrame frame(DateTime::utc(1'700'000'000'000'000), {613, 40, 0, 0, 0, 300, 0}, 1);
  struct Case {
    const char* name;
    double resolution;
    std::size_t row;
    ShearRawChannelRow expected;
  };
  const Case cases[] = {
      {"rounded to the resolution", 0.5, 0, {"x+", 0, 613, 12.5}},
      {"no resolution: as adjusted", 0, 0, {"x+", 0, 613, 12.26}},
      {"no adjustment cell: the raw value", 0.5, 1, {"x-", 1, 40, 40}},
      {"the second sensor in role order", 0.5, 5, {"x-", 5, 300, 30}},
      {"outside the frame: raw 0, its kPa from 0", 0.5, 7, {"y-", 7, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = shearRawChannelRows(*map, frame, table, c.resolution);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[c.row].role, c.expected.role);
    EXPECT_EQ(rows[c.row].rawCell, c.expected.rawCell);
    EXPECT_EQ(rows[c.row].raw, c.expected.raw);
    EXPECT_NEAR(rows[c.row].kPa, c.expected.kPa, 1e-9);
  }
}

// A single pressure mat is enough to turn the whole card to pressure: labels, charts and the
// drawing of the shear mat beside it.
TEST(LiveCardTest, AShearMatBesideAPressureMatDrawsBothAsPressure) {
  CardHolders h;
  ShearFedDevices feed(2, 1);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(1400, 700);
  live->show();
  EXPECT_EQ(live->charts()->charts().size(), 3u);
  ASSERT_NE(toggleNamed(live->viewControls(), "Pressure"), nullptr);
  // Sorted by chirality: the pressure grid ("") before the shear grid ("none").
  feed.adjusted[1]->add(frameOf(1, 16, 2));
  // Feeds the adjusted stream of the shear mat too, since it is drawn as a pressure map. Device 0
  // ends up in panel 1 because of the sorting.
  feed.adjusted[0]->add(frameOf(1, 16, 2));
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->map() != nullptr && live->panels()[1]->map() != nullptr; }, 10s));
  EXPECT_EQ(live->panels()[1]->shearView(), nullptr) << "the shear mat is drawn as a pressure map";
  live.reset();
  drainEvents();
}

TEST(LiveCardTest, PhoneCardHoldsOnlyTheDeviceColumns) {
  CardHolders h;
  // Replaces the platform query, so the phone layout can be checked on any machine.
  h.views.platform = [](const QWidget*) { return QuantoriumPlatformCapabilities{TargetPlatform::iOS, 390}; };
  // Switched on to show that the phone card ignores it.
  h.display->setShow3DMesh(true);
  HandFedDevices feed(2);
  auto live = std::make_unique<LiveMeasurement>(h.views, feed.devices, std::vector<std::string>{}, std::vector<CameraPtr>{});
  live->resize(390, 800);
  live->show();
  EXPECT_EQ(live->panels().size(), 2u) << "no combined 3D view on a phone";
  EXPECT_EQ(live->combined3D(), nullptr);
  EXPECT_EQ(live->viewControls(), nullptr);
  EXPECT_EQ(live->chartControls(), nullptr);
  EXPECT_EQ(live->charts(), nullptr);
  EXPECT_EQ(live->legendColumnCount(), 0);
  drainEvents();
  // Narrower than 600: one above the other.
  EXPECT_LT(live->panels()[0]->mapTo(live.get(), QPoint()).y() + 1, live->panels()[1]->mapTo(live.get(), QPoint()).y());
  live.reset();
  drainEvents();
}

}  // namespace
}  // namespace quantorium
