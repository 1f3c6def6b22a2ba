/*
 * Exercises the cell selector for one sensor mat and the selector that joins several of them into
 * one area. Mouse and wheel events go in at positions taken from the drawn cell paths, so a
 * selector must be rendered before its cells can be clicked. The single selector reports a change
 * at once, while the joined one updates its selection at once but reports from the event loop,
 * which its tests therefore pump. Two orders meet in the joined selector: its columns follow the
 * display order, and the parts of a reported area keep the order of the area.
 */
#include "pressure_views/tesmar_geometry_selectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include "mask_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// Cells 0..2 in a row, cell 1 inactive.
TesmarSensorGeometry rowGeometry() {
  // The with-functions return changed copies, so the new cell has to be put back into the list and
  // the list into a geometry.
  auto cells = squareGridGeometry(1, 3).allCells();
  cells[1] = cells[1].withStatus(TesmarSensorCellStatus::inactive);
  return squareGridGeometry(1, 3).withAllCells(cells);
}

// Keeps the order of the given cells and does not sort, so the comparisons also check the order in
// which cells are reported.
std::vector<int> numbersOf(const std::vector<TesmarSensorCell>& cells) {
  std::vector<int> numbers;
  for (const auto& cell : cells) numbers.push_back(cell.scanningOrderNumber());
  return numbers;
}

std::vector<int> okNumbersOf(const TesmarSensorGeometry& geometry) { return numbersOf(geometry.activeCells().toVector()); }

// Positions are local to the widget. A move names no button but keeps the left one held, and a
// release holds none. The event is handled before the call returns, so its effect can be checked
// on the next line.
void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, keys);
  QApplication::sendEvent(&widget, &event);
}

// As the window delivers it: to the deepest widget under the point, passed up while ignored.
void sendMouseAt(QWidget& top, QEvent::Type type, QPointF at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  // Outside the children childAt gives null and the top widget takes the event itself. The point
  // is mapped into the target's coordinates, because a widget expects local positions.
  QWidget* target = top.childAt(at.toPoint());
  if (!target) target = &top;
  sendMouse(*target, type, target->mapFrom(&top, at), keys);
}

// The paths are kept without padding and zoom. A caller has to add the padding as a shift, or map
// the point through the view's transform, to get the position on screen. The paths exist only once
// the selector has been rendered.
QPointF centreOf(const TesmarSingleSensorGeometrySelector& selector, int cell, QPointF shift = {}) {
  return selector.caches().paths[static_cast<std::size_t>(cell)].boundingRect().center() + shift;
}

// The callback holds a pointer to this object, so it has to stay in place and outlive the
// selector. The tests ensure this by declaring it first, since locals are destroyed in reverse
// order.
struct Reports {
  std::vector<TesmarIsolatedSingleSensorGeometrySelectionValue> values;
  TesmarSingleSensorGeometrySelector::OnSelectionChanged callback() {
    return [this](const auto& value) { values.push_back(value); };
  }
};

TEST(TesmarSingleSensorGeometrySelectorTest, FlagsBecomeCellStatusesAndEveryChangeIsReported) {
  Reports reports;
  // The starting flags come from the cell statuses: the inactive middle cell gives false. Taking
  // them over is not a change and reports nothing.
  TesmarSingleSensorGeometrySelector selector({.sensorGeometry = rowGeometry(), .deviceId = "left-1"}, reports.callback());
  EXPECT_EQ(selector.geometrySelectorController().selected(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(reports.values.empty());

  selector.geometrySelectorController().updateSelected({false, true, true});
  ASSERT_EQ(reports.values.size(), 1u);
  EXPECT_EQ(numbersOf(reports.values[0].selectedCells), (std::vector<int>{1, 2}));
  EXPECT_EQ(okNumbersOf(reports.values[0].geometry), (std::vector<int>{1, 2}));
  EXPECT_EQ(reports.values[0].geometry.allCells()[0].status(), TesmarSensorCellStatus::inactive);
  EXPECT_EQ(reports.values[0].deviceId, "left-1");
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{1, 2}));

  selector.geometrySelectorController().deselectAll();
  ASSERT_EQ(reports.values.size(), 2u);
  EXPECT_TRUE(reports.values[1].selectedCells.empty());
  EXPECT_TRUE(okNumbersOf(reports.values[1].geometry).empty());
  EXPECT_EQ(numbersOf(reports.values[0].selectedCells), (std::vector<int>{1, 2})) << "an earlier report keeps its cells";
}

