#pragma once
// Small changes to the metadata block of an existing .tesmar container (a video's sync, unlinked
// videos, the embedded mask) through the file transformer, which writes the new container beside
// the file and renames it into place, so a rewrite that fails leaves the file as it was. Also the
// reading side: finding a measurement's videos from its metadata and repairing start times. Each
// rewrite takes the file's turn among the program's `turns`.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

class MeasurementFileTurns;
class TesmarIoMagician;

using MetadataRewriteResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

// Replaces the entry of the same file name (or appends it: the entry becomes the last).
QCoro::Task<MetadataRewriteResult> saveSyncToTesmarFile(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
                                                        VideoSyncMetadata sync);

// Drops the entries whose file name (last path component) is one of the paths' names; no names,
// no rewrite.
QCoro::Task<MetadataRewriteResult> removeVideoMetadataFromTesmarFile(std::shared_ptr<MeasurementFileTurns> turns,
                                                                     std::filesystem::path file,
                                                                     std::set<std::string> videoPaths);

// What the user entered for the measurement: the note into the main header's comment and, when
// there is one, the identification into the metadata; the file's videos and mask stay.
QCoro::Task<MetadataRewriteResult> saveIdentificationAndNoteToTesmarFile(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file, std::optional<MeasurementIdentification> identification, std::string note);

struct MaskRewriteFailure {
  std::optional<MeasurementIoMagicianFailure> kind;  // of reading or rewriting the file
  std::string message;
  bool operator==(const MaskRewriteFailure&) const = default;
};

// The mask rebound to the measurement's configurations by device id, or null when it does not fit.
using MaskFitter = std::function<std::shared_ptr<const TesmarMask>(
    const std::shared_ptr<const TesmarMask>&, const InsertionOrderedMap<std::string, TesmarConfiguration>&)>;

inline constexpr const char* kMaskDoesNotFitMessage = "Mask geometry does not uniquely match the measurement.";

// Embeds the mask fitted to the file's devices, or removes the embedded one when mask is null. A
// file that cannot be read or a mask that does not fit is a Failure and leaves the file untouched.
QCoro::Task<Result<MaskRewriteFailure, std::filesystem::path>> saveMaskToTesmarFile(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file, std::shared_ptr<const TesmarMask> mask, MaskFitter fit,
    std::shared_ptr<TesmarIoMagician> magician = nullptr);

// The known paths plus each video named by the metadata that is a regular file in the video
// folder's day folder of the measurement's start; names that are empty, "." or ".." are refused.
// Tests files: call it off the UI thread.
std::vector<std::filesystem::path> recoverVideoPathsFromTesmarMetadata(const std::vector<std::filesystem::path>& known,
                                                                       const RawTesmarMeasurementInformation& info,
                                                                       const FileStorageRepository& storage);

// The calendar year, in the time's own zone, lies in 2000 .. 2100.
bool isPlausibleArchiveDate(const std::optional<DateTime>& time);
// A start time stored in microseconds but read as milliseconds comes back to its date.
DateTime normalizeArchiveStartTime(DateTime time);
// The given time when plausible, else the file's modification time when that is; reads the
// file's status: call it off the UI thread.
std::optional<DateTime> resolveImportedMeasurementStartTime(const std::optional<DateTime>& time,
                                                           const std::filesystem::path& file);

}  // namespace quantorium
