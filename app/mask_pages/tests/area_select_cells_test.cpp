// The area cell-selection editor driven as a user would: buttons, the rename dialog, shortcuts,
// and a marquee drag over the real geometry selector.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <set>

#include "mask_editor/area_colors.h"
#include "mask_fixtures.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium::area_select_cells_tests {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Keeps the texts in the order they were shown, so a test can check what the user would have been
// told.
class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

// Each grid has 2 x 2 = 4 cells. The geometry names "left" and "right" give the sides for the
// transfer controls, while "L" and "R" are the device ids that key the configurations.
const TesmarConfiguration kLeft = configurationOn("L", squareGridGeometry(2, 2, 10, "left"));
const TesmarConfiguration kRight = configurationOn("R", squareGridGeometry(2, 2, 10, "right"));

// The editor is a child of host and is deleted with it; a test that opens a second editor deletes
// the first itself. The messenger is provided before any editor exists, so that an editor's
// message can find it.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest() {
    SnackBarMessenger::provide(&host, &messenger);
    host.resize(1200, 700);
    host.show();
  }

  // Pending events run before the editor is returned, so that it has its size and focus when a
  // test clicks or types. done is not reset here and keeps the last mask handed on.
  TesmarAreaSelectCells* open(MaskEditorConfigurations configurations, std::shared_ptr<const TesmarMask> mask = nullptr) {
    editor = new TesmarAreaSelectCells({.configurations = std::move(configurations),
                                        .initialMask = std::move(mask),
                                        .onDone = [this](auto handed) { done = std::move(handed); }},
                                       &host);
    editor->resize(host.size());
    editor->show();
    editor->setFocus();
    QApplication::processEvents();
    return editor;
  }

  QToolButton* tool(const char* name) const { return editor->findChild<QToolButton*>(name); }
  QPushButton* push(const char* name) const { return editor->findChild<QPushButton*>(name); }
  // The reference points into the mask the editor holds now. A step puts another mask in its
  // place, so tests call this again after a step or copy the area they want to compare later.
  const std::vector<TesmarArea>& areas() const { return editor->mask()->areas(); }
  // The rebuild is forced after the click, so that the next lookup finds the widgets of the new
  // state. A failed ASSERT leaves only this helper; the test itself goes on.
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
    editor->rebuildNow();
  }
  // The row is looked up by the uuid that has this index now, so an index can mean another area
  // after a delete: with a, b, c, deleting 0 twice removes a and then b.
  void rowButton(std::size_t index, const char* name) {
    auto* row = editor->areaRow(areas()[index].uuid());
    ASSERT_NE(row, nullptr);
    click(row->findChild<QAbstractButton*>(name));
  }
  void keys(QKeySequence sequence) {
    // A closed dialog hands the activation back to the editor's window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host.activateWindow();
    QApplication::processEvents();
    // The keys go to the window's handle, not to a widget, so they take the way of real key
    // presses and reach the shortcuts.
    QTest::keySequence(editor->window()->windowHandle(), sequence);
    QApplication::processEvents();
    editor->rebuildNow();
  }

  QWidget host;
  RecordingMessenger messenger;
  TesmarAreaSelectCells* editor = nullptr;
  std::shared_ptr<const TesmarMask> done;
};

// Each area has one left cell and an empty right part. The empty part matters: with a part for
// both devices the mask is complete, and the editor has nothing to add to it.
std::shared_ptr<const TesmarMask> threeAreas() {
  return maskOf({TesmarArea({partOn(kLeft, {0}), partOn(kRight, {})}, "a", "Heel"),
                 TesmarArea({partOn(kLeft, {1}), partOn(kRight, {})}, "b", "Mid"),
                 TesmarArea({partOn(kLeft, {2}), partOn(kRight, {})}, "c", "Toe")});
}

