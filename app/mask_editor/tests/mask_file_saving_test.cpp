// Saving masks into mask files, with the real dialogs driven as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_fixtures.h"
#include "tesmar_files/mask_file.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Opens in binary mode so that no line ending is translated. A file that cannot be opened gives an
// empty vector, because the stream iterator then equals the end iterator at once.
std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls all top-level widgets until a visible dialog with this object name turns up, and returns
// null if the wait ends without one. Hidden dialogs of the same name are skipped, so one that was
// closed earlier but not yet deleted is not taken for the new one.
QDialog* visibleDialog(const char* name) {
  QDialog* found = nullptr;
  testing::waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      for (auto* dialog : widget->findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) found = dialog;
      }
      // findChildren looks only below a widget, so the top-level widget itself has to be tested
      // separately.
      auto* self = qobject_cast<QDialog*>(widget);
      if (self && self->objectName() == name && self->isVisible()) found = self;
    }
    return found != nullptr;
  }, 20'000);
  return found;
}

// Keeps the messages in the order shown, so that a test can check their text and also that no
// further one was added.
class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

class MaskFileSavingTest : public ::testing::Test {
 protected:
  // The messenger is registered for the page before a test can start a save, since the saves get
  // only the page and no messenger.
  MaskFileSavingTest() {
    SnackBarMessenger::provide(&page, &messenger);
    page.resize(400, 300);
    page.show();
  }
  // Built anew on each call over the same temporary directory, so files written through one
  // repository are found through the next.
  FileStorageRepository storage() const {
    return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path());
  }
  std::filesystem::path maskFolder() const { return TesmarMaskKind("x").folderPath(storage()); }

  // Runs the save and answers the name dialog with `typed` (none: cancel).
  std::optional<std::filesystem::path> saveTyping(std::optional<std::filesystem::path> file, std::optional<QString> typed,
                                                  QString* proposal = nullptr) {
    // The task is started here but awaited only after the click. Waiting for it earlier would
    // leave nobody to answer the dialog.
    auto task = saveMaskFile(&page, storage(), mask, std::move(file));
    auto* dialog = visibleDialog(kMaskFilenameDialog);
    // EXPECT with an explicit return is used because the ASSERT macros return void, which does not
    // compile in a function with a result.
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return std::nullopt;
    auto* field = dialog->findChild<QLineEdit*>(kMaskFilenameField);
    // Read before setText replaces the proposed text.
    if (proposal) *proposal = field->text();
    if (typed) {
      field->setText(*typed);
      dialog->findChild<QPushButton*>(kMaskSaveSaveButton)->click();
    } else {
      dialog->findChild<QPushButton*>(kMaskSaveCancelButton)->click();
    }
    return testing::runTask(std::move(task));
  }

  testing::TempDir dir;
  QWidget page;
  RecordingMessenger messenger;
  // The blanks around this id are deliberate: the default file name is expected to hold "b". The
  // member must stay above `mask`, whose initialiser reads it.
  TesmarConfiguration left = configurationOn("  b ", squareGridGeometry(1, 2, 10, "left"));
  // Device "a" is part of both areas, so a default name built from this mask shows whether
  // repeated ids are dropped. The second area is given an id but no name.
  std::shared_ptr<const TesmarMask> mask =
      maskOf({TesmarArea({partOn(left, {0}), partOn(configurationOn("a", squareGridGeometry(1, 2)), {1})}, "heel", "Heel"),
              TesmarArea({partOn(configurationOn("a", squareGridGeometry(1, 2)), {0})}, "toe")});
};

