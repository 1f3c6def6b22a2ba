// The legend table of the stacked charts.

#include "chart_views/chart_info_table.h"
#include "chart_views/configuration_viewer.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include "chart_fixtures.h"
#include "chart_page_fixtures.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_views/tesmar_chart_column.h"
#include "foundation/clock.h"
#include "widget_test_support.h"
#include "widgets/fitted_label.h"
#include "widgets/page_navigator.h"

namespace quantorium {
namespace {

// Checks the legend table at three levels: the text helpers on a hand-made chart state, a table
// alone in a page stack, and the legend inside the whole chart page. Playback drives the table: a
// frame sent to the playback bloc changes the value cells, and the expected texts come from the
// same helper that the first test pins down. Clicks on a name go through the navigator, which
// pushes a page onto the stack. The page test waits for the background totals before measuring,
// because they rebuild the legend.
TesmarResultsForFrame resultAt(std::int64_t frame, double force, double areaSqMm, double peak, double meanLoaded, double meanAll) {
  return TesmarResultsForFrame(force, areaSqMm, Point3{}, peak, meanLoaded, meanAll, 0, frame, AdjustedTesmarFrame());
}

TEST(ChartInfoTableTest, ValueTextsAtTheFrameWithTheChartsDecimals) {
  const TesmarOfflineDeviceInformation device(testing::calibratedGridConfiguration("A", 1, 1, "left"));
  TesmarChartLoaded chart;
  // Three different digit counts, so a value formatted with another quantity's setting shows up.
  chart.sharedState.fractionDigitsForce = 2;
  chart.sharedState.fractionDigitsPressure = 0;
  chart.sharedState.fractionDigitsArea = 1;
  auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
  // Each value falls on a different text: peak 201.5 gives 202, the mean of loaded cells 80.4
  // gives 80, the mean of all cells 40.6 gives 41, and 1234.5 mm² is 12.345 cm², shown as 12.3.
  results->push_back(resultAt(10, 12.345, 1234.5, 201.5, 80.4, 40.6));
  chart.tesmarDeviceToResults.emplace_back(device, results);
  struct Case {
    std::int64_t frame;
    MeanPressureMode mode;
    // In column order: force, peak pressure, mean pressure, loaded area. The mode changes only the
    // third. A frame that is not loaded keeps the units and shows a dash for each number.
    std::array<std::string, 4> texts;
  } cases[] = {
      {10, MeanPressureMode::allCells, {"12.35 N", "202 kPa", "41 kPa", "12.3 cm²"}},
      {10, MeanPressureMode::loadedCells, {"12.35 N", "202 kPa", "80 kPa", "12.3 cm²"}},
      {11, MeanPressureMode::allCells, {"- N", "- kPa", "- kPa", "- cm²"}},  // not loaded
  };
  for (const auto& c : cases) EXPECT_EQ(chartInfoValueTexts(chart, device, c.frame, c.mode), c.texts) << c.frame;
  // The maximum-pressure picture without totals for the device: its force is unknown.
  chart.forcePictureOption = ForcePictureDisplayOptions::maxPressurePictures;
  // Frame 10 is loaded and gave 12.35 N above; with this picture the force comes from the totals,
  // so the loaded frame must not stand in for it.
  EXPECT_EQ(chartInfoValueTexts(chart, device, 10, MeanPressureMode::allCells)[0], "- N");
}

TEST(ChartInfoTableTest, ForceHeaderNamesTheMaximumOnlyForTheMaximumPicture) {
  EXPECT_EQ(chartInfoForceHeader(ForcePictureDisplayOptions::maxPressurePictures), "Maximum force");
  // The remaining options all keep the plain header, the mean value pictures included.
  for (auto option : {ForcePictureDisplayOptions::totalForces, ForcePictureDisplayOptions::meanValuePictureAll,
                      ForcePictureDisplayOptions::meanValuePictureLoadedFrames, ForcePictureDisplayOptions::meanValuePictureLoadedCells}) {
    EXPECT_EQ(chartInfoForceHeader(option), "Total force");
  }
}

TEST(ChartInfoTableTest, RowsFollowPlaybackAndANameOpensTheConfiguration) {
  testing::RecordedChartFixture recording;
  const auto chart = recording.open();
  SystemClock clock;
  auto playback = PlaybackBloc::create(clock, {}, false);
  // Playback is given the chart before the table is built on it.
  playback->add(playback::Initialize{*chart});
  QStackedWidget stack;
  StackedPageNavigator navigator(&stack);
  // The stack's first page. The table becomes the second, so the counts below are 3 and 4 after
  // one and two pushed pages.
  stack.addWidget(new QLabel("page"));
  std::string opened;
  ChartInfoTable::Config config;
  config.chart = chart;
  config.navigator = &navigator;
  config.deviceNameForLegend = [](const TesmarOfflineDeviceInformation& d) { return "Mat " + d.name(); };
  // Stands in for the real page: it notes the name and configuration it was called with and
  // returns a plain label for the navigator to push.
  config.configurationPage = [&](const std::string& name, const TesmarConfiguration& c) {
    opened = name + " " + c.hardwareIdentifiers().tesmarId();
    return new QLabel(QString::fromStdString(name));
  };
  {
    // Belongs to the stack once added, so nothing here deletes it.
    auto* table = new ChartInfoTable(config, playback);
    stack.addWidget(table);
    stack.setCurrentWidget(table);
    stack.resize(800, 200);
    stack.show();
    // The header row and one row per device.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->cellText(0, 3), "Total force");
    EXPECT_EQ(table->cellText(1, 2), "Mat LEFT");
    EXPECT_EQ(table->cellText(2, 2), "Mat RIGHT");
    // Kept to notice the change. The left mat's cells hold 20, 31, 42 and 53 at frame 0 and 69,
    // 80, 91 and 102 at frame 7, so the force text has to differ.
    const auto atZero = table->cellText(1, 3);
    playback->add(playback::GoToFrame{7});
    ASSERT_TRUE(testing::waitUntil([&] { return table->cellText(1, 3) != atZero; }));
    EXPECT_EQ(table->cellText(1, 3).toStdString(), chartInfoValueTexts(*chart, chart->tesmarDeviceToResults.front().first, 7,
                                                                       MeanPressureMode::allCells)[0]);
    testing::saveScreenshot(table, "chart_info_table");
    // nameLabel counts devices from 0 without the header, so 1 is the right mat, which cellText
    // finds in row 2.
    QTest::mouseClick(table->nameLabel(1), Qt::LeftButton);
    // The legend name "Mat RIGHT" followed by the hardware id "RIGHT": name and configuration come
    // from the same device.
    EXPECT_EQ(opened, "Mat RIGHT RIGHT");
    EXPECT_EQ(stack.count(), 3) << "pushed as a new page";
    // Without a page builder the name opens the configuration viewer.
    config.configurationPage = nullptr;
    // The table is given its new config in place; the click after it must use that config and not
    // the earlier builder.
    table->setConfig(config);
    QTest::mouseClick(table->nameLabel(0), Qt::LeftButton);
    ASSERT_EQ(stack.count(), 4);
    EXPECT_NE(stack.currentWidget()->findChild<TesmarConfigurationViewer*>(), nullptr);
    // Every dot takes the colour of the only mask area.
    config.singleAreaColor = 0xFF00FF00;
    table->setConfig(config);
    EXPECT_EQ(table->deviceColor(chart->tesmarDeviceToResults.front().first, 0), 0xFF00FF00u);
  }
  playback->close();
}

// The legend under the charts of a pressure page at three window widths, with names longer than
// the narrowest leaves room for: every header and value shows whole, inside the table and the table
// inside the page, and the area's info icon stands beside its header. Only the names give way, each
// ending in an ellipsis, its whole form kept in its tooltip.
TEST(ChartInfoTableOnThePageTest, HeadersAndValuesShowWholeAndOnlyTheNamesGiveWay) {
  testing::ChartPageRecording recording(2, 4);
  VirtualClock clock;
  auto settings = testing::ChartPageRecording::uiSettings();
  // The prefix makes the names too long for the narrowest window. The same function later gives
  // the full names to compare with.
  const auto nameOf = [](const TesmarOfflineDeviceInformation& device) {
    return "grid-sim-tesmar-" + configStyleDeviceNameForLegend(device);
  };
  settings.deviceNameForLegend = nameOf;
  auto playback = PlaybackBloc::create(clock, {}, false);
  struct Case {
    int width;
    bool namesCut;
  };
  {
    // Lives in an inner scope, so the page is gone before playback is closed.
    TesmarChartWrapper wrapper(recording.uiData(), settings, TesmarChartPageParameters{}, playback, nullptr, clock);
    wrapper.resize(1400, 720);
    wrapper.show();
    // Looked up anew on each use, because a rebuild can replace the widget and an old pointer
    // would dangle. Null as long as the page or its column does not exist yet.
    const auto legend = [&]() -> QWidget* {
      auto* page = wrapper.mediator()->loadedPage();
      auto* column = page ? page->chartColumn() : nullptr;
      return column ? column->legend() : nullptr;
    };
    // The totals finish in the background and rebuild the legend once more: measured after that.
    const TesmarChartLoaded* chart = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      chart = std::get_if<TesmarChartLoaded>(&wrapper.chartCubit()->state());
      // The label of the second device shows that the legend has its rows, not only that the
      // widget exists.
      return chart && chart->calculationProgress != CalculationProgress::inProgress && legend() &&
             legend()->findChild<QLabel*>("deviceName1");
    }, 30'000));
    testing::drainEvents();
    QStringList names;
    for (const auto& [device, results] : chart->tesmarDeviceToResults) names << QString::fromStdString(nameOf(device));
    for (const auto& c : {Case{700, true}, Case{800, false}, Case{1100, false}, Case{1400, false}}) {
      wrapper.resize(c.width, 720);
      testing::drainEvents();
      QWidget* table = legend();
      const std::string at = std::to_string(c.width) + " px, table " + std::to_string(table->width()) + " px";
      // The visible region is clipped by the parents, so it equals the whole rectangle only if no
      // part of the table is cut off by the page.
      EXPECT_EQ(table->visibleRegion().boundingRect(), table->rect()) << at;
      int shownNames = 0;
      for (auto* label : table->findChildren<QLabel*>()) {
        // Hidden and empty labels have no text to measure.
        if (!label->isVisibleTo(table) || label->text().isEmpty()) continue;
        const QString shown = label->text();
        const std::string which = at + ": " + shown.toStdString();
        // A label can lie wholly in view and still cut its own text, so the text's width is
        // measured against the room inside the label; the check after it covers clipping from
        // outside.
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(shown)) << which;
        EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << which;
        // Every line at the page's size, the names too.
        EXPECT_EQ(QFontInfo(label->font()).pixelSize(), QFontInfo(table->font()).pixelSize()) << which;
        // Headers and values must not be shortened; the checks below are for names alone.
        if (!label->objectName().startsWith("deviceName")) {
          EXPECT_FALSE(shown.endsWith(QChar(0x2026))) << which;
          continue;
        }
        ++shownNames;
        // The tooltip's first line is the full name, the second the hint to click.
        const QString name = label->toolTip().section('\n', 0, 0);
        EXPECT_TRUE(names.contains(name)) << which << " of " << name.toStdString();
        EXPECT_EQ(label->toolTip(), name + "\nOpen configuration") << which;
        if (c.namesCut) {
          // Without its last character, the ellipsis, the shown text must be the beginning of the
          // full name.
          EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1))) << which;
        } else {
          EXPECT_EQ(shown, name) << which;
        }
      }
      // Guards the loop itself: if no label matched as a name, the checks on names would pass
      // without having run.
      EXPECT_EQ(shownNames, 2) << at;
      auto* info = table->findChild<QLabel*>("loadedAreaInfo");
      ASSERT_NE(info, nullptr) << at;
      EXPECT_EQ(info->size(), QSize(12, 12)) << at;
      EXPECT_EQ(info->toolTip(), "Loaded area only considers zones that are loaded above threshold") << at;
      EXPECT_EQ(info->visibleRegion().boundingRect(), info->rect()) << at;
      testing::saveScreenshot(&wrapper, "chart_info_table_on_the_page_" + std::to_string(c.width));
    }
  }
  playback->close();
  // Lets whatever closing has queued run before the recording and the clock are destroyed.
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
