// The configuration editor: the pure geometry rewrites of the shear mapping, and the page as a
// user drives it (mode switch, mapping rows, cell picking, save).
#include "device_config/edit_configuration_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "device_config/export_geometry_txt_button.h"
#include "device_config_test_support.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::configurationFor;

// Marks the first n of 16 cells as active, so n must lie between 0 and 16. For n = 10, cells 0 to
// 9 are active and 10 to 15 are not.
std::vector<bool> activeCount(int n) {
  std::vector<bool> pattern(16, false);
  for (int i = 0; i < n; ++i) pattern[static_cast<std::size_t>(i)] = true;
  return pattern;
}

// The other arguments are fixed, so two results differ just in their active cells, and two calls
// with the same n compare equal.
TesmarConfiguration withActive(int n) { return configurationFor("TSM-0001", 5, 1.25, 40.5, activeCount(n)); }

// Lists the ids in the order of allCells. Tests compare these lists because the equality of
// configurations ignores group ids.
std::vector<std::string> groupIds(const TesmarSensorGeometry& geometry) {
  std::vector<std::string> ids;
  for (const auto& cell : geometry.allCells()) ids.push_back(cell.groupId());
  return ids;
}

TEST(ShearMappingTest, AutoMappingFormsQuartetsInScanningOrderAndKeepsInactiveCells) {
  // 10 active cells: vectors 0 and 1 complete, vector 2 only x+ and x-.
  auto geometry = withActive(10).sensorGeometry();
  // Before the reversal below, a cell's index equals its scanning order number, so cells[12] is
  // channel 12, which is inactive when 10 are active.
  auto cells = geometry.allCells();
  cells[12] = cells[12].withGroupId("palette:A");  // inactive: kept
  cells[3] = cells[3].withGroupId("palette:B");    // active: overwritten
  std::reverse(cells.begin(), cells.end());        // the order of allCells is kept, not sorted
  const auto mapped = autoMappedShearGeometry(geometry.withAllCells(cells));
  // Keyed by scanning order number, since after the reversal an index no longer names the channel.
  std::map<int, std::string> byOrder;
  for (const auto& cell : mapped.allCells()) byOrder[cell.scanningOrderNumber()] = cell.groupId();
  EXPECT_EQ(mapped.allCells().front().scanningOrderNumber(), 15);
  // With channels 0 to 9 active, the number divided by 4 gives the vector and the remainder gives
  // the role, in the order xp, xn, yp, yn. Channel 5 is vector 1 with remainder 1, hence xn;
  // channel 9 is vector 2, also xn.
  EXPECT_EQ(byOrder[0], "shear:0:xp");
  EXPECT_EQ(byOrder[3], "shear:0:yn");
  EXPECT_EQ(byOrder[5], "shear:1:xn");
  EXPECT_EQ(byOrder[8], "shear:2:xp");
  EXPECT_EQ(byOrder[9], "shear:2:xn");
  EXPECT_EQ(byOrder[12], "palette:A");
  EXPECT_EQ(byOrder[10], "");
  // Ten channels leave vector 2 without its y pair, so the geometry as a whole does not count as
  // shear. Eight channels make two full quartets and do.
  EXPECT_FALSE(ShearSensorMap::isShearGeometry(mapped));
  EXPECT_TRUE(ShearSensorMap::isShearGeometry(autoMappedShearGeometry(withActive(8).sensorGeometry())));
}

