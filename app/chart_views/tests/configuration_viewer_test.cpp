// The configuration viewer and its adjustment table chart.

#include "chart_views/configuration_viewer.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>

#include "chart_views/adjustment_table_chart.h"
#include "pressure_views/configuration_geometry_view.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

TesmarConfiguration withTable(const TesmarConfiguration& c, std::vector<AdjustmentCell> cells) {
  return TesmarConfiguration(c.hardwareIdentifiers(), c.settings(), c.cellGroupToColorPalette(), AdjustmentTable(std::move(cells)),
                             c.sensorGeometry(), c.pressureCutOffkPa(), c.pressureResolutionkPa());
}

// A cell always holds its zero point (0 kPa, zero reading): a first level at 0 kPa gives it.
AdjustmentCell cellOf(int id, std::vector<TesmarAdjustmentLevel> levels) {
  const int zero = !levels.empty() && levels.front().appliedkPa == 0 ? levels.front().measuredAdc : 0;
  return AdjustmentCell(id, levels, zero);
}

TEST(AdjustmentCurveTest, AdAtPressureInterpolatesBetweenLevelsAndClampsOutside) {
  const auto two = cellOf(0, {{0, 100}, {50, 300}});
  const auto three = cellOf(0, {{0, 100}, {40, 300}, {60, 301}});
  struct Case {
    const AdjustmentCell* cell;
    double p;
    int ad;
  } cases[] = {{&two, 25, 200}, {&two, -5, 100}, {&two, 80, 300}, {&two, 12.5, 150},
               {&three, 0, 100}, {&three, 20, 200}, {&three, 50, 301}};  // 300.5: halves away from zero
  for (const auto& c : cases) EXPECT_EQ(adAtPressure(*c.cell, c.p), c.ad) << c.p;
  EXPECT_EQ(adAtPressure(cellOf(0, {}), 10), 0) << "the zero point alone";
}

TEST(AdjustmentCurveTest, RangesAndProjection) {
  EXPECT_EQ(pressureRange(AdjustmentTable()), (std::pair{0.0, 1.0}));
  EXPECT_EQ(adRange(AdjustmentTable()), (std::pair{0.0, 1.0}));
  const AdjustmentTable zeroOnly({AdjustmentCell(0, {}, 10)});  // every level at one pressure
  EXPECT_EQ(pressureRange(zeroOnly), (std::pair{0.0, 1.0}));
  EXPECT_EQ(adRange(zeroOnly), (std::pair{10.0, 11.0}));
  EXPECT_EQ(projectOntoSegment({-1, 1}, {1, 1}), (std::pair{1.0, 0.5}));
  EXPECT_EQ(projectOntoSegment({3, 4}, {3, 4}), (std::pair{25.0, 0.0}));
  EXPECT_EQ(projectOntoSegment({2, 0}, {4, 0}), (std::pair{4.0, 0.0}));
}

TEST(AdjustmentTableChartTest, APressPicksANearbyPointBeforeASegment) {
  std::vector<std::pair<int, double>> picks;
  AdjustmentTableChart::Config config;
  config.adjustmentTable = AdjustmentTable({cellOf(1, {{0, 0}, {50, 500}, {100, 1000}})});
  config.onSelectionChanged = [&](int id, double p) { picks.emplace_back(id, p); };
  AdjustmentTableChart chart(config);
  chart.resize(500, 400);
  const QPointF point = chart.pixelOf(50, 500);
  const double adPerPixel = chart.valueAt(point)->y() - chart.valueAt(point + QPointF(0, 1))->y();
  // Cell 2 runs flat 11 px below the point of cell 1, so a press 8 px below the point is 3 px from it.
  const int lineAd = static_cast<int>(std::lround(500 - 11 * adPerPixel));
  config.adjustmentTable = AdjustmentTable({cellOf(1, {{0, 0}, {50, 500}, {100, 1000}}), cellOf(2, {{0, lineAd}, {100, lineAd}})});
  chart.setConfig(config);
  struct Case {
    QPointF at;
    std::optional<std::pair<int, double>> pick;
  } cases[] = {
      {point + QPointF(0, 8), std::pair{1, 50.0}},
      {point + QPointF(-15, -15), std::nullopt},  // 15 px from every curve... and the diagonal of cell 1
  };
  for (const auto& c : cases) {
    picks.clear();
    chart.selectAt(c.at);
    if (c.pick) {
      ASSERT_EQ(picks.size(), 1u);
      EXPECT_EQ(picks[0], *c.pick);
    }
  }
  // Between two calibration points on cell 2's segment: the interpolated pressure.
  picks.clear();
  chart.selectAt(chart.pixelOf(25, lineAd) + QPointF(0, 2));
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].first, 2);
  EXPECT_NEAR(picks[0].second, 25, 0.5);
  EXPECT_EQ(chart.tooltipAt(point), "Cell -\n50.0 kPa\nAD 500");
}

