#pragma once
// Importing measurement files from anywhere into the archive: force files into the force folder and
// pressure files into the pressure folder, each into the day folder of its start time under the
// source's own name; drevix files are converted into .load files first. A file of that name already
// in the day folder stays: the import goes beside it.
//
// Thread contract: the UI thread; file work runs on workers.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive_browser/archive_open.h"
#include "core/file_storage_repository.h"
#include "foundation/result.h"

namespace quantorium {

// The extensions the import takes, without the dot.
const std::vector<std::string>& importedMeasurementExtensions();

// The files under the folder with one of those extensions (any case), recursively and without
// following links, in listing order. Reads the disk: call it off the UI thread.
std::vector<std::filesystem::path> measurementFilesIn(const std::filesystem::path& folder);

// One file into the archive; the archived file, or a failure for a file that is not a measurement,
// has no start time or could not be copied. A failed conversion throws "Conversion failed".
QCoro::Task<Result<std::string, std::filesystem::path>> importMeasurementFile(
    std::filesystem::path file, FileStorageRepository storage, std::shared_ptr<LoadConverterCubit> converter);

// The closing message of an import of `imported` files of which `failed` failed.
std::string importSummary(std::size_t imported, std::size_t failed);

}  // namespace quantorium
