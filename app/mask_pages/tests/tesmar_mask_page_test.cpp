// The mask creation wizard driven as a user would: configuration files chosen, areas drawn with
// the marquee, the file saved and read back, the questions about unsaved changes answered, and
// the measurement mode's apply and clear callbacks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "mask_pages/tesmar_mask_page.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium::mask_page_tests {
namespace {

const std::filesystem::path kConfigs = QUANTORIUM_CONFIG_DIR;

// A file that can't be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

// The first step's selection as a test drives it: it reports what the test chose.
class ScriptedSelection final : public MaskConfigurationFileSelection {
 public:
  using MaskConfigurationFileSelection::MaskConfigurationFileSelection;
  // Keyed by path, so a file given twice counts once and the files arrive in path order, not in
  // the order passed. The callback runs at once, so the choice is in place when this returns.
  void choose(const std::vector<std::filesystem::path>& files) {
    std::map<std::string, std::filesystem::path> chosen;
    for (const auto& file : files) chosen.emplace(file.string(), file);
    onChanged(std::move(chosen), {});
  }
};

// Pairs each configuration with the device id read from its own file, left mat first, so index 0
// is the left one. Both files must read: the result is unwrapped without a check.
MaskEditorConfigurations bundledConfigurations() {
  MaskEditorConfigurations configurations;
  for (const auto* name : {"simulated_left_mat.tesmarconfig", "simulated_right_mat.tesmarconfig"}) {
    auto read = testing::runTask(TesmarConfigurationDeserializer().deserializeConfigurationFile(kConfigs / name));
    auto configuration = std::move(read).value();
    configurations.emplace_back(configuration.hardwareIdentifiers().tesmarId(), configuration);
  }
  return configurations;
}

class MaskPageTest : public ::testing::Test {
 protected:
  MaskPageTest() {
    SnackBarMessenger::provide(&host, &messenger);
    host.resize(1400, 900);
    host.show();
  }
  // Runs before the members are destroyed, so the page goes while the messenger it may report to
  // still exists.
  ~MaskPageTest() override { delete page; }

  // Rooted in the temporary folder, so whatever the page saves disappears with the test. Each call
  // builds an equal object, which lets page and test arrive at the same paths.
  FileStorageRepository storage() const {
    return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path());
  }
  // Asks the file kind for the folder instead of spelling it out. The name "x" plays no part in
  // the result. The folder isn't created here, so tests that write a file into it themselves
  // create it first.
  std::filesystem::path maskFolder() const { return TesmarMaskKind("x").folderPath(storage()); }

  TesmarMaskPage* open(TesmarMaskPageInputs inputs = {}, bool closable = false) {
    MaskPagesContext context{.storage = storage()};
    // Must be set before the context is moved into the page. The page calls it when it needs the
    // first step's widget, and selection then points to the latest one built; until that call it
    // stays null.
    context.configurationSelection = [this](QWidget* parent) {
      selection = new ScriptedSelection(parent);
      return selection;
    };
    page = new TesmarMaskPage(std::move(context), std::move(inputs), &host);
    // Without a closable page the callback stays unset. With it, closing only raises the counter:
    // the page object lives on, and a test can keep driving it after it has closed.
    if (closable) page->onClose = [this] { ++closed; };
    page->resize(host.size());
    page->show();
    QApplication::processEvents();
    return page;
  }

