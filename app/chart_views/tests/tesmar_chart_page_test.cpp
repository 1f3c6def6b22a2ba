#include "chart_views/tesmar_chart_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <fstream>

#include "chart_page_fixtures.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_views/tesmar_chart_column.h"
#include "chart_views/tesmar_chart_playback_controls.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "chart_views/video_playback.h"
#include "fake_video_player.h"
#include "foundation/worker.h"
#include "pressure_charts/layout_split_cubit.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "pressure_views/chart_load_overlay.h"
#include "pressure_views/pressure_3d_scene.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/surface_mode_toggle.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "pressure_views/tesmar_surface_3d_view.h"
#include "widget_test_support.h"
#include "widgets/color_palette_column.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Mode = SurfaceModeToggleVertical::Mode;

TesmarOfflineDeviceInformation paletteDevice(const std::string& id, double cutOff, TesmarColorPalette palette) {
  return TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration(id, 1, 1)
                                            .withCellGroupToColorPalette({{"0", std::move(palette)}})
                                            .withPressureCutOffkPa(cutOff));
}

TEST(ChartLegendTest, OneColumnPerDistinctPaletteAndCutOff) {
  const auto a = testing::chartPagePalette();
  const TesmarColorPalette b({{10, 0xFF0000FF}});
  TesmarChartLoaded chart;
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
  EXPECT_EQ(paletteSignature(paletteDevice("D", 3.5, b).configuration()), "3.5#10.0-ff0000ff");
}

TEST(ChartLegendTest, SwatchColourFollowsThePicturesRule) {
  // The legend's foot shows what a 0 kPa cell is painted with.
  for (const auto& palette : {testing::chartPagePalette(), TesmarColorPalette({{0, 0xFF123456}, {9, 0xFF00FF00}})}) {
    for (double cutOff : {-1.0, 0.0, 3.0}) {
      EXPECT_EQ(colorPaletteLegendLayout(palette, cutOff, 0, 200).baseColor,
                tesmarPalettePressureColor(palette, 0, cutOff))
          << cutOff;
    }
  }
}

TEST(DeviceLegendNameTest, SkuAndChirality) {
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

class ChartPageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    wrapper.reset();
    if (playback) playback->close();
    testing::drainEvents();
  }

  void open(TesmarUiSettings settings = testing::ChartPageRecording::uiSettings(), std::vector<PlaybackVideo> videos = {},
            QSize size = {1400, 800}) {
    std::vector<std::shared_ptr<VideoStreamSource>> sources;
    for (const auto& v : videos) sources.push_back(std::make_shared<VideoStreamSource>(v.path, v.player, VideoSync{}));
    playback = PlaybackBloc::create(clock, sources, false);
    wrapper = std::make_unique<TesmarChartWrapper>(recording.uiData(std::move(videos)), std::move(settings),
                                                   TesmarChartPageParameters{}, playback, nullptr, clock);
    wrapper->resize(size);
    wrapper->show();
  }
  ChartLoadedPage* page() const { return wrapper->mediator()->loadedPage(); }
  bool loaded() {
    return testing::waitUntil([&] { return page() && playback->state().measurementStreamSource->maxFrameNumber() > 0; },
                              30'000);
  }
  std::int64_t frame() const { return playback->state().frameNumber; }
  void typeFrame(const QString& text) {
    auto* field = page()->slider()->frameField();
    QTest::mouseClick(field->button(), Qt::LeftButton);
    QTest::keyClicks(field->field(), text);
    QTest::keyClick(field->field(), Qt::Key_Return);
    testing::drainEvents();
  }
  void setToolbar(TesmarChartToolbarState state) {
    wrapper->toolbarCubit()->setToolbarState(state);
    testing::drainEvents();
  }
  void choose(Mode mode) {
    QTest::mouseClick(page()->modeToggle()->button(mode), Qt::LeftButton);
    testing::drainEvents();
  }
  // The share of a picture's pixels in exactly this colour.
  static double shareOf(QWidget* picture, std::uint32_t color) {
    const QImage image = picture->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    std::int64_t hits = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) hits += image.pixel(x, y) == color;
    }
    return static_cast<double>(hits) / std::max<std::int64_t>(1, std::int64_t{image.width()} * image.height());
  }

  testing::ChartPageRecording recording;
  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<TesmarChartWrapper> wrapper;
};