TEST(TesmarSingleSensorGeometrySelectorTest, ClicksAndDragsOnTheDrawingSelectCells) {
  Reports reports;
  TesmarSingleSensorGeometrySelector selector({.sensorGeometry = rowGeometry(), .deviceId = "d"}, reports.callback());
  selector.resize(300, 120);
  // Rendering works out the cell paths that both centreOf and the hit test depend on.
  selector.render(selector.size());
  ASSERT_TRUE(selector.status().isPathsCalculated);

  sendMouse(selector, QEvent::MouseButtonPress, centreOf(selector, 1));
  sendMouse(selector, QEvent::MouseButtonRelease, centreOf(selector, 1));
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{1})) << "a click selects that cell alone";

  // Shift-drag from cell 0 into cell 1 adds cell 0.
  sendMouse(selector, QEvent::MouseButtonPress, centreOf(selector, 0));
  sendMouse(selector, QEvent::MouseMove, centreOf(selector, 1), Qt::ShiftModifier);
  sendMouse(selector, QEvent::MouseButtonRelease, centreOf(selector, 1));
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{0, 1}));

  // Control-click toggles.
  sendMouse(selector, QEvent::MouseButtonPress, centreOf(selector, 0));
  // The press carries no key, so a click is judged by the keys held at the release. Had control
  // been missed, the click would have left cell 0 selected instead of cell 1.
  sendMouse(selector, QEvent::MouseButtonRelease, centreOf(selector, 0), Qt::ControlModifier);
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{1}));
  // The click, the shift-drag and the control-click count as one report each; the drag does not
  // report a second time at its release.
  EXPECT_EQ(reports.values.size(), 3u);

  // With padding the drawing moves, and the hit test with it.
  auto padded = selector.inputs();
  // The drawing moves down by 40 px but the paths do not, so the click point needs the same shift.
  // The new padding is rendered before the click.
  padded.geometryPadding = QMargins(0, 40, 0, 0);
  selector.setInputs(padded);
  selector.render(selector.size());
  const QPointF cell2 = centreOf(selector, 2, QPointF(0, 40));
  sendMouse(selector, QEvent::MouseButtonPress, cell2);
  sendMouse(selector, QEvent::MouseButtonRelease, cell2);
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{2}));
}

TEST(TesmarSingleSensorGeometrySelectorTest, AnotherGeometryIsTakenWithItsStatusesAndNotReported) {
  Reports reports;
  TesmarSingleSensorGeometrySelector selector({.sensorGeometry = rowGeometry(), .deviceId = "d"}, reports.callback());
  selector.render({300, 120});
  selector.geometrySelectorController().updateSelected({false, false, true});
  ASSERT_EQ(reports.values.size(), 1u);

  // The given geometry is compared with the one given before, not with the edited selection. Both
  // are the row geometry, so the edit to cell 2 survives.
  selector.setInputs({.sensorGeometry = rowGeometry(), .deviceId = "d"});
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{2})) << "an equal geometry keeps the selection";
  EXPECT_TRUE(selector.status().isPathsCalculated);

  // Here only the status of cell 1 differs, and that is enough to replace the selection. The three
  // path slots remain, but they count as not calculated until the next rendering.
  selector.setInputs({.sensorGeometry = squareGridGeometry(1, 3), .deviceId = "d"});
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(selector.geometrySelectorController().selected(), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(selector.status().isPathsCalculated);
  EXPECT_EQ(selector.caches().size(), 3u);
  EXPECT_EQ(reports.values.size(), 1u) << "taking a geometry is no report";

  selector.setInputs({.sensorGeometry = squareGridGeometry(2, 3), .deviceId = "d"});
  EXPECT_EQ(selector.caches().size(), 6u) << "fresh paths for another cell count";
  selector.geometrySelectorController().deselectAll();
  EXPECT_EQ(reports.values.size(), 2u) << "still listening after the swap";

  MarqueeController shared;
  // A shared marquee controller together with a null last argument is refused by the constructor.
  EXPECT_THROW(TesmarSingleSensorGeometrySelector({.sensorGeometry = rowGeometry()}, {}, &shared, nullptr), std::invalid_argument);
}