// The calibration lines of a table up to AD 2000: on a short chart the AD labels every 200 would
// stand over each other ("200" over "0"); those that do not fit are left out instead.
TEST(AdjustmentTableChartTest, AxisLabelsNeverStandOverEachOtherHoweverShortTheChart) {
  std::vector<AdjustmentCell> cells;
  for (int id = 0; id < 4; ++id) {
    cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{0, 0}, {100, 1000 + id}, {200, 2000 - id}}, 0);
  }
  AdjustmentTableChart chart({.adjustmentTable = AdjustmentTable(cells)});
  struct Case {
    QSize size;
    bool all;  // every one of the 11 AD labels (0 to 2000 every 200) fits
  };
  for (const auto& c : std::vector<Case>{{{500, 700}, true}, {{500, 150}, false}}) {
    chart.resize(c.size);
    const auto labels = chart.axisLabels();
    std::size_t ad = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      ad += labels[i].pressureAxis ? 0 : 1;
      for (std::size_t j = i + 1; j < labels.size(); ++j) {
        EXPECT_FALSE(labels[i].box.intersects(labels[j].box))
            << c.size.height() << " px: " << labels[i].text.toStdString() << " over " << labels[j].text.toStdString();
      }
    }
    if (c.all) {
      EXPECT_EQ(ad, 11u) << "a tall chart shows every label";
    } else {
      EXPECT_GE(ad, 2u) << "a short chart keeps some";
      EXPECT_LT(ad, 11u);
    }
  }
  testing::saveScreenshot(&chart, "adjustment_table_chart_short");
}

TEST(AdjustmentTableChartTest, AnEmptyTableIgnoresPresses) {
  int picks = 0;
  AdjustmentTableChart chart({.onSelectionChanged = [&](int, double) { ++picks; }});
  chart.resize(300, 200);
  chart.selectAt({150, 100});
  EXPECT_EQ(picks, 0);
  EXPECT_EQ(chart.visiblePressureRange(), (std::pair{0.0, 1.0}));
}