TEST(ShearMappingTest, ClearingRemovesOnlyShearIdsAndOneAssignmentTouchesOnlyItsCell) {
  auto geometry = autoMappedShearGeometry(withActive(4).sensorGeometry());
  auto cells = geometry.allCells();
  cells[7] = cells[7].withGroupId("palette:A");
  cells[9] = cells[9].withGroupId("shear:9:yp");  // stale on an inactive cell
  geometry = geometry.withAllCells(cells);
  const auto cleared = geometryWithoutShearMapping(geometry);
  // The loop covers inactive cells too: index 9 must lose its shear id although the cell is
  // inactive, and index 7 keeps its id because it is not a shear id.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(cleared.allCells()[i].groupId(), i == 7 ? "palette:A" : "") << i;
  }
  // The group id is put together as shear, vector id and role, joined by colons. The vector id is
  // a text and need not be a number. Passing no assignment, as in the last check, empties the id.
  const auto one = geometryWithShearAssignment(geometry, geometry.allCells()[1],
                                               ShearChannelAssignment{"x7", ShearChannelRole::yp});
  EXPECT_EQ(one.allCells()[1].groupId(), "shear:x7:yp");
  EXPECT_EQ(one.allCells()[0].groupId(), "shear:0:xp");
  EXPECT_EQ(geometryWithShearAssignment(geometry, geometry.allCells()[1], std::nullopt).allCells()[1].groupId(), "");
}

TEST(ShearMappingTest, PhysicalIdsAlwaysOfferZeroAndTheIdsInUseInNumberOrder) {
  EXPECT_EQ(physicalIdsFor({}), std::vector<std::string>{"0"});
  const auto ten = sortedActiveCells(withActive(10).sensorGeometry());
  EXPECT_EQ(physicalIdsFor(ten), (std::vector<std::string>{"0", "1", "2"}));
  auto used = ten;
  // The other seven cells keep their automatic ids, so vectors 0, 1 and 2 remain in use. Sorting
  // as numbers puts 2 before 10, where a text sort would do the reverse, and an id that is not a
  // number comes last.
  used[0] = used[0].withGroupId("shear:a:xp");
  used[1] = used[1].withGroupId("shear:10:xp");
  used[2] = used[2].withGroupId("shear:2:xp");
  EXPECT_EQ(physicalIdsFor(used), (std::vector<std::string>{"0", "1", "2", "10", "a"}));
}

TEST(ShearMappingTest, SameEditableConfigurationSeesGroupIdChanges) {
  const auto a = withActive(4);
  EXPECT_TRUE(sameEditableConfiguration(a, a));
  const auto mapped = a.withSensorGeometry(autoMappedShearGeometry(a.sensorGeometry()));
  EXPECT_TRUE(a == mapped);  // cells compare without group ids
  EXPECT_FALSE(sameEditableConfiguration(a, mapped));
  EXPECT_FALSE(sameEditableConfiguration(a, withActive(5)));
}

// Opens the page with a configuration and records each save as a pair of original and edited
// configuration. The tests work on the page through mouse clicks and then read its edited state,
// its buttons and the saved pairs.
class EditConfigurationPageTest : public ::testing::Test {
 protected:
  EditConfigurationPage* open(TesmarConfiguration configuration) {
    EditConfigurationPage::Parameters parameters;
    parameters.configuration = std::move(configuration);
    parameters.title = QString("Left mat");
    // A QCoro task starts running at the call and this one awaits nothing, so the pair is stored
    // before the callback returns.
    parameters.onSaved = [this](QWidget*, TesmarConfiguration original, TesmarConfiguration edited) -> QCoro::Task<> {
      saved.emplace_back(std::move(original), std::move(edited));
      co_return;
    };
    page = std::make_unique<EditConfigurationPage>(std::move(parameters));
    page->resize(900, 700);
    page->show();
    return page.get();
  }
  void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Clicks the mapping cell, which opens its drop-down, and chooses the text in it.
  void choose(int row, int column, const QString& text) {
    auto* table = page->mappingEditor()->table();
    const auto index = table->model()->index(row, column);
    // The click is aimed at the cell's rectangle in the viewport, so the row has to be scrolled
    // into view first.
    table->scrollTo(index);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QComboBox* box = nullptr;
    // More than one editor with this name may exist under the viewport, so hidden ones are passed
    // over.
    for (auto* candidate : table->viewport()->findChildren<QComboBox*>("shearChoiceEditor")) {
      if (candidate->isVisible()) box = candidate;
    }
    // A failed assertion leaves just this helper. The calling test carries on, and its own checks
    // then fail as well.
    ASSERT_NE(box, nullptr) << "no drop-down opened in row " << row;
    const int at = box->findText(text);
    ASSERT_GE(at, 0) << text.toStdString();
    box->setCurrentIndex(at);
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex, so the
    // signal is emitted by hand.
    box->activated(at);
    testing::drainEvents();
  }