  // The default type covers push buttons and tool buttons alike. The search goes through all
  // descendants, hidden ones included, and gives null when the name is absent or belongs to
  // another type.
  template <class T = QAbstractButton>
  T* named(const char* name) const {
    return page->findChild<T*>(name);
  }
  void press(const char* name) {
    auto* button = named(name);
    ASSERT_NE(button, nullptr) << name;
    // Clicking a disabled button does nothing in Qt, so without this check a press could silently
    // have no effect and the test would fail somewhere else.
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
    QApplication::processEvents();
  }
  // Steps change as tasks finish, so a test waits here after each press that moves the wizard on.
  // The result is false if the step isn't reached.
  bool waitForStep(TesmarMaskCreationStep step) {
    return testing::pumpUntil([&] { return page->cubit().step() == step; });
  }
  bool shows(const QString& text) const {
    for (auto* label : page->content()->findChildren<QLabel*>()) {
      // The text must match exactly. Visibility counts too, so a label that still exists but is
      // hidden doesn't pass for the current step.
      if (label->text() == text && label->isVisible()) return true;
    }
    return false;
  }
  // A marquee drag over the left third of the selected area's geometries.
  void drawBand() {
    auto* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    // Brings the editor's widgets up to date before the layer is fetched, so the drag goes to the
    // current one. The events processed next let the layout settle before the layer's size is
    // read.
    editor->rebuildNow();
    auto* layer = editor->currentSelector()->marqueeLayer();
    QApplication::processEvents();
    const QRect r = layer->rect();
    // The drag runs from a tenth to a third of the width and from a quarter to three quarters of
    // the height. On a layer of 900 by 400 that is from (90, 100) to (300, 300).
    const QPoint from = r.topLeft() + QPoint(r.width() / 10, r.height() / 4);
    const QPoint to = r.topLeft() + QPoint(r.width() / 3, r.height() * 3 / 4);
    QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, from);
    // A move has no button that caused it, only buttons held down, so the left button is passed as
    // held. Without that the move wouldn't count as part of a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), layer->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(layer, &move);
    QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, to);
    // The selection is finished after the release, so wait until it has ended and left an undo
    // step. This tells something only on an editor with nothing to undo yet, as in the tests that
    // call it.
    ASSERT_TRUE(testing::pumpUntil([&] { return !editor->state().isSelecting() && editor->state().canUndo(); }));
  }
  // Sums over areas and their devices, so a cell active in two areas counts twice. It is used to
  // compare a mask before and after a round trip through a file.
  std::size_t selectedCells(const TesmarMask& mask) const {
    std::size_t cells = 0;
    for (const auto& area : mask.areas()) {
      for (const auto& part : area.areasForDevices()) cells += part.activeCells().size();
    }
    return cells;
  }
  // Looks the dialog up afresh and gives null when none is open. Each question needs its own call.
  QDialog* question() { return testing::openDialog(kMaskSaveQuestionDialog); }

  testing::TempDir dir;
  QWidget host;
  RecordingMessenger messenger;
  TesmarMaskPage* page = nullptr;
  ScriptedSelection* selection = nullptr;
  int closed = 0;
};

TEST_F(MaskPageTest, MaskTabCreatesAMaskFileThatReadsBackAndDecodes) {
  open();
  ASSERT_NE(selection, nullptr);
  EXPECT_TRUE(shows("Select configs to use for mask creation"));
  // Pressed with no files chosen: the button is enabled, but the wizard must stay on its first
  // step.
  press("mask-page-continue");
  EXPECT_EQ(page->cubit().step(), TesmarMaskCreationStep::initial) << "nothing chosen, nothing happens";
  selection->choose({kConfigs / "simulated_left_mat.tesmarconfig", kConfigs / "simulated_right_mat.tesmarconfig"});
  press("mask-page-continue");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  EXPECT_EQ(page->editor()->configurations().size(), 2u);
  testing::saveScreenshot(page, "mask_page_1_editor");
  drawBand();
  // Counted in the editor before saving, then compared with the mask read back from the file.
  const auto drawn = selectedCells(*page->editor()->mask());
  ASSERT_GT(drawn, 0u);
  press("editor-continue");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::areaSelectionDone));
  auto* name = named<QLineEdit>("mask-save-name");
  ASSERT_NE(name, nullptr);
  // The suggested name starts with the ids of both mats, joined by underscores. Only this prefix
  // is checked, not what follows it.
  EXPECT_TRUE(name->text().startsWith("sim-tesmar-left_sim-tesmar-right_")) << name->text().toStdString();
  testing::saveScreenshot(page, "mask_page_2_save");
  // Copied before saving, because the path is needed below after the wizard has left the step that
  // holds the field.
  const auto typed = name->text().toStdString();
  press("mask-save-button");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::fileCreated));
  QApplication::processEvents();
  EXPECT_TRUE(shows("Mask creation done!"));
  testing::saveScreenshot(page, "mask_page_3_done");

  const auto file = maskFolder() / (typed + ".tesmarmask");
  ASSERT_TRUE(std::filesystem::exists(file));
  auto read = testing::runTask(TesmarMaskDeserializer().deserializeTesmarMask(file));
  ASSERT_TRUE(read.isSuccess());
  const auto mask = std::move(read).value();
  EXPECT_EQ(mask.areas().size(), 1u);
  EXPECT_EQ(selectedCells(mask), drawn);

  // flatc decodes the body with the schema, outside our reader.
  const auto bytes = bytesOf(file);
  const auto body = dir.path() / "body.bin";
  // The body starts after the first 8 bytes, so a file of 100 bytes gives a body of 92. The stream
  // is a temporary and closes at the end of the statement, so the body is complete on disk before
  // flatc opens it.
  std::ofstream(body, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()) + 8, static_cast<std::streamsize>(bytes.size() - 8));
  // Changing into the temporary folder makes flatc write body.json and its log there. The
  // raw-binary option accepts data without a file identifier, strict-json quotes the keys so that
  // the parser can read them, and the double dash separates the schema from the binary input.
  const std::string command = "cd '" + dir.path().string() + "' && '" QUANTORIUM_FLATC
                              "' --json --raw-binary --strict-json --no-warnings --root-type quantorium.zelvo_buffers.raw.TesmarMask -I '" QUANTORIUM_SCHEMA_DIR
                              "' '" QUANTORIUM_SCHEMA_DIR "/tesmar_mask.fbs' -- body.bin > flatc.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream json(dir.path() / "body.json");
  const auto decoded = nlohmann::json::parse(json);
  EXPECT_EQ(decoded["uuid"], mask.uuid());
  EXPECT_EQ(decoded["tesmarAreas"].size(), 1u);
  // The test never typed a name, so this is the one the editor gives its first area.
  EXPECT_EQ(decoded["tesmarAreas"][0]["name"], "Area 1");

  press("mask-created-new");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::initial));
  EXPECT_TRUE(shows("Select configs to use for mask creation"));
}

