/*
 * Tests the path helpers on their own, then drives the folder settings page with simulated clicks
 * and key presses against a temporary directory. The fixture writes a config file, builds a cubit
 * on the same holder and offers a scripted picker to the window, so an edit can be followed from
 * its widget into the cubit's state and, after a save, into the holder and the file. Widgets are
 * looked up by object name, so renaming one in the page breaks these tests.
 */
#include "widgets/folder_structure_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include "core/app_config_holder.h"
#include "core_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

namespace fp = folder_paths;
namespace fs = std::filesystem;
using testing::openDialog;
using testing::waitUntil;

TEST(FolderPathsTest, ChosenFoldersInsideTheRootBecomeRelative) {
  testing::TempDir dir;
  const std::string root = (dir / "Data").string();
  fs::create_directories(dir / "Data" / "Masks" / "left");
  fs::create_directories(dir / "Other");
  EXPECT_EQ(fp::toRelativePathIfPossible(root, (dir / "Data" / "Masks").string()), "Masks");
  // A trailing separator on the root makes no difference. The expected value is joined with
  // fs::path so that it carries the platform's own separator.
  EXPECT_EQ(fp::toRelativePathIfPossible(root + "/", (dir / "Data" / "Masks" / "left").string()),
            (fs::path("Masks") / "left").string());
  // Not yet existing folders inside the root are relative too.
  EXPECT_EQ(fp::toRelativePathIfPossible(root, root + "/new/../fresh"), "fresh");
  // The root itself, a folder beside it and a folder whose name only starts like the root stay absolute.
  EXPECT_EQ(fp::toRelativePathIfPossible(root, root), root);
  EXPECT_EQ(fp::toRelativePathIfPossible(root, (dir / "Other").string()), (dir / "Other").string());
  // This is .../Data2/x against the root .../Data: a plain comparison of leading characters would
  // take it for a subfolder, so whole path components have to match.
  EXPECT_EQ(fp::toRelativePathIfPossible(root, root + "2/x"), root + "2/x");
  // Without a root, be it absent or only blanks, there is nothing to be relative to, and the
  // chosen path comes back unchanged.
  EXPECT_EQ(fp::toRelativePathIfPossible(std::nullopt, "/a/b"), "/a/b");
  EXPECT_EQ(fp::toRelativePathIfPossible("  ", "/a/b"), "/a/b");
}

TEST(FolderPathsTest, InitialFolderIsTheNearestExistingOne) {
  testing::TempDir dir;
  const std::string root = (dir / "Data").string();
  fs::create_directories(dir / "Data" / "Masks");
  EXPECT_EQ(fp::resolveInitialDirectory("Masks", root), (dir / "Data" / "Masks").string());
  // Neither not_there nor deeper exists, so the search climbs from Data/not_there/deeper up to
  // Data itself.
  EXPECT_EQ(fp::resolveInitialDirectory("not_there/deeper", root), root);
  // A blank path gives no folder rather than falling back to the root, and a relative one without
  // a root has no place to start from.
  EXPECT_EQ(fp::resolveInitialDirectory("   ", root), std::nullopt);
  EXPECT_EQ(fp::resolveInitialDirectory("relative_nowhere", std::nullopt), std::nullopt);
  // The blanks around the path go, the double slash and the dot fold away, and .. takes c with it.
  // None of these folders is created here, so the work is on the text.
  EXPECT_EQ(fp::normalizeFsPath(" /a//b/./c/../d "), "/a/b/d");
}

class FolderStructurePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config = AppConfig::appConfigDefaults();
    fs::create_directories(dir / "root" / "masks");
    // The root uses its custom path, dir/root. Folders picked further down are made relative to
    // it, which is why masks is created below it.
    config.storage = config.storage.withRoot(DirEntry{(dir / "default-root").string(), (dir / "root").string(), false});
    holder->setCurrent(config);
    // The path is set before the write, which takes its target from the holder. The save test
    // reads the same file at its end.
    holder->setFilePath(dir / "config.toml");
    ASSERT_TRUE(writeAppConfigToFilePath(config, holder->filePath(), *holder).isSuccess());
    cubit = std::make_unique<StorageConfigCubit>(holder);
    picker.offerTo(&window);
  }
  void TearDown() override {
    window.close();
    // A dialog is a window of its own, so one left open by a failed test could be taken for the
    // dialog that the next test looks for.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) w->close();
    }
    cubit->close();
  }
  QWidget* row(QWidget* page, const char* name) { return page->findChild<QWidget*>(name); }
  // The name path repeats from row to row, so the search starts at the row and not at the page.
  // The row itself must exist, as its pointer is used directly.
  QLineEdit* pathOf(QWidget* page, const char* name) { return row(page, name)->findChild<QLineEdit*>("path"); }

  // Members are destroyed in reverse order, so the window and its pages go before the cubit they
  // refer to, and the directory goes last.
  testing::TempDir dir;
  std::shared_ptr<AppConfigHolder> holder = std::make_shared<AppConfigHolder>();
  std::unique_ptr<StorageConfigCubit> cubit;
  QWidget window;
  testing::ScriptedPicker picker;
};

