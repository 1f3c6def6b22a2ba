/*
 * Drives the viewer as a user would, on a real page stack whose file dialog is scripted and whose
 * snack bars are recorded. Where a click starts detached work, the test waits until the page
 * count, the top page or a recorded message shows how far it has come. The files are real and live
 * in a temporary folder, so saves are checked by reading them back. Covered are the title-bar
 * actions, opening through the settings card, palette saves that work or fail, and the PDF export.
 */
#include "adjustment_viewer/adjustment_table_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <fstream>

#include "adjustment_viewer/adjustment_report_pdf.h"
#include "chart_views/configuration_viewer.h"
#include "mask_fixtures.h"
#include "settings/check_tesmar_file_card.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "foundation/detached_task.h"
#include "widgets/widget_tree.h"

namespace quantorium::table_viewer {
namespace {

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

// Gives equal configurations for equal cut-offs, so a test can compare a whole configuration with
// a fresh mat(9). The six cells belong to the 2 × 3 grid, each with levels at 50 and 200 kPa whose
// second values differ by cell: cell 3 gets 321 and 833.
TesmarConfiguration mat(double cutOff = 5) {
  std::vector<AdjustmentCell> table;
  for (int id = 0; id < 6; ++id) {
    table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{50, 300 + 7 * id}, {200, 800 + 11 * id}}, 100 + id);
  }
  return testing::configurationOn("TM-1", testing::squareGridGeometry(2, 3))
      .withAdjustmentTable(AdjustmentTable(std::move(table)))
      .withPressureCutOffkPa(cutOff);
}

// A tab's navigator with a snack-bar messenger, as the shell gives every page.
class ViewerTest : public ::testing::Test {
 protected:
  ViewerTest() : navigator(&stack) {
    provideInTree<PageNavigator>(&stack, &navigator);
    SnackBarMessenger::provide(&stack, &messenger);
    picker.offerTo(&stack);
    // This blank page makes the count readable: 1 means nothing is open, 2 means a page was
    // pushed.
    stack.addWidget(new QWidget);
    stack.resize(1100, 800);
    stack.show();
  }
  QWidget* top() const { return stack.currentWidget(); }
  std::filesystem::path saved(const TesmarConfiguration& configuration, const std::string& name) {
    const auto file = dir / name;
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configuration);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }

  testing::TempDir dir;
  // Declared before the navigator, which takes its address on construction: members are built in
  // this order and destroyed in reverse.
  QStackedWidget stack;
  StackedPageNavigator navigator;
  RecordingMessenger messenger;
  testing::ScriptedPicker picker;
};

TEST_F(ViewerTest, TitleAndActionsFollowTheFile) {
  // The PDF and palette buttons exist only for a viewer with a file; without one their getters
  // return null, while the geometry button is still there.
  auto* without = new AdjustmentTableViewerPicker(mat(), std::nullopt, &stack);
  EXPECT_EQ(without->titleLabel()->text(), "Check tesmar config file");
  EXPECT_NE(without->geometryExportButton(), nullptr);
  EXPECT_EQ(without->pdfButton(), nullptr);
  EXPECT_EQ(without->paletteButton(), nullptr);

  auto* with = new AdjustmentTableViewerPicker(mat(), dir / "left mat.tesmarconfig", &stack);
  EXPECT_EQ(with->titleLabel()->text(), "left mat.tesmarconfig");
  ASSERT_NE(with->pdfButton(), nullptr);
  ASSERT_NE(with->paletteButton(), nullptr);
  EXPECT_EQ(with->paletteButton()->toolTip(), "Configure \npalette");
  EXPECT_EQ(with->viewer()->chart() != nullptr, true);
}

TEST_F(ViewerTest, TheCardPicksReadsAndOpensTheViewer) {
  // The card sits on the first page, so the navigator and messenger are above the widget it hands
  // to the check. As a local it is destroyed before the fixture's stack and leaves its parent,
  // which therefore doesn't delete it again.
  CheckTesmarFileCard card([](QWidget* from) { runDetached(checkTesmarConfigurationFile(from)); }, stack.widget(0));
  auto* button = card.findChild<QPushButton*>("pickConfigurationFile");
  ASSERT_NE(button, nullptr);

  // Cancelled: nothing opens.
  button->click();
  // No answer is queued, so this pick counts as cancelled. Draining the events after the dialog
  // call gives a wrongly opened page the chance to appear before the count is checked.
  ASSERT_TRUE(testing::waitUntil([&] { return picker.dialogs->calls.size() == 1; }));
  testing::drainEvents();
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"tesmarconfig"});

  // An unreadable file: the reason is shown and nothing opens.
  const auto broken = dir / "broken.tesmarconfig";
  std::ofstream(broken) << "not a configuration";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(broken.string())});
  button->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !messenger.messages.isEmpty(); }));
  EXPECT_TRUE(messenger.messages.back().startsWith("The configuration file broken.tesmarconfig could not be read: "
                                                   "TesmarConfigurationFailure."))
      << messenger.messages.back().toStdString();
  EXPECT_EQ(stack.count(), 1);

  // A good file opens the viewer with its configuration; Back returns.
  const auto file = saved(mat(9), "mat_17.tesmarconfig");
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(file.string())});
  button->click();
  ASSERT_TRUE(testing::waitUntil([&] { return stack.count() == 2; }));
  auto* viewer = dynamic_cast<AdjustmentTableViewerPicker*>(top());
  ASSERT_NE(viewer, nullptr);
  // The file was written from another mat(9), so equality here covers the whole path through
  // writing, picking and reading.
  EXPECT_EQ(viewer->configuration(), mat(9));
  EXPECT_EQ(viewer->file(), file);
  testing::saveScreenshot(&stack, "adjustment_table_viewer");
  viewer->findChild<QPushButton*>("settingsBack")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return stack.count() == 1; }));
}

