/*
 * Drives the chart page as a user would: a fixture writes a recording to disk, opens it in a page
 * wrapper, and sends mouse and key events whose effects are read back from widgets, playback state
 * and rendered pixels. Page tests run in a fixed order, open() first, then loaded(), and only then
 * anything reached through page(), which is null until the load has succeeded. Playback runs on a
 * virtual clock shared by the playback and the wrapper, so time passes when a test advances it,
 * while file reads run in background workers and have to be waited for. A few plain tests at the
 * start and the end check legend, naming and shear helpers on hand-built charts without opening a
 * page.
 */
#include "chart_views/tesmar_chart_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <fstream>
#include <numbers>

#include "chart_page_fixtures.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/chart_column_chart.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_views/chart_shear_pictures.h"
#include "chart_views/tesmar_chart_column.h"
#include "chart_views/tesmar_chart_playback_controls.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "chart_views/video_playback.h"
#include "fake_video_player.h"
#include "foundation/stranded_workers.h"
#include "foundation/worker.h"
#include "pressure_charts/layout_split_cubit.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "multimedia/multimedia_library.h"
#include "pressure_views/chart_load_overlay.h"
#include "pressure_views/pressure_3d_scene.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/shear_views.h"
#include "pressure_views/surface_mode_toggle.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "pressure_views/tesmar_surface_3d_view.h"
#include "temp_dir.h"
#include "test_video.h"
#include "widget_test_support.h"
#include "widgets/color_palette_column.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Mode = SurfaceModeToggleVertical::Mode;

// Builds a device with a one-cell grid whose palette is registered under cell group "0". Id,
// cut-off and palette are the sole differences between two such devices, so a legend test can vary
// one of them at a time.
TesmarOfflineDeviceInformation paletteDevice(const std::string& id, double cutOff, TesmarColorPalette palette) {
  return TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration(id, 1, 1)
                                            .withCellGroupToColorPalette({{"0", std::move(palette)}})
                                            .withPressureCutOffkPa(cutOff));
}

// Distinct palette and cut-off pairs keep the order in which they first appear, and the first
// device of a pair stands for it: B folds into A, E drops out for its empty palette, which leaves
// A, C, D.
TEST(ChartLegendTest, OneColumnPerDistinctPaletteAndCutOff) {
  const auto a = testing::chartPagePalette();
  const TesmarColorPalette b({{10, 0xFF0000FF}});
  TesmarChartLoaded chart;
  // The result list is empty and shared by all five devices, so the legend has to be derived from
  // the configurations alone.
  const auto results = std::make_shared<const std::vector<TesmarResultsForFrame>>();
  chart.tesmarDeviceToResults = {{paletteDevice("A", 3, a), results},
                                 {paletteDevice("B", 3, a), results},  // same as A: shares its column
                                 {paletteDevice("C", 4, a), results},  // another cut-off
                                 {paletteDevice("D", 3, b), results},
                                 {paletteDevice("E", 3, TesmarColorPalette()), results}};  // nothing to show
  const auto devices = legendDevices(chart);
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_NEAR(legendWidth(3), 116, 1e-9);
  EXPECT_EQ(legendWidth(0), 0);
  // The signature is the cut-off, a '#', then the stop as value and ARGB in lower-case hex:
  // cut-off 3.5 with a stop of 0xFF0000FF at 10 gives 3.5#10.0-ff0000ff. A change to this text
  // changes what counts as the same legend column.
  EXPECT_EQ(paletteSignature(paletteDevice("D", 3.5, b).configuration()), "3.5#10.0-ff0000ff");
}

TEST(ChartLegendTest, SwatchColourFollowsThePicturesRule) {
  // The legend's foot shows what a 0 kPa cell is painted with.
  for (const auto& palette : {testing::chartPagePalette(), TesmarColorPalette({{0, 0xFF123456}, {9, 0xFF00FF00}})}) {
    // The cut-offs lie below, at and above the probed pressure of 0 kPa, so both sides of the
    // cut-off comparison and its boundary are covered for a palette with a stop at 0 as well as
    // for the fixture's palette.
    for (double cutOff : {-1.0, 0.0, 3.0}) {
      EXPECT_EQ(colorPaletteLegendLayout(palette, cutOff, 0, 200).baseColor,
                tesmarPalettePressureColor(palette, 0, cutOff))
          << cutOff;
    }
  }
}

// The name is SKU and side, each trimmed and lower-cased, joined by an underscore when both are
// present. A part that is blank after trimming is left out together with the underscore, and with
// both blank the device id is used with its case kept, as "ID7" shows.
TEST(DeviceLegendNameTest, SkuAndChirality) {
  // Swaps in a geometry with the given SKU and side but keeps the electrical information and cells
  // of the calibrated one, so the name can depend on nothing else that differs.
  const auto named = [](std::string sku, std::string side, std::string id) {
    auto c = testing::calibratedGridConfiguration(id, 1, 1);
    auto g = c.sensorGeometry();
    return configStyleDeviceNameForLegend(TesmarOfflineDeviceInformation(c.withSensorGeometry(
        TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, std::move(sku), "1"),
                             std::move(side), g.electricalInformation(), g.allCells()))));
  };
  EXPECT_EQ(named(" Mat-64 ", "Left ", "ID"), "mat-64_left");
  EXPECT_EQ(named("Mat", "", "ID"), "mat");
  EXPECT_EQ(named("", "RIGHT", "ID"), "right");
  EXPECT_EQ(named("  ", "", "ID7"), "ID7");
}