TEST_F(EditorTest, NewMaskStartsWithOneUnrecordedAreaAndNumbersOnFromAnOpenedMask) {
  open({{"L", kLeft}, {"R", kRight}});
  ASSERT_EQ(areas().size(), 1u);
  EXPECT_EQ(areas()[0].name(), "Area 1");
  EXPECT_EQ(areas()[0].colorAsArgb(), kAreaColorPalette[0]);
  EXPECT_EQ(areas()[0].areasForDevices().size(), 2u) << "one part per configured device";
  EXPECT_FALSE(tool("editor-undo")->isEnabled()) << "the first area is not a step";
  // With nothing recorded, undo has to leave the single area in place.
  keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(areas().size(), 1u);

  // open() overwrites the only pointer to the editor, so the first one has to go beforehand.
  delete editor;
  open({{"L", kLeft}, {"R", kRight}}, threeAreas());
  // Numbering goes on from the areas present: after three opened ones the new area is "Area 4",
  // with palette entry 3 and index 3.
  click(push("editor-new-area"));
  ASSERT_EQ(areas().size(), 4u);
  EXPECT_EQ(areas()[3].name(), "Area 4");
  EXPECT_EQ(areas()[3].colorAsArgb(), kAreaColorPalette[3]);
  EXPECT_EQ(editor->state().selectedAreaIndex(), 3);
  EXPECT_TRUE(tool("editor-undo")->isEnabled());
}

TEST_F(EditorTest, UndoAndRedoByEveryShortcut) {
  open({{"L", kLeft}, {"R", kRight}});
  click(push("editor-new-area"));
  click(push("editor-new-area"));
  ASSERT_EQ(areas().size(), 3u);
  // The rows build on each other and cannot be reordered. From three areas the counts run 2, 1, 2,
  // 3, 3, 2, 3; the repeated 3 is a redo with nothing left to redo.
  const std::vector<std::pair<QKeySequence, std::size_t>> steps = {
      {QKeySequence(Qt::CTRL | Qt::Key_Z), 2u},          {QKeySequence(Qt::CTRL | Qt::Key_Z), 1u},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), 2u}, {QKeySequence(Qt::CTRL | Qt::Key_Y), 3u},
      {QKeySequence(Qt::CTRL | Qt::Key_Y), 3u},          {QKeySequence(Qt::META | Qt::Key_Z), 2u},
      {QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_Z), 3u},
  };
  for (const auto& [sequence, count] : steps) {
    keys(sequence);
    EXPECT_EQ(areas().size(), count) << sequence.toString().toStdString();
  }
}

TEST_F(EditorTest, DeleteMovesTheSelectionAndRefusesTheLastArea) {
  struct Case {
    const char* what;
    int selected;
    std::size_t deleted;
    int expectedIndex;
    std::string expectedUuid;
  };
  // The selected index is kept and only limited to the new end. With c (2) selected and deleted it
  // falls to 1, which is b; with b (1) selected and a deleted it stays 1, which is now c.
  const std::vector<Case> cases = {
      {"the selected last area", 2, 2, 1, "b"},
      {"an area above the selected one", 1, 0, 1, "c"},
      {"an area below the selected one", 0, 2, 0, "a"},
  };
  for (const auto& c : cases) {
    // In the first round editor is null, which delete accepts.
    delete editor;
    open({{"L", kLeft}, {"R", kRight}}, threeAreas());
    editor->selectArea(static_cast<std::size_t>(c.selected));
    rowButton(c.deleted, "area-delete");
    ASSERT_EQ(areas().size(), 2u) << c.what;
    EXPECT_EQ(editor->state().selectedAreaIndex(), c.expectedIndex) << c.what;
    EXPECT_EQ(areas()[static_cast<std::size_t>(c.expectedIndex)].uuid(), c.expectedUuid) << c.what;
  }
  // The last case leaves a and b, so the first delete still works and the second meets the only
  // area left.
  rowButton(0, "area-delete");
  ASSERT_EQ(areas().size(), 1u);
  rowButton(0, "area-delete");
  EXPECT_EQ(areas().size(), 1u);
  // value(0) gives an empty string for an empty list, so a missing message fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(messenger.messages.value(0), "The last area cannot be deleted");
}