TEST_F(ViewerTest, APaletteSaveWritesTheFileAndShowsTheNewConfiguration) {
  const auto file = saved(mat(5), "left.tesmarconfig");
  auto* viewer = new AdjustmentTableViewerPicker(mat(5), file, &stack);
  navigator.push(viewer);
  viewer->paletteButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return top() != viewer; }));
  auto* cutOff = top()->findChild<QLineEdit*>("cutoff-field");
  ASSERT_NE(cutOff, nullptr);
  cutOff->setText("12");
  // setText() doesn't emit textEdited, which Qt keeps for typing by the user, so the test emits it
  // itself.
  Q_EMIT cutOff->textEdited("12");
  top()->findChild<QPushButton*>("saveAction")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return top() == viewer; }));
  EXPECT_EQ(viewer->configuration().pressureCutOffkPa(), 12);
  ASSERT_FALSE(messenger.messages.isEmpty());
  EXPECT_EQ(messenger.messages.back(), "Configuration saved to " + QString::fromStdString(file.string()));
  // Reads the file back from disk; the check on the viewer only proves what it holds in memory.
  const auto reread = testing::runTask(TesmarConfigurationFileMagician().deserializeConfigurationFile(file));
  ASSERT_TRUE(reread.isSuccess());
  EXPECT_EQ(reread.value().pressureCutOffkPa(), 12);

  // Built again with the configuration it was opened with: the saved one stays.
  viewer->setConfiguration(mat(5));
  // mat(5) equals the configuration given at the start, so it counts as no change and the saved 12
  // stays. mat(30) below differs from the last one given and replaces it.
  EXPECT_EQ(viewer->configuration().pressureCutOffkPa(), 12);
  // A different configuration is taken.
  viewer->setConfiguration(mat(30));
  EXPECT_EQ(viewer->configuration().pressureCutOffkPa(), 30);
}

TEST_F(ViewerTest, AFailedWriteKeepsTheEditorOpenWithTheReason) {
  // Its folder is a file, so the write cannot even begin.
  std::ofstream(dir / "not a folder") << "x";
  const auto file = dir / "not a folder" / "left.tesmarconfig";
  auto* viewer = new AdjustmentTableViewerPicker(mat(5), file, &stack);
  navigator.push(viewer);
  viewer->editPalette();
  auto* editor = top();
  ASSERT_NE(editor, viewer);
  editor->findChild<QPushButton*>("saveAction")->click();
  auto* alert = qobject_cast<QMessageBox*>(testing::openDialog("saveFailedDialog"));
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Save failed");
  EXPECT_EQ(alert->text(), "TesmarConfigurationFailure.fileCantBeCreated");
  alert->buttons().front()->click();
  testing::drainEvents();
  EXPECT_EQ(top(), editor) << "the editor stays";
  // A failed write leaves the viewer with its old configuration, cut-off 5, and no saved message
  // appears.
  EXPECT_EQ(viewer->configuration(), mat(5));
  EXPECT_TRUE(messenger.messages.isEmpty());
}

TEST_F(ViewerTest, ThePdfButtonSavesWhereTheUserChooses) {
  const auto file = saved(mat(5), "mat_17.tesmarconfig");
  auto* viewer = new AdjustmentTableViewerPicker(mat(5), file, &stack);
  navigator.push(viewer);

  // Cancelled: nothing written, nothing said, no progress left over.
  viewer->pdfButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !picker.dialogs->calls.empty(); }));
  testing::drainEvents();
  EXPECT_EQ(picker.dialogs->calls[0].title, "Save Adjustment Report");
  EXPECT_EQ(picker.dialogs->calls[0].suggestedName, "mat_17_adjustment_report.pdf");
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"pdf"});
  EXPECT_TRUE(messenger.messages.isEmpty());
  EXPECT_EQ(viewer->window()->findChild<QDialog*>("pdfProgressDialog"), nullptr);

  const auto target = dir / "out" / "report.pdf";
  std::filesystem::create_directories(target.parent_path());
  // The target already exists, so the export has to replace it; the PDF signature in the first
  // five bytes, read below, proves that the old text is gone.
  std::ofstream(target) << "an older report";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(target.string())});
  viewer->pdfButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !messenger.messages.isEmpty(); }));
  EXPECT_EQ(messenger.messages.back(), "Report saved to " + QString::fromStdString(target.string()));
  std::ifstream in(target, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  EXPECT_EQ(viewer->window()->findChild<QDialog*>("pdfProgressDialog"), nullptr);
}

}  // namespace
}  // namespace quantorium::table_viewer
