#pragma once
// Memory dumps (.load_raw, the settings page's memory clone) into .load measurement files, through
// the same pipeline as a download from connected devices. The conversion runs in a worker and
// reports its phases; the page of the archive's "Sync trevanis files" shows them.
//
// Thread contract: convertDumpsToLoadFiles in a worker; the hub's dumpsToLoadFiles on the UI loop.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "usb_hub/device_to_load_file.h"

namespace quantorium {

enum class DumpToLoadfileStep { startGetMeasurementInfo, stopGetMeasurementInfo, startWriteLoadfile, fileDone, allFilesDone, error };

struct DumpToLoadfileProgressState {
  DumpToLoadfileStep step = DumpToLoadfileStep::startGetMeasurementInfo;
  // stopGetMeasurementInfo: the measurements to write; startWriteLoadfile: the recordings read.
  int count = 0;
  // fileDone: the written file and its position among the results so far.
  std::filesystem::path file;
  int index = 0;
  bool operator==(const DumpToLoadfileProgressState&) const = default;
};

// Every dump a device read from its file, then the download pipeline into .load files through the
// writer. Failures of single measurements are only logged (warnings); a dump that cannot be read
// or a failing pipeline reports `error` and fails. Ends with allFilesDone on success.
Result<std::string, std::vector<std::filesystem::path>> convertDumpsToLoadFiles(
    const std::vector<std::filesystem::path>& dumps, const FileStorageRepository& storage, LoadFileGroupWriter& writer,
    const std::function<void(const DumpToLoadfileProgressState&)>& report);

// What the conversion page shows of the states so far: a counter and a status line.
struct DumpProgressText {
  int measurements = 0;
  int index = 0;
  std::string status = "Getting measurement info";
  // Follows one state; "Measurement <index + 1> / <measurements>" while measurements are known.
  void follow(const DumpToLoadfileProgressState& state);
  std::string counter() const;
};

}  // namespace quantorium