TEST_F(EditorTest, ReorderKeepsTheSelectedAreaSelected) {
  open({{"L", kLeft}, {"R", kRight}}, threeAreas());
  editor->selectArea(1);
  // The target is a gap counted before the area is taken out: 3 is the gap after c, so a, b, c
  // becomes b, c, a, and the selected b goes from index 1 to 0.
  editor->moveArea(0, 3);
  editor->rebuildNow();
  std::vector<std::string> order;
  for (const auto& area : areas()) order.push_back(area.uuid());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(editor->state().selectedAreaIndex(), 0) << "still b";
  editor->moveArea(1, 1);
  EXPECT_FALSE(editor->state().history().undoDepth() > 1) << "no move, no step";
  // One undo brings back both the order and the selected index, since moving an area onto itself
  // added no step.
  keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(areas()[0].uuid(), "a");
  EXPECT_EQ(editor->state().selectedAreaIndex(), 1);
}

TEST_F(EditorTest, HiddenAreasLeaveTheOutlinesButStayInTheMask) {
  open({{"L", kLeft}, {"R", kRight}}, threeAreas());
  rowButton(1, "area-visibility");
  const auto visible = editor->visibleAreas();
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[1].uuid(), "c");
  // The outlines of every selector leave the hidden area out.
  auto* selector = editor->currentSelector();
  ASSERT_NE(selector, nullptr);
  // visibleAreas() alone would not show that the hidden area has left the drawing, so the inputs
  // of each device selector are checked too.
  for (auto* device : selector->deviceSelectors()) {
    for (const auto& outlined : device->inputs().areasForBorderColor) EXPECT_NE(outlined.uuid(), "b");
  }
  click(push("editor-continue"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->areas().size(), 3u) << "a hidden area is handed on";
  // Index 1 is still b, because hiding takes nothing out of areas(); the same button shows it
  // again.
  rowButton(1, "area-visibility");
  EXPECT_EQ(editor->visibleAreas().size(), 3u);
}

TEST_F(EditorTest, ContinueHandsOnANewUuidWithTheSameCreationTime) {
  const auto opened = threeAreas();
  open({{"L", kLeft}, {"R", kRight}}, opened);
  click(push("editor-continue"));
  ASSERT_NE(done, nullptr);
  EXPECT_NE(done->uuid(), opened->uuid());
  // The usual text form of a uuid: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(done->uuid().size(), 36u);
  EXPECT_EQ(done->createdAt(), opened->createdAt());
  EXPECT_EQ(done->areas(), opened->areas());
}

