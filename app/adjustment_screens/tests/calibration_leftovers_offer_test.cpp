// The offer at start of what a calibration left in the temporary folder: shown only when there is
// something, deleting only what it listed, keeping everything on "Keep".

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <fstream>

#include "adjustment_screens/calibration_leftovers_offer.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a test can name a file in a folder that does not exist
// yet. An existing file is truncated, which lets a later pass reset it to a known size. The stream
// is a temporary closed at the end of the statement, so the size on disk is final when the
// function returns.
void writeFile(const fs::path& file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

TEST(CalibrationLeftoversOffer, TheLeftRecordingsAreOfferedAndOnlyTheyAreDeleted) {
  testing::TempDir dir;
  const fs::path temp = dir / "temp";
  const std::string capture = "0f0e4c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6_calibration_capture.tesmar";
  const std::string cutOff = "9a8b7c6d-1111-4222-8333-944455556666_calibration_capture.tesmar";
  // Declared before the pending offers, so it is destroyed after them and the pointer they hold
  // stays valid.
  QWidget window;
  window.resize(1100, 720);
  window.show();
  // "keep" has to come first: it must leave the files in place, and the "delete" pass then writes
  // the same set again and removes it.
  for (const char* answer : {"keep", "delete"}) {
    SCOPED_TRACE(answer);
    // The sizes are 2 << 20 = 2,097,152, 0 and 1 << 20 = 1,048,576 bytes, together 3,145,728,
    // which is told as 3.15 MB with a megabyte of 1,000,000 bytes. These three files are told as 2
    // recordings, so the count is not simply the number of files.
    writeFile(temp / capture, 2 << 20);
    writeFile(temp / cutOff, 0);
    writeFile(temp / (cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b"), 1 << 20);
    writeFile(temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar", 10);
    // The lambda captures nothing and takes its values as parameters because it is a coroutine:
    // parameters are copied into the coroutine's frame, while captures would die with the
    // temporary lambda at the end of this statement.
    testing::Pending<bool> offering([](QWidget* place, fs::path folder) -> QCoro::Task<bool> {
      co_await offerCalibrationLeftovers(place, std::move(folder));
      co_return true;
    }(&window, temp));
    auto* dialog = testing::openDialog("calibrationLeftoversDialog");
    // A fatal check, since the lines below dereference the dialog.
    ASSERT_TRUE(dialog);
    const auto labels = dialog->findChildren<QLabel*>();
    const bool told = std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
      return label->text() == "A calibration that did not end, or whose recordings were not saved, left 2 recordings "
                              "(3.15 MB) in " + QString::fromStdString(temp.string()) + ". Delete them?";
    });
    EXPECT_TRUE(told);
    if (std::string(answer) == "delete") testing::saveScreenshot(dialog, "calibration_leftovers_dialog");
    testing::buttonNamed(dialog, answer)->click();
    // The files are looked at only after the offer's coroutine has finished, not right after the
    // click.
    ASSERT_TRUE(offering.waitDone());
    const bool deleted = std::string(answer) == "delete";
    for (const auto& name : {capture, cutOff, cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b"}) {
      EXPECT_EQ(fs::exists(temp / name), !deleted) << name;
    }
    // This file lies in the same folder and also ends in .tesmar, yet it must survive both
    // answers.
    EXPECT_TRUE(fs::exists(temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar"));
  }
  // One recording is told as one, and its size in the units a file manager shows (a sparse file).
  const fs::path single = temp / capture;
  writeFile(single, 0);
  // 164,685,156 bytes divided by 1,000,000 gives 164.69; units of 1,048,576 bytes would give
  // 157.06. The file must already exist to be resized, hence the empty write before.
  fs::resize_file(single, 164'685'156);
  {
    testing::Pending<bool> offering([](QWidget* place, fs::path folder) -> QCoro::Task<bool> {
      co_await offerCalibrationLeftovers(place, std::move(folder));
      co_return true;
    }(&window, temp));
    auto* dialog = testing::openDialog("calibrationLeftoversDialog");
    ASSERT_TRUE(dialog);
    const auto labels = dialog->findChildren<QLabel*>();
    const QString expected = "A calibration that did not end, or whose recording was not saved, left 1 recording "
                             "(164.69 MB) in " + QString::fromStdString(temp.string()) + ". Delete it?";
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == expected; }))
        << expected.toStdString();
    testing::buttonNamed(dialog, "delete")->click();
    ASSERT_TRUE(offering.waitDone());
    EXPECT_FALSE(fs::exists(single));
  }
  // Nothing left: nothing is asked.
  testing::Pending<bool> quiet([](QWidget* place, fs::path folder) -> QCoro::Task<bool> {
    co_await offerCalibrationLeftovers(place, std::move(folder));
    co_return true;
  }(&window, temp));
  // The folder is not empty here: the unsynced recording is still in it, and it alone must not
  // cause a question.
  ASSERT_TRUE(quiet.waitDone());
  // allWidgets also returns hidden widgets, so a dialog from an earlier offer that is closed but
  // not yet destroyed is told apart by its visibility.
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_FALSE(widget->objectName() == "calibrationLeftoversDialog" && widget->isVisible());
  }
}

// Beside the captures: the pieces an SD card download left in the temporary folder and the
// recordings of calibrations that stopped by themselves beside their configurations. Each group is
// told with its size; only the files of the groups go, a completed run's and the reports stay.
TEST(CalibrationLeftoversOffer, DownloadPiecesAndInterruptedRunsAreOfferedWithTheCaptures) {
  testing::TempDir dir;
  const fs::path temp = dir / "temp";
  const fs::path configurations = dir / "tesmar_configurations";
  const std::string capture = "0f0e4c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6_calibration_capture.tesmar";
  // The order matters, because the sizes below are assigned by index: 0 is the capture, 1 and 2
  // are the download pieces, 3 to 5 are the interrupted runs.
  const std::vector<fs::path> offered = {
      temp / capture,
      temp / "240131093000_AB12_sim-left.tesmar_raw",
      temp / "240131093000_AB12_sim-right.tesmar_raw",
      configurations / "mat7_interrupted_240131_093000.tesmar",
      configurations / "mat7_interrupted_240131_093000_adjustment.tesmar",
      configurations / "Sim_right_automatic_calibration_interrupted_240131_093000_2.tesmar",
  };
  // Mostly near misses of the offered names: a report of the very run whose recordings are
  // offered, an "interrupted" recording with no date and time in its name, and a .tesmar_raw piece
  // one folder deeper than those offered.
  const std::vector<fs::path> kept = {
      configurations / "mat7.tesmarconfig",
      configurations / "mat7.tesmar",  // a completed run's
      configurations / "mat7_automatic_calibration_report.html",
      configurations / "mat7_interrupted_240131_093000_automatic_calibration_report.html",
      configurations / "mat7_interrupted_notes.tesmar",
      temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar",
      temp / "sessions" / "piece.tesmar_raw",
  };
  QWidget window;
  window.resize(1100, 720);
  window.show();
  for (const char* answer : {"keep", "delete"}) {
    SCOPED_TRACE(answer);
    writeFile(offered[0], 1'000'000);
    writeFile(offered[1], 39'000'000);
    writeFile(offered[2], 1'000'000);
    // Recording and adjustment add up to 198,000,000 bytes, and the run below adds 2,000,000,
    // giving the 200.00 MB of its group. The download pieces give 39,000,000 + 1,000,000 = 40.00
    // MB.
    writeFile(offered[3], 198'000'000 - 500'000);
    writeFile(offered[4], 500'000);
    writeFile(offered[5], 2'000'000);
    for (const auto& file : kept) writeFile(file, 10);
    testing::Pending<bool> offering([](QWidget* place, fs::path folder, fs::path configurations) -> QCoro::Task<bool> {
      // Unlike in the test above, the configurations folder is passed too, as the interrupted runs
      // lie there and not in the temporary folder.
      co_await offerCalibrationLeftovers(place, std::move(folder), std::move(configurations));
      co_return true;
    }(&window, temp, configurations));
    auto* dialog = testing::openDialog("calibrationLeftoversDialog");
    ASSERT_TRUE(dialog);
    const auto labels = dialog->findChildren<QLabel*>();
    // The whole text is compared, so the order of the groups, their folders and the line breaks
    // are fixed along with the sizes.
    const QString expected =
        "The program left these files behind:\n"
        "Recordings of calibrations that did not end or were not saved, in " + QString::fromStdString(temp.string()) +
        ": 1.00 MB\n"
        "Recordings of calibrations that stopped by themselves, in " + QString::fromStdString(configurations.string()) +
        ": 200.00 MB (their reports stay)\n"
        "Pieces of SD card downloads, in " + QString::fromStdString(temp.string()) + ": 40.00 MB\n"
        "Delete them?";
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == expected; }))
        << expected.toStdString();
    EXPECT_EQ(dialog->windowTitle(), "Files left behind");
    if (std::string(answer) == "delete") testing::saveScreenshot(dialog, "start_leftovers_dialog");
    testing::buttonNamed(dialog, answer)->click();
    ASSERT_TRUE(offering.waitDone());
    const bool deleted = std::string(answer) == "delete";
    for (const auto& file : offered) EXPECT_EQ(fs::exists(file), !deleted) << file;
    // Checked after both answers, so neither "Keep" nor "Delete" may touch these files.
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  }
}

}  // namespace
}  // namespace quantorium
