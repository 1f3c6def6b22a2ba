// The geometry export button as a user presses it, with scripted save dialogs.
#include "device_config/export_geometry_txt_button.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "device_config_test_support.h"
#include "recording/sensor_geometry_text.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// Keeps the messages in the order shown, so a test can wait for the first one and then read its
// text.
struct ExportMessages final : SnackBarMessenger {
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// The messenger and the picker are offered on the host widget, and each button is created as its
// child. Scripted answers and recorded messages therefore reach the button without being passed to
// it.
class ExportGeometryTxtButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnackBarMessenger::provide(&host, &messages);
    picker.offerTo(&host);
  }

  ExportGeometryTxtButton* make(std::optional<TesmarSensorGeometry> geometry, std::optional<QString> fileName = {},
                                bool enabled = true) {
    // The host owns the button as its Qt parent, so the returned pointer is valid as long as the
    // host lives and must not be deleted by the test.
    auto* button = new ExportGeometryTxtButton(
        {std::move(geometry), "exportEditedGeometryTxtButton", std::move(fileName), true, enabled,
         [this](bool busy) { busyChanges.push_back(busy); }},
        &host);
    host.show();
    return button;
  }
  void press(ExportGeometryTxtButton* button) { QTest::mouseClick(button->button(), Qt::LeftButton); }

  testing::TempDir dir;
  testing::ScriptedPicker picker;
  QWidget host;
  ExportMessages messages;
  std::vector<bool> busyChanges;
  TesmarSensorGeometry geometry = testing::configurationFor("TSM-0001").sensorGeometry();
};

TEST_F(ExportGeometryTxtButtonTest, WritesTheFileThatReadsBackAndTellsWhere) {
  auto* button = make(geometry, QString::fromStdString((dir / "folder" / "Left mat.tesmarconfig").string()));
  const auto target = QString::fromStdString((dir / "out").string());
  // The answer has to be queued before the press. A press without one counts as a cancelled
  // dialog.
  picker.dialogs->answers.push_back(QStringList{target});
  press(button);
  // The export runs on after the click returns, so the test waits for its message before checking
  // anything.
  ASSERT_TRUE(testing::waitUntil([&] { return !messages.shown.isEmpty(); }));
  EXPECT_EQ(messages.shown, QStringList{"Configuration saved to " + target + ".txt"});
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  // The suggestion drops the folder and the old extension from the given name: "Left
  // mat.tesmarconfig" becomes "Left mat.txt". The chosen target has no extension, so .txt is added
  // to it on saving.
  EXPECT_EQ(picker.dialogs->calls[0].suggestedName, "Left mat.txt");
  EXPECT_EQ(picker.dialogs->calls[0].title, "Export geometry and matrix (.txt)");
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"txt"});
  const auto back = SensorGeometryDeserialization::loadTxt(dir / "out.txt");
  ASSERT_TRUE(back.isSuccess());
  EXPECT_EQ(back.value().electricalInformation(), geometry.electricalInformation());
  EXPECT_EQ(back.value().activeCells().size(), geometry.activeCells().size());
  EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
  EXPECT_TRUE(button->button()->isEnabled());
}

TEST_F(ExportGeometryTxtButtonTest, SuggestedNamesAndExtensions) {
  // Without a file name the geometry's own identifier is used, here giving grid-4.txt. With empty
  // identifiers the name falls back to geometry.txt. An empty file name goes straight to that
  // fallback and does not use the identifier.
  const auto noSku = geometry.withIdentifiers(TesmarSensorGeometryIdentifiers(TesmarSgmType::none, "", ""));
  EXPECT_EQ(ExportGeometryTxtButton::suggestedFileName(QString("/a/b/Mat 7.tesmarconfig"), geometry), "Mat 7.txt");
  EXPECT_EQ(ExportGeometryTxtButton::suggestedFileName(QString(""), geometry), "geometry.txt");
  EXPECT_EQ(ExportGeometryTxtButton::suggestedFileName(std::nullopt, noSku), "geometry.txt");
  EXPECT_EQ(ExportGeometryTxtButton::suggestedFileName(std::nullopt, geometry), "grid-4.txt");
  // The extension is matched without regard to case and left as typed. A different extension is
  // kept and .txt is added after it.
  EXPECT_EQ(ExportGeometryTxtButton::withTxtExtension("/x/Mat.TxT"), "/x/Mat.TxT");
  EXPECT_EQ(ExportGeometryTxtButton::withTxtExtension("/x/Mat"), "/x/Mat.txt");
  EXPECT_EQ(ExportGeometryTxtButton::withTxtExtension("/x/Mat.csv"), "/x/Mat.csv.txt");
}

