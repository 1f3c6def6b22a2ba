/*
 * Checks the palette editor, its page and the custom set dialogs by typing into their fields and
 * comparing what the callbacks report. The fixture records the reported palettes, cut-offs and
 * resolutions, so a refused edit shows as no new record. Level fields are looked up by names built
 * from group and row, such as pressure-a-1, and a row's number changes when the levels are sorted
 * again. Custom sets pass through the configuration provided on the window and end in a file in
 * the temporary folder.
 */
#include "widgets/palette_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include <nlohmann/json.hpp>

#include "core/app_config_holder.h"
#include "core/custom_sets.h"
#include "core_test_support.h"
#include "widgets/custom_set_dialogs.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::openDialog;
using testing::waitUntil;

// Takes pairs of pressure and colour, lowest pressure first in these tests.
TesmarColorPalette editorPaletteOf(std::vector<std::pair<double, std::uint32_t>> levels) {
  std::vector<TesmarColorPaletteLevel> out;
  for (auto [p, c] : levels) out.push_back({p, c});
  return TesmarColorPalette(out);
}

// Leaves the colours out, so a test can compare the pressures and their order alone.
std::vector<double> pressuresOf(const TesmarColorPalette& palette) {
  std::vector<double> out;
  for (const auto& l : palette.levels()) out.push_back(l.pressure);
  return out;
}

TEST(PaletteTextsTest, NumbersAndColours) {
  EXPECT_EQ(formatPaletteNumber(100), "100");
  EXPECT_EQ(formatPaletteNumber(12.5), "12.5");
  EXPECT_EQ(formatPaletteColor(0xFF0000FFu), "0xFF0000FF");
  // Colours are written with eight digits, so small values keep their leading zeros.
  EXPECT_EQ(formatPaletteColor(0x00000A0Bu), "0x00000A0B");
  struct Case {
    const char* text;
    std::optional<std::uint32_t> color;
  };
  // Up to six digits are filled with zeros on the left and then made opaque: "abc" becomes 000ABC
  // and then 0xFF000ABC. Eight digits are taken whole, and spaces around the text are ignored. An
  // upper-case 0X prefix, a digit that is not hexadecimal and ten digits are refused.
  const Case cases[] = {{"0x80112233", 0x80112233u}, {"80112233", 0x80112233u}, {" 0x112233 ", 0xFF112233u},
                        {"abc", 0xFF000ABCu},        {"0X112233", std::nullopt}, {"0x11zz33", std::nullopt},
                        {"", std::nullopt},          {"0x1122334455", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parsePaletteColor(c.text), c.color) << c.text;
}

class PaletteEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.setCurrent(AppConfig::appConfigDefaults());
    // Puts the configuration file into the temporary folder, where a test can read back what
    // saving a custom set wrote.
    config.setFilePath(dir / "config.toml");
    provideInTree(&window, &config);  // as the root tree offers it below its window
    window.resize(900, 900);
    snackBar = std::make_unique<SnackBarOverlay>(&window);
    SnackBarMessenger::provide(&window, snackBar.get());
  }
  void TearDown() override {
    window.close();
  }

  // Starts from valid numbers, cut-off 10 and resolution 5, so an error comes from the test's own
  // edit. With explicitSave, level edits are held back until the save button is pressed. The order
  // may name groups that have no palette yet. The window owns the returned editor.
  PaletteEditor* makeEditor(CellGroupPalettes palettes, bool explicitSave = false, std::vector<std::string> order = {}) {
    PaletteEditorInputs inputs;
    inputs.palettes = std::move(palettes);
    inputs.groupOrder = std::move(order);
    inputs.onPalettesChanged = [this](const CellGroupPalettes& p) { reports.push_back(p); };
    inputs.cutoffKPa = 10;
    inputs.onCutoffChanged = [this](double v) { cutoffs.push_back(v); };
    inputs.resolutionKPa = 5;
    inputs.onResolutionChanged = [this](double v) { resolutions.push_back(v); };
    inputs.cutoffLabel = "Cut-off";
    inputs.resolutionLabel = "Resolution";
    inputs.onSave = [this] { ++inlineSaves; };
    inputs.explicitSave = explicitSave;
    auto* editor = new PaletteEditor(std::move(inputs), &window);
    editor->resize(window.size());
    window.show();
    return editor;
  }
  QLineEdit* field(PaletteEditor* editor, const QString& name) { return editor->findChild<QLineEdit*>(name); }
  // Empties the field and then types key by key, so it passes through every prefix: "150" goes
  // through "1" and "15". Valid prefixes can be reported as well, so most tests look at the last
  // report and not at the number of reports.
  void retype(QLineEdit* f, const QString& text) {
    f->selectAll();
    f->del();
    QTest::keyClicks(f, text);
  }
  // A missing error becomes an empty string, so the tests can compare the text or call isEmpty()
  // without handling the optional.
  QString errorOf(PaletteEditor* editor) { return editor->errorText().value_or(""); }

  testing::TempDir dir;
  // Declared before the window, so the configuration outlives the widgets that reach it through
  // the window.
  AppConfigHolder config;
  QWidget window;
  std::unique_ptr<SnackBarOverlay> snackBar;
  std::vector<CellGroupPalettes> reports;
  std::vector<double> cutoffs, resolutions;
  int inlineSaves = 0;
};