TEST(ConfigurationViewerTest, ElectricalMappingAndTheADListAreBounded) {
  // 2 × 3 matrix, positions 1 and 4 inactive: active flat indexes 0, 2, 3, 5.
  const ElectricalInformation info({2, 3}, TesmarScanningMask({{true, false, true}, {true, false, true}}));
  struct Case {
    int cell;
    std::optional<int> flat;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 5}, {4, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(electricalCellFrom(info, c.cell), c.flat) << c.cell;
    if (c.flat) EXPECT_EQ(geometryCellForElectricalCell(info, *c.flat), c.cell);
  }
  EXPECT_EQ(geometryCellForElectricalCell(info, 1), std::nullopt) << "inactive";
  EXPECT_EQ(geometryCellForElectricalCell(info, 99), std::nullopt);
  EXPECT_EQ(geometryCellForElectricalCell(info, -1), std::nullopt);
  // Ids from outside: a negative one is refused, a huge one allocates nothing.
  const ConfigurationAdValues ad(AdjustmentTable({cellOf(-3, {{0, 7}}), cellOf(2, {{0, 40}}), cellOf(2'000'000'000, {{0, 9}})}), 0);
  EXPECT_EQ(ad.at(2), 40);
  EXPECT_EQ(ad.at(1), 0) << "unfilled below the largest id";
  EXPECT_EQ(ad.at(2'000'000'000), 9);
  EXPECT_EQ(ad.at(-3), std::nullopt);
  EXPECT_EQ(ConfigurationAdValues(AdjustmentTable(), 0).at(0), std::nullopt);
  EXPECT_EQ(polygonAreaMm2({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}}), 50);
  EXPECT_EQ(polygonAreaMm2({{0, 0, 0}, {10, 0, 0}}), 0);
}

// Nothing to fill: every path encloses no area.
bool fillsNothing(const std::vector<QPainterPath>& paths) {
  for (const auto& p : paths) {
    const QRectF r = p.boundingRect();
    if (r.width() > 0 && r.height() > 0) return false;
  }
  return true;
}

TEST(ConfigurationViewerTest, FlatGeometriesDrawNoCells) {
  const auto grid = testing::calibratedGridConfiguration("G", 2, 2);
  EXPECT_EQ(configurationGeometryPaths(grid.sensorGeometry(), {200, 200}).size(), 4u);
  EXPECT_FALSE(fillsNothing(configurationGeometryPaths(grid.sensorGeometry(), {200, 200})));
  EXPECT_TRUE(fillsNothing(configurationGeometryPaths(grid.sensorGeometry(), {0, 200})));
  std::vector<TesmarSensorCell> line;
  line.emplace_back("0", 1, std::vector<Point3>{{0, 0, 0}, {10, 0, 0}}, 0, TesmarSensorCellStatus::ok);
  const TesmarSensorGeometry flat(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "F", "1"), "",
                                  ElectricalInformation({1, 1}, TesmarScanningMask({{true}})), line);
  EXPECT_TRUE(fillsNothing(configurationGeometryPaths(flat, {200, 200})));
}

class ViewerTest : public ::testing::Test {
 protected:
  // 3 × 4 cells; cell c calibrated at 0, 20 + c and 60 + c kPa; cell 11 has no adjustment.
  ViewerTest() {
    std::vector<AdjustmentCell> cells;
    for (int c = 0; c < 11; ++c) cells.push_back(cellOf(c, {{20.0 + c, 100 + 50 * c}, {60.0 + c, 600 + 30 * c}}));
    viewer = std::make_unique<TesmarConfigurationViewer>(withTable(testing::calibratedGridConfiguration("V", 3, 4), cells), 0xFFFF0000);
    viewer->resize(1100, 700);
    viewer->show();
  }
  std::unique_ptr<TesmarConfigurationViewer> viewer;
};

TEST_F(ViewerTest, SelectionSnapsToTheNewCellsNearestLevel) {
  EXPECT_EQ(viewer->selectedCell(), 0);
  EXPECT_EQ(viewer->selectedPressureKpa(), 0);
  EXPECT_EQ(viewer->selectedCellText(), "Current selected cell:  1");
  // The chart puts cell 3 at 45 kPa; cell 4's level nearest 45 kPa is 64 kPa.
  viewer->chart()->selectAt(viewer->chart()->pixelOf(45, adAtPressure(cellOf(3, {{23, 250}, {63, 690}}), 45)));
  ASSERT_EQ(viewer->selectedCell(), 3);
  viewer->selectCell(4);
  EXPECT_EQ(viewer->selectedPressureKpa(), 64);
  EXPECT_EQ(viewer->currentPointText(), "Current point: 64.00 kPa, AD 720");
  viewer->selectCell(11);  // no adjustment cell: the pressure stays
  EXPECT_EQ(viewer->selectedPressureKpa(), 64);
  EXPECT_EQ(viewer->currentPointText(), "Current point: 64.00 kPa, AD -") << "11 is past the largest id 10";
  // Plus on the last cell wraps to 0, minus on 0 to the last.
  QTest::mouseClick(static_cast<QWidget*>(viewer->plusButton()), Qt::LeftButton);
  EXPECT_EQ(viewer->selectedCell(), 0);
  QTest::mouseClick(static_cast<QWidget*>(viewer->minusButton()), Qt::LeftButton);
  EXPECT_EQ(viewer->selectedCell(), 11);
  viewer->slider()->setValue(5);
  EXPECT_EQ(viewer->selectedCell(), 5);
  testing::drainEvents();
  testing::saveScreenshot(viewer.get(), "configuration_viewer");
}

TEST_F(ViewerTest, GridGeometryAndChartSelectTheSameCell) {
  // The grid: the third active tile (all active here: flat index 2) selects cell 2.
  auto* grid = viewer->electricalGrid();
  const QRectF area = [&] {
    double w = grid->width(), h = w * 3 / 4;
    if (h > grid->height()) {
      h = grid->height();
      w = h * 4 / 3;
    }
    return QRectF((grid->width() - w) / 2, (grid->height() - h) / 2, w, h);
  }();
  QTest::mouseClick(grid, Qt::LeftButton, {}, (area.topLeft() + QPointF(area.width() * 2.5 / 4, area.height() * 0.5 / 3)).toPoint());
  EXPECT_EQ(viewer->selectedCell(), 2);
  // The geometry picture: a press outside every cell changes nothing; on cell 9 (row 2, column 1) selects it.
  auto* picture = viewer->geometryPicture();
  const auto paths = configurationGeometryPaths(testing::calibratedGridConfiguration("V", 3, 4).sensorGeometry(), picture->size());
  QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(viewer->selectedCell(), 2);
  QTest::mouseClick(picture, Qt::LeftButton, {}, paths[9].boundingRect().center().toPoint());
  EXPECT_EQ(viewer->selectedCell(), 9);
  // The chart reports cell and pressure as they are: no snapping.
  auto* chart = viewer->chart();
  // On cell 1 between its levels 21 and 61 kPa.
  chart->selectAt(chart->pixelOf(30, adAtPressure(cellOf(1, {{21, 150}, {61, 630}}), 30)));
  EXPECT_EQ(viewer->selectedCell(), 1);
  EXPECT_NEAR(viewer->selectedPressureKpa(), 30, 0.5);
  EXPECT_TRUE(viewer->currentPointText().startsWith("Current point: 3")) << viewer->currentPointText().toStdString();
}

TEST(ConfigurationViewerTest, HeaderPadsTheCellNumberAndFewerCellsMoveTheSelection) {
  TesmarConfigurationViewer viewer(testing::calibratedGridConfiguration("W", 10, 12), 0xFFFF0000);
  viewer.selectCell(5);
  EXPECT_EQ(viewer.selectedCellText(), "Current selected cell:   6");
  viewer.selectCell(100);
  viewer.setConfiguration(testing::calibratedGridConfiguration("W", 2, 2));
  EXPECT_EQ(viewer.selectedCell(), 3);
}

}  // namespace
}  // namespace quantorium
