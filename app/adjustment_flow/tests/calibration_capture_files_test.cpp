// The calibration's files in the temporary folder: which belong to a capture, and that a capture
// goes only once a copy holds every byte of it.

#include <gtest/gtest.h>

#include <fstream>

#include "adjustment_flow/calibration_capture_files.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(CalibrationCaptureFiles, TheLeftoversAreEveryFileOfACaptureAndNothingElse) {
  testing::TempDir dir;
  const fs::path temp = dir / "temp";
  const std::string finished = "0f0e4c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6_calibration_capture.tesmar";
  const std::string cutOff = "9a8b7c6d-1111-4222-8333-944455556666_calibration_capture.tesmar";
  writeFile(temp / finished, std::string(1000, 'a'));
  // A capture cut off while it was written: its placeholder, a section with its header, its notes.
  writeFile(temp / cutOff, "");
  writeFile(temp / (cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b"), std::string(300, 'b'));
  writeFile(temp / (cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b_header"), std::string(20, 'c'));
  writeFile(temp / (cutOff + "_notes"), std::string(7, 'd'));
  // Not a capture's: a live recording, the device list, a palette copy's folder.
  writeFile(temp / "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar", "live");
  writeFile(temp / "connected_devices.json", "{}");
  writeFile(temp / "adjustment_sources" / "x" / (finished), "a copy below the folder");
  writeFile(temp / "calibration_capture.tesmar", "no id");

  const auto found = findCalibrationCaptureLeftovers(temp);
  EXPECT_EQ(found.captures, 2);
  EXPECT_EQ(found.bytes, 1000 + 300 + 20 + 7);
  std::vector<std::string> names;
  for (const auto& file : found.files) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{finished, cutOff, cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b",
                                             cutOff + "_5b1f0c2e-7a3d-4e8f-9b6a-0c1d2e3f4a5b_header",
                                             cutOff + "_notes"}));
  EXPECT_TRUE(findCalibrationCaptureLeftovers(dir / "missing").empty());

  EXPECT_TRUE(removeCalibrationCaptureFiles(found.files).empty());
  EXPECT_TRUE(findCalibrationCaptureLeftovers(temp).empty());
  for (const char* stays : {"1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f_unsynced.tesmar", "connected_devices.json",
                            "calibration_capture.tesmar"}) {
    EXPECT_TRUE(fs::exists(temp / stays)) << stays;
  }
  EXPECT_TRUE(fs::exists(temp / "adjustment_sources" / "x" / finished));
}

// A measurement is never lost: only a copy with every byte of the capture lets it go.
TEST(CalibrationCaptureFiles, ACaptureGoesAtTheEndOnlyWhenAWholeCopyKeepsIt) {
  testing::TempDir dir;
  const std::string bytes(3 * (1 << 20) + 17, 'x');  // more than one block of the comparison
  std::string lastDiffers = bytes;
  lastDiffers.back() = 'y';
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> copies;  // none: the copy is noted but not there
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a whole copy", {bytes}, true},
      {"a broken copy and a whole one", {lastDiffers, bytes}, true},
      {"no copy", {}, false},
      {"a copy that was noted but is gone", {std::nullopt}, false},
      {"a copy one byte short", {bytes.substr(1)}, false},
      // Its first bytes are the capture's, but it is another file: what follows may be anything.
      {"a copy one byte longer", {bytes + "x"}, false},
      {"a copy whose last byte differs", {lastDiffers}, false},
  };
  CalibrationCaptureFiles files;
  std::vector<fs::path> captures;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path capture = dir / "temp" / (std::to_string(i) + "_calibration_capture.tesmar");
    writeFile(capture, bytes);
    files.made(capture);
    for (std::size_t k = 0; k < cases[i].copies.size(); ++k) {
      const fs::path copy = dir / "kept" / (std::to_string(i) + "_" + std::to_string(k) + ".tesmar");
      if (cases[i].copies[k]) writeFile(copy, *cases[i].copies[k]);
      files.kept(capture, copy);
    }
    captures.push_back(capture);
  }
  // A capture the flow did not make is never its to remove, whatever copies of it exist.
  const fs::path foreign = dir / "temp" / "foreign_calibration_capture.tesmar";
  writeFile(foreign, bytes);
  writeFile(dir / "kept" / "foreign.tesmar", bytes);
  files.kept(foreign, dir / "kept" / "foreign.tesmar");

  const auto removed = testing::runTask(files.removeKept());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(!fs::exists(captures[i]), cases[i].removed) << cases[i].what;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), captures[i]), cases[i].removed ? 1 : 0) << cases[i].what;
  }
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(contentOf(dir / "kept" / "0_0.tesmar"), bytes) << "the copy stays as it was";
  EXPECT_TRUE(testing::runTask(files.removeKept()).empty()) << "each capture is handled once";
}

}  // namespace
}  // namespace quantorium