// The share of a picture's pixels in exactly this colour (or, with `other`, in any other one).
double shareOf(const QImage& picture, std::uint32_t color, bool other = false) {
  // In this format pixel() yields 0xAARRGGBB values that compare directly with the palette
  // colours, whatever format the grab came in.
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  std::int64_t hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    // The comparison with `other` acts as an exclusive or: with false a matching pixel counts,
    // with true a differing one does.
    for (int x = 0; x < image.width(); ++x) hits += (image.pixel(x, y) == color) != other;
  }
  // The divisor is at least 1, so an empty image yields a share of 0 instead of a division by
  // zero.
  return static_cast<double>(hits) / std::max<std::int64_t>(1, std::int64_t{image.width()} * image.height());
}
// Grabbing paints the widget as it is now, so a caller waiting for a frame must call this again on
// each poll.
double shareOf(QWidget* picture, std::uint32_t color) { return shareOf(picture->grab().toImage(), color); }

// How many pixels show this hue (within 15 degrees), however faint: the arrows are drawn
// translucent in proportion to their length.
int pixelsOfHue(const QImage& picture, QColor color) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int hue = color.hsvHue();
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Hue is an angle, so the shorter way round is what counts: hues 350 and 5 are 345 apart by
      // subtraction, and 360 - 345 = 15 still matches. The saturation bound below drops greys, for
      // which Qt reports a hue of -1 that would otherwise pass as a red.
      const int apart = std::abs(c.hsvHue() - hue) % 360;
      hits += c.alpha() > 0 && c.hsvSaturation() > 60 && std::min(apart, 360 - apart) <= 15;
    }
  }
  return hits;
}

// Owns the recording, the clock, the playback and the page wrapper for one test. Members are
// destroyed in reverse order of declaration, so the wrapper would go before the playback and clock
// it was given, and `stranded` outlives everything that it counts.
class ChartPageTest : public ::testing::Test {
 protected:
  // Derived fixtures choose the mat type and the shape of each device's recording here, since the
  // file is written during construction. The wait uses EXPECT because fatal gtest assertions
  // cannot be used in a constructor.
  explicit ChartPageTest(testing::ChartPageRecording::Mats mats = testing::ChartPageRecording::Mats::pressure,
                         std::vector<testing::ChartPageRecording::Shape> shapes = {})
      : recording(2, 4, mats, false, std::move(shapes)) {
    // The writer's workers end on their own once the recording is written; none is left over for
    // the checks that count them.
    EXPECT_TRUE(waitForStrandedWorkers(stranded, std::chrono::seconds(30)));
  }
  // The widgets go first, while the playback they were given is still open; then the playback is
  // closed, and the remaining events are handled before the next test starts. The null check
  // covers a test that ends before open(), such as the video test when it is skipped.
  void TearDown() override {
    wrapper.reset();
    if (playback) playback->close();
    testing::drainEvents();
  }

  void open(TesmarUiSettings settings = testing::ChartPageRecording::uiSettings(), std::vector<PlaybackVideo> videos = {},
            QSize size = {1400, 800}) {
    std::vector<std::shared_ptr<VideoStreamSource>> sources;
    // The sources have to be built before `videos` is moved into uiData() below. Playback and page
    // are handed the same player, so what the playback does to a video shows in the pane.
    for (const auto& v : videos) sources.push_back(std::make_shared<VideoStreamSource>(v.path, v.player, VideoSync{}));
    // With the virtual clock the playback position changes in step with clock.advance(), which
    // lets the tests state how many frames to expect.
    playback = PlaybackBloc::create(clock, sources, false);
    wrapper = std::make_unique<TesmarChartWrapper>(recording.uiData(std::move(videos)), std::move(settings),
                                                   TesmarChartPageParameters{}, playback, nullptr, clock);
    wrapper->resize(size);
    wrapper->show();
  }
  // Looked up again on every call instead of being kept, because the page appears only after the
  // load and stays null when the load fails.
  ChartLoadedPage* page() const { return wrapper->mediator()->loadedPage(); }
  // Once the opening has ended: a long first window is shown from its first frames before.
  bool loaded() {
    if (!testing::waitUntil([&] { return page() && playback->state().measurementStreamSource->maxFrameNumber() > 0; },
                            30'000)) {
      return false;
    }
    testing::runTask(wrapper->chartCubit()->opened());
    testing::drainEvents();
    return true;
  }
  // Counts from 0, whereas the frame field and its label count from 1.
  std::int64_t frame() const { return playback->state().frameNumber; }
  // The text is a number counted from 1, so "500" leads to frame 499. The click on the button has
  // to come first, as it opens the field for editing, and Return commits what was typed.
  void typeFrame(const QString& text) {
    auto* field = page()->slider()->frameField();
    QTest::mouseClick(field->button(), Qt::LeftButton);
    QTest::keyClicks(field->field(), text);
    QTest::keyClick(field->field(), Qt::Key_Return);
    testing::drainEvents();
  }
  // Replaces the whole toolbar state. Callers derive the new one from the current state with a
  // with...() call, so that the other settings stay as they are.
  void setToolbar(TesmarChartToolbarState state) {
    wrapper->toolbarCubit()->setToolbarState(state);
    testing::drainEvents();
  }
  // Works only for a mode the toggle currently offers: button() gives null for one that is not,
  // such as mesh3d after 3D has been disabled.
  void choose(Mode mode) {
    QTest::mouseClick(page()->modeToggle()->button(mode), Qt::LeftButton);
    testing::drainEvents();
  }
  // The page as it is, then at a smaller window.
  void screenshotsAtTwoSizes(const std::string& name) {
    testing::drainEvents();
    testing::saveScreenshot(wrapper.get(), name + "_1400x800");
    wrapper->resize(1000, 640);
    testing::drainEvents();
    testing::saveScreenshot(wrapper.get(), name + "_1000x640");
  }
  // Goes through the halfway point so that the view sees a drag in progress, not one jump. The
  // total movement is exactly `by`, because the halfway point cancels out for a view that works
  // with differences.
  void drag(QWidget* view, QPoint from, QPoint by) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, from + by / 2);
    QTest::mouseMove(view, from + by);
    QTest::mouseRelease(view, Qt::LeftButton, {}, from + by);
  }

  // Made before the recording: what its writer and the page leave running is counted here.
  StrandedWorkers stranded;
  testing::ChartPageRecording recording;
  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<TesmarChartWrapper> wrapper;
};