TEST_F(ExportGeometryTxtButtonTest, ARefusedGeometryShowsSaveFailedAndWritesNothing) {
  auto cells = geometry.allCells();
  // Two cells now share one label, which makes the export refuse the geometry.
  cells[1] = cells[1].withLabel(cells[0].label());
  auto* button = make(geometry.withAllCells(cells));
  const auto target = dir / "twice.txt";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(target.string())});
  press(button);
  ASSERT_TRUE(testing::waitUntil([&] { return !messages.shown.isEmpty(); }));
  EXPECT_TRUE(messages.shown[0].startsWith("Error: Save failed")) << messages.shown[0].toStdString();
  EXPECT_TRUE(messages.shown[0].contains(QString::fromStdString(target.string())));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(button->button()->isEnabled());
}

TEST_F(ExportGeometryTxtButtonTest, CancelShowsNothingAndASecondPressDuringTheDialogDoesNothing) {
  auto* button = make(geometry);
  press(button);  // no answer: cancelled
  // A cancelled export also reports busy and then not busy, so whoever listens is released again.
  ASSERT_TRUE(testing::waitUntil([&] { return busyChanges.size() == 2; }));
  EXPECT_TRUE(messages.shown.isEmpty());

  // A dialog that stays open: the button is disabled and a press is ignored.
  auto gate = std::make_shared<Completer<bool>>();
  // Counts the save dialogs and holds each one open until the gate is completed, which lets the
  // test decide how long an export runs. It then answers as if the user had cancelled.
  struct HeldDialogs final : FileDialogs {
    std::shared_ptr<Completer<bool>> gate;
    int saves = 0;
    QCoro::Task<std::optional<QString>> openFile(std::optional<QString>, QStringList) override { co_return {}; }
    QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString>, std::optional<QString>, QStringList) override {
      co_return {};
    }
    QCoro::Task<std::optional<QString>> directory(QString, std::optional<QString>) override { co_return {}; }
    QCoro::Task<std::optional<QString>> saveFile(QString, std::optional<QString>, QStringList, QString) override {
      ++saves;
      co_await gate->future();
      co_return std::nullopt;
    }
  };
  auto held = std::make_shared<HeldDialogs>();
  held->gate = gate;
  FilePicker heldPicker(held, std::make_shared<InMemoryPersistedStateStore>());
  // The button already exists at this point, yet the next press reaches the new picker, so the
  // picker is looked up when an export starts.
  offerFilePicker(&host, &heldPicker);
  press(button);
  ASSERT_TRUE(testing::waitUntil([&] { return button->isExporting(); }));
  EXPECT_FALSE(button->button()->isEnabled());
  button->button()->setEnabled(true);  // even a forced click is refused while one runs
  press(button);
  testing::drainEvents();
  // The second press opened no further dialog.
  EXPECT_EQ(held->saves, 1);
  gate->complete(true);
  ASSERT_TRUE(testing::waitUntil([&] { return !button->isExporting(); }));
  // The first pair comes from the cancelled export and the second from the held one. The ignored
  // press adds nothing.
  EXPECT_EQ(busyChanges, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ExportGeometryTxtButtonTest, WithoutGeometryOrWhenDisabledTheButtonIsOff) {
  EXPECT_FALSE(make(std::nullopt)->button()->isEnabled());
  EXPECT_FALSE(make(geometry, std::nullopt, false)->button()->isEnabled());
  auto* later = make(std::nullopt);
  // Handing over a geometry later turns on a button that was created without one.
  later->setGeometry(geometry);
  EXPECT_TRUE(later->button()->isEnabled());
}

}  // namespace
}  // namespace quantorium