  std::unique_ptr<EditConfigurationPage> page;
  std::vector<std::pair<TesmarConfiguration, TesmarConfiguration>> saved;
};

TEST_F(EditConfigurationPageTest, AValidShearFileOpensInShearModeAndTheModeSwitchRewritesTheMapping) {
  const auto original = withActive(8);
  const auto mappedFile = original.withSensorGeometry(autoMappedShearGeometry(original.sensorGeometry()));
  open(mappedFile);
  // The mode is derived from the geometry: its group ids form a complete shear mapping, so the
  // page opens in shear mode without a click.
  EXPECT_TRUE(page->isShearMode());
  EXPECT_TRUE(page->shearButton()->isChecked());
  EXPECT_FALSE(page->saveButton()->isEnabled());
  // Eight active channels at four per vector give the two vectors in the text.
  EXPECT_EQ(page->statusText()->text(), "Shear mapping valid: 2 displayed shear vectors Active raw channels: 8.");
  ASSERT_NE(page->mappingEditor(), nullptr);
  EXPECT_EQ(page->mappingEditor()->rowCount(), 8);
  testing::saveScreenshot(page.get(), "edit_configuration_shear");

  click(page->pressureButton());
  EXPECT_FALSE(page->isShearMode());
  EXPECT_NE(page->cellSelector(), nullptr);
  // Switching to pressure mode strips the shear ids. That makes the edited configuration differ
  // from the file, which is what enables saving.
  for (const auto& id : groupIds(page->edited().sensorGeometry())) EXPECT_EQ(id, "");
  EXPECT_TRUE(page->saveButton()->isEnabled());
  testing::saveScreenshot(page.get(), "edit_configuration_pressure");

  // Going back maps the channels automatically. The file was mapped by the same function, so the
  // ids come out identical and nothing is left to save.
  click(page->shearButton());
  EXPECT_EQ(groupIds(page->edited().sensorGeometry()), groupIds(mappedFile.sensorGeometry()));
  EXPECT_FALSE(page->saveButton()->isEnabled());  // the same as the file again

  click(page->pressureButton());
  click(page->saveButton());
  testing::drainEvents();
  ASSERT_EQ(saved.size(), 1u);
  // Compared with sameEditableConfiguration, because plain equality would also hold if the mapping
  // had been lost from the original.
  EXPECT_TRUE(sameEditableConfiguration(saved[0].first, mappedFile));
  EXPECT_EQ(groupIds(saved[0].second.sensorGeometry()), std::vector<std::string>(16, ""));
}