TEST_F(PaletteEditorTest, AddingLevelsStartsAt1000AndStopsAt100000) {
  // Group b is named in the order but has no palette, so it can be selected while still being
  // empty.
  auto* editor = makeEditor({{"a", editorPaletteOf({{99950, 0xFF00FF00u}})}}, false, {"a", "b"});
  QTest::mouseClick(editor->findChild<QPushButton*>("addLevel"), Qt::LeftButton);
  // The level added after 99950 lands on the upper limit of 100000 and takes over the colour of
  // the existing level. In the empty group b, the first level starts at 1000 with a default
  // colour.
  EXPECT_EQ(field(editor, "pressure-a-1")->text(), "100000");
  EXPECT_EQ(field(editor, "hex-a-1")->text(), "0xFF00FF00");
  editor->selectGroup("b");
  QTest::mouseClick(editor->findChild<QPushButton*>("addLevel"), Qt::LeftButton);
  EXPECT_EQ(field(editor, "pressure-b-0")->text(), "1000");
  EXPECT_EQ(field(editor, "hex-b-0")->text(), "0xFF0000FF");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().size(), 2u);  // b appears once it has a level
  EXPECT_EQ(pressuresOf(reports.back().at("b")), std::vector<double>{1000});
}

TEST_F(PaletteEditorTest, TypedPressuresStayInPlaceUntilTheFieldIsLeftAndDuplicatesAreRefused) {
  auto* editor = makeEditor({{"", editorPaletteOf({{100, 0xFF000001u}, {200, 0xFF000002u}, {300, 0xFF000003u}})}});
  // 300 becomes 150, which belongs between 100 and 200. The row keeps its place while it is typed
  // in, so the cursor does not jump to another row, but the reported palette is already sorted.
  retype(field(editor, "pressure-default-2"), "150");
  EXPECT_EQ(field(editor, "pressure-default-2")->text(), "150");
  EXPECT_EQ(field(editor, "hex-default-2")->text(), "0xFF000003");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(pressuresOf(reports.back().at("")), (std::vector<double>{100, 150, 200}));
  QTest::keyClick(field(editor, "pressure-default-2"), Qt::Key_Return);
  // Return ends the edit, and the row then moves from place 2 to place 1 with its colour. The
  // field is looked up again on each try, because the same name now belongs to a different level.
  ASSERT_TRUE(waitUntil([&] { return field(editor, "pressure-default-1")->text() == "150"; }));
  EXPECT_EQ(field(editor, "hex-default-1")->text(), "0xFF000003");

  retype(field(editor, "pressure-default-0"), "20");
  // Counted between the two edits: "20" is still valid, and the next key turns it into 200, which
  // clashes with an existing level. Just that last keystroke must go unreported.
  const std::size_t before = reports.size();
  QTest::keyClicks(field(editor, "pressure-default-0"), "0");
  EXPECT_EQ(errorOf(editor), "Pressures must be unique");
  EXPECT_EQ(reports.size(), before);
  // While an error stands, the palette cannot be saved as a custom set either.
  EXPECT_FALSE(editor->findChild<QPushButton*>("saveCustomSet")->isEnabled());
  retype(field(editor, "pressure-default-0"), "50");
  EXPECT_TRUE(errorOf(editor).isEmpty());
  EXPECT_GT(reports.size(), before);
  // Text that is no number changes nothing.
  retype(field(editor, "pressure-default-0"), "abc");
  // 50 is the last valid value typed, and "abc" has not replaced it.
  EXPECT_EQ(pressuresOf(reports.back().at("")), (std::vector<double>{50, 150, 200}));
}