TEST_F(EditorTest, RenameTakesTheTypedTextAndShowsBlankNamesByNumber) {
  open({{"L", kLeft}, {"R", kRight}}, threeAreas());
  // Without a typed text the dialog is cancelled. rowButton() returns while the dialog is still
  // open, which is why it can be looked up and filled in afterwards.
  const auto renameTo = [&](std::size_t index, std::optional<QString> typed) {
    rowButton(index, "area-rename");
    auto* dialog = testing::openDialog("rename-area-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("rename-area-field");
    if (typed) {
      field->setText(*typed);
      dialog->findChild<QPushButton*>("rename-area-confirm")->click();
    } else {
      dialog->findChild<QPushButton*>("rename-area-cancel")->click();
    }
    QApplication::processEvents();
    editor->rebuildNow();
  };
  renameTo(0, QString("Forefoot"));
  EXPECT_EQ(areas()[0].name(), "Forefoot");
  renameTo(1, QString("   "));
  EXPECT_EQ(areas()[1].name(), "   ") << "stored as typed";
  EXPECT_EQ(editor->displayName(1), "Area 2");
  renameTo(2, QString(""));
  EXPECT_EQ(areas()[2].name(), "Toe") << "an empty name changes nothing";
  renameTo(2, std::nullopt);
  EXPECT_EQ(areas()[2].name(), "Toe");
  // The empty name and the cancelled dialog left no step behind, so a single undo reaches the
  // rename of the second area.
  keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(areas()[1].name(), "Mid") << "a rename is a step";
}

TEST_F(EditorTest, TransferControlsFollowTheSidesAndTheCells) {
  open({{"L", kLeft}, {"R", kRight}}, maskOf({TesmarArea({partOn(kLeft, {0, 1}), partOn(kRight, {})}, "a", "Heel")}));
  // The lambda reads the editor member at each call, so it also works for the editor opened
  // further down.
  const auto enabled = [&](MaskTransferKind kind, MaskTransferDirection direction) {
    return editor->transferControl(kind, direction)->isEnabled();
  };
  // Copying cells needs only the two sides, so it is offered both ways. Copying areas also needs
  // cells on the source and none on the target, which holds from left to right alone.
  EXPECT_TRUE(enabled(MaskTransferKind::copyCells, MaskTransferDirection::leftToRight));
  EXPECT_TRUE(enabled(MaskTransferKind::copyCells, MaskTransferDirection::rightToLeft));
  EXPECT_TRUE(enabled(MaskTransferKind::copyAreas, MaskTransferDirection::leftToRight)) << "cells only on the source";
  EXPECT_FALSE(enabled(MaskTransferKind::copyAreas, MaskTransferDirection::rightToLeft)) << "no cells on the right";

  click(editor->transferControl(MaskTransferKind::copyCells, MaskTransferDirection::leftToRight));
  const auto& parts = areas()[0].areasForDevices();
  // The part is found by device id, so the check does not depend on the order of the parts.
  const auto right = std::find_if(parts.begin(), parts.end(), [](const auto& p) { return p.deviceId() == "R"; });
  ASSERT_NE(right, parts.end());
  EXPECT_EQ(right->activeCells().size(), 2u) << "the cells are mirrored onto the right sensor";
  EXPECT_FALSE(enabled(MaskTransferKind::copyAreas, MaskTransferDirection::leftToRight)) << "now cells on both sides";

  delete editor;
  open({{"L", kLeft}}, maskOf({TesmarArea({partOn(kLeft, {0})}, "a", "Heel")}));
  for (auto kind : {MaskTransferKind::copyCells, MaskTransferKind::copyAreas}) {
    EXPECT_FALSE(enabled(kind, MaskTransferDirection::leftToRight)) << "no right configuration";
  }
}

TEST_F(EditorTest, TwoQualifyingPairsMakeATransferControlAMenuOfPairs) {
  // The side name "Right " has a capital and a trailing space and still has to count as right;
  // otherwise there would be one pair and no menu.
  const auto secondRight = configurationOn("R2", squareGridGeometry(2, 2, 10, "Right "));
  open({{"L", kLeft}, {"R", kRight}, {"R2", secondRight}},
       maskOf({TesmarArea({partOn(kLeft, {0}), partOn(kRight, {}), partOn(secondRight, {})}, "a", "Heel")}));
  auto* control = editor->transferControl(MaskTransferKind::copyCells, MaskTransferDirection::leftToRight);
  EXPECT_TRUE(control->isEnabled());
  EXPECT_EQ(control->popupMode(), QToolButton::InstantPopup);
  EXPECT_EQ(control->toolTip(), "Copy cells: left → right");
  QStringList items;
  for (auto* action : control->menu()->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"L → R", "L → R2"}));
  // Entry 1 is the pair L and R2. The parts follow the order given above, so index 2 must gain the
  // cell while index 1, device R, stays empty.
  control->menu()->actions()[1]->trigger();
  editor->rebuildNow();
  const auto& parts = areas()[0].areasForDevices();
  EXPECT_EQ(parts[2].activeCells().size(), 1u) << "copied onto R2 only";
  EXPECT_TRUE(parts[1].activeCells().empty());
}