TEST_F(ChartPageTest, LoadingViewThenPicturesLegendAndCharts) {
  open();
  auto* mediator = wrapper->mediator();
  // These checks have to come before loaded(), which runs the event loop until the page has taken
  // the place of the loading box.
  EXPECT_TRUE(mediator->showsLoadingBox());
  const auto overlays = mediator->overlays();
  EXPECT_EQ(overlays[0]->controller(), &wrapper->chartCubit()->navigationLoadController());
  EXPECT_EQ(overlays[1]->controller(), &wrapper->chartCubit()->preparationLoadController());
  EXPECT_EQ(overlays[2]->controller(), &wrapper->chartCubit()->statisticsLoadController());
  // The suffix tells whether the chart has a video; the divider test, which opens one, expects
  // true here.
  EXPECT_EQ(wrapper->key(), "TesmarChartWrapper_false");

  ASSERT_TRUE(loaded());
  EXPECT_NE(page()->pictureRow()->pictureOf("DEV1"), nullptr);
  EXPECT_NE(page()->pictureRow()->pictureOf("DEV2"), nullptr);
  ASSERT_EQ(page()->legendColumns().size(), 1u);  // both devices share palette and cut-off
  EXPECT_EQ(page()->legendColumns()[0]->toolTip(), "DEV1");
  // The screen's page font size reaches the panes, the legend and the slider.
  const int fontPx = static_cast<int>(std::lround(dynamicFontSize(page())));
  EXPECT_EQ(page()->legendColumns()[0]->font().pixelSize(), fontPx);
  EXPECT_EQ(page()->slider()->font().pixelSize(), fontPx);
  EXPECT_EQ(page()->pictureHeader()->font().pixelSize(), fontPx);
  EXPECT_NE(page()->chartColumn(), nullptr);
  EXPECT_EQ(page()->pictureHeader()->text(), "Preview");
  EXPECT_EQ(page()->videoPane(), nullptr);
  EXPECT_EQ(page()->videoDivider(), nullptr);
  // The totals finish in the background with more loaded states; the playback starts once.
  ASSERT_TRUE(testing::waitUntil([&] {
    const auto* l = std::get_if<TesmarChartLoaded>(&wrapper->chartCubit()->state());
    return l && l->calculationProgress != CalculationProgress::inProgress;
  }, 30'000));
  // Later loaded states must not initialise the playback again, which would disturb a position the
  // user has already chosen.
  EXPECT_EQ(mediator->playbackInitializations(), 1);
  EXPECT_EQ(page()->slider()->slider()->maximum(), testing::ChartPageRecording::kFrames - 1);
}

// Seeks twice over, by dragging the slider and by typing a number, and checks that the playback
// position, the label and the painted colours agree.
TEST_F(ChartPageTest, SliderAndFrameFieldSeekAndPicturesFollow) {
  open();
  ASSERT_TRUE(loaded());
  auto* slider = page()->slider()->slider();
  const int y = slider->height() / 2;
  const int x = static_cast<int>(slider->xOf(2500));
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(static_cast<int>(slider->xOf(0)), y));
  QTest::mouseMove(slider, QPoint(x, y));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, y));
  testing::drainEvents();
  // The target x is cut to a whole pixel and 3000 frames share a slider narrower than 1400 pixels,
  // so one pixel covers more than two frames; hence the tolerance.
  EXPECT_NEAR(static_cast<double>(frame()), 2500, 2);

  // Pixel probe: each frame's cells show the palette colour of their pressure.
  const auto palette = testing::chartPagePalette();
  struct Case {
    const char* typed;
    std::int64_t frame;
    double kPa;
  };
  // The first two entries land in the 20 and 80 kPa parts of the recording. 4294967297 is 2^32 +
  // 1, which would wrap to 1 in 32 bits; it must instead clamp to the last frame, 2999. "0" lies
  // below the first number, 1, and clamps to frame 0.
  for (const auto& c : {Case{"500", 499, 20}, Case{"1500", 1499, 80}, Case{"4294967297", 2999, 180}, Case{"0", 0, 20}}) {
    typeFrame(c.typed);
    EXPECT_EQ(frame(), c.frame) << c.typed;
    EXPECT_EQ(page()->slider()->frameField()->button()->text(),
              QString("Frame: %1/%2 ").arg(c.frame + 1).arg(testing::ChartPageRecording::kFrames));
    auto* picture = page()->pictureRow()->pictureOf("DEV1");
    ASSERT_NE(picture, nullptr);
    const auto expected = tesmarPalettePressureColor(palette, c.kPa, testing::ChartPageRecording::kCutOff);
    // The picture may be repainted some time after the seek, so the colour is polled. A fifth of
    // the pixels is enough, since the cells share the picture with other content.
    ASSERT_TRUE(testing::waitUntil([&] { return shareOf(picture, expected) > 0.2; })) << c.typed;
  }
  // The legend's foot shows the colour of 0 kPa under the configuration's cut-off.
  auto* legend = page()->legendColumns()[0];
  const QImage image = legend->grab().toImage();
  EXPECT_EQ(image.pixel(2, legend->stackRect().bottom() - 2), tesmarPalettePressureColor(palette, 0, 3));
  // The literal pins the colour itself: the line above would still pass if legend and pressure
  // rule changed together.
  EXPECT_EQ(image.pixel(2, legend->stackRect().bottom() - 2), 0xFF353535u);
}

// Three devices of which the second was lost early (as a mat whose link dropped), the others
// recorded to the end, at one rate and with the lost one and the third at a slower rate: the
// replay spans the whole recording, the lost device says that its recording ended, and its means
// are over its own frames.
struct LostDeviceCase {
  const char* name;
  // One entry per device, in device order. The frame count is in the device's own frames, and the
  // totals are checked against it at the end; the interval decides how these map onto the line.
  std::vector<testing::ChartPageRecording::Shape> shapes;
  // The line frame from which the second device has no frame.
  std::int64_t lostFrom;
  // Its mean pressure over its own frames, and the third's (every cell alike).
  double lostMean, thirdMean;
};