TEST_F(PaletteEditorTest, ValidationOfLevelsCutoffAndResolution) {
  auto* editor = makeEditor({{"", editorPaletteOf({{100, 0xFF000001u}})}});
  // Deleting the sole level leaves an empty palette, which is an error until a level is added
  // again.
  editor->findChild<QToolButton*>("delete")->click();
  EXPECT_EQ(errorOf(editor), "Palette must contain at least one level");
  QTest::mouseClick(editor->findChild<QPushButton*>("addLevel"), Qt::LeftButton);
  EXPECT_TRUE(errorOf(editor).isEmpty());

  retype(field(editor, "cutoff-field"), "-1");
  EXPECT_EQ(errorOf(editor), "Cut-off must be \u2265 0");
  // Neither the emptied field nor "-" nor "-1" was passed on, so the callback sees valid values
  // alone.
  EXPECT_TRUE(cutoffs.empty());
  retype(field(editor, "cutoff-field"), "20");
  EXPECT_TRUE(errorOf(editor).isEmpty());
  EXPECT_EQ(cutoffs.back(), 20);
  retype(field(editor, "resolution-field"), "0");
  EXPECT_EQ(errorOf(editor), "Resolution must be greater than 0");
  // "inf" gets the same message as 0 and is not reported, so being larger than 0 is not enough.
  retype(field(editor, "resolution-field"), "inf");
  EXPECT_EQ(errorOf(editor), "Resolution must be greater than 0");
  EXPECT_TRUE(resolutions.empty());
  retype(field(editor, "resolution-field"), "2.5");
  // "2" is a valid prefix and may be reported before 2.5, hence the look at the last value.
  EXPECT_EQ(resolutions.back(), 2.5);
  EXPECT_TRUE(errorOf(editor).isEmpty());
}

TEST_F(PaletteEditorTest, ApplyToAllGroupsCopiesTheSelectedPalette) {
  // The groups start with different numbers of levels. After the edit in group a, group b must
  // hold one level too, which shows that its palette is replaced and not merged.
  auto* editor = makeEditor({{"a", editorPaletteOf({{1, 0xFF000001u}})}, {"b", editorPaletteOf({{5, 0xFF000005u}, {6, 0xFF000006u}})}});
  EXPECT_EQ(editor->findChild<QComboBox*>("groupSelector")->count(), 2);
  editor->findChild<QCheckBox*>("applyToAllGroups")->click();
  // Six digits without a prefix are read as an opaque colour, so the expected value is 0xFF00FF00.
  retype(field(editor, "hex-a-0"), "00FF00");
  ASSERT_FALSE(reports.empty());
  for (const auto& [group, palette] : reports.back()) {
    ASSERT_EQ(palette.levels().size(), 1u) << group;
    EXPECT_EQ(palette.levels()[0].color, 0xFF00FF00u);
  }
}

TEST_F(PaletteEditorTest, ExplicitSaveHoldsLevelEditsButNotTheNumbers) {
  auto* editor = makeEditor({{"", editorPaletteOf({{100, 0xFF000001u}, {200, 0xFF000002u}})}}, true);
  retype(field(editor, "pressure-default-1"), "50");
  retype(field(editor, "cutoff-field"), "7");
  EXPECT_TRUE(reports.empty());
  // Exactly one value: emptying the field reports nothing, and "7" is a single keystroke. The
  // cut-off does not wait for the save button.
  EXPECT_EQ(cutoffs, std::vector<double>{7});
  QTest::mouseClick(editor->findChild<QPushButton*>("save"), Qt::LeftButton);
  // One report covers the whole edit, where typing without explicit save may report after every
  // key.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(pressuresOf(reports.back().at("")), (std::vector<double>{50, 100}));
  EXPECT_EQ(inlineSaves, 1);
  // Saving also sorts the rows: 200 was changed to 50, so that level moves ahead of 100.
  EXPECT_EQ(field(editor, "pressure-default-0")->text(), "50");
}