TEST_F(EditorTest, ARowDraggedByItsHandleMovesAndTheSelectionFollows) {
  open({{"L", kLeft}, {"R", kRight}}, threeAreas());
  editor->selectArea(0);
  // Selecting can replace the rows, so the rebuild is done before the pointers to the handle and
  // the last row are taken.
  editor->rebuildNow();
  QApplication::processEvents();  // the new rows laid out, as a user sees them
  auto* handle = editor->areaRow("a")->findChild<QWidget*>("area-handle");
  auto* last = editor->areaRow("c");
  ASSERT_NE(handle, nullptr);
  // The press needs both positions: the handle's own for the widget and the global one for the
  // screen.
  const QPointF at = handle->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  // Released over the last row; the handle keeps the pointer while the button is down.
  const QPointF overGlobal = last->mapToGlobal(QPointF(last->rect().center()));
  // The release goes to the handle although the pointer is over another row, so the local position
  // lies outside the handle and only mapping it back tells the row.
  QMouseEvent release(QEvent::MouseButtonRelease, handle->mapFromGlobal(overGlobal), overGlobal, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
  // The new order may land in a later turn of the event loop, so the test pumps events until a
  // stands last.
  ASSERT_TRUE(testing::pumpUntil([&] { return areas()[2].uuid() == "a"; }));
  editor->rebuildNow();
  EXPECT_EQ(areas()[0].uuid(), "b");
  EXPECT_EQ(editor->state().selectedAreaIndex(), 2) << "the dragged, selected area stays selected";
}

TEST_F(EditorTest, AnAreaWithoutAPartForAConfiguredDeviceGetsAnEmptyOne) {
  const auto mask = maskOf({TesmarArea({partOn(kLeft, {0}), partOn(kRight, {1})}, "a"),
                            TesmarArea({partOn(kLeft, {2})}, "b")});
  // Area b has a part for L only, so it gains an empty part for R as its second one, while area a
  // needs nothing.
  const auto completed = completeAreaParts(mask, {{"L", kLeft}, {"R", kRight}});
  ASSERT_EQ(completed->areas()[1].areasForDevices().size(), 2u);
  EXPECT_EQ(completed->areas()[1].areasForDevices()[1].deviceId(), "R");
  EXPECT_TRUE(completed->areas()[1].areasForDevices()[1].activeCells().empty());
  // Comparing the shared pointers tests for the same object, not merely for equal content.
  EXPECT_EQ(completeAreaParts(completed, {{"L", kLeft}, {"R", kRight}}), completed) << "a complete mask stays the same object";
}

TEST_F(EditorTest, AMarqueeDragIsOneStepAndBlocksTheAreaOperations) {
  open({{"L", kLeft}, {"R", kRight}}, maskOf({TesmarArea({partOn(kLeft, {0}), partOn(kRight, {})}, "a", "Heel")}));
  // A copy, because the drag replaces the mask that this area comes from.
  const auto before = areas()[0];
  auto* selector = editor->currentSelector();
  ASSERT_NE(selector, nullptr);
  auto* layer = selector->marqueeLayer();
  ASSERT_NE(layer, nullptr);
  QApplication::processEvents();
  const QRect band = layer->rect();
  // The drag starts and ends two pixels inside the layer's corners, so it covers nearly the whole
  // layer with both grids while the pointer stays within it.
  QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, band.topLeft() + QPoint(2, 2));
  QTest::mouseMove(layer, band.center());
  // This move is built by hand to name the left button as held, which marks it as part of a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(band.bottomRight() - QPoint(2, 2)), layer->mapToGlobal(QPointF(band.bottomRight() - QPoint(2, 2))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(layer, &move);
  ASSERT_TRUE(testing::pumpUntil([&] { return editor->state().isSelecting(); }));
  editor->rebuildNow();
  EXPECT_FALSE(tool("editor-split")->isEnabled());
  EXPECT_FALSE(tool("editor-merge")->isEnabled());
  for (auto kind : {MaskTransferKind::copyCells, MaskTransferKind::copyAreas}) {
    for (auto direction : {MaskTransferDirection::leftToRight, MaskTransferDirection::rightToLeft}) {
      EXPECT_FALSE(editor->transferControl(kind, direction)->isEnabled());
    }
  }
  // An undo that worked here would change the mask beneath a selection still being made.
  keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_TRUE(editor->state().isSelecting()) << "undo does nothing during the drag";
  QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, band.bottomRight() - QPoint(2, 2));
  ASSERT_TRUE(testing::pumpUntil([&] { return !editor->state().isSelecting(); }));
  editor->rebuildNow();
  std::size_t selected = 0;
  for (const auto& part : areas()[0].areasForDevices()) selected += part.activeCells().size();
  // Two grids of 2 x 2 cells give 4 + 4 = 8.
  EXPECT_EQ(selected, 8u) << "the band covered both geometries";
  EXPECT_EQ(editor->state().history().undoDepth(), 1u) << "one step for the whole drag";
  keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(areas()[0], before) << "one undo restores the selection before the drag";
}