TEST_F(ChartPageTest, LoadingViewThenPicturesLegendAndCharts) {
  open();
  auto* mediator = wrapper->mediator();
  EXPECT_TRUE(mediator->showsLoadingBox());
  const auto overlays = mediator->overlays();
  EXPECT_EQ(overlays[0]->controller(), &wrapper->chartCubit()->navigationLoadController());
  EXPECT_EQ(overlays[1]->controller(), &wrapper->chartCubit()->preparationLoadController());
  EXPECT_EQ(overlays[2]->controller(), &wrapper->chartCubit()->statisticsLoadController());
  EXPECT_EQ(wrapper->key(), "TesmarChartWrapper_false");

  ASSERT_TRUE(loaded());
  EXPECT_NE(page()->pictureRow()->pictureOf("DEV1"), nullptr);
  EXPECT_NE(page()->pictureRow()->pictureOf("DEV2"), nullptr);
  ASSERT_EQ(page()->legendColumns().size(), 1u);  // both devices share palette and cut-off
  EXPECT_EQ(page()->legendColumns()[0]->toolTip(), "DEV1");
  EXPECT_NE(page()->chartColumn(), nullptr);
  EXPECT_EQ(page()->pictureHeader()->text(), "Preview");
  EXPECT_EQ(page()->videoPane(), nullptr);
  EXPECT_EQ(page()->videoDivider(), nullptr);
  // The totals finish in the background with more loaded states; the playback starts once.
  ASSERT_TRUE(testing::waitUntil([&] {
    const auto* l = std::get_if<TesmarChartLoaded>(&wrapper->chartCubit()->state());
    return l && l->calculationProgress != CalculationProgress::inProgress;
  }, 30'000));
  EXPECT_EQ(mediator->playbackInitializations(), 1);
  EXPECT_EQ(page()->slider()->slider()->maximum(), testing::ChartPageRecording::kFrames - 1);
}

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
  EXPECT_NEAR(static_cast<double>(frame()), 2500, 2);

  // Pixel probe: each frame's cells show the palette colour of their pressure.
  const auto palette = testing::chartPagePalette();
  struct Case {
    const char* typed;
    std::int64_t frame;
    double kPa;
  };
  for (const auto& c : {Case{"500", 499, 20}, Case{"1500", 1499, 80}, Case{"4294967297", 2999, 180}, Case{"0", 0, 20}}) {
    typeFrame(c.typed);
    EXPECT_EQ(frame(), c.frame) << c.typed;
    EXPECT_EQ(page()->slider()->frameField()->button()->text(),
              QString("Frame: %1/%2 ").arg(c.frame + 1).arg(testing::ChartPageRecording::kFrames));
    auto* picture = page()->pictureRow()->pictureOf("DEV1");
    ASSERT_NE(picture, nullptr);
    const auto expected = tesmarPalettePressureColor(palette, c.kPa, testing::ChartPageRecording::kCutOff);
    ASSERT_TRUE(testing::waitUntil([&] { return shareOf(picture, expected) > 0.2; })) << c.typed;
  }
  // The legend's foot shows the colour of 0 kPa under the configuration's cut-off.
  auto* legend = page()->legendColumns()[0];
  const QImage image = legend->grab().toImage();
  EXPECT_EQ(image.pixel(2, legend->stackRect().bottom() - 2), tesmarPalettePressureColor(palette, 0, 3));
  EXPECT_EQ(image.pixel(2, legend->stackRect().bottom() - 2), 0xFF353535u);
}

TEST_F(ChartPageTest, PlaybackControlsPlayPauseStepAndLoop) {
  open();
  ASSERT_TRUE(loaded());
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(true));
  auto* controls = page()->controls();
  ASSERT_NE(controls, nullptr);
  const auto tap = [&](const char* label) {
    QTest::mouseClick(controls->button(label), Qt::LeftButton);
    testing::drainEvents();
  };
  tap("Next");
  tap("Next");
  EXPECT_EQ(frame(), 2);
  tap("Prev");
  EXPECT_EQ(frame(), 1);
  const int reads = wrapper->mediator()->frameReadRequests();
  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);  // no frame change, no read
  testing::drainEvents();
  EXPECT_FALSE(playback->state().loopPlayback);
  EXPECT_EQ(wrapper->mediator()->frameReadRequests(), reads);
  tap("Play");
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
  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);
  tap("Play");
  clock.advance(100ms);
  EXPECT_LT(frame(), 100);  // looping: started over
  tap("Stop");
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(false));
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
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(300, 300));
  QTest::mouseMove(view, QPoint(250, 300));
  QTest::mouseMove(view, QPoint(200, 300));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 300));
  EXPECT_EQ(view->angleText(), "X:30.0°  Y:0.0°  Z:87.3°");
  QTest::mouseClick(view->stepperButton(TesmarSurface3DView::Stepper::zoom, 1), Qt::LeftButton);
  EXPECT_NEAR(view->values().zoom, 1.05, 1e-9);
  testing::saveScreenshot(wrapper.get(), "chart_page_3d");

  choose(Mode::isobar);  // isobar turns 3D off
  EXPECT_FALSE(page()->shows3D());
  EXPECT_TRUE(page()->showsIsobars());
  ASSERT_NE(page()->pictureRow(), nullptr);
  ASSERT_TRUE(testing::waitUntil([&] {
    auto* p = page()->pictureRow()->pictureOf("DEV1");
    return p && p->inputs().isobars;
  }));
  playback->add(playback::GoToFrame{1500});  // the row's new pictures of a frame keep the layers
  testing::drainEvents();
  EXPECT_TRUE(page()->pictureRow()->pictureOf("DEV1")->inputs().isobars);
  EXPECT_EQ(page()->pictureRow()->pictureOf("DEV1")->inputs().frame.frameNumber(), 1500);
  choose(Mode::raw);
  EXPECT_TRUE(page()->showsRaw());
  EXPECT_FALSE(page()->showsIsobars());
  EXPECT_EQ(page()->pictureHeader()->text(), "RAW · AD · Frame");
  EXPECT_FALSE(page()->legend()->isVisible());
  EXPECT_FALSE(page()->forcePictureToggle()->isEnabled());
  choose(Mode::pressure2d);
  EXPECT_FALSE(page()->showsRaw() || page()->showsIsobars() || page()->shows3D());
  EXPECT_TRUE(page()->legend()->isVisible());
  EXPECT_EQ(page()->modeToggle()->selected(), Mode::pressure2d);

  // Back to 3D: a fresh view with its starting values.
  choose(Mode::mesh3d);
  EXPECT_EQ(page()->surfaceView()->values().zoom, 1);
  // With 3D no longer offered it cannot stay on.
  auto settings = testing::ChartPageRecording::uiSettings();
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
  ASSERT_TRUE(testing::waitUntil([&] { return playback->state().allVideosInitialized(); }));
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