// Gives the part a side and a place along x, the values that the display order looks at before the
// id. The nested configuration is rebuilt from the inside out, since its setters return copies.
TesmarAreaForDevice placed(TesmarAreaForDevice part, double x, std::string chirality = "") {
  auto configuration = part.initialConfiguration();
  configuration = configuration.withSensorGeometry(configuration.sensorGeometry().withSensorChirality(std::move(chirality)));
  return part.withInitialConfiguration(configuration).withPosition({{x, 0, 0}});
}

// Qt counts 120 units for one wheel notch, and the tests expect a scale factor of 1.1 per notch.
// Negative notches zoom out.
void sendWheel(QWidget& widget, QPointF at, int notches) {
  QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&widget, &event);
}

// Does the same as sendMouse for a button of choice, which the panning test needs for the right
// one.
void sendButton(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button) {
  QMouseEvent event(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

TEST(TesmarSingleSensorGeometrySelectorTest, ItsOwnViewerZoomsAroundThePointerAndTheMarqueeFollows) {
  Reports reports;
  TesmarSingleSensorGeometrySelector selector({.sensorGeometry = rowGeometry(), .deviceId = "d"}, reports.callback());
  selector.resize(300, 120);
  selector.render(selector.size());
  EXPECT_EQ(selector.accessibleName(), "TESMAR geometry selector with 2 active cells");
  auto& view = selector.transformationController();

  const QPointF cell1 = centreOf(selector, 1);
  sendWheel(selector, cell1, 3);
  EXPECT_NEAR(view.scale(), std::pow(1.1, 3), 1e-12);
  // Zooming changes scale and offset together, so that the point under the pointer maps onto
  // itself.
  EXPECT_NEAR(view.transform().map(cell1).x(), cell1.x(), 1e-9) << "the point under the pointer stays";
  // After zooming, the screen position of cell 2 is where its drawing moved to.
  const QPointF cell2 = view.transform().map(centreOf(selector, 2));
  sendMouse(selector, QEvent::MouseButtonPress, cell2);
  sendMouse(selector, QEvent::MouseButtonRelease, cell2);
  EXPECT_EQ(okNumbersOf(selector.geometryWithSelectedCells()), (std::vector<int>{2}));
  EXPECT_EQ(selector.accessibleName(), "TESMAR geometry selector with 1 active cells");

  // The right button pans; content larger than the viewport keeps covering it.
  const QPointF before = view.offset();
  // At scale 1.331 the 300 px drawing is 399.3 px wide, so its offset may lie between -99.3 and 0.
  // A pull of 10 px to the left fits in and is applied in full.
  sendButton(selector, QEvent::MouseButtonPress, {150, 60}, Qt::RightButton);
  sendButton(selector, QEvent::MouseMove, {140, 60}, Qt::RightButton);
  sendButton(selector, QEvent::MouseButtonRelease, {140, 60}, Qt::RightButton);
  EXPECT_NEAR(view.offset().x(), before.x() - 10, 1e-9);
  // A pull of 1850 px to the right would open a gap at the left edge, so the offset stops at 0.
  sendButton(selector, QEvent::MouseButtonPress, {150, 60}, Qt::RightButton);
  sendButton(selector, QEvent::MouseMove, {2000, 60}, Qt::RightButton);
  sendButton(selector, QEvent::MouseButtonRelease, {2000, 60}, Qt::RightButton);
  EXPECT_EQ(view.offset().x(), 0);
  EXPECT_EQ(reports.values.size(), 1u) << "panning selects nothing";

  sendWheel(selector, cell1, 100);
  EXPECT_EQ(view.scale(), TransformationController::kMaxScale);
  sendWheel(selector, cell1, -200);
  EXPECT_EQ(view.scale(), TransformationController::kMinScale);
  // Centring leaves half of the free space on either side. A share of 0.375 per side means a scale
  // of 0.25: the drawing is 75 px wide in 300 px, with 112.5 px to its left.
  EXPECT_EQ(view.offset(), QPointF(300 * 0.375, 120 * 0.375)) << "smaller than the viewport: centred";
  testing::saveScreenshot(&selector, "single_geometry_selector_zoomed_out");
}

TEST(TesmarSingleSensorGeometrySelectorTest, ScanningNumbersOutOfOrderNeverSelectAnotherCell) {
  const auto good = squareGridGeometry(1, 3);
  Reports none;
  // The clicks are aimed with a selector whose numbers are in order, because odd numbers may leave
  // a cell without a path to aim at. Equal size and grid make its positions valid for the
  // selectors under test.
  TesmarSingleSensorGeometrySelector reference({.sensorGeometry = good, .deviceId = "r"}, none.callback());
  reference.resize(300, 120);
  reference.render(reference.size());
  const auto withNumbers = [&](std::vector<int> numbers) {
    auto cells = good.allCells();
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = cells[i].withScanningOrderNumber(numbers[i]);
    return good.withAllCells(cells);
  };
  // A number is usable when it lies in 0..2, and the flag that changes belongs to the cell's place
  // in the list, not to its number. With {0, 2, 3} a click on the middle cell finds number 2 and
  // sets flag 1, while the last cell cannot be hit. When a number repeats, the later cell keeps
  // it.
  const struct {
    const char* name;
    std::vector<int> numbers;
    std::vector<std::vector<bool>> afterClickOn;  // the flags after a click on cell 0, 1, 2
  } cases[] = {
      {"a gap", {0, 2, 3}, {{true, false, false}, {false, true, false}, {false, false, false}}},
      {"negative", {-1, 1, 2}, {{false, false, false}, {false, true, false}, {false, false, true}}},
      {"huge", {0, 1, std::numeric_limits<int>::max()}, {{true, false, false}, {false, true, false}, {false, false, false}}},
      {"a repeat", {0, 1, 1}, {{true, false, false}, {false, false, false}, {false, false, true}}},
  };
  for (const auto& c : cases) {
    Reports reports;
    TesmarSingleSensorGeometrySelector selector({.sensorGeometry = withNumbers(c.numbers), .deviceId = "d"},
                                                reports.callback());
    selector.resize(300, 120);
    selector.render(selector.size());
    // The count of hit paths follows the count of cells, so a number as large as the biggest int
    // does not make the list grow.
    EXPECT_EQ(selector.hitPaths().size(), 3u);
    for (int cell = 0; cell < 3; ++cell) {
      const QPointF at = centreOf(reference, cell);
      // The three clicks go to the same selector. A click that hits no cell clears the flag left
      // by the click before it, which is why some expected rows are all false.
      sendMouse(selector, QEvent::MouseButtonPress, at);
      sendMouse(selector, QEvent::MouseButtonRelease, at);
      EXPECT_EQ(selector.geometrySelectorController().selected(), c.afterClickOn[static_cast<std::size_t>(cell)])
          << c.name << ", click on cell " << cell;
    }
  }
}

TEST(TesmarMultiSensorGeometrySelectorTest, DevicesAreShownByPlaceThenSideThenId) {
  const auto part = [](std::string id, double x, std::string chirality = "") {
    return placed(partOn(configurationOn(id, squareGridGeometry(1, 1)), {}), x, std::move(chirality));
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    TesmarAreaForDevice a;
    TesmarAreaForDevice b;
    int expected;
  };
  const Case cases[] = {
      {"by x", part("z", -5), part("a", 3), -1},
      {"-0 before 0", part("z", -0.0), part("a", 0.0), -1},
      {"NaN last", part("a", nan), part("z", 1e300), 1},
      {"left first at the same x", part("z", 2, "LEFT"), part("a", 2, "right"), -1},
      {"capitals rank like small letters", part("b", 2, "Left"), part("a", 2, "left"), 1},
      {"then by id", part("a", 2, "right"), part("b", 2, ""), -1},
      {"equal", part("a", 2), part("a", 2), 0},
  };
  // The result is -1, 0 or 1. The ids in the x and side cases would order the devices the other
  // way round, so an early fall back to the id would show up.
  for (const auto& c : cases) EXPECT_EQ(compareTesmarAreaDevices(c.a, c.b), c.expected) << c.name;
}

// Builds a shown selector over two devices of two cells each and records its callbacks, both as a
// list of event names and as the reported areas. Device indices in the tests are display indices:
// 0 is B and 1 is A.
class MultiSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device B lies left of A in the mask plane and is shown first.
    const auto a = placed(partOn(configurationOn("A", squareGridGeometry(1, 2)), {0}), 100);
    // B is second in the area but has x = -10 against 100 for A, so the display order and the area
    // order differ on purpose.
    const auto b = placed(partOn(configurationOn("B", squareGridGeometry(1, 2)), {}), -10);
    area.emplace(std::vector<TesmarAreaForDevice>{a, b}, "area-1", "Heel", 0xFF00FF00);
    inputs.area = *area;
    selector = std::make_unique<TesmarMultiSensorGeometrySelector>(
        inputs, TesmarMultiSensorGeometrySelectorCallbacks{[this](const TesmarArea& changed) {
                                                             events.push_back("changed");
                                                             reported.push_back(changed);
                                                           },
                                                           [this] { events.push_back("started"); },
                                                           [this] { events.push_back("finished"); }});
    // The columns get their sizes when the shown window handles its events. Rendering has to come
    // after that, or the paths would belong to another size.
    selector->resize(400, 200);
    selector->show();
    quantorium::testing::drainEvents();
    for (auto* device : selector->deviceSelectors()) device->render(device->size());
  }
  // The callbacks write into events and reported, which are declared after the selector and so
  // would be destroyed before it. Resetting it here ends the callbacks while both still exist.
  void TearDown() override { selector.reset(); }

  std::vector<int> activeOf(const TesmarArea& of, const std::string& device) const {
    for (const auto& part : of.areasForDevices()) {
      if (part.deviceId() != device) continue;
      std::vector<int> numbers;
      for (const auto& cell : part.activeCells()) numbers.push_back(cell.cell.scanningOrderNumber());
      return numbers;
    }
    // Tells a device that is missing from the area apart from one without active cells, which
    // gives an empty list.
    return {-1};
  }
  // Takes a display index and gives the cell's centre in the coordinates of the whole selector,
  // rounded to full pixels. Since it maps through the widgets, it has to be called again after
  // zooming.
  QPointF inSelector(int device, int cell) const {
    auto* column = selector->deviceSelectors()[static_cast<std::size_t>(device)];
    return QPointF(column->mapTo(selector.get(), centreOf(*column, cell).toPoint()));
  }

  std::optional<TesmarArea> area;
  TesmarMultiSensorGeometrySelectorInputs inputs;
  std::unique_ptr<TesmarMultiSensorGeometrySelector> selector;
  std::vector<std::string> events;
  std::vector<TesmarArea> reported;
};