// A person's drag: the press, then the pointer's moves as the screen reports them, the program
// running between them (the editor's rebuilds land in the middle of the drag).
TEST_F(EditorTest, ADragFromTheTopLeftTowardsTheMiddleOfA64By64GridPaintsEveryCellItCrosses) {
  const auto grid = configurationOn("G", squareGridGeometry(64, 64, 10, "left"));
  open({{"G", grid}});
  auto* layer = editor->currentSelector()->marqueeLayer();
  ASSERT_NE(layer, nullptr);
  testing::drainEvents();
  // Looked up at every use, because a rebuild in the middle of the drag may replace the device
  // selectors and leave a kept pointer dangling.
  const auto selectorNow = [&] { return editor->currentSelector()->deviceSelectors().at(0); };
  ASSERT_NE(selectorNow(), nullptr);
  // The outlines the hit test uses, as a paint builds them.
  selectorNow()->render(selectorNow()->size());
  ASSERT_TRUE(selectorNow()->status().isPathsCalculated);
  // The cells' outlines in the layer: cell (row, column) is number row * 64 + column.
  const auto cellRect = [&](int row, int column) {
    // The outlines are in geometry coordinates: adding the padding gives the selector's, and
    // mapTo() then gives the layer's, in which the drag is made.
    auto* selector = selectorNow();
    const QRectF inSelector = selector->caches().paths[static_cast<std::size_t>(row * 64 + column)].boundingRect().translated(
        selector->inputs().geometryPadding.left(), selector->inputs().geometryPadding.top());
    return inSelector.translated(QPointF(selector->mapTo(layer, QPoint(0, 0))));
  };
  const QPointF from = cellRect(0, 0).center();
  // Cell (31, 31) is number 31 * 64 + 31 = 2015, the last one of the upper left quarter.
  const QPointF to = cellRect(31, 31).center();
  QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, from.toPoint());
  constexpr int kMoves = 40;
  for (int i = 1; i <= kMoves; ++i) {
    // 40 moves over 31 cells advance about 0.78 of a cell each way, so no row or column is jumped
    // over, and the last move, 40 / 40, ends exactly on the target.
    const QPointF at = from + (to - from) * (double(i) / kMoves);
    // Where the pointer is: the widget under it gets the move, as on the screen.
    QWidget* under = layer->childAt(at.toPoint());
    // childAt() gives null where no child lies under the pointer; the move then goes to the layer
    // itself.
    QWidget* target = under ? under : layer;
    QMouseEvent mapped(QEvent::MouseMove, QPointF(target->mapFrom(layer, at.toPoint())), layer->mapToGlobal(at), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &mapped);
    QApplication::processEvents();
  }
  QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, to.toPoint());
  // The selection may end in a later turn than the release, and the cells are read only after
  // that.
  ASSERT_TRUE(testing::pumpUntil([&] { return !editor->state().isSelecting(); }));
  editor->rebuildNow();
  std::set<int> selected;
  for (const auto& cell : areas()[0].areasForDevices()[0].activeCells()) selected.insert(cell.cell.scanningOrderNumber());
  // The drag spans a rectangle, not a line, so the expected cells are the whole block of 32 x 32 =
  // 1024, rows and columns 0 to 31.
  std::set<int> crossed;
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) crossed.insert(row * 64 + column);
  }
  // Comparing sets catches cells left out as well as cells chosen outside the block, which a count
  // alone could miss.
  EXPECT_EQ(selected, crossed) << selected.size() << " cells selected";
}

}  // namespace
}  // namespace quantorium::area_select_cells_tests