TEST_F(PaletteEditorTest, SavesAndLoadsCustomSetsThroughTheirDialogs) {
  auto* editor = makeEditor({{"left", editorPaletteOf({{10, 0xFF0000AAu}, {20, 0xFF0000BBu}})},
                             {"right", editorPaletteOf({{30, 0xFF0000CCu}})}});
  // A refused name shows its message; a padded name is stored trimmed.
  QTest::mouseClick(editor->findChild<QPushButton*>("saveCustomSet"), Qt::LeftButton);
  QDialog* prompt = openDialog(kPromptCustomSetNameDialogName);
  ASSERT_TRUE(prompt);
  auto* name = prompt->findChild<QLineEdit*>("customSetName");
  // The dot separates keys in TOML, so this name is refused and the dialog stays open for another
  // try.
  QTest::keyClicks(name, "bad.name");
  QTest::mouseClick(prompt->findChild<QPushButton*>("save"), Qt::LeftButton);
  EXPECT_EQ(prompt->findChild<QLabel*>("error")->text(), "The name contains a character reserved by TOML.");
  name->clear();
  QTest::keyClicks(name, "  Gait set ");
  // Editing the name already clears the message, before anything is submitted again.
  EXPECT_TRUE(prompt->findChild<QLabel*>("error")->text().isEmpty());
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return snackBar->label()->isVisible(); }));
  EXPECT_EQ(snackBar->label()->text(), "Custom set \"Gait set\" saved.");
  EXPECT_EQ(QuantoriumCustomSets::paletteNames(config), std::vector<std::string>{"Gait set"});
  // Looks into the file itself, to show that the set was written to disk and not just kept in
  // memory.
  EXPECT_NE(testing::readText(dir / "config.toml").find("Gait set"), std::string::npos);
  testing::saveScreenshot(&window, "palette_editor");

  // Loading onto an editor whose groups the set partly lacks: the missing one gets the first palette.
  auto* other = makeEditor({{"left", editorPaletteOf({{1, 0xFF000001u}})}, {"middle", editorPaletteOf({{2, 0xFF000002u}})}}, true);
  // Cleared so that the wait below can end only on a report caused by loading the set.
  reports.clear();
  QTest::mouseClick(other->findChild<QPushButton*>("loadCustomSet"), Qt::LeftButton);
  QDialog* select = openDialog(kSelectCustomSetDialogName);
  ASSERT_TRUE(select);
  auto* list = select->findChild<QListWidget*>("customSetNames");
  ASSERT_EQ(list->count(), 1);
  // Emitting itemClicked replaces a mouse click on the row.
  Q_EMIT list->itemClicked(list->item(0));
  ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));  // reported although explicit-save
  EXPECT_EQ(pressuresOf(reports.back().at("left")), (std::vector<double>{10, 20}));
  EXPECT_EQ(pressuresOf(reports.back().at("middle")), (std::vector<double>{10, 20}));
  EXPECT_EQ(field(other, "pressure-left-1")->text(), "20");
}

TEST_F(PaletteEditorTest, SelectDialogWithoutSetsSaysSoAndCancels) {
  QWidget* host = new QWidget(&window);
  window.show();
  // A QCoro task starts running when it is called, so the dialog can be looked for right away. The
  // task becomes ready once the dialog has been cancelled.
  auto task = selectCustomSet(host, {});
  QDialog* select = openDialog(kSelectCustomSetDialogName);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->findChild<QLabel*>("noSavedCustomSets")->text(), "No saved custom sets.");
  QTest::mouseClick(select->findChild<QPushButton*>("cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
}

TEST_F(PaletteEditorTest, PageHandsTheEditedConfigurationToItsCallerOnce) {
  TesmarConfiguration configuration = TesmarConfiguration()
                                          .withCellGroupToColorPalette({{"", editorPaletteOf({{100, 0xFF112233u}, {500, 0xFFAA0000u}})}})
                                          .withPressureCutOffkPa(3)
                                          .withPressureResolutionkPa(5);
  int calls = 0;
  std::optional<TesmarConfiguration> handed;
  auto* page = new PaletteEditorPage(
      configuration, "Save", "Palette",
      [&](QWidget*, const TesmarConfiguration& original, const TesmarConfiguration& edited) -> QCoro::Task<> {
        ++calls;
        // The first configuration passed on is the one the page was opened with, untouched by the
        // edits, so the caller can compare the two.
        EXPECT_EQ(original, configuration);
        handed = edited;
        // Holds the callback for 30 ms, so the page is still saving while the checks below run.
        // The timer lives in the coroutine frame and survives the suspension.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(30);
        co_await qCoro(&timer, &QTimer::timeout);
      },
      &window);
  page->resize(window.size());
  window.show();
  PaletteEditor* editor = page->editor();
  retype(editor->findChild<QLineEdit*>("cutoff-field"), "12");
  retype(editor->findChild<QLineEdit*>("pressure-default-1"), "400");
  testing::saveScreenshot(&window, "palette_editor_page");
  auto* save = page->findChild<QPushButton*>("saveAction");
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_TRUE(page->isSaving());
  EXPECT_FALSE(save->isEnabled());
  // A second save while the first is under way must be ignored, which is why the call count stays
  // at 1.
  page->save();
  ASSERT_TRUE(waitUntil([&] { return !page->isSaving(); }));
  EXPECT_EQ(calls, 1);
  // Stops the test here if nothing was handed over, since the lines below dereference the
  // optional.
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->pressureCutOffkPa(), 12);
  EXPECT_EQ(pressuresOf(handed->cellGroupToColorPalette().at("")), (std::vector<double>{100, 400}));
  EXPECT_TRUE(save->isEnabled());
}

}  // namespace
}  // namespace quantorium