TEST_F(MultiSelectorTest, OneMarqueeAcrossDevicesReportsTheAreaOncePerTurn) {
  ASSERT_EQ(selector->deviceSelectors().size(), 2u);
  EXPECT_EQ(selector->deviceSelectors()[0]->inputs().deviceId, "B");
  EXPECT_EQ(okNumbersOf(selector->deviceSelectors()[1]->geometryWithSelectedCells()), (std::vector<int>{0}))
      << "a device's cells start as the area's";

  // From B's second cell to A's first, a little lower (a band of no height hits one cell only).
  const QPointF lower(0, 3);
  // The press lands on B and the move on A, yet both belong to one marquee. The start is announced
  // at once, while the change waits for the event loop.
  sendMouseAt(*selector, QEvent::MouseButtonPress, inSelector(0, 1));
  sendMouseAt(*selector, QEvent::MouseMove, inSelector(1, 0) + lower);
  EXPECT_EQ(events, (std::vector<std::string>{"started"}));
  ASSERT_TRUE(quantorium::testing::pumpUntil([&] { return !reported.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(events, (std::vector<std::string>{"started", "changed"})) << "one report, no finish while dragging";
  EXPECT_EQ(activeOf(reported.back(), "B"), (std::vector<int>{1}));
  EXPECT_EQ(activeOf(reported.back(), "A"), (std::vector<int>{0}));
  EXPECT_EQ(reported.back().uuid(), "area-1");
  EXPECT_EQ(reported.back().name(), std::optional<std::string>("Heel"));
  EXPECT_EQ(reported.back().areasForDevices()[0].deviceId(), "A") << "the parts keep the area's order";

  // The last move and the release fall into one turn: one report, then the finish.
  sendMouseAt(*selector, QEvent::MouseMove, inSelector(1, 1) + lower);
  // No events are pumped between the move and the release, so their changes merge into one report.
  // The finish comes after it, so a listener has the final area by then.
  sendMouseAt(*selector, QEvent::MouseButtonRelease, inSelector(1, 1) + lower);
  ASSERT_TRUE(quantorium::testing::pumpUntil([&] { return events.size() >= 4; }, std::chrono::seconds(10)));
  quantorium::testing::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"started", "changed", "changed", "finished"}));
  EXPECT_EQ(activeOf(selector->selection(), "A"), (std::vector<int>{0, 1}));
  EXPECT_EQ(activeOf(selector->selection(), "B"), (std::vector<int>{1}));

  // A click is a marquee too: started, one report, finished.
  events.clear();
  sendMouseAt(*selector, QEvent::MouseButtonPress, inSelector(0, 0));
  sendMouseAt(*selector, QEvent::MouseButtonRelease, inSelector(0, 0));
  ASSERT_TRUE(quantorium::testing::pumpUntil([&] { return events.size() >= 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(events, (std::vector<std::string>{"started", "changed", "finished"}));
  EXPECT_EQ(activeOf(selector->selection(), "B"), (std::vector<int>{0}));
  // A plain click replaces the selection across the devices: picking a cell of B also clears the
  // cells of A.
  EXPECT_TRUE(activeOf(selector->selection(), "A").empty());
}

TEST_F(MultiSelectorTest, ChangesWithinOneTurnMakeOneReportAndALeftSelectorNone) {
  // Changes made through the controllers involve no marquee, so there is no start, but the finish
  // still follows the report. Both devices end up in the same report.
  selector->deviceSelectors()[0]->geometrySelectorController().updateSelected({true, true});
  selector->deviceSelectors()[1]->geometrySelectorController().updateSelected({false, true});
  EXPECT_TRUE(events.empty()) << "reports wait for the event loop";
  ASSERT_TRUE(quantorium::testing::pumpUntil([&] { return events.size() >= 2; }, std::chrono::seconds(10)));
  quantorium::testing::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "finished"}));
  EXPECT_EQ(activeOf(reported.back(), "B"), (std::vector<int>{0, 1}));
  EXPECT_EQ(activeOf(reported.back(), "A"), (std::vector<int>{1}));

  selector->deviceSelectors()[0]->geometrySelectorController().deselectAll();
  // The change above is still waiting to be reported when the selector goes. The events drained
  // next must not reach its callbacks, so the count stays at 2.
  selector.reset();
  quantorium::testing::drainEvents();
  EXPECT_EQ(events.size(), 2u) << "a report due after the selector left calls nothing";
}

