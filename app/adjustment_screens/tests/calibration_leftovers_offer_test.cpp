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

void writeFile(const fs::path& file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

TEST(CalibrationLeftoversOffer, TheLeftRecordingsAreOfferedAndOnlyTheyAreDeleted) {
  testing::TempDir dir;
  const fs::path temp = dir / "temp";
  const std::string capture = "0f0e4c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6_calibration_capture.tesmar";
  const std::string cutOff = "9a8b7c6d-1111-4222-8333-944455556666_calibration_capture.tesmar";
  QWidget window;
  window.resize(1100, 720);
  window.show();
  for (const char* answer : {"keep", "delete"}) {
    SCOPED_TRACE(answer);
    writeFile(temp / capture, 2 << 20);
    writeFile(temp / cutOff, 0);
    writeFile(temp / (cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b"), 1 << 20);
    writeFile(temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar", 10);
    testing::Pending<bool> offering([](QWidget* place, fs::path folder) -> QCoro::Task<bool> {
      co_await offerCalibrationLeftovers(place, std::move(folder));
      co_return true;
    }(&window, temp));
    auto* dialog = testing::openDialog("calibrationLeftoversDialog");
    ASSERT_TRUE(dialog);
    const auto labels = dialog->findChildren<QLabel*>();
    const bool told = std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
      return label->text() == "A calibration that did not end, or whose recordings were not saved, left 2 recordings "
                              "(3.15 MB) in " + QString::fromStdString(temp.string()) + ". Delete them?";
    });
    EXPECT_TRUE(told);
    if (std::string(answer) == "delete") testing::saveScreenshot(dialog, "calibration_leftovers_dialog");
    testing::buttonNamed(dialog, answer)->click();
    ASSERT_TRUE(offering.waitDone());
    const bool deleted = std::string(answer) == "delete";
    for (const auto& name : {capture, cutOff, cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b"}) {
      EXPECT_EQ(fs::exists(temp / name), !deleted) << name;
    }
    EXPECT_TRUE(fs::exists(temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar"));
  }
  // One recording is told as one, and its size in the units a file manager shows (a sparse file).
  const fs::path single = temp / capture;
  writeFile(single, 0);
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
  ASSERT_TRUE(quiet.waitDone());
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_FALSE(widget->objectName() == "calibrationLeftoversDialog" && widget->isVisible());
  }
}

}  // namespace
}  // namespace quantorium