TEST_F(MaskPageTest, ConfigurationFilesThatDoNotReadLeaveTheChoiceAsItWas) {
  std::ofstream(dir.path() / "broken.tesmarconfig") << "not a configuration";
  // One file exists but can't be parsed, the other was never created. Each is chosen together with
  // a good file, so a single unreadable file is enough to refuse the whole choice.
  const std::vector<std::pair<const char*, std::filesystem::path>> cases = {
      {"unparsable", dir.path() / "broken.tesmarconfig"},
      {"gone", dir.path() / "removed.tesmarconfig"},
  };
  open();
  for (const auto& [what, file] : cases) {
    // Emptied for each case, so the wait below ends on this case's message and not on the one
    // before.
    messenger.messages.clear();
    selection->choose({kConfigs / "simulated_left_mat.tesmarconfig", file});
    press("mask-page-continue");
    ASSERT_TRUE(testing::pumpUntil([&] { return !messenger.messages.isEmpty(); })) << what;
    EXPECT_EQ(messenger.messages.value(0), uiTexts(nullptr).failedToDeserializeConfiguration()) << what;
    EXPECT_EQ(page->cubit().step(), TesmarMaskCreationStep::initial) << what;
  }
}

TEST_F(MaskPageTest, SavePageRefusesBlankNamesAndNeverWritesOverAnExistingFile) {
  // With configurations passed in, the wizard skips choosing files and goes straight to the
  // editor.
  open({.configurations = bundledConfigurations()});
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  drawBand();
  press("editor-continue");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::areaSelectionDone));
  auto* name = named<QLineEdit>("mask-save-name");
  auto* save = named<QPushButton>("mask-save-button");
  name->setText("   ");
  EXPECT_FALSE(save->isEnabled());
  std::filesystem::create_directories(maskFolder());
  const auto taken = maskFolder() / "heel.tesmarmask";
  std::ofstream(taken) << "someone else's mask";
  // The spaces are trimmed for the file name, so this collides with heel.tesmarmask. The field
  // itself keeps the text as typed, which is checked after the refusal.
  name->setText(" heel ");
  ASSERT_TRUE(save->isEnabled());
  save->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return !messenger.messages.isEmpty(); }));
  EXPECT_EQ(messenger.messages.value(0), "Error");
  EXPECT_EQ(page->cubit().step(), TesmarMaskCreationStep::areaSelectionDone) << "the save page stays";
  EXPECT_EQ(name->text(), " heel ");
  EXPECT_TRUE(name->isEnabled());
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's mask");
  // A typed path stays inside the mask folder.
  name->setText("../../escape");
  save->click();
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::fileCreated));
  // Only the last part of the typed path is used: "../../escape" becomes escape.tesmarmask in the
  // mask folder.
  EXPECT_TRUE(std::filesystem::exists(maskFolder() / "escape.tesmarmask"));
}