TEST_F(MultiSelectorTest, AnotherAreaResetsTheWorkingCopy) {
  selector->deviceSelectors()[0]->geometrySelectorController().updateSelected({true, false});
  EXPECT_EQ(activeOf(selector->selection(), "B"), (std::vector<int>{0}));

  // B's part of the new area equals what B was given at first: B still shows the new area.
  auto other = inputs;
  other.area = area->withName("Toes");
  // A column given an equal geometry would keep its edits, as the single selector does. The new
  // name makes the area differ, and the columns must then drop their edits even though their own
  // geometry is the same.
  selector->setInputs(other);
  EXPECT_TRUE(activeOf(selector->selection(), "B").empty());
  EXPECT_EQ(selector->selection().name(), std::optional<std::string>("Toes"));
  EXPECT_TRUE(okNumbersOf(selector->deviceSelectors()[0]->geometryWithSelectedCells()).empty());

  selector->deviceSelectors()[0]->geometrySelectorController().updateSelected({false, true});
  // This time the area equals the one already set, so the edit to B's second cell stays both in
  // the selection and in the column.
  selector->setInputs(other);
  EXPECT_EQ(activeOf(selector->selection(), "B"), (std::vector<int>{1})) << "an equal area keeps the edits";
  EXPECT_EQ(okNumbersOf(selector->deviceSelectors()[0]->geometryWithSelectedCells()), (std::vector<int>{1}));
}

