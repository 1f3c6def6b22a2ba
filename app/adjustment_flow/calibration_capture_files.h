#pragma once
// The files a calibration writes into the temporary folder: the capture of each device of an
// automatic calibration and each adjustment measurement, with what their writer keeps beside them
// while it writes (sections, notes, temporaries), all named "<id>_calibration_capture.tesmar...".
//
// A flow notes each capture it makes and each copy of one that is kept elsewhere (beside the saved
// configuration, in a mask session's folder). When the flow ends, a capture goes only once a copy
// of it holds its bytes exactly; a capture nobody kept stays. What stays, and what a program that
// did not end left, is found at the next start and offered to the user for removal.
//
//   CalibrationCaptureFiles files;
//   files.made(capture);
//   files.kept(capture, copy);
//   co_await files.removeKept();   // in a worker; the capture is gone only if copy is whole
//
// Thread contract: CalibrationCaptureFiles on the flow's event loop; the file work runs in workers.
// The free functions block on the disk: call them in a worker.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quantorium {

// The calibration files found in one folder.
struct CalibrationCaptureLeftovers {
  std::vector<std::filesystem::path> files;
  std::int64_t bytes = 0;
  // The captures they belong to.
  int captures = 0;

  bool empty() const { return files.empty(); }
};

// Every regular file of the folder (not below it) that `groupOf` gives a group; `captures` counts
// the groups.
CalibrationCaptureLeftovers findFilesByGroup(
    const std::filesystem::path& folder,
    const std::function<std::optional<std::string>(const std::filesystem::path&)>& groupOf);
// Every file of the folder (not below it) that belongs to a capture: the capture's own file and
// every file its writer keeps beside it.
CalibrationCaptureLeftovers findCalibrationCaptureLeftovers(const std::filesystem::path& folder);
// The recordings a calibration that stopped by itself left beside its configuration (a file of the
// folder named "<stem>_interrupted_<yyMMdd>_<HHmmss>[_<n>][_adjustment].tesmar"); its report stays.
// `captures` counts the runs.
CalibrationCaptureLeftovers findInterruptedCalibrationRecordings(const std::filesystem::path& folder);
// Removes the files; the reasons of those that stay.
std::vector<std::string> removeCalibrationCaptureFiles(const std::vector<std::filesystem::path>& files);
// True when the copy is a regular file of the same length and bytes as the original.
bool holdsTheSameBytes(const std::filesystem::path& original, const std::filesystem::path& copy);

class CalibrationCaptureFiles {
 public:
  void made(std::filesystem::path capture);
  // A copy of the capture was written; it is compared when the flow ends.
  void kept(const std::filesystem::path& capture, std::filesystem::path copy);
  // Removes each capture made that a whole copy keeps; completes with those removed. The others,
  // and any a removal failed for, stay for the next start.
  QCoro::Task<std::vector<std::filesystem::path>> removeKept();

 private:
  struct Capture {
    std::filesystem::path file;
    std::vector<std::filesystem::path> copies;
  };
  std::vector<Capture> _captures;
};

}  // namespace quantorium