TEST_F(EditConfigurationPageTest, RolesAreEditedRowByRowAndAnIncompleteMappingCannotBeSaved) {
  open(withActive(8));
  EXPECT_FALSE(page->isShearMode());
  click(page->shearButton());  // auto-mapped from scratch: valid, and a change
  EXPECT_TRUE(page->saveButton()->isEnabled());
  auto* editor = page->mappingEditor();
  ASSERT_EQ(editor->rowCount(), 8);
  // Row 5 is the second channel of the second quartet: 5 / 4 = 1 with remainder 1, which is shown
  // as x- in vector 1.
  EXPECT_EQ(editor->roleText(5), "x-");
  EXPECT_EQ(editor->vectorText(5), "1");

  // Column 3 holds the role and column 2 the vector id. Without a role the vector cell is
  // disabled, and vector 1 lacks a channel, so saving is blocked.
  choose(5, 3, "Unassigned");
  editor = page->mappingEditor();
  EXPECT_FALSE(editor->isVectorEnabled(5));
  EXPECT_FALSE(page->saveButton()->isEnabled());
  EXPECT_TRUE(page->statusText()->text().startsWith("Shear mapping incomplete."));
  EXPECT_TRUE(page->statusText()->text().endsWith(" Active raw channels: 8."));

  // Back to a role: row 5 joins vector 5 / 4 = 1 again.
  choose(5, 3, "x-");
  EXPECT_EQ(page->edited().sensorGeometry().allCells()[5].groupId(), "shear:1:xn");
  EXPECT_TRUE(page->saveButton()->isEnabled());

  // Moving one channel to vector 0 leaves two x- there: invalid.
  choose(5, 2, "0");
  EXPECT_EQ(page->edited().sensorGeometry().allCells()[5].groupId(), "shear:0:xn");
  EXPECT_FALSE(page->saveButton()->isEnabled());

  // Clearing empties the ids but stays in shear mode, so the mapping editor is still there for the
  // automatic mapping that follows.
  click(page->mappingEditor()->clearButton());
  EXPECT_EQ(groupIds(page->edited().sensorGeometry()), std::vector<std::string>(16, ""));
  click(page->mappingEditor()->autoMapButton());
  EXPECT_TRUE(page->isShearMappingValid());
}

TEST(ShearMappingEditorSizeTest, AMatOfThousandsOfChannelsIsMappedWithoutAWait) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 4096; ++i) {
    cells.emplace_back("", i, std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, i, TesmarSensorCellStatus::ok);
  }
  // The 64 by 64 matrix matches the 4096 cells.
  const TesmarSensorGeometry geometry({}, "none", ElectricalInformation({64, 64}, TesmarScanningMask()), cells);
  QElapsedTimer timer;
  // Started before the automatic mapping, so the limit covers both the mapping and the building of
  // the editor.
  timer.start();
  ShearChannelMappingEditor editor(autoMappedShearGeometry(geometry), [](TesmarSensorGeometry) {});
  EXPECT_EQ(editor.rowCount(), 4096);
  // 4095 leaves remainder 3 when divided by 4, the last role of its quartet.
  EXPECT_EQ(editor.roleText(4095), "y-");
  // Row widgets for each channel took 38 s here; plain rows take well under one.
  EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(EditConfigurationPageTest, WithoutActiveCellsTheShearModeHasNothingToMap) {
  open(withActive(0));
  click(page->shearButton());
  EXPECT_FALSE(page->mappingEditor()->autoMapButton()->isEnabled());
  EXPECT_EQ(page->mappingEditor()->rowCount(), 0);
  // An empty mapping does not count as valid, so the switch to shear mode alone does not enable
  // saving.
  EXPECT_FALSE(page->isShearMappingValid());
  EXPECT_FALSE(page->saveButton()->isEnabled());
  EXPECT_EQ(groupIds(page->edited().sensorGeometry()), std::vector<std::string>(16, ""));
}

TEST_F(EditConfigurationPageTest, PickingCellsInPressureModeChangesTheActiveCells) {
  open(withActive(8));
  auto* selector = page->cellSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_FALSE(page->saveButton()->isEnabled());
  // The first three cells of the mat picked, as a marquee over them leaves the flags.
  std::vector<bool> flags(16, false);
  flags[0] = flags[1] = flags[2] = true;
  selector->geometrySelectorController().updateSelected(flags);
  testing::drainEvents();
  // The selection replaces the active cells and is not added to them: eight were active before,
  // three are now.
  EXPECT_EQ(page->edited().sensorGeometry().activeCells().size(), 3u);
  EXPECT_TRUE(page->saveButton()->isEnabled());
  EXPECT_EQ(page->exportButton()->button()->isEnabled(), true);
  click(page->saveButton());
  testing::drainEvents();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].second.sensorGeometry().activeCells().size(), 3u);
  // The original is handed over unchanged next to the edited copy, so the receiver can compare the
  // two.
  EXPECT_EQ(saved[0].first, withActive(8));
}

}  // namespace
}  // namespace quantorium