TEST_F(MultiSelectorTest, HoverShowsTheStripOfTheColumnsDisplayIndex) {
  EXPECT_EQ(selector->accessibleName(), "TESMAR multi-geometry selector with 2 geometries");
  // With no actions builder the cells keep a small margin at the top. With one, the padding grows
  // to 56, which is the strip's 48 px plus the same 8, so the strip does not cover cells.
  EXPECT_EQ(selector->deviceSelectors()[0]->inputs().geometryPadding.top(), 8);
  QWidget* columnOfB = selector->deviceSelectors()[0]->parentWidget();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), columnOfB->mapToGlobal(QPointF(5, 5)));
  // Hover is tracked on the column around a device selector, so the enter and leave events go to
  // its parent widget.
  QApplication::sendEvent(columnOfB, &enter);
  EXPECT_EQ(selector->hoveredDeviceId(), std::optional<std::string>("B"));
  EXPECT_EQ(selector->deviceActions(), nullptr) << "no strip without a builder";

  std::vector<int> built;
  auto withActions = inputs;
  withActions.deviceActionsBuilder = [&](int index) {
    built.push_back(index);
    auto* strip = new QLabel(QString("actions %1").arg(index));
    strip->setAutoFillBackground(true);
    return strip;
  };
  // The new selector is complete before the old one is destroyed. It gets its own size and event
  // round because the layout of the old one does not carry over.
  selector = std::make_unique<TesmarMultiSensorGeometrySelector>(withActions, TesmarMultiSensorGeometrySelectorCallbacks{});
  selector->resize(400, 240);
  selector->show();
  quantorium::testing::drainEvents();
  EXPECT_EQ(selector->deviceSelectors()[1]->inputs().geometryPadding.top(), 56);
  // Whatever the pointer of the test's screen lies over, start from no hover.
  QEvent leave(QEvent::Leave);
  for (auto* device : selector->deviceSelectors()) QApplication::sendEvent(device->parentWidget(), &leave);
  EXPECT_EQ(selector->deviceActions(), nullptr);
  // Forgets strips that a real pointer over the window may have caused, so that the list holds
  // just the one built for the enter event below.
  built.clear();
  // A lies first in the area's list but second on screen: its strip is display index 1.
  QWidget* columnOfA = selector->deviceSelectors()[1]->parentWidget();
  QEnterEvent enterA(QPointF(5, 5), QPointF(5, 5), columnOfA->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(columnOfA, &enterA);
  ASSERT_NE(selector->deviceActions(), nullptr);
  EXPECT_EQ(built, (std::vector<int>{1}));
  // The builder returns a widget without a parent, and the selector places it inside the hovered
  // column, across its full width.
  EXPECT_EQ(selector->deviceActions()->parentWidget(), columnOfA);
  EXPECT_EQ(selector->deviceActions()->geometry(), QRect(0, 0, columnOfA->width(), 48));
  quantorium::testing::saveScreenshot(selector.get(), "multi_geometry_selector_hover");
  QApplication::sendEvent(columnOfA, &leave);
  EXPECT_EQ(selector->deviceActions(), nullptr);
  EXPECT_FALSE(selector->hoveredDeviceId());
}