class ChartPageOfALostDeviceTest : public ChartPageTest, public ::testing::WithParamInterface<LostDeviceCase> {
 protected:
  // gtest keeps the parameter in static storage and sets it before the fixture is constructed, so
  // GetParam() is already usable for the base class, which writes the recording.
  ChartPageOfALostDeviceTest() : ChartPageTest(testing::ChartPageRecording::Mats::pressure, GetParam().shapes) {}
};

TEST_P(ChartPageOfALostDeviceTest, TheReplaySpansTheRecordingAndTheLostDeviceShowsItEnded) {
  const auto& c = GetParam();
  open();
  ASSERT_TRUE(loaded());
  constexpr auto kFrames = testing::ChartPageRecording::kFrames;
  EXPECT_EQ(page()->slider()->slider()->maximum(), kFrames - 1);
  EXPECT_EQ(playback->state().measurementStreamSource->maxFrameNumber(), kFrames - 1);
  const QString ended = "This device's recording ended before this frame";
  // The whole recording is loaded at the opening: a frame past the lost device's end reads nothing.
  int reads = 0;
  auto counted = wrapper->chartCubit()->navigationLoadController().changes().listen([&](const auto& status) { reads += status != nullptr; });
  struct Step {
    std::int64_t frame;
    bool lostShown;
  };
  // The steps are the last line frame the lost device covers, the first it does not, and the end.
  // At 30 ms one device frame spans three line frames: 1028 falls in its frame 342, the last of
  // 343, and 1029 would need frame 343.
  for (const auto& step : {Step{c.lostFrom - 1, true}, Step{c.lostFrom, false}, Step{kFrames - 1, false}}) {
    SCOPED_TRACE(step.frame);
    typeFrame(QString::number(step.frame + 1));
    EXPECT_EQ(frame(), step.frame);
    EXPECT_EQ(page()->slider()->frameField()->button()->text(), QString("Frame: %1/%2 ").arg(step.frame + 1).arg(kFrames));
    auto* row = page()->pictureRow();
    ASSERT_TRUE(testing::waitUntil([&] { return row->pictureOf("DEV1") && row->pictureOf("DEV3"); })) << "the others stay shown";
    if (step.lostShown) {
      EXPECT_TRUE(testing::waitUntil([&] { return row->pictureOf("DEV2") != nullptr; }));
    } else {
      EXPECT_TRUE(testing::waitUntil([&] { return row->messageOf("DEV2") == ended; })) << row->messageOf("DEV2").toStdString();
    }
  }
  EXPECT_EQ(reads, 0);
  ASSERT_TRUE(testing::waitUntil([&] {
    const auto* l = std::get_if<TesmarChartLoaded>(&wrapper->chartCubit()->state());
    return l && l->calculationProgress == CalculationProgress::completed;
  }, 30'000));
  // Needs the completed totals waited for above. The state is fetched afresh afterwards, because
  // the means are read from the state this call leaves behind.
  wrapper->chartCubit()->getMVPandMPP();
  const auto& chart = std::get<TesmarChartLoaded>(wrapper->chartCubit()->state());
  EXPECT_EQ(chart.minimumMeasurementLengthInFrames, kFrames);
  // Every device's totals hold all its frames (every frame is loaded), and the means are over them.
  for (std::size_t d = 0; d < c.shapes.size(); ++d) {
    // Devices keep the order of the shapes, so the same index fits both lists.
    const auto& [device, results] = chart.tesmarDeviceToResults[d];
    SCOPED_TRACE(device.name());
    const auto* totals = chart.totalResult->find(device);
    ASSERT_NE(totals, nullptr);
    EXPECT_EQ(totals->cumulativeResult.countLoadedFrames(), c.shapes[d].frames);
    const auto* mean = findEntry(chart.meanValuePictureAll, device);
    ASSERT_TRUE(mean && !mean->empty());
    // Every cell has the same pressure, so the first one stands for the whole mean picture.
    if (d == 1) EXPECT_NEAR(mean->front().pressures()[0], c.lostMean, 1e-6);
    if (d == 2) EXPECT_NEAR(mean->front().pressures()[0], c.thirdMean, 1e-6);
  }
}

// At one rate the lost device averages (20000 + 2240) / 1028, about 21.63 kPa, and the third about
// 93.33 over three equal parts. At 30 ms both means are 20, because the pressure pattern follows
// each device's own frame count: its first 1000 frames are at 20 kPa, and neither device has more.
// Averaging over line frames instead would break these values.
INSTANTIATE_TEST_SUITE_P(
    Rates, ChartPageOfALostDeviceTest,
    ::testing::Values(
        // Lost after 1028 frames (10.28 s); 1000 frames of 20 kPa, then 80.
        LostDeviceCase{"oneRate", {{}, {1028, 10ms}, {}}, 1028, (1000 * 20.0 + 28 * 80.0) / 1028, (20 + 80 + 180) / 3.0},
        // At 30 ms: lost after 343 frames (10.29 s), the third recording the whole 30 s in 1000.
        LostDeviceCase{"slowerRates", {{}, {343, 30ms}, {1000, 30ms}}, 1029, 20, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartPageTest, PlaybackControlsPlayPauseStepAndLoop) {
  open();
  ASSERT_TRUE(loaded());
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(true));
  auto* controls = page()->controls();
  ASSERT_NE(controls, nullptr);
  // Finds the button by its label, and drains events so that the frame can be read straight after.
  const auto tap = [&](const char* label) {
    QTest::mouseClick(controls->button(label), Qt::LeftButton);
    testing::drainEvents();
  };
  tap("Next");
  tap("Next");
  EXPECT_EQ(frame(), 2);
  tap("Prev");
  EXPECT_EQ(frame(), 1);
  // A baseline, so that the switch can be shown to cause no read and the later playing to cause
  // some.
  const int reads = wrapper->mediator()->frameReadRequests();
  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);  // no frame change, no read
  testing::drainEvents();
  EXPECT_FALSE(playback->state().loopPlayback);
  EXPECT_EQ(wrapper->mediator()->frameReadRequests(), reads);
  tap("Play");
  // Half a second at 10 ms a frame is about 50 frames; the bound of 40 leaves room for the start
  // and for tick rounding.
  clock.advance(500ms);
  EXPECT_GE(frame(), 40);
  tap("Stop");
  const auto stopped = frame();
  clock.advance(500ms);
  EXPECT_EQ(frame(), stopped);
  EXPECT_GT(wrapper->mediator()->frameReadRequests(), reads);
  // Held, Next steps frame by frame.
  QTest::mousePress(controls->button("Next"), Qt::LeftButton);
  clock.advance(500ms + 750ms);
  QTest::mouseRelease(controls->button("Next"), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_GE(frame(), stopped + 3);
  EXPECT_LE(frame(), stopped + 4);
  tap("Last");
  tap("Play");  // at the end without looping: stays
  EXPECT_EQ(frame(), testing::ChartPageRecording::kFrames - 1);
  // The second click on this switch, which turns looping back on.
  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);
  tap("Play");
  // 100 ms is about ten frames, so a frame below 100 can only mean that playback wrapped round
  // from the last one.
  clock.advance(100ms);
  EXPECT_LT(frame(), 100);  // looping: started over
  tap("Stop");
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(false));
  // Hiding the controls takes them off the page altogether, so the pointer fetched at the start of
  // this test must not be used from here on.
  EXPECT_EQ(page()->controls(), nullptr);
}

TEST_F(ChartPageTest, PicturesAnd3DSwitchAndTheModesStayExclusive) {
  open();
  ASSERT_TRUE(loaded());
  choose(Mode::mesh3d);
  ASSERT_NE(page()->surfaceView(), nullptr);
  EXPECT_EQ(page()->pictureRow(), nullptr);
  auto* view = page()->surfaceView();
  ASSERT_NE(view->scene(), nullptr);
  EXPECT_EQ(view->sources().size(), 2u);
  drag(view, QPoint(300, 300), QPoint(-100, 0));
  EXPECT_EQ(view->angleText(), "X:30.0°  Y:0.0°  Z:87.3°");
  QTest::mouseClick(view->stepperButton(TesmarSurface3DView::Stepper::zoom, 1), Qt::LeftButton);
  // The view starts at zoom 1, and one step up makes it 1.05.
  EXPECT_NEAR(view->values().zoom, 1.05, 1e-9);
  testing::saveScreenshot(wrapper.get(), "chart_page_3d");

  choose(Mode::isobar);  // isobar turns 3D off
  EXPECT_FALSE(page()->shows3D());
  EXPECT_TRUE(page()->showsIsobars());
  ASSERT_NE(page()->pictureRow(), nullptr);
  // The picture row is built anew when 3D goes off, so its picture and the isobar input are
  // polled.
  ASSERT_TRUE(testing::waitUntil([&] {
    auto* p = page()->pictureRow()->pictureOf("DEV1");
    return p && p->inputs().isobars;
  }));
  playback->add(playback::GoToFrame{1500});  // the row's new pictures of a frame keep the layers
  testing::drainEvents();
  EXPECT_TRUE(page()->pictureRow()->pictureOf("DEV1")->inputs().isobars);
  // GoToFrame takes the number counted from 0, so there is no offset here as there is with typed
  // numbers.
  EXPECT_EQ(page()->pictureRow()->pictureOf("DEV1")->inputs().frame.frameNumber(), 1500);
  choose(Mode::raw);
  EXPECT_TRUE(page()->showsRaw());
  EXPECT_FALSE(page()->showsIsobars());
  EXPECT_EQ(page()->pictureHeader()->text(), "RAW · AD · Frame");
  EXPECT_FALSE(page()->legend()->isVisible());
  EXPECT_FALSE(page()->forcePictureToggle()->isEnabled());
  choose(Mode::pressure2d);
  // The flat pressure mode is the absence of the other three, so choosing it has to clear
  // whichever was on.
  EXPECT_FALSE(page()->showsRaw() || page()->showsIsobars() || page()->shows3D());
  EXPECT_TRUE(page()->legend()->isVisible());
  EXPECT_EQ(page()->modeToggle()->selected(), Mode::pressure2d);

  // Back to 3D: a fresh view with its starting values.
  choose(Mode::mesh3d);
  EXPECT_EQ(page()->surfaceView()->values().zoom, 1);
  // With 3D no longer offered it cannot stay on.
  auto settings = testing::ChartPageRecording::uiSettings();
  // Done while 3D is showing, so the page has to leave the mode by itself and not merely drop the
  // button.
  settings.enable3D = false;
  wrapper->setUiSettings(settings);
  EXPECT_FALSE(page()->shows3D());
  EXPECT_EQ(page()->surfaceView(), nullptr);
  EXPECT_EQ(page()->modeToggle()->button(Mode::mesh3d), nullptr);
  settings.showIsobars = true;  // turning the setting on switches the open page
  wrapper->setUiSettings(settings);
  EXPECT_TRUE(page()->showsIsobars());
}

TEST_F(ChartPageTest, PaneDividersDragAndReset) {
  auto player = std::make_shared<testing::FakeVideoPlayer>();
  open(testing::ChartPageRecording::uiSettings(), {{player, "/videos/walk.mp4"}});
  ASSERT_TRUE(loaded());
  EXPECT_EQ(wrapper->key(), "TesmarChartWrapper_true");
  ASSERT_NE(page()->videoPane(), nullptr);
  ASSERT_NE(page()->videoPlayback(), nullptr);
  // The widths below are compared exactly, so the video has to be ready first; a late change of
  // layout would spoil them.
  ASSERT_TRUE(testing::waitUntil([&] { return playback->state().allVideosInitialized(); }));
  // Hides the fixture's drag() within this test: it moves sideways only, from the divider's
  // centre, and drains events so that the new layout can be measured at once. Positions are
  // relative to the divider, which may itself move meanwhile, so the checks ask for a change or a
  // minimum growth and not an exact width.
  const auto drag = [&](QWidget* divider, int dx) {
    const QPoint at(divider->width() / 2, divider->height() / 2);
    QTest::mousePress(divider, Qt::LeftButton, {}, at);
    QTest::mouseMove(divider, at + QPoint(dx / 2, 0));
    QTest::mouseMove(divider, at + QPoint(dx, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, at + QPoint(dx, 0));
    testing::drainEvents();
  };
  const int pictureWidth = page()->picturePane()->width();
  drag(page()->pictureDivider(), 140);
  EXPECT_GT(page()->split()->state().pictureRatio(), 0.25);
  EXPECT_GT(page()->picturePane()->width(), pictureWidth + 50);
  QTest::mouseDClick(page()->pictureDivider(), Qt::LeftButton);
  testing::drainEvents();
  // 0.25 has an exact binary form, so a reset that stores it can be compared without a tolerance.
  EXPECT_EQ(page()->split()->state().pictureRatio(), 0.25);
  EXPECT_EQ(page()->picturePane()->width(), pictureWidth);

  const int videoWidth = page()->videoPane()->width();
  drag(page()->videoDivider(), 100);
  EXPECT_NE(page()->split()->state().videoRatio(), 0.25);
  EXPECT_NE(page()->videoPane()->width(), videoWidth);
  QTest::mouseDClick(page()->videoDivider(), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(page()->videoPane()->width(), videoWidth);
  EXPECT_EQ(page()->pictureDivider()->toolTip(), "Drag to resize charts vs picture");
  EXPECT_EQ(page()->videoDivider()->toolTip(), "Drag to resize video");
  testing::saveScreenshot(wrapper.get(), "chart_page_video_1400x800");
  wrapper->resize(900, 600);
  testing::drainEvents();
  testing::saveScreenshot(wrapper.get(), "chart_page_video_900x600");
}

TEST_F(ChartPageTest, CompactLayoutShowsThePictureAndTheCompactSliderOnly) {
  auto settings = testing::ChartPageRecording::uiSettings();
  settings.compactLayout = true;
  auto player = std::make_shared<testing::FakeVideoPlayer>();
  // A video is passed on purpose: the compact page must leave out the video pane even when there
  // is something to show in it.
  open(settings, {{player, "/videos/walk.mp4"}}, {420, 700});
  ASSERT_TRUE(loaded());
  EXPECT_EQ(page()->modeColumn(), nullptr);
  EXPECT_EQ(page()->legend(), nullptr);
  EXPECT_EQ(page()->pictureDivider(), nullptr);
  EXPECT_EQ(page()->chartsPane(), nullptr);
  EXPECT_EQ(page()->videoPane(), nullptr);
  EXPECT_EQ(page()->controls(), nullptr);
  ASSERT_NE(page()->slider(), nullptr);
  EXPECT_EQ(page()->slider()->frameLabel()->text(), "Frame 1/3000");
  EXPECT_NE(page()->pictureRow(), nullptr);
  testing::saveScreenshot(wrapper.get(), "chart_page_compact");
}

// Both toggles stand in the mode column at its fixed width. Its own scroll bar is the only one, shown
// only when the page is too short for them; no button is cut at the side or squeezed below its
// turned label.
TEST_F(ChartPageTest, TheModeColumnHoldsBothTogglesWithoutCuttingAButton) {
  struct Case {
    QSize page;
    bool scrolls;
  };
  // Both widths occur with both heights, which shows that height alone decides whether the column
  // scrolls.
  const Case cases[] = {{{1400, 800}, false}, {{800, 800}, false}, {{1400, 420}, true}, {{800, 420}, true}};
  open();
  ASSERT_TRUE(loaded());
  for (const auto& c : cases) {
    wrapper->resize(c.page);
    testing::drainEvents();
    const std::string at = std::to_string(c.page.width()) + "x" + std::to_string(c.page.height());
    auto* column = qobject_cast<QScrollArea*>(page()->modeColumn());
    ASSERT_NE(column, nullptr) << at;
    EXPECT_EQ(column->width(), ChartLoadedPage::kModeColumnWidth) << at;
    EXPECT_EQ(column->verticalScrollBar()->isVisible(), c.scrolls) << at;
    EXPECT_FALSE(column->horizontalScrollBar()->isVisible()) << at;
    // Covers bars nested inside the toggles, which would mean that a toggle scrolls on its own
    // within the column.
    for (auto* bar : column->widget()->findChildren<QScrollBar*>()) EXPECT_FALSE(bar->isVisibleTo(column)) << at;
    const QRect viewport = column->viewport()->rect();
    int buttons = 0;
    for (auto* button : column->widget()->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(column)) continue;
      ++buttons;
      const std::string which = at + " " + button->text().toStdString();
      // Whatever clips it, its whole width shows (rows scrolled away may be out of sight).
      const QRect shown = button->visibleRegion().boundingRect();
      if (!shown.isEmpty()) {
        EXPECT_EQ(shown.left(), 0) << which;
        EXPECT_EQ(shown.right(), button->width() - 1) << which;
      }
      EXPECT_GE(button->width(), 44) << which;
      EXPECT_GE(button->height(), button->sizeHint().height()) << which;
    }
    // Without this count the loop above would also pass if it had found no button at all.
    EXPECT_EQ(buttons, 9) << at;  // five pictures, four modes
    // Scrolled to its end, the column shows its last button whole.
    auto* bar = column->verticalScrollBar();
    bar->setValue(bar->maximum());
    auto* last = page()->modeToggle()->button(Mode::raw);
    // The button's corner is mapped into the viewport, whose own rectangle does not change with
    // scrolling, so the one taken earlier still applies.
    EXPECT_TRUE(viewport.contains(QRect(last->mapTo(column->viewport(), QPoint(0, 0)), last->size()))) << at;
    bar->setValue(0);
    testing::saveScreenshot(wrapper.get(), "chart_page_mode_column_" + at);
  }
}

TEST_F(ChartPageTest, ALoadFailureShowsTheErrorText) {
  // Overwrites the recording before it is opened. The fixture has already waited for the writer's
  // workers, so none of them can restore the content, and the temporary stream is closed at the
  // end of this statement, before open() reads the file.
  std::ofstream(recording.path, std::ios::trunc) << "not a measurement";
  open();
  ASSERT_TRUE(testing::waitUntil([&] { return wrapper->mediator()->errorText() != nullptr; }, 30'000));
  EXPECT_EQ(wrapper->mediator()->errorText()->text(), "There was an error loading the chart");
  // With no page there is nothing to ask through page(); the widgets below are therefore looked up
  // by object name in the wrapper.
  EXPECT_EQ(page(), nullptr);
  EXPECT_EQ(wrapper->findChild<QWidget*>("bottomSlider"), nullptr);
  EXPECT_EQ(wrapper->findChild<QWidget*>("splitRow"), nullptr);
  EXPECT_EQ(wrapper->mediator()->playbackInitializations(), 0);
}

TEST_F(ChartPageTest, LeavingDuringALoadCancelsIt) {
  open();
  // A weak pointer taken before the wrapper goes, so that the test can watch the cubit's lifetime
  // without extending it.
  std::weak_ptr<TesmarChartCubit> cubit = wrapper->chartCubit();
  // Makes sure the load is still going on; leaving after it had ended would prove nothing about
  // cancelling.
  ASSERT_TRUE(wrapper->mediator()->showsLoadingBox());
  wrapper.reset();
  // Nothing keeps the holder alive once its reads have ended: no read runs on.
  ASSERT_TRUE(testing::waitUntil([&] { return cubit.expired(); }, 30'000));
  EXPECT_EQ(stranded.running(), 0);
}

TEST_F(ChartPageTest, ScreenshotsOfThePicturesAtTwoSizes) {
  open();
  ASSERT_TRUE(loaded());
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(true));
  typeFrame("1500");
  screenshotsAtTwoSizes("chart_page_pictures");
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(false));
}

TEST_F(ChartPageTest, ARealVideoShowsInThePaneAndFollowsTheSlider) {
  // A machine that cannot make or play the test video skips with the reason, so this must run
  // before anything is written or opened.
  if (const auto why = testing::testVideoUnavailable()) GTEST_SKIP() << *why;
  testing::TempDir videos;
  const auto file = videos.path() / "walk.mp4";
  const auto failed = testing::writeTestVideo(file, 4, "640x360");
  // The writer returns an error text on failure and nothing on success.
  ASSERT_FALSE(failed) << *failed;
  open(testing::ChartPageRecording::uiSettings(), {{multimediaVideoPlayer(MultimediaLibrary::create(QUANTORIUM_MULTIMEDIA_PLUGIN), file.string()), file.string()}});
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(testing::waitUntil([&] { return playback->state().allVideosInitialized(); }, 30'000));
  auto* entry = page()->videoPlayback()->entries().at(0);
  const auto picture = [&] { return entry->grab().toImage(); };
  // The pattern's bars: most of the entry is not black once the first frame is there.
  ASSERT_TRUE(testing::waitUntil([&] { return shareOf(picture(), 0xFF000000, true) > 0.5; }, 30'000));
  EXPECT_NEAR(entry->heightForWidth(640), 360, 1);
  const QImage first = picture();
  typeFrame("250");  // 2.5 s into the video: its frame counter moved on
  // Any differing pixel ends the wait; this relies on the test pattern changing over time.
  ASSERT_TRUE(testing::waitUntil([&] { return picture() != first; }, 30'000));
  typeFrame("300");
  screenshotsAtTwoSizes("chart_page_real_video");
}

// Runs the same fixture on a recording of shear mats. shear() goes through page(), so it too may
// be used only after loaded().
class ShearChartPageTest : public ChartPageTest {
 protected:
  ShearChartPageTest() : ChartPageTest(testing::ChartPageRecording::Mats::shear) {}
  ChartShearPictures* shear() const { return page()->shearPictures(); }
};

TEST_F(ShearChartPageTest, ShowsTheFramesVectorsFlatAndIn3DWithoutALegend) {
  open();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(page()->showsShear());
  EXPECT_EQ(page()->pictureRow(), nullptr);
  EXPECT_FALSE(page()->legend()->isVisible());
  auto* flat = shear()->flatViewOf("DEV1");
  ASSERT_NE(flat, nullptr);
  ASSERT_NE(shear()->flatViewOf("DEV2"), nullptr);
  ASSERT_EQ(flat->vectors().vectors.size(), 4u);
  EXPECT_DOUBLE_EQ(flat->vectors().vectors[0].magnitude, 100);
  EXPECT_DOUBLE_EQ(flat->vectors().vectors[0].angle, 0);

  // Pixel probe: the arrows take the colour of their direction at the frame shown.
  const QImage before = flat->render(flat->size());
  // Arrows are thin and partly translucent, so a handful of pixels of the hue is taken as proof
  // that one was drawn.
  EXPECT_GT(pixelsOfHue(before, shearColorForAngle(0)), 4);
  typeFrame("1500");
  ASSERT_EQ(shear()->flatViewOf("DEV1"), flat) << "a new frame keeps the view";
  EXPECT_NEAR(flat->vectors().vectors[0].angle, std::numbers::pi / 2, 1e-12);
  const QImage after = flat->render(flat->size());
  EXPECT_GT(pixelsOfHue(after, shearColorForAngle(std::numbers::pi / 2)), 4);
  // The old direction's colour must be gone completely, which shows that the arrows were replaced
  // and not painted over.
  EXPECT_EQ(pixelsOfHue(after, shearColorForAngle(0)), 0);
  screenshotsAtTwoSizes("chart_page_shear_flat");
  // The screenshots leave a smaller window, and the drags below use fixed points in the view.
  wrapper->resize(1400, 800);
  testing::drainEvents();

  choose(Mode::mesh3d);
  auto* view = shear()->view3DOf("DEV1");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(shear()->flatViewOf("DEV1"), nullptr);
  drag(view, QPoint(100, 100), QPoint(100, 0));
  // 100 pixels to the right add 1 radian of yaw, that is 0.01 radian a pixel.
  EXPECT_NEAR(view->yaw(), ShearSurface3DView::kStartYaw + 1, 1e-9);
  drag(view, QPoint(100, 50), QPoint(0, 400));  // tilting stops at pi/3
  EXPECT_NEAR(view->pitch(), std::numbers::pi / 3, 1e-9);
  playback->add(playback::GoToFrame{500});
  testing::drainEvents();
  ASSERT_EQ(shear()->view3DOf("DEV1"), view) << "playing on keeps the turned view";
  EXPECT_NEAR(view->yaw(), ShearSurface3DView::kStartYaw + 1, 1e-9);
  // The vectors still follow the playback while the angles stay: frame 500 has the direction of
  // frame 0 again, not the quarter turn seen at 1499.
  EXPECT_DOUBLE_EQ(view->vectors().vectors[0].angle, 0);
  drag(view, QPoint(100, 100), QPoint(0, -60));
  testing::saveScreenshot(wrapper.get(), "chart_page_shear_3d");

  // Leaving 3D and coming back starts from the first angles again.
  choose(Mode::pressure2d);
  choose(Mode::mesh3d);
  // The pointer is fetched again because switching modes replaced the view; the old one must not
  // be used. The yaw was 1 radian off its start before the switch, so the next check cannot pass
  // by accident.
  view = shear()->view3DOf("DEV1");
  ASSERT_NE(view, nullptr);
  EXPECT_DOUBLE_EQ(view->yaw(), ShearSurface3DView::kStartYaw);
  EXPECT_DOUBLE_EQ(view->pitch(), ShearSurface3DView::kStartPitch);

  choose(Mode::raw);
  ASSERT_NE(shear()->flatViewOf("DEV1"), nullptr);
  EXPECT_TRUE(shear()->flatViewOf("DEV1")->inputs().showRawValues);
  EXPECT_EQ(page()->pictureHeader()->text(), "RAW · AD · Frame");
}

// Shear display is all or nothing for a chart, and the views have to cope with geometry and frame
// data that do not fit together.
TEST(ChartShearDevicesTest, OnlyAllShearChartsAndBrokenMapsPaintEmpty) {
  const auto results = std::make_shared<const std::vector<TesmarResultsForFrame>>();
  const auto shearDevice = [](const std::string& id, TesmarSensorGeometry geometry) {
    return TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration(id, 1, 1).withSensorGeometry(std::move(geometry)));
  };
  TesmarChartLoaded chart;
  chart.tesmarDeviceToResults = {{shearDevice("A", testing::shearGrid(2, 1)), results},
                                 {shearDevice("B", testing::shearGrid(1, 1)), results}};
  const auto devices = chartShearDevices(chart);
  ASSERT_EQ(devices.size(), 2u);
  // A 2 by 1 grid contributes two cell maps and a 1 by 1 grid one, which makes three.
  EXPECT_EQ(devices[0].map->cellMaps().size() + devices[1].map->cellMaps().size(), 3u);
  // One pressure mat among them: the whole page shows pressure.
  chart.tesmarDeviceToResults = {{shearDevice("A", testing::shearGrid(2, 1)), results},
                                 {TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("C", 2, 2)), results}};
  EXPECT_TRUE(chartShearDevices(chart).empty());

  // Geometries and frames from files: a frame without channels, every cell on one point, cells
  // at no number. Each view paints no arrow and does not fail.
  const auto collapsed = [] {
    std::vector<TesmarSensorCell> cells;
    for (int role = 0; role < 4; ++role) {
      const char* codes[] = {"xp", "xn", "yp", "yn"};
      cells.emplace_back(std::string("shear:1:") + codes[role], role, std::vector<Point3>{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                         1000 + role, TesmarSensorCellStatus::ok);
    }
    return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "broken", "1"), "none",
                                ElectricalInformation(), std::move(cells));
  }();
  struct Case {
    const char* name;
    TesmarSensorGeometry geometry;
    std::vector<std::int16_t> raw;
  };
  // The second frame holds unequal values, 120 against 20, so a magnitude of 0 shows that they
  // were not taken for the channels numbered from 1000.
  for (const auto& c : {Case{"no channels in the frame", testing::shearGrid(2, 2), {}},
                        Case{"one point, numbers beyond the frame", collapsed, testing::shearRaw({{120, 20, 50, 50}})}}) {
    ShearViewInputs inputs{testing::shearMap(c.geometry), TesmarFrame(DateTime::local(0), c.raw, 0), {}, true};
    // Flat and 3D painters get the same inputs, so neither can rely on the other having filtered
    // out bad data.
    ShearPainterCache flat(inputs);
    ShearSurface3DView turned(inputs);
    for (const auto& v : flat.vectors().vectors) EXPECT_EQ(v.magnitude, 0) << c.name;
    // The pictures are checked too, because the loop over the vectors passes without a check when
    // there are none.
    for (const QImage& image : {flat.render({200, 120}), turned.render({200, 120})}) {
      EXPECT_EQ(pixelsOfHue(image, shearColorForAngle(0)), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace quantorium