TEST_F(ChartPageTest, ALoadFailureShowsTheErrorText) {
  std::ofstream(recording.path, std::ios::trunc) << "not a measurement";
  open();
  ASSERT_TRUE(testing::waitUntil([&] { return wrapper->mediator()->errorText() != nullptr; }, 30'000));
  EXPECT_EQ(wrapper->mediator()->errorText()->text(), "There was an error loading the chart");
  EXPECT_EQ(page(), nullptr);
  EXPECT_EQ(wrapper->findChild<QWidget*>("bottomSlider"), nullptr);
  EXPECT_EQ(wrapper->findChild<QWidget*>("splitRow"), nullptr);
  EXPECT_EQ(wrapper->mediator()->playbackInitializations(), 0);
}

TEST_F(ChartPageTest, LeavingDuringALoadCancelsIt) {
  open();
  std::weak_ptr<TesmarChartCubit> cubit = wrapper->chartCubit();
  ASSERT_TRUE(wrapper->mediator()->showsLoadingBox());
  wrapper.reset();
  // Nothing keeps the holder alive once its reads have ended: no read runs on.
  ASSERT_TRUE(testing::waitUntil([&] { return cubit.expired(); }, 30'000));
  EXPECT_EQ(WorkerThread::strandedWorkers(), 0);
}

TEST_F(ChartPageTest, ScreenshotsOfThePicturesAtTwoSizes) {
  open();
  ASSERT_TRUE(loaded());
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(true));
  typeFrame("1500");
  testing::drainEvents();
  testing::saveScreenshot(wrapper.get(), "chart_page_pictures_1400x800");
  wrapper->resize(1000, 640);
  testing::drainEvents();
  testing::saveScreenshot(wrapper.get(), "chart_page_pictures_1000x640");
  setToolbar(wrapper->toolbarCubit()->state().withShowTimeControls(false));
}

}  // namespace
}  // namespace quantorium