TEST_F(MultiSelectorTest, OneZoomForAllDevicesAndTheMarqueeStillHitsEachOfThem) {
  auto& view = selector->transformationController();
  // The wheel event goes to the widget around the marquee layer, which stays in place while the
  // layer grows with the zoom. Four notches give 1.4641, so 400 px become about 585.6, and the
  // tolerance of 1 allows for whole-pixel widths.
  sendWheel(*selector->marqueeLayer()->parentWidget(), QPointF(200, 100), 4);
  quantorium::testing::drainEvents();
  EXPECT_NEAR(view.scale(), std::pow(1.1, 4), 1e-12);
  EXPECT_NEAR(selector->marqueeLayer()->width(), 400 * std::pow(1.1, 4), 1);
  // The zoom resized the columns, so their paths are worked out anew before the positions below
  // are read.
  for (auto* device : selector->deviceSelectors()) device->render(device->size());
  // A band from B's second cell into A's first, over both devices.
  sendMouseAt(*selector, QEvent::MouseButtonPress, inSelector(0, 1));
  sendMouseAt(*selector, QEvent::MouseMove, inSelector(1, 0) + QPointF(0, 3));
  quantorium::testing::drainEvents();
  quantorium::testing::saveScreenshot(selector.get(), "multi_geometry_selector_marquee");
  sendMouseAt(*selector, QEvent::MouseButtonRelease, inSelector(1, 0) + QPointF(0, 3));
  // The selection is up to date right after the release; just the callbacks wait for the event
  // loop.
  EXPECT_EQ(activeOf(selector->selection(), "B"), (std::vector<int>{1}));
  EXPECT_EQ(activeOf(selector->selection(), "A"), (std::vector<int>{0}));
  // From 1.1^4, 40 notches back would lead to 1.1^-36, about 0.03, so the scale stops at its lower
  // limit.
  sendWheel(*selector->marqueeLayer()->parentWidget(), QPointF(200, 100), -40);
  EXPECT_EQ(view.scale(), TransformationController::kMinScale);
}

TEST_F(MultiSelectorTest, Screenshot) {
  const auto path = quantorium::testing::saveScreenshot(selector.get(), "multi_geometry_selector");
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quantorium