TEST_F(MaskPageTest, LeavingAnEditedMaskFileAsksAndSavesOverIt) {
  // A mask saved earlier, opened for editing from its file.
  open({.configurations = bundledConfigurations()});
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  drawBand();
  // The first page serves only to draw a mask. A fixed uuid is set and the mask is kept in its own
  // object, which outlives the page deleted below.
  const auto original = std::make_shared<const TesmarMask>(page->editor()->mask()->withUuid("original"));
  std::filesystem::create_directories(maskFolder());
  const auto file = maskFolder() / "edited.tesmarmask";
  ASSERT_TRUE(testing::runTask(TesmarMaskSerializer().serializeTesmarMask(file, *original)).isSuccess());
  const auto before = bytesOf(file);
  delete page;
  page = nullptr;

  // No configurations are passed, and the editor still loads: the mask's areas bring those of
  // their devices.
  open({.initialMask = original, .initialMaskFile = file}, true);
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  press("mask-page-back");
  EXPECT_EQ(closed, 1) << "no changes: closed at once";

  // Adding an area is a change even while nothing is drawn in it, so the page now asks before it
  // closes.
  press("editor-new-area");
  page->editor()->rebuildNow();
  ASSERT_TRUE(page->hasChanges());
  press("mask-page-back");
  auto* asked = question();
  ASSERT_NE(asked, nullptr);
  asked->findChild<QPushButton*>(kMaskSaveCancelButton)->click();
  QApplication::processEvents();
  EXPECT_EQ(closed, 1) << "cancel stays";
  // Cancelling must neither close the page nor touch the file, hence the comparison byte by byte.
  EXPECT_EQ(bytesOf(file), before);

  press("mask-page-back");
  asked = question();
  ASSERT_NE(asked, nullptr);
  asked->findChild<QPushButton*>(kMaskSaveSaveButton)->click();
  // The page closes only after the file has been written, so once the counter reaches 2 the file
  // can be read.
  ASSERT_TRUE(testing::pumpUntil([&] { return closed == 2; }));
  auto read = testing::runTask(TesmarMaskDeserializer().deserializeTesmarMask(file));
  ASSERT_TRUE(read.isSuccess());
  // The area drawn at first and the empty new one. An edited mask may replace the file it was
  // opened from, whereas a new name on the save page may not take an existing file.
  EXPECT_EQ(std::move(read).value().areas().size(), 2u) << "written over its own file";
}

TEST_F(MaskPageTest, OpenMaskFileLoadsTheChosenMaskIntoAFreshEditor) {
  const auto configurations = bundledConfigurations();
  open({.configurations = configurations});
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  drawBand();
  // Written with the serializer, past the page, so the page still regards its drawing as unsaved.
  const auto saved = std::make_shared<const TesmarMask>(page->editor()->mask()->withUuid("saved"));
  std::filesystem::create_directories(maskFolder());
  const auto file = maskFolder() / "saved.tesmarmask";
  ASSERT_TRUE(testing::runTask(TesmarMaskSerializer().serializeTesmarMask(file, *saved)).isSuccess());

  press("mask-page-open");
  auto* window = testing::openDialog("mask-page-window");
  ASSERT_NE(window, nullptr);
  auto* chooser = window->findChild<SelectTesmarMaskPage*>();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(testing::pumpUntil([&] { return chooser->list()->count() == 1; }));
  EXPECT_TRUE(chooser->list()->item(0)->text().endsWith("Can be applied to 2 of 2 devices"));
  testing::saveScreenshot(window, "mask_page_open_chooser");
  // Emitting the signal stands in for a click on the row, without working out its position.
  Q_EMIT chooser->list()->itemClicked(chooser->list()->item(0));
  // The drawn area is unsaved: the page asks first.
  auto* asked = question();
  ASSERT_NE(asked, nullptr);
  asked->findChild<QPushButton*>(kMaskSaveDeclineButton)->click();
  // The page swaps its editor while loading, so the wait needs both the new file path and an
  // editor that exists again.
  ASSERT_TRUE(testing::pumpUntil([&] { return page->maskFile() == file && page->editor() != nullptr; }));
  EXPECT_FALSE(page->editor()->state().canUndo()) << "a fresh editor";
  EXPECT_EQ(selectedCells(*page->editor()->mask()), selectedCells(*saved));
  EXPECT_FALSE(page->hasChanges());
}