TEST_F(MaskFileSavingTest, DefaultNamesAndDrafts) {
  const auto time = localDateTime(2025, 3, 5, 14, 7, 9);
  // The devices are listed in descending order, while the expected name starts with TM-0001, so
  // the ids must come out sorted rather than in mask order.
  const auto twoDevices = maskOf({TesmarArea({partOn(configurationOn("TM-0002", squareGridGeometry(1, 1)), {0}),
                                              partOn(configurationOn("TM-0001", squareGridGeometry(1, 1)), {0})},
                                             "u")});
  EXPECT_EQ(defaultMaskFileName(*twoDevices, time), "TM-0001_TM-0002_05_03_2025-14_07_09");
  EXPECT_EQ(defaultMaskFileName(*mask, time), "a_b_05_03_2025-14_07_09") << "trimmed, each once";
  // Without areas there are no device ids, yet the underscore before the date stays.
  EXPECT_EQ(defaultMaskFileName(*maskOf({}), time), "_05_03_2025-14_07_09");
  // A given file comes back as it is, existing or not; without one the draft lies in the mask folder.
  EXPECT_EQ(draftMaskFile(storage(), *mask, std::filesystem::path("/nowhere/x.tesmarmask")), "/nowhere/x.tesmarmask");
  const auto draft = draftMaskFile(storage(), *mask, std::nullopt);
  EXPECT_EQ(draft.parent_path(), maskFolder());
  EXPECT_EQ(draft.extension(), ".tesmarmask");
  // Working out a draft path must not create the file, because an existing file is saved to
  // without asking for a name.
  EXPECT_FALSE(std::filesystem::exists(draft));
  EXPECT_EQ(textOf(MaskSaveDecision::dontSave), "MaskSaveDecision.dontSave");
}

// The old content has to be replaced completely: the file is read back through the deserializer,
// which must accept it.
TEST_F(MaskFileSavingTest, AnExistingFileIsWrittenWithoutAQuestion) {
  std::filesystem::create_directories(maskFolder());
  const auto file = maskFolder() / "heel.tesmarmask";
  std::ofstream(file) << "old";
  const auto written = testing::runTask(saveMaskFile(&page, storage(), mask, file));
  ASSERT_EQ(written, file);
  const auto read = TesmarMaskDeserializer().deserializeTesmarMaskFileBytes(bytesOf(file));
  ASSERT_TRUE(read.isSuccess());
  // The file yields a new mask object, so the contents are compared through their JSON form.
  EXPECT_EQ(read.value().toJson(), mask->toJson());
}

TEST_F(MaskFileSavingTest, TypedNamesLandInTheMaskFolder) {
  // The first case loses its outer blanks and has ".old" replaced by the mask extension; the
  // second keeps only its last path component, so typed directories cannot lead out of the folder;
  // the third keeps its inner blank.
  const struct {
    QString typed;
    std::string expectedFile;
  } cases[] = {{"  heel.old ", "heel.tesmarmask"}, {"../../elsewhere/toe", "toe.tesmarmask"}, {"TM-1_a b", "TM-1_a b.tesmarmask"}};
  for (const auto& c : cases) {
    QString proposal;
    // The given file does not exist, which is what makes the name dialog open although a path was
    // passed.
    const auto written = saveTyping(maskFolder() / "gone.tesmarmask", c.typed, &proposal);
    EXPECT_EQ(proposal, "gone") << "a missing file proposes its own name";
    ASSERT_TRUE(written) << c.typed.toStdString();
    EXPECT_EQ(*written, maskFolder() / c.expectedFile);
    EXPECT_TRUE(std::filesystem::exists(*written));
  }
  // flatc decodes the body with the schema, outside our reader.
  const auto bytes = bytesOf(maskFolder() / "heel.tesmarmask");
  const auto block = dir / "body.bin";
  // Skips the first 8 bytes, so that body.bin holds only the part decoded as the root type. The
  // temporary stream is destroyed at the end of this statement, which flushes and closes the file
  // before flatc reads it.
  std::ofstream(block, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()) + 8, static_cast<std::streamsize>(bytes.size() - 8));
  // The cd makes body.json and flatc.log land in the temporary directory. Strict JSON is needed
  // because flatc otherwise leaves field names unquoted, which the JSON parser rejects.
  const std::string command = "cd '" + dir.path().string() + "' && '" QUANTORIUM_FLATC
                              "' --json --raw-binary --strict-json --no-warnings --root-type quantorium.zelvo_buffers.raw.TesmarMask -I '" QUANTORIUM_SCHEMA_DIR
                              "' '" QUANTORIUM_SCHEMA_DIR "/tesmar_mask.fbs' -- body.bin > flatc.log 2>&1";
  // Must stop the test on failure, as there would be no valid body.json to parse below.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream json(dir / "body.json");
  const auto decoded = nlohmann::json::parse(json);
  EXPECT_EQ(decoded["uuid"], "mask");
  EXPECT_EQ(decoded["tesmarAreas"].size(), 2u);
  EXPECT_EQ(decoded["tesmarAreas"][0]["name"], "Heel");
}