TEST_F(FolderStructurePageTest, TileOpensThePageThatEditsAndSavesTheFolders) {
  window.resize(800, 1000);
  auto* stack = new QStackedWidget(&window);
  stack->resize(window.size());
  StackedPageNavigator navigator(stack);
  // Neither object is handed to the tile, so both are hung on the window above it, and this has to
  // be done before the click that opens the page.
  provideInTree<PageNavigator>(&window, &navigator);
  provideInTree<StorageConfigCubit>(&window, cubit.get());
  auto* settings = new QWidget();
  // Builds the bar of the opened page. Its save action calls the cubit that the page edits, and is
  // found again below by its object name.
  auto* tile = new FolderStructureListTile("font-weight: bold;", [this](QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->addAction("Back", [] {});
    bar->addAction("Save", [this] { cubit->save(); })->setObjectName("save");
    return bar;
  }, settings);
  // The parent has no layout to size the tile, so it gets its size here for the click on its
  // button.
  tile->resize(600, 60);
  navigator.push(settings);
  window.show();
  EXPECT_EQ(tile->findChild<QLabel*>("title")->text(), "Folder structure");
  EXPECT_EQ(tile->findChild<QLabel*>("subtitle")->text(), "Modify folder structure");
  QTest::mouseClick(tile->findChild<QPushButton*>("change"), Qt::LeftButton);
  auto* page = dynamic_cast<FolderStructurePage*>(stack->currentWidget());
  ASSERT_TRUE(page);

  // Root row: its custom path; a subfolder row in its default shows the built-in name, locked.
  EXPECT_EQ(pathOf(page, "row-root")->text().toStdString(), (dir / "root").string());
  QLineEdit* masks = pathOf(page, "row-tesmar_mask_dir");
  ASSERT_TRUE(masks) << "mask row";
  EXPECT_EQ(row(page, "row-tesmar_mask_dir")->findChild<QLabel*>("title")->text(), "Tesmar masks");
  EXPECT_FALSE(masks->isEnabled());
  EXPECT_EQ(masks->placeholderText(), "Use default path");

  // The switch unlocks the row; a folder inside the root is stored relative.
  QTest::mouseClick(row(page, "row-tesmar_mask_dir")->findChild<QCheckBox*>("useDefault"), Qt::LeftButton);
  EXPECT_TRUE(masks->isEnabled());
  EXPECT_TRUE(masks->placeholderText().isEmpty());
  // The answer is queued before the click, because the scripted dialog gives it in place of a
  // user. It is an absolute path, and the row is expected to show it as masks.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((dir / "root" / "masks").string())});
  QTest::mouseClick(row(page, "row-tesmar_mask_dir")->findChild<QPushButton*>("selectFolder"), Qt::LeftButton);
  // The answer may arrive after the click has returned, so the field is polled.
  ASSERT_TRUE(waitUntil([&] { return masks->text() == "masks"; }));
  EXPECT_EQ(cubit->state().storage.tesmarMask().customPath, "masks");
  EXPECT_EQ(picker.dialogs->calls.back().title, "Select folder");

  // Typing: the trailing separator is taken off at once.
  QLineEdit* videos = pathOf(page, "row-video_dir");
  QTest::mouseClick(row(page, "row-video_dir")->findChild<QCheckBox*>("useDefault"), Qt::LeftButton);
  videos->setFocus();
  videos->selectAll();
  QTest::keyClicks(videos, "/media/clips/");
  // The field keeps the slash while the stored value loses it. Were the text rewritten during
  // typing, the slash after /media would vanish as well and the result would be /mediaclips.
  EXPECT_EQ(videos->text(), "/media/clips/");
  EXPECT_EQ(cubit->state().storage.video().customPath, "/media/clips");
  // Leaving the field shows the stored form.
  QTest::keyClick(videos, Qt::Key_Return);
  EXPECT_EQ(videos->text(), "/media/clips");
  videos->setText("clips");
  // QLineEdit does not emit textEdited on setText, so the signal is raised by hand to make the
  // page take the new value.
  Q_EMIT videos->textEdited("clips");
  testing::saveScreenshot(&window, "folder_structure_page");

  // Saving through the app bar asks for a restart and writes the file.
  for (QAction* action : page->findChildren<QAction*>()) {
    if (action->objectName() == "save") action->trigger();
  }
  QDialog* restart = openDialog("restartDialog");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->findChild<QLabel*>("content")->text(), "Restart the application for folder changes to take effect.");
  QTest::mouseClick(restart->findChild<QPushButton*>("ok"), Qt::LeftButton);
  auto saved = holder->savedStorageForRestart();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tesmarMask().customPath, "masks");
  EXPECT_NE(testing::readText(dir / "config.toml").find("clips"), std::string::npos);
}

TEST_F(FolderStructurePageTest, AnInvalidSaveShowsTheErrorAndResetsIt) {
  // The page is given the cubit directly and no bar, so this test needs no navigator and calls
  // save on the cubit itself.
  auto* page = new FolderStructurePage(*cubit, {}, &window);
  window.resize(800, 900);
  page->resize(window.size());
  window.show();
  // The root row is not in its default, so its field can be typed into without using the switch
  // first.
  QLineEdit* root = pathOf(page, "row-root");
  root->setFocus();
  root->selectAll();
  // A folder cannot be made below a plain file.
  testing::writeText(dir / "plain-file", "x");
  QTest::keyClicks(root, QString::fromStdString((dir / "plain-file" / "root").string()));
  cubit->save();
  QDialog* error = openDialog("errorDialog");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->findChild<QLabel*>("content")->text().isEmpty());
  QTest::mouseClick(error->findChild<QPushButton*>("ok"), Qt::LeftButton);
  // Accepting the dialog must also clear the error in the cubit's state, not just close the
  // window.
  EXPECT_FALSE(cubit->state().error);
}

}  // namespace
}  // namespace quantorium