TEST_F(MaskPageTest, MeasurementModeAppliesAndClearsThroughItsCallbacks) {
  std::vector<std::optional<std::filesystem::path>> applied;
  // The callbacks capture these locals by reference, so changing the answer later changes what the
  // same page is told.
  bool answer = false;
  int cleared = 0;
  TesmarMaskPageInputs inputs{
      .configurations = bundledConfigurations(),
      .measurementId = std::string("m-1"),
      .onApplyMask = [&](std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> file) -> QCoro::Task<bool> {
        // EXPECT rather than ASSERT: a failing ASSERT uses a plain return, which a coroutine
        // doesn't allow.
        EXPECT_NE(mask, nullptr);
        applied.push_back(file);
        co_return answer;
      },
      .onClearMask = [&]() -> QCoro::Task<bool> {
        ++cleared;
        co_return true;
      }};
  open(std::move(inputs), true);
  // With a measurement id the configurations alone don't start the editor. The page shows the hint
  // until a new mask is asked for.
  EXPECT_TRUE(shows("Apply mask")) << "no mask and createNew false: the hint";
  EXPECT_EQ(named<QToolButton>("mask-page-reset")->text(), "Create new mask");
  press("mask-page-reset");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::loaded));
  drawBand();
  press("editor-continue");
  ASSERT_TRUE(waitForStep(TesmarMaskCreationStep::areaSelectionDone));
  named<QLineEdit>("mask-save-name")->setText("live");
  press("mask-save-button");
  ASSERT_TRUE(testing::pumpUntil([&] { return !messenger.messages.isEmpty(); }));
  ASSERT_EQ(applied.size(), 1u);
  // The callback receives the path of the file just saved. Its answer of false gives an error
  // message and leaves the page open, so applying can be tried again.
  EXPECT_EQ(applied[0], maskFolder() / "live.tesmarmask");
  EXPECT_EQ(messenger.messages.value(0), "Error") << "the callback said no";
  EXPECT_EQ(closed, 0);

  answer = true;
  // Applies the saved mask once more without another save step. This time the callback agrees, and
  // the page closes.
  press("mask-apply-again");
  ASSERT_TRUE(testing::pumpUntil([&] { return closed == 1; }));
  EXPECT_EQ(applied.size(), 2u);

  delete page;
  page = nullptr;
  open({.configurations = bundledConfigurations(),
        .measurementId = std::string("m-1"),
        .onClearMask = [&]() -> QCoro::Task<bool> {
          ++cleared;
          co_return true;
        }},
       true);
  press("mask-page-clear");
  // The counter carries over from the first page, which closed once, so closing this one makes it
  // 2.
  ASSERT_TRUE(testing::pumpUntil([&] { return closed == 2; }));
  EXPECT_EQ(cleared, 1);
}

TEST_F(MaskPageTest, AMaskThatDoesNotFitTheMeasurementIsRefusedOnOpening) {
  const auto configurations = bundledConfigurations();
  // A mask on another device's geometry.
  auto other = configurations[0].second.withSensorGeometry(TesmarSensorGeometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "tiny", "1"), "left", ElectricalInformation(),
      {TesmarSensorCell("", 0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, TesmarSensorCellStatus::ok)}));
  const auto mask = std::make_shared<const TesmarMask>(
      "m", DateTime::local(0),
      std::vector<TesmarArea>{TesmarArea({TesmarAreaForDevice("X", other, {}, {TesmarAreaCell{other.sensorGeometry().allCells()[0]}})}, "a")});
  open({.initialMask = mask, .configurations = configurations, .onClearMask = []() -> QCoro::Task<bool> { co_return true; }});
  ASSERT_TRUE(testing::pumpUntil([&] { return !messenger.messages.isEmpty(); }));
  EXPECT_EQ(messenger.messages.value(0), uiTexts(nullptr).maskNotCompatibleWithMeasurement());
  // The refusal happens on opening: the message appears and the wizard doesn't move on to the
  // editor.
  EXPECT_EQ(page->cubit().step(), TesmarMaskCreationStep::initial);
}

}  // namespace
}  // namespace quantorium::mask_page_tests
