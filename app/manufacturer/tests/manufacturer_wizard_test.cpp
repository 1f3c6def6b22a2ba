/*
 * Drives the mat wizard through real widgets: mouse and key events go in, and the model state,
 * label texts, pixels and saved files are checked. Smaller tests cover the dialog, the cell
 * drawing, the palette and text pages, dragging, geometry files and the writer. Two long tests
 * join the parts, one building a mat from emulator data up to the saved file and one editing an
 * existing file. File dialogs are replaced by a scripted picker that takes its answers from a
 * queue, so an answer has to be queued before the action that opens the dialog. Work that finishes
 * later is awaited by running the event loop until a condition holds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QStackedWidget>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "device_test_support.h"
#include "link/device/connected_tesmar_device.h"
#include "manufacturer/data/manufacturer_configuration_writer.h"
#include "manufacturer/presentation/define_geometry.h"
#include "manufacturer/presentation/manufacturer_colors.h"
#include "manufacturer/presentation/manufacturer_configuration_pages.h"
#include "manufacturer/presentation/manufacturer_electrical_cells_grid.h"
#include "manufacturer/presentation/manufacturer_imported_geometry_grid.h"
#include "manufacturer/presentation/manufacturer_wizard_widgets.h"
#include "manufacturer/presentation/rectangular_geometry_dialog.h"
#include "manufacturer/presentation/select_layout_for_cells.h"
#include "temp_dir.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widget_test_support.h"
#include "recording/sensor_geometry_text.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using testing::saveScreenshot;
using testing::waitUntil;

// Keeps the messages in order, so a test can check both the text and that no further message
// appeared.
class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// Sends press and release directly to the widget, without going through the window system. The
// release names the button but reports none as held, as Qt does for a real click.
void clickAt(QWidget* widget, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Sends one key event per character, so the field reports a change after each of them. The text
// goes in at the cursor and adds to what the field already holds.
void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  for (QChar c : text) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &key);
  }
}

// All 256 cells are unmasked, and the 100 Hz rate is the mat's own setting before a preview
// changes it.
ConnectedDeviceProperties readyMat() {
  ConnectedDeviceProperties p;
  p.name = "Bench mat";
  p.uniqueId = "EMU-0001";
  p.firmwareVersion = VersionNumber(3, 1, 0, 0);
  p.mask = std::vector<bool>(256, true);
  p.measurementSettings = TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 100);
  return p;
}

// The wizard inside a page stack, with messages recorded. The stack is the Qt parent of the wizard
// and deletes it, so the plain pointer must not be deleted here.
struct WizardHost {
  WizardHost() : navigator(&stack) {
    // Registered before the wizard is created below the stack, so messages from the wizard and its
    // pages end up in the recorder.
    SnackBarMessenger::provide(&stack, &messages);
    wizard = new DefineGeometry({}, &stack);
    wizard->setNavigator(&navigator);
    stack.addWidget(wizard);
    stack.resize(1280, 900);
    stack.show();
    // The condition never holds, so this waits the full 50 ms and lets Qt show and lay out the
    // window. The tests click at tile positions, which need the final sizes.
    waitUntil([] { return false; }, 50);
  }
  // Null while the layout page is not open; the tests use this to see that the page has closed.
  SelectLayoutForCells* page() const { return wizard->layoutPage(); }
  QWidget* top() const { return stack.currentWidget(); }
  // Must stay ahead of navigator, which takes its address on construction; members are built in
  // the order of declaration.
  QStackedWidget stack;
  StackedPageNavigator navigator;
  RecordingMessenger messages;
  DefineGeometry* wizard;
};

// Before a mat is begun just the start step can be used. Creating a new one shows the grid, and
// the first selected cell enables the primary button.
TEST(ManufacturerWizardTest, FirstDisplayOffersOnlyTheStart) {
  WizardHost host;
  auto* header = host.wizard->header();
  for (auto step : kManufacturerWizardSteps) {
    EXPECT_EQ(header->chip(step)->isEnabled(), step == ManufacturerWizardStep::start) << textOf(step);
  }
  EXPECT_FALSE(host.wizard->actions()->primary()->isEnabled());
  EXPECT_FALSE(host.wizard->actions()->back()->isEnabled());
  host.wizard->createNew();
  ASSERT_TRUE(host.wizard->grid());
  EXPECT_EQ(host.wizard->grid()->rows(), 16);
  EXPECT_FALSE(host.wizard->actions()->primary()->isEnabled());
  clickAt(host.wizard->grid(), host.wizard->grid()->tileRect(17).center());
  EXPECT_EQ(host.wizard->state().electricalMatrixActiveCells, std::vector<int>{17});
  EXPECT_TRUE(host.wizard->actions()->primary()->isEnabled());
  // The secondary button over a cell that is not selected still reports the selection.
  clickAt(host.wizard->grid(), host.wizard->grid()->tileRect(30).center(), Qt::RightButton);
  EXPECT_EQ(host.wizard->state().electricalMatrixActiveCells, std::vector<int>{17});
  // One electrical cell is selected but there is no geometry yet, so assignment stays closed.
  EXPECT_FALSE(host.wizard->enabledSteps().contains(ManufacturerWizardStep::assignment));
}

// The fields accept any text while it is typed; the rules are applied on submit, which returns
// false and shows the error beside the field.
TEST(ManufacturerWizardTest, RectangleDialogChecksItsFieldsOnContinue) {
  struct Case {
    const char* rows;
    const char* width;
    bool accepted;
  };
  for (const auto& c : {Case{"2,0", "2,5", true}, Case{"0", "2", false}, Case{"257", "2", false}, Case{"1.5", "2", false},
                        Case{"", "2", false}, Case{"3", "0", false}, Case{"3", "abc", false}}) {
    RectangularGeometryDialog dialog(40, std::nullopt);
    // The number of selected cells, 40, is proposed as the column count.
    EXPECT_EQ(dialog.columns()->text(), "40");
    EXPECT_EQ(dialog.cellWidth()->text(), "10.0");
    dialog.rows()->setText(c.rows);
    dialog.cellWidth()->setText(c.width);
    EXPECT_EQ(dialog.submit(), c.accepted) << c.rows << " " << c.width;
    if (c.accepted) {
      EXPECT_EQ(dialog.result()->rows, 2);
      EXPECT_EQ(dialog.result()->width, 2.5);
    } else {
      // In some refused cases the rows are fine and the width is at fault. The error beside the
      // rows must then stay hidden.
      const bool rowsBad = !parseRectangleCount(c.rows);
      // Asks isHidden and not isVisible, because the dialog is never shown here and a child of an
      // unshown window counts as not visible in either case.
      EXPECT_EQ(dialog.errorOf(dialog.rows())->isHidden(), !rowsBad);
      if (rowsBad) EXPECT_EQ(dialog.errorOf(dialog.rows())->text(), "Enter a whole number from 1 to 256");
    }
  }
  // The proposal is kept within 1 to 256, so the dialog never opens with a column count it would
  // itself refuse.
  EXPECT_EQ(RectangularGeometryDialog(300, std::nullopt).columns()->text(), "256");
  EXPECT_EQ(RectangularGeometryDialog(0, std::nullopt).columns()->text(), "1");
}

// Geometry is fitted into the view by geometryPaths, and hitCell works on the resulting paths, so
// what is clicked is what was painted.
TEST(ManufacturerWizardTest, CellDrawingFitsHitsTheLastPaintedCellAndLabelsByLuminance) {
  // Two overlapping cells: the later one wins where they overlap.
  const auto a = rectangleGeometry({.columns = 1, .height = 10, .rows = 1, .width = 10});
  auto b = a.allCells()[0].withPolygonVectors({{5, 5, 0}, {15, 5, 0}, {15, 15, 0}, {5, 15, 0}});
  const auto overlapping = a.withAllCells({a.allCells()[0], b});
  const auto paths = geometryPaths(overlapping, QSizeF(124, 124), std::nullopt);
  ASSERT_EQ(paths.size(), 2u);
  // Together the cells span 0 to 15 mm each way, so the middle of the view is at 7.5 mm, inside
  // both. The point (20, 20) meets the first cell alone, and (2, 2) lies in the margin around the
  // drawing.
  EXPECT_EQ(hitCell(paths, QPointF(62, 62)), 1);
  EXPECT_EQ(hitCell(paths, QPointF(20, 20)), 0);
  EXPECT_EQ(hitCell(paths, QPointF(2, 2)), -1);
  // A tiny area still draws (scale from a usable size of 1); no extent draws nothing.
  EXPECT_EQ(geometryPaths(overlapping, QSizeF(10, 10), std::nullopt).size(), 2u);
  // A cell of two points has a width of 10 but no height. There is nothing to scale by, so no path
  // is made.
  const auto line = a.withAllCells({a.allCells()[0].withPolygonVectors({{0, 0, 0}, {10, 0, 0}})});
  EXPECT_TRUE(geometryPaths(line, QSizeF(100, 100), std::nullopt).empty());
  EXPECT_TRUE(geometryPaths(a, QSizeF(100, 100), MillimetreBounds{3, 3, 3, 3}).empty());
  EXPECT_EQ(labelColorFor(QColor(Qt::white)), QColor(Qt::black));
  EXPECT_EQ(labelColorFor(QColor(Qt::black)), QColor(Qt::white));
  // Pure blue counts as dark and pure yellow as light, so the label colour follows brightness and
  // not merely whether a channel is at its maximum.
  EXPECT_EQ(labelColorFor(QColor(0x00, 0x00, 0xFF)), QColor(Qt::white));
  EXPECT_EQ(labelColorFor(QColor(0xFF, 0xFF, 0x00)), QColor(Qt::black));
  // Four pixels from the centre is too close for a steady direction, so there is no angle.
  EXPECT_FALSE(pointerAngle(QPointF(54, 50), QSizeF(100, 100)));
  // Screen y grows downwards, so a point straight below the centre is at plus a quarter turn.
  EXPECT_NEAR(*pointerAngle(QPointF(50, 90), QSizeF(100, 100)), std::acos(-1) / 2, 1e-9);
}

// The page works out its initial choice by looking at the palette in the configuration, since the
// choice itself is not passed in.
TEST(ManufacturerWizardTest, PalettePageStartsFromWhatTheConfigurationHolds) {
  const auto base = tesmarGridConfigurationFrom("none", {1}, {0}, {.columns = 1, .height = 1, .rows = 1, .width = 1},
                                                 TesmarPlugType::tesmarPlug16x16)
                         .value();
  std::vector<TesmarConfiguration> reported;
  SelectManufacturerPalettePage defaults(base, [&](const TesmarConfiguration& c) { reported.push_back(c); });
  EXPECT_EQ(defaults.choice(), ManufacturerPaletteChoice::defaultPalette);
  const auto labels = defaults.findChildren<QLabel*>("paletteLevel");
  ASSERT_EQ(labels.size(), 7);
  EXPECT_EQ(labels.front()->text(), "20.0 kPa");
  EXPECT_EQ(labels.back()->text(), "300.0 kPa");
  // Opening the page is no edit. A report at this point would mark an untouched configuration as
  // changed.
  EXPECT_TRUE(reported.empty());

  // A copy of the levels; changing one colour in it leaves base as it was, which the last
  // comparison needs.
  auto levels = base.cellGroupToColorPalette().begin()->second.levels();
  levels[0].color = 0xFF123456;
  const auto custom = base.withCellGroupToColorPalette({{"", TesmarColorPalette(levels)}});
  SelectManufacturerPalettePage page(custom, [&](const TesmarConfiguration& c) { reported.push_back(c); });
  EXPECT_EQ(page.choice(), ManufacturerPaletteChoice::customPalette);
  page.choose(ManufacturerPaletteChoice::defaultPalette);
  ASSERT_EQ(reported.size(), 1u);
  // Going back to the default must restore exactly the palette that a new configuration starts
  // with.
  EXPECT_EQ(reported.back().cellGroupToColorPalette(), base.cellGroupToColorPalette());
}

// Each keystroke reports a whole configuration, in which nothing but the edited field may differ
// from the one given.
TEST(ManufacturerWizardTest, TextFieldsChangeOnlyWhatIsTyped) {
  const auto base = tesmarGridConfigurationFrom("none", {1}, {0}, {.columns = 1, .height = 1, .rows = 1, .width = 1},
                                                 TesmarPlugType::tesmarPlug16x16)
                         .value();
  std::vector<TesmarConfiguration> reported;
  EditManufacturerConfigurationTextPage page(base, [&](const TesmarConfiguration& c) { reported.push_back(c); });
  type(page.field("plugId"), "X");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.back().hardwareIdentifiers().plugId(), "tesmarPlug16x16X");
  // Putting the old identifiers back must yield the starting configuration again. This catches a
  // change to any other part without listing the parts.
  EXPECT_EQ(reported.back().withHardwareIdentifiers(base.hardwareIdentifiers()), base);
  type(page.field("chirality"), "Left");
  // The text is kept as typed, behind the existing "none", and is not turned into one of the known
  // values.
  EXPECT_EQ(reported.back().sensorGeometry().sensorChirality(), "noneLeft");
}

// Reads the saved file with the flatc tool, so the result does not depend on the program's own
// reader. Gives nullopt when the schemas are absent, the file is too short, or flatc is missing or
// fails; the caller treats that as a reason to skip and not as an error.
std::optional<std::string> flatcJson(const std::filesystem::path& file, const std::filesystem::path& work) {
  const auto schemas = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "../../../app/schemas/fbs";
  if (!std::filesystem::exists(schemas / "configuration.fbs")) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The sizes are unsigned, so with fewer than eight bytes the subtraction below would wrap round
  // to a huge length.
  if (bytes.size() < 8) return std::nullopt;
  const auto table = work / "configuration.bin";
  // The table starts behind the first eight bytes of the file. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before flatc opens the file.
  std::ofstream(table, std::ios::binary).write(bytes.data() + 8, static_cast<std::streamsize>(bytes.size() - 8));
  QProcess flatc;
  // Strict JSON puts field names in quotes, which the searches of the caller expect. The argument
  // after "--" is the data, and flatc names its output after it, hence configuration.json.
  flatc.start("flatc", {"--json", "--strict-json", "--raw-binary", "-I", QString::fromStdString(schemas.string()), "-o",
                        QString::fromStdString(work.string()), QString::fromStdString((schemas / "configuration.fbs").string()),
                        "--", QString::fromStdString(table.string())});
  // Also covers a flatc that could not be started, because waiting for it then fails.
  if (!flatc.waitForFinished(20'000) || flatc.exitCode() != 0) return std::nullopt;
  std::ifstream json(work / "configuration.json");
  return std::string((std::istreambuf_iterator<char>(json)), {});
}

// Follows one mat through every step. The clicks are made in an order different from the cell
// order, so a mix-up between cell number, scanning index and electrical cell shows up in the file.
TEST(ManufacturerWizardEndToEndTest, DefinesAMatFromTheEmulatorAndSavesWhatWasClicked) {
  // The emulator presses electrical cell 37 all the time.
  testing::EmulatorProcess emulator({"--cell-pattern", "--press", "37:0:600000"});
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto wifi = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(testing::await(wifi->connect()).isSuccess());
  auto device = std::make_shared<ConnectedTesmarDevice>(wifi, readyMat());
  testing::ScriptedPicker picker;
  testing::TempDir folder;

  WizardHost host;
  picker.offerTo(&host.stack);
  saveScreenshot(&host.stack, "manufacturer-01-start");
  host.wizard->createNew();
  host.wizard->controls()->setCandidates({device});
  host.wizard->controls()->button()->click();
  ASSERT_TRUE(waitUntil([&] { return host.wizard->realCellsController()->uiFrameCount() >= 2; }));
  // Rows have 16 tiles, so these are a 2 x 2 block: columns 4 and 5 of rows 1 and 2.
  for (int cell : {20, 21, 36, 37}) clickAt(host.wizard->grid(), host.wizard->grid()->tileRect(cell).center());
  ASSERT_EQ(host.wizard->state().electricalMatrixActiveCells, (std::vector<int>{20, 21, 36, 37}));
  // The preview takes a frame every 200 ms at most, so 300 ms leaves room for a fresh one.
  waitUntil([] { return false; }, 300);
  // Unpressed, cell 37 would read 900 + 6 * 37 = 1122; the press raises it to 2600. Cell 20 shows
  // its plain pattern value, 900 + 120.
  EXPECT_EQ(host.wizard->realCellsController()->adValues()[37], 2600);
  EXPECT_EQ(host.wizard->realCellsController()->adValues()[20], 1020);
  // A pixel inside a tile that is not selected shows the raw value's colour.
  const QImage electrical = host.stack.grab().toImage();
  // Three pixels in from the tile's corner, to stay clear of its edge. Tile 0 belongs to
  // electrical cell 0, whose pattern value is 900.
  const QPoint probe = host.wizard->grid()->mapTo(&host.stack, host.wizard->grid()->tileRect(0).topLeft() + QPoint(3, 3));
  EXPECT_EQ(QColor(electrical.pixel(probe)), manufacturerAdColor(900));
  saveScreenshot(&host.stack, "manufacturer-02-electrical");

  host.wizard->actions()->primary()->click();
  auto* page = host.page();
  ASSERT_TRUE(page);
  ASSERT_EQ(host.top(), page);
  saveScreenshot(&host.stack, "manufacturer-03-geometry");
  page->findChild<QPushButton*>("wizardRectangular")->click();
  auto* dialog = static_cast<RectangularGeometryDialog*>(testing::openDialog("rectangularGeometryDialog"));
  ASSERT_TRUE(dialog);
  dialog->rows()->setText("2");
  dialog->columns()->setText("2");
  // Typed with a comma, to prove that the decimal comma survives the way from the field to the
  // metrics: 2 x 12.5 = 25 wide, 2 x 8 = 16 high, 400 in area.
  dialog->cellWidth()->setText("12,5");
  dialog->cellHeight()->setText("8");
  saveScreenshot(dialog, "manufacturer-04-rectangle-dialog");
  ASSERT_TRUE(dialog->submit());
  // The accepted rectangle reaches the model by way of the event loop, not from within submit.
  ASSERT_TRUE(waitUntil([&] { return page->model().selectedLayout().has_value(); }));
  EXPECT_EQ(page->findChild<QLabel*>("geometryMetrics")->text(),
            QString::fromUtf8("Geometry: 25 × 16 mm   •   Average cell: 12.50 × 8 mm   •   4 cells   •   Total area: 400.00 mm²"));
  page->findChild<QPushButton*>("turn90")->click();
  page->findChild<QPushButton*>("mirrorGeometry")->click();
  // Once turned and mirrored, the layout is held as free cells and no longer as rows and columns.
  EXPECT_TRUE(page->model().importedGeometry());
  saveScreenshot(&host.stack, "manufacturer-05-turned");

  page->actions()->primary()->click();
  ASSERT_EQ(page->model().step(), ManufacturerWizardStep::assignment);
  waitUntil([] { return false; }, 50);
  // A copy, taken while the page exists. The page is gone after saving, and the file is compared
  // with this geometry at the end.
  const auto preview = *page->model().previewGeometry();
  const auto paths = page->drawing()->paths();
  ASSERT_EQ(paths.size(), 4u);
  // The k-th click hands out scanning index k: cell 3 gets 0, cell 0 gets 1, cell 2 gets 2 and
  // cell 1 gets 3. Listed by cell, that is {1, 3, 2, 0}.
  const std::vector<int> clicked = {3, 0, 2, 1};
  for (int cell : clicked) clickAt(page->drawing(), paths[static_cast<std::size_t>(cell)].boundingRect().center());
  EXPECT_EQ(page->model().geometryAssignments(), (CellAssignments{1, 3, 2, 0}));
  ASSERT_TRUE(page->model().configuration());
  // Cell 1 got scanning index 3, electrical cell 37, which the emulator presses.
  ASSERT_TRUE(waitUntil([&] { return page->drawing()->fillOf(1) == blendOver(wizardPrimaryColor(), 0.45, manufacturerAdColor(2600)); }));
  saveScreenshot(&host.stack, "manufacturer-06-assigned");

  page->actions()->primary()->click();
  ASSERT_EQ(page->model().step(), ManufacturerWizardStep::palette);
  waitUntil([] { return false; }, 50);
  saveScreenshot(&host.stack, "manufacturer-07-palette");
  page->actions()->primary()->click();
  ASSERT_EQ(page->model().step(), ManufacturerWizardStep::textFields);
  auto* tesmarId = page->findChild<QLineEdit*>("tesmarId");
  ASSERT_TRUE(tesmarId);
  type(tesmarId, "BENCH-7");
  waitUntil([] { return false; }, 50);
  saveScreenshot(&host.stack, "manufacturer-08-text-fields");
  EXPECT_EQ(page->actions()->primary()->text(), "Continue to save");
  page->actions()->primary()->click();
  ASSERT_EQ(page->model().step(), ManufacturerWizardStep::save);
  waitUntil([] { return false; }, 50);
  saveScreenshot(&host.stack, "manufacturer-09-save");

  // The answer has no extension; the file is expected under the name with the extension added.
  const auto target = folder.path() / "bench_mat";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(target.string())});
  page->actions()->primary()->click();
  const auto written = folder.path() / "bench_mat.tesmarconfig";
  // Waits for both the closed page and the file, since saving goes on after the click has
  // returned.
  ASSERT_TRUE(waitUntil([&] { return !host.page() && std::filesystem::exists(written); }));
  ASSERT_FALSE(picker.dialogs->calls.empty());
  EXPECT_TRUE(picker.dialogs->calls.back().suggestedName.startsWith("s1xs4-raw-"));
  EXPECT_EQ(host.messages.shown.back(), "Configuration saved to " + QString::fromStdString(written.string()));
  // A successful save takes the wizard back to its start and ends the preview, so the mat is free
  // again.
  EXPECT_FALSE(host.wizard->state().started);
  EXPECT_FALSE(host.wizard->realCellsController()->isRunning());
  saveScreenshot(&host.stack, "manufacturer-10-after-save");
  // The writer works in a temporary folder beside the target, which has to be gone after a good
  // save.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".quantorium-config-"));
  }

  auto read = testing::await(TesmarConfigurationDeserializer().deserializeConfigurationFile(written));
  ASSERT_TRUE(read.isSuccess());
  const auto& saved = read.value();
  EXPECT_EQ(saved.hardwareIdentifiers().tesmarId(), "BENCH-7");
  EXPECT_EQ(activeCellsOf(saved), (std::vector<int>{20, 21, 36, 37}));
  // Scanning index k sits where the k-th click landed in the turned and mirrored preview.
  ASSERT_EQ(saved.sensorGeometry().allCells().size(), 4u);
  // Saved cells are in scanning order, so cell k must have the corner of the preview cell that was
  // clicked k-th. For k = 0 that is preview cell 3.
  for (int k = 0; k < 4; ++k) {
    const auto& cell = saved.sensorGeometry().allCells()[static_cast<std::size_t>(k)];
    EXPECT_EQ(cell.scanningOrderNumber(), k);
    const auto& expected = preview.allCells()[static_cast<std::size_t>(clicked[static_cast<std::size_t>(k)])];
    EXPECT_NEAR(cell.minPoint().x, expected.minPoint().x, 1e-9) << k;
    EXPECT_NEAR(cell.minPoint().y, expected.minPoint().y, 1e-9) << k;
  }
  const auto json = flatcJson(written, folder.path());
  // Comes last because skipping leaves the test here; the checks above have run by then, and their
  // failures still count.
  if (!json) GTEST_SKIP() << "flatc or the schemas are not at hand";
  EXPECT_NE(json->find("\"tesmarId\": \"BENCH-7\""), std::string::npos) << *json;
  EXPECT_NE(json->find("\"scanningOrderNumber\": 3"), std::string::npos);
}

// Three dialogs are expected in all: two for loading and one for "Save as". Saving to the current
// file must not open another.
TEST(ManufacturerWizardTest, EditsAnExistingFileAndSavesItInPlaceOrAsACopy) {
  testing::ScriptedPicker picker;
  testing::TempDir folder;
  const auto file = folder.path() / "left_mat.tesmarconfig";
  // Two cells with their scanning indexes swapped, and the chirality in capitals, so that loading
  // has something to interpret.
  auto built = tesmarGridConfigurationFrom("LEFT", {3, 4}, {1, 0}, {.columns = 2, .height = 4, .rows = 1, .width = 5},
                                           TesmarPlugType::tesmarPlug16x16)
                   .value();
  testing::runTask(writeManufacturerConfiguration(built, file, {}));

  WizardHost host;
  picker.offerTo(&host.stack);
  // A file that is no configuration: the reason shows and nothing changes.
  const auto broken = folder.path() / "broken.tesmarconfig";
  // The temporary stream closes the file at the end of the statement, before the wizard reads it.
  std::ofstream(broken) << "not a configuration";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(broken.string())});
  testing::runTask(host.wizard->loadConfigurationForEditing());
  ASSERT_FALSE(host.messages.shown.isEmpty());
  EXPECT_TRUE(host.messages.shown.back().startsWith("Could not load configuration: "));
  EXPECT_FALSE(host.wizard->state().started);
  // A failed load has to clear the busy flag too, or the wizard would remain locked.
  EXPECT_FALSE(host.wizard->state().busy);

  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(file.string())});
  testing::runTask(host.wizard->loadConfigurationForEditing());
  // A reference to the wizard's live state, read after the load has finished.
  const auto& state = host.wizard->state();
  EXPECT_TRUE(state.started);
  EXPECT_EQ(state.configurationPath, file.string());
  EXPECT_EQ(state.plug, TesmarPlugType::tesmarPlug16x16);
  EXPECT_EQ(state.chirality, TesmarChirality::left);
  EXPECT_EQ(state.electricalMatrixActiveCells, (std::vector<int>{3, 4}));
  // The loaded configuration is complete, so the last step is open without walking through the
  // others.
  EXPECT_TRUE(host.wizard->enabledSteps().contains(ManufacturerWizardStep::save));

  host.wizard->navigateToStep(ManufacturerWizardStep::save);
  auto* page = host.page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->actions()->primary()->text(), "Save to current file");
  EXPECT_TRUE(page->actions()->secondary()->isVisible());
  EXPECT_EQ(page->findChild<QLabel*>("configurationPath")->text(), QString::fromStdString(file.string()));
  // Save as proposes a copy's name; cancelling writes nothing and keeps the page.
  page->actions()->secondary()->click();
  ASSERT_TRUE(waitUntil([&] { return !picker.dialogs->calls.empty() && picker.dialogs->calls.back().kind == "saveFile"; }));
  EXPECT_EQ(picker.dialogs->calls.back().suggestedName, "left_mat_copy.tesmarconfig");
  ASSERT_TRUE(waitUntil([&] { return !page->model().saving(); }));
  EXPECT_EQ(host.page(), page);

  // Selecting one more cell withdraws the built configuration.
  page->back();
  page->back();
  page->back();
  page->back();
  page->navigateToStep(ManufacturerWizardStep::electrical);
  // The page is closed from here on, so the old pointer must not be used again; it is fetched anew
  // below.
  ASSERT_TRUE(waitUntil([&] { return !host.page(); }));
  // A third electrical cell has no geometry cell yet, so the configuration no longer fits and the
  // palette step closes.
  host.wizard->updateElectricalCells({3, 4, 5});
  EXPECT_FALSE(host.wizard->enabledSteps().contains(ManufacturerWizardStep::palette));
  // Cells 3 and 4 keep positions 0 and 1 through both changes, so their assignments are still
  // there when the selection returns to two.
  host.wizard->updateElectricalCells({3, 4});
  host.wizard->navigateToStep(ManufacturerWizardStep::assignment);
  page = host.page();
  ASSERT_TRUE(page);
  // The surviving assignment is complete again, so the configuration is rebuilt once shown.
  ASSERT_TRUE(waitUntil([&] { return page->model().configuration().has_value(); }));
  page->navigateToStep(ManufacturerWizardStep::save);
  page->actions()->primary()->click();
  ASSERT_TRUE(waitUntil([&] { return !host.page(); }));
  // The latest recorded call is still the cancelled "Save as", which shows that this save asked
  // for nothing.
  EXPECT_EQ(picker.dialogs->calls.back().kind, "saveFile");  // no dialog for the current file
  auto read = testing::await(TesmarConfigurationDeserializer().deserializeConfigurationFile(file));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(activeCellsOf(read.value()), (std::vector<int>{3, 4}));
  EXPECT_EQ(picker.dialogs->calls.size(), 3u);
}

// Presses at the first point, moves through the others and releases at the last. The list must
// hold at least one point; with exactly one it is a click without movement.
void dragWith(QWidget* widget, Qt::MouseButton button, const std::vector<QPointF>& points) {
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, points.front(), button);
  for (std::size_t i = 1; i < points.size(); ++i) send(QEvent::MouseMove, points[i], button);
  send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

// Starts from a draft that already holds a rectangle, so the page can be turned without opening
// the dialog first.
TEST(ManufacturerWizardTest, DraggingAroundTheCentreTurnsTheLayoutOnlyWithThePrimaryButton) {
  ManufacturerLayoutDraft draft;
  draft.selectedLayout = RectangularLayout{.columns = 3, .height = 10, .rows = 2, .width = 10};
  // Filled by the page's callback through a reference, so it is declared before the page and
  // outlives it.
  std::vector<ManufacturerLayoutDraft> published;
  SelectLayoutForCells page({.plug = TesmarPlugType::tesmarPlug16x16, .electricalMatrixActiveCells = {1, 2}, .draft = draft},
                            ManufacturerRealCellsController::create(),
                            {.onDraftChanged = [&](const ManufacturerLayoutDraft& d) { published.push_back(d); }}, {});
  page.resize(900, 800);
  page.show();
  waitUntil([] { return false; }, 50);
  page.findChild<QPushButton*>("rotateGeometry")->click();
  ASSERT_TRUE(page.model().rotating());
  EXPECT_EQ(page.findChild<QPushButton*>("rotateGeometry")->text(), "Done");
  auto* drawing = page.drawing();
  // Pointer angles are measured about the middle of the drawing widget, so the drag points are
  // given relative to it.
  const QPointF c(drawing->width() / 2.0, drawing->height() / 2.0);
  // A quarter turn clockwise on screen: from the right of the centre to below it.
  dragWith(drawing, Qt::RightButton, {c + QPointF(100, 0), c + QPointF(0, 100)});
  EXPECT_EQ(page.model().rotationAngle(), 0);
  // The stops are at 0, 45 and 90 degrees about the centre, and the two steps add up to a quarter
  // turn.
  dragWith(drawing, Qt::LeftButton, {c + QPointF(100, 0), c + QPointF(70, 70), c + QPointF(0, 100)});
  EXPECT_NEAR(page.model().rotationAngle(), 90, 1e-6);
  EXPECT_TRUE(page.findChild<QLabel*>("rotationAngle")->text().endsWith(QString::fromUtf8(" 90.0°")));
  ASSERT_FALSE(published.empty());
  page.findChild<QPushButton*>("rotateGeometry")->click();
  EXPECT_FALSE(page.model().rotating());
  EXPECT_TRUE(page.findChild<QLabel*>("rotationAngle")->isHidden());
}

// First a file that cannot be read, then one with a mapping table, on the same page: the failure
// must not stand in the way of the next attempt.
TEST(ManufacturerWizardTest, LoadingAGeometryFileShowsWhyItFailsOrTakesItsTable) {
  testing::ScriptedPicker picker;
  testing::TempDir folder;
  QWidget host;
  RecordingMessenger messages;
  SnackBarMessenger::provide(&host, &messages);
  picker.offerTo(&host);
  auto* page = new SelectLayoutForCells({.plug = TesmarPlugType::tesmarPlug16x16, .electricalMatrixActiveCells = {1, 2, 3}},
                                        ManufacturerRealCellsController::create(), {}, defaultManufacturerGeometryReaders(), &host);
  std::ofstream(folder.path() / "junk.sgm") << "not a geometry";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((folder.path() / "junk.sgm").string())});
  testing::runTask(page->loadGeometryFile());
  ASSERT_EQ(messages.shown.size(), 1);
  EXPECT_TRUE(messages.shown.back().startsWith("Could not load geometry: ")) << messages.shown.back().toStdString();
  EXPECT_EQ(picker.dialogs->calls.back().extensions, (QStringList{"txt", "sgm"}));
  // The failed load leaves no half-taken geometry behind.
  EXPECT_FALSE(page->model().sourceGeometry());

  // The geometry text form carries its mapping table: the file's own two cells replace the three
  // selected ones, although it has fewer cells than were selected.
  const auto cells = rectangleGeometry({.columns = 2, .height = 4, .rows = 1, .width = 5}).allCells();
  const TesmarSensorGeometry mapped(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "SMALL", "1"), "none",
                                    electricalInformationFor({16, 16}, {20, 37}),
                                    {cells[0].withScanningOrderNumber(0), cells[1].withScanningOrderNumber(1)});
  const auto txt = folder.path() / "small.txt";
  ASSERT_TRUE(SensorGeometrySerialization::saveTxt(txt, mapped));
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(txt.string())});
  testing::runTask(page->loadGeometryFile());
  // Still the one message from the failure; a good load shows none.
  EXPECT_EQ(messages.shown.size(), 1);
  EXPECT_EQ(page->model().activeCells(), (std::vector<int>{20, 37}));
  // The table brings both the electrical cells and the scanning numbers, so the configuration is
  // complete with no cell clicked.
  EXPECT_TRUE(page->model().configuration());
  EXPECT_EQ(page->model().importedGeometryFileName(), "small.txt");
  EXPECT_TRUE(page->findChild<QLabel*>("geometryIdentifiers")->text().contains("SMALL"));
}

// Each failure is followed by a look at the folder: the earlier content must be intact and no
// temporary folder may remain.
TEST(ManufacturerConfigurationWriterTest, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFolder) {
  testing::TempDir folder;
  const auto target = folder.path() / "mat.tesmarconfig";
  std::ofstream(target) << "earlier";
  const auto configuration = tesmarGridConfigurationFrom("none", {1}, {0}, {.columns = 1, .height = 1, .rows = 1, .width = 1},
                                                          TesmarPlugType::tesmarPlug16x16)
                                  .value();
  // Passed in place of the real write step, so the failure happens at a known point without
  // filling a disk.
  auto failing = [](const std::filesystem::path&, std::span<const std::uint8_t>) -> Result<std::string> {
    return Failure(std::string("disk full"));
  };
  // Stays empty if nothing is thrown, so the search for the reason below fails in that case as
  // well.
  std::string error;
  try {
    testing::runTask(writeManufacturerConfiguration(configuration, target, {}, failing));
  } catch (const std::filesystem::filesystem_error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("disk full"), std::string::npos);
  std::ifstream kept(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "earlier");
  // One entry means the earlier file alone, with the temporary folder removed although the write
  // failed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  // A folder that cannot be written to: nothing is created and the reason is given.
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  // Reading and entering are still allowed, so the folder can be listed below while nothing can be
  // created in it.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // (A user that may write anywhere, as root may, has no such folder.)
  if (::access(locked.c_str(), W_OK) != 0) {
    EXPECT_THROW(testing::runTask(writeManufacturerConfiguration(configuration, locked / "mat.tesmarconfig", {})),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), {}), 0);
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  // Whoever runs it: a "folder" that is a file takes no temporary folder.
  EXPECT_THROW(testing::runTask(writeManufacturerConfiguration(configuration, target / "inside.tesmarconfig", {})),
               std::filesystem::filesystem_error);

  // A good write replaces the earlier file with the transformed geometry.
  const auto mirror = ManufacturerGeometryTransform::turn(configuration.sensorGeometry(), 0, true);
  testing::runTask(writeManufacturerConfiguration(configuration, target, mirror));
  auto read = testing::await(TesmarConfigurationDeserializer().deserializeConfigurationFile(target));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().sensorGeometry().allCells()[0].polygonVectors()[0].x, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);  // the file and "locked"
}

// Names proposed in the save dialog are made from existing paths or from the sensor's size.
TEST(ManufacturerConfigurationWriterTest, ProposedNamesAreSafeFileNames) {
  // Just the last extension is removed, so the dot inside "mat.v2" is kept.
  EXPECT_EQ(copyFileNameFor("/data/mat.v2.tesmarconfig"), "mat.v2_copy.tesmarconfig");
  // Directory parts and the control character are dropped and the extension is replaced. The
  // escape ends before the "n", which is not a hexadecimal digit.
  EXPECT_EQ(copyFileNameFor("../../evil\x01name.txt"), "evilname_copy.tesmarconfig");
  const auto time = std::chrono::system_clock::now();
  EXPECT_TRUE(defaultConfigurationFileName(2, 8, time).starts_with("s2xs8-raw-"));
  EXPECT_TRUE(defaultConfigurationFileName(2, 8, time).ends_with(".tesmarconfig"));
  EXPECT_EQ(withConfigurationExtension("/a/mat"), std::filesystem::path("/a/mat.tesmarconfig"));
  // An extension that differs only in case is recognised, so it is not added a second time.
  EXPECT_EQ(withConfigurationExtension("/a/mat.TESMARCONFIG"), std::filesystem::path("/a/mat.TESMARCONFIG"));
}

}  // namespace
}  // namespace quantorium