TEST_F(MaskFileSavingTest, NothingIsWrittenWhenTheUserDeclinesOrTheNameIsTaken) {
  std::filesystem::create_directories(maskFolder());
  const auto taken = maskFolder() / "taken.tesmarmask";
  std::ofstream(taken) << "keep me";
  QString proposal;
  // Typing the name of an existing file ends the save without a result and with one message,
  // instead of overwriting the file.
  EXPECT_EQ(saveTyping(std::nullopt, QString("taken"), &proposal), std::nullopt);
  EXPECT_TRUE(proposal.startsWith("a_b_")) << proposal.toStdString();
  // "keep me" is 7 bytes long.
  EXPECT_EQ(std::ifstream(taken).rdbuf() ? bytesOf(taken).size() : 0u, 7u) << "the existing file is untouched";
  EXPECT_EQ(messenger.messages, QStringList{"Error"});
  // A name of blanks only and a cancelled dialog both end without a file, and neither adds a
  // message.
  EXPECT_EQ(saveTyping(std::nullopt, QString("   ")), std::nullopt);
  EXPECT_EQ(saveTyping(std::nullopt, std::nullopt), std::nullopt);
  // The folder still holds just the file created above, so none of the three attempts left
  // anything behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(maskFolder()), {}), 1);
  EXPECT_EQ(messenger.messages.size(), 1);
}

TEST_F(MaskFileSavingTest, TheSaveQuestionAnswersEachButton) {
  // A null button stands for closing the dialog without pressing one, which must count as cancel.
  const struct {
    const char* button;
    MaskSaveDecision decision;
  } cases[] = {{kMaskSaveSaveButton, MaskSaveDecision::save},
               {kMaskSaveDeclineButton, MaskSaveDecision::dontSave},
               {kMaskSaveCancelButton, MaskSaveDecision::cancel},
               {nullptr, MaskSaveDecision::cancel}};
  for (const bool measurement : {false, true}) {
    for (const auto& c : cases) {
      // Both questions use the same dialog and button names, so one loop drives them; the text of
      // the decline button tells them apart.
      auto task = measurement ? askToSaveMeasurementMask(&page) : askToSaveMask(&page);
      auto* dialog = visibleDialog(kMaskSaveQuestionDialog);
      ASSERT_NE(dialog, nullptr);
      const auto decline = dialog->findChild<QPushButton*>(kMaskSaveDeclineButton)->text();
      EXPECT_EQ(decline, measurement ? QString::fromUtf8("Don\u2019t save to measurement") : QString::fromUtf8("Don\u2019t save mask file"));
      if (c.button) {
        // Taken before the click, while the dialog is still open, and for just one of the eight
        // combinations.
        if (!measurement && c.decision == MaskSaveDecision::save) testing::saveScreenshot(dialog, "mask_save_question");
        dialog->findChild<QPushButton*>(c.button)->click();
      } else {
        dialog->reject();  // closed without a button
      }
      EXPECT_EQ(testing::runTask(std::move(task)), c.decision) << (c.button ? c.button : "closed");
    }
  }
  // The page goes away while the question is open: cancel.
  auto* transient = new QWidget;
  transient->show();
  auto task = askToSaveMask(transient);
  // Waits until the question is really open; deleting the page sooner would test a different case.
  ASSERT_NE(visibleDialog(kMaskSaveQuestionDialog), nullptr);
  delete transient;
  EXPECT_EQ(testing::runTask(std::move(task)), MaskSaveDecision::cancel);
}

}  // namespace
}  // namespace quantorium
