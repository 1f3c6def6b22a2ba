// Undo and redo of the mask editor, marquee drags as one step, and the geometry arrangement edits
// that go through the history.

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "mask_editor/device_geometry_arrangement.h"
#include "mask_model/mask_editor_history.h"
#include "mask_fixtures.h"

namespace quantorium::mask_editor_history_tests {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Drives the editor state through edits, undo and redo, and checks which changes become steps and
// what a step restores. select() replaces the first part of area 0 and selectedOnA() reads its
// cells back, so the history tests can tell states apart by cell numbers. The arrangement tests
// place, move, add, switch and delete devices, then check that each edit reaches every area and
// can be undone as a whole. Both halves work on the same editor state, whose history records the
// edits.
const TesmarConfiguration kA = configurationOn("A", squareGridGeometry(2, 2, 10, "right"));
const TesmarConfiguration kB = configurationOn("B", squareGridGeometry(2, 3, 10, "left"));

// Both configurations are registered even when the areas use only device A.
TesmarMaskEditorState editorWith(std::vector<TesmarArea> areas) {
  return TesmarMaskEditorState(maskOf(std::move(areas)), {{"A", kA}, {"B", kB}});
}

// An edit that selects `cells` on device A of area 0.
void select(TesmarMaskEditorState& editor, std::vector<int> cells) {
  auto area = editor.mask()->areas()[0];
  auto parts = area.areasForDevices();
  // partOn builds a new part, so the old position is carried over to make the cells the only
  // change. Part 0 must belong to device A.
  parts[0] = partOn(kA, cells).withPosition(parts[0].position());
  editor.replaceArea(0, area.withAreasForDevices(parts));
}

std::vector<int> selectedOnA(const TesmarMaskEditorState& editor) {
  std::vector<int> numbers;
  for (const auto& cell : editor.mask()->areas()[0].areasForDevices()[0].activeCells()) {
    numbers.push_back(cell.cell.scanningOrderNumber());
  }
  return numbers;
}

TEST(MaskEditorHistory, UndoKeepsTheLatestHundredSteps) {
  auto editor = editorWith({TesmarArea({partOn(kA, {})}, "a")});
  // 101 edits on a history of 100 steps push out the oldest one, from no cells to cell 0. Using i
  // % 4 stays within the four cells of the 2 x 2 grid and makes neighbouring states differ.
  for (int i = 0; i < 101; ++i) select(editor, {i % 4});
  EXPECT_EQ(editor.history().undoDepth(), 100u);
  // Read once before the loop, because each undo lowers the depth.
  const auto afterFirstEdit = editor.history().undoDepth();
  for (std::size_t i = 0; i < afterFirstEdit; ++i) editor.undo();
  EXPECT_EQ(selectedOnA(editor), std::vector<int>{0}) << "back to the state after the first edit";
  EXPECT_FALSE(editor.canUndo());
  const auto mask = editor.mask();
  editor.undo();
  EXPECT_EQ(editor.mask(), mask) << "a further undo does nothing";
  EXPECT_TRUE(editor.canRedo());
  for (int i = 0; i < 100; ++i) editor.redo();
  // The last edit had i = 100, and 100 % 4 = 0. That is the same cell as after the first edit, so
  // canRedo is what shows that the end was reached.
  EXPECT_EQ(selectedOnA(editor), std::vector<int>{100 % 4});
  EXPECT_FALSE(editor.canRedo());
}

TEST(MaskEditorHistory, SnapshotsShareTheMaskAndANewEditDropsRedo) {
  auto editor = editorWith({TesmarArea({partOn(kA, {})}, "a")});
  const auto before = editor.snapshot();
  // Compares addresses, not contents. Sharing the mask keeps a hundred stored steps cheap.
  EXPECT_EQ(before.mask.get(), editor.mask().get()) << "a snapshot holds the editor's mask object, not a copy";
  // Changes the editor's own list after the snapshot was taken. The snapshot must still hold A and
  // B only.
  editor.mutableConfigurations().emplace_back("C", kA);
  EXPECT_EQ(before.configurations.size(), 2u) << "the map was copied";

  TesmarMaskEditorHistory history;
  // A separate history is used here so that record() can be given chosen before and after states
  // directly.
  history.record(before, before);
  EXPECT_FALSE(history.canUndo()) << "the same mask and configurations are no step";
  // Only the selected index and the hidden ids differ from the first snapshot, and a difference in
  // these alone must not become a step.
  auto sameMaskOtherSelection = before;
  sameMaskOtherSelection.selectedAreaIndex = 3;
  sameMaskOtherSelection.hiddenAreaIds = {"a"};
  history.record(before, sameMaskOtherSelection);
  EXPECT_FALSE(history.canUndo()) << "selection and hiding are not compared";

  select(editor, {1});
  select(editor, {2});
  editor.undo();
  EXPECT_TRUE(editor.canRedo());
  // Editing after an undo starts a new branch, so the undone selection of cell 2 can no longer be
  // redone.
  select(editor, {3});
  EXPECT_FALSE(editor.canRedo());
  EXPECT_EQ(selectedOnA(editor), std::vector<int>{3});
}

TEST(MaskEditorHistory, AnEqualSelectionStillAddsAStep) {
  auto editor = editorWith({TesmarArea({partOn(kA, {1})}, "a")});
  // The cells are the same as before, but replaceArea still produces a step. Equal contents are
  // thus not filtered out, in contrast to recording the very same snapshot twice.
  select(editor, {1});
  EXPECT_TRUE(editor.canUndo());
  editor.undo();
  EXPECT_EQ(selectedOnA(editor), std::vector<int>{1});
}

TEST(MaskEditorHistory, AMarqueeDragIsOneStepAndBlocksUndo) {
  auto editor = editorWith({TesmarArea({partOn(kA, {0})}, "a")});
  int rebuilds = 0;
  editor.onChanged = [&] { ++rebuilds; };
  // Marks the state that the whole drag will return to. The edits that follow collect into one
  // step until finishSelection.
  editor.beginSelection();
  EXPECT_EQ(rebuilds, 0) << "starting a drag does not rebuild";
  select(editor, {0, 1});
  select(editor, {0, 1, 2});
  EXPECT_FALSE(editor.canUndo()) << "undo is off during the drag";
  editor.undo();
  EXPECT_EQ(selectedOnA(editor), (std::vector<int>{0, 1, 2})) << "Ctrl+Z during the drag does nothing";
  editor.finishSelection();
  EXPECT_EQ(editor.history().undoDepth(), 1u);
  // A repeated finish finds no drag pending and must not add a second, empty step.
  editor.finishSelection();
  EXPECT_EQ(editor.history().undoDepth(), 1u) << "no pending drag: nothing";
  editor.undo();
  EXPECT_EQ(selectedOnA(editor), std::vector<int>{0}) << "one undo restores the selection before the drag";
}

TEST(MaskEditorHistory, UndoRestoresSelectionAndHiddenAreasOfThatTime) {
  auto editor = editorWith({TesmarArea({partOn(kA, {})}, "a"), TesmarArea({partOn(kA, {})}, "b")});
  editor.setSelectedAreaIndex(1);
  editor.setHidden("a", true);
  select(editor, {2});
  // These three calls add no steps of their own. The undo therefore takes back the cell edit and
  // returns to the state just before it, with index 1 selected and "a" hidden, although both have
  // changed since.
  editor.setSelectedAreaIndex(0);
  editor.setHidden("a", false);
  editor.setHidden("b", true);
  editor.undo();
  EXPECT_EQ(editor.selectedAreaIndex(), 1);
  EXPECT_EQ(editor.hiddenAreaIds(), std::set<std::string>{"a"});
}

// A right mat of 20 mm and a left mat of 30 mm, both starting at x = 5.
TesmarArea arrangedArea(const std::string& uuid) {
  const auto right = configurationOn("A", squareGridGeometry(2, 2, 10, "right", 5));
  const auto left = configurationOn("B", squareGridGeometry(2, 3, 10, "left", 5));
  // The placements are looked up by device id below, because the parts are listed right then left
  // while the layout puts the left mat first.
  const auto placements = computeLeftToRightPlacements({{"A", right.sensorGeometry()}, {"B", left.sensorGeometry()}});
  std::vector<TesmarAreaForDevice> parts;
  for (const auto& configuration : {right, left}) {
    const auto id = configuration.hardwareIdentifiers().tesmarId();
    const auto placement = std::find_if(placements.begin(), placements.end(), [&](const auto& e) { return e.first == id; });
    parts.push_back(partOn(configuration, {0}).withPosition(placement->second));
  }
  return TesmarArea(parts, uuid);
}

// Gives the x of the geometry's origin in mask space, not its left edge, which is this value plus
// the geometry's own starting x. A missing device gives -1e9, which no expected position equals.
double xOf(const TesmarArea& area, const std::string& deviceId) {
  for (const auto& part : area.areasForDevices()) {
    if (part.deviceId() == deviceId) return part.position().position.x;
  }
  return -1e9;
}

std::vector<std::string> displayOrder(const TesmarArea& area) {
  std::vector<std::string> ids;
  for (const auto* part : devicesInDisplayOrder(area)) ids.push_back(part->deviceId());
  return ids;
}

TEST(DeviceGeometryArrangement, PlacesLeftFirstAndMovesSwapInEveryArea) {
  const auto area = arrangedArea("a");
  EXPECT_DOUBLE_EQ(xOf(area, "B"), -5) << "the left mat first, its left edge at 0";
  EXPECT_DOUBLE_EQ(xOf(area, "A"), 25) << "the right mat touches it: 30 - 5";
  EXPECT_EQ(displayOrder(area), (std::vector<std::string>{"B", "A"}));

  TesmarMaskEditorState editor(maskOf({area, arrangedArea("b")}), {{"A", kA}, {"B", kB}});
  // The call names area 0, but the loop below expects the new order in both areas. The two origins
  // are exchanged as they are and not packed again: A now spans 0 to 20 mm and the wider B spans
  // 30 to 60 mm.
  EXPECT_TRUE(moveDeviceGeometry(editor, 0, "B", +1));
  for (const auto& moved : editor.mask()->areas()) {
    EXPECT_DOUBLE_EQ(xOf(moved, "B"), 25);
    EXPECT_DOUBLE_EQ(xOf(moved, "A"), -5);
    EXPECT_EQ(displayOrder(moved), (std::vector<std::string>{"A", "B"}));
  }
  // Capturing starts after the successful move, so the log holds only what the refused one writes.
  testing::LogCapture log(zelvoLog());
  const auto mask = editor.mask();
  // B is already last at display index 1, so a further step to the right is refused and the mask
  // object stays the same.
  EXPECT_FALSE(moveDeviceGeometry(editor, 0, "B", +1));
  EXPECT_EQ(editor.mask(), mask);
  EXPECT_TRUE(log.contains("Tesmar mask creation: Cannot move device B by 1 from display index 1"));
  // The refused move left no step, so a single undo takes back the first move, in the second area
  // as well.
  editor.undo();
  EXPECT_DOUBLE_EQ(xOf(editor.mask()->areas()[1], "B"), -5);
}

TEST(DeviceGeometryArrangement, TiesPutTheLeftGeometryFirstThenTheDeviceId) {
  const auto right = configurationOn("A", squareGridGeometry(1, 1, 10, "right"));
  const auto left = configurationOn("Z", squareGridGeometry(1, 1, 10, "LEFT"));
  const auto other = configurationOn("M", squareGridGeometry(1, 1, 10, ""));
  // No part is given a position, so all three tie on x. Z comes first as the left one, whatever
  // its case and id, and then A precedes M by id.
  const TesmarArea area({partOn(other, {}), partOn(right, {}), partOn(left, {})}, "a");
  EXPECT_EQ(displayOrder(area), (std::vector<std::string>{"Z", "A", "M"}));
  EXPECT_EQ(deviceIdAtDisplayIndex(area, 2), "M");
  // Valid display indexes are 0 to 2, and one past the end gives no id instead of failing.
  EXPECT_EQ(deviceIdAtDisplayIndex(area, 3), std::nullopt);
}

TEST(DeviceGeometryArrangement, AddSwitchAndDeleteAreStepsInEveryArea) {
  // Both geometries lie at negative x.
  const auto a = configurationOn("A", squareGridGeometry(1, 2, 10, "right", -50));
  const auto b = configurationOn("B", squareGridGeometry(1, 2, 10, "left", -30));
  // Sets an explicit origin. Device a then covers -60 to -40 in mask space and b covers -30 to
  // -10, so everything lies left of zero.
  const auto part = [](const TesmarConfiguration& c, double x) {
    return partOn(c, {0}).withPosition(DeviceGeometryOriginInMaskSpace{Point3{x, 0, 0}});
  };
  TesmarMaskEditorState editor(maskOf({TesmarArea({part(a, -10), part(b, 0)}, "one"), TesmarArea({part(a, -10), part(b, 0)}, "two")}),
                               {{"A", a}, {"B", b}});
  // This geometry starts at x = 7. Touching the right edge at -10 would need the origin at -17,
  // but the left edge is held at 0, which gives 0 - 7 = -7.
  const auto added = configurationOn("C", squareGridGeometry(1, 1, 10, "", 7));
  addDeviceGeometry(editor, added);
  for (const auto& area : editor.mask()->areas()) {
    ASSERT_EQ(area.areasForDevices().size(), 3u);
    EXPECT_EQ(area.areasForDevices()[2].deviceId(), "C");
    EXPECT_TRUE(area.areasForDevices()[2].activeCells().empty());
    EXPECT_DOUBLE_EQ(xOf(area, "C"), -7) << "its left edge at x = 0, never left of it";
  }
  EXPECT_EQ(editor.configurations().back().first, "C");
  EXPECT_TRUE(isDeviceIdUsed(*editor.mask(), "C"));
  // The third argument names an id to leave out of the search, so a device does not clash with
  // itself.
  EXPECT_FALSE(isDeviceIdUsed(*editor.mask(), "C", std::string("C")));

  // D has the same geometry as A, so cells selected on A also exist on D and can be carried over.
  const auto otherDevice = configurationOn("D", a.sensorGeometry());
  switchDeviceGeometry(editor, "A", otherDevice);
  for (const auto& area : editor.mask()->areas()) {
    EXPECT_EQ(area.areasForDevices()[0].deviceId(), "D");
    EXPECT_DOUBLE_EQ(xOf(area, "D"), -10) << "placement kept";
    EXPECT_EQ(area.areasForDevices()[0].activeCells().size(), 1u) << "cells kept";
  }
  std::vector<std::string> order;
  for (const auto& [id, configuration] : editor.configurations()) order.push_back(id);
  // The entry for A was removed and D appended at the end, whereas in the areas D took over A's
  // index 0.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "D"}));

  EXPECT_TRUE(deleteDeviceGeometry(editor, "B"));
  for (const auto& area : editor.mask()->areas()) EXPECT_EQ(area.areasForDevices().size(), 2u);
  // One undo brings back the part in both areas and the configuration entry, each at its former
  // index and not at the end.
  editor.undo();
  order.clear();
  for (const auto& [id, configuration] : editor.configurations()) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "D"})) << "undo brings the configuration back at its place";
  for (const auto& area : editor.mask()->areas()) EXPECT_EQ(area.areasForDevices()[1].deviceId(), "B");

  TesmarMaskEditorState single(maskOf({TesmarArea({partOn(a, {})}, "x")}), {{"A", a}});
  testing::LogCapture log(zelvoLog());
  // The only configuration left must stay, so the call returns false, records no step and logs the
  // reason.
  EXPECT_FALSE(deleteDeviceGeometry(single, "A"));
  EXPECT_FALSE(single.canUndo());
  EXPECT_TRUE(log.contains("Refusing to delete device configuration A because it is the last configuration"));
}

}  // namespace
}  // namespace quantorium::mask_editor_history_tests
