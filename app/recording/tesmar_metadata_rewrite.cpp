/*
 * Changes the metadata inside existing measurement files and works out video paths and start times
 * from what such files hold. The savers pass the same path as source and target to
 * TesmarFileTransformer, so each rewrites its file in place. Edits confined to metadata go through
 * rewriteMetadata as a function from old metadata to new, while the identification and note saver
 * calls the transformer itself because the note lives in the main header. The mask saver first
 * reads the file's devices, since the mask must be fitted to them before anything is written. The
 * date functions share one plausibility test and hand back their input when no better time is
 * found.
 */
#include "recording/tesmar_metadata_rewrite.h"

#include <sys/stat.h>

#include <ctime>
#include <system_error>

#include "core/measurement_file_names.h"
#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

// Splits at both separators whatever the platform, because a stored name may come from another
// system: "C:\v\a.mp4" and "/v/a.mp4" both give "a.mp4". A path that ends in a separator gives an
// empty string, which callers must handle.
std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A size above 1 means a name already follows the brace, so a comma is due: {a, b}, and {} for an
// empty set.
std::string joined(const std::set<std::string>& names) {
  std::string text = "{";
  for (const auto& name : names) text += (text.size() > 1 ? ", " : "") + name;
  return text + "}";
}

using MetadataChange = std::function<TesmarMetadata(const TesmarMetadata&)>;

// The change sees the metadata of the batch at hand and returns the full replacement, so it must
// start from its argument to keep the fields it does not mean to touch.
QCoro::Task<MetadataRewriteResult> rewriteMetadata(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
                                                   MetadataChange change) {
  co_return co_await TesmarFileTransformer::transform(
      std::move(turns), file, file, [change](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        co_return batch.withMetadata(change(batch.metadata()));
      });
}

// The year in the time's own zone, UTC or local. 0 stands for a failed conversion and lies outside
// the plausible range, so callers need no separate check.
int calendarYear(const DateTime& time) {
  const std::int64_t micros = time.microsecondsSinceEpoch();
  // Division truncates toward zero, so a negative remainder takes one second more off: -1 us
  // becomes second -1, in 1969 UTC, not second 0 in 1970.
  const auto seconds = static_cast<std::time_t>(micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0));
  std::tm parts{};
  const bool ok = time.isUtc() ? gmtime_r(&seconds, &parts) != nullptr : localtime_r(&seconds, &parts) != nullptr;
  return ok ? parts.tm_year + 1900 : 0;
}

}  // namespace

QCoro::Task<MetadataRewriteResult> saveSyncToTesmarFile(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
                                                        VideoSyncMetadata sync) {
  auto result = co_await rewriteMetadata(std::move(turns), file, [sync](const TesmarMetadata& metadata) {
    auto videos = metadata.videoMetadata();
    // Drops the earlier entry of the same video so that saving again replaces it; the new one goes
    // to the end. The whole stored filename is compared here, unlike in the removal below, which
    // compares last components.
    std::erase_if(videos, [&](const VideoSyncMetadata& v) { return v.filename == sync.filename; });
    videos.push_back(sync);
    return metadata.withVideoMetadata(std::move(videos));
  });
  if (result.isSuccess()) {
    vizLog()->debug("Sync saved to file=" + file.string() + " for video=" + sync.filename);
  } else {
    vizLog()->warning("Failed to save sync to file=" + file.string() + " for video=" + sync.filename);
  }
  co_return result;
}

QCoro::Task<MetadataRewriteResult> removeVideoMetadataFromTesmarFile(std::shared_ptr<MeasurementFileTurns> turns,
                                                                     std::filesystem::path file,
                                                                     std::set<std::string> videoPaths) {
  std::set<std::string> names;
  for (const auto& path : videoPaths)
    if (auto name = lastComponent(path); !name.empty()) names.insert(std::move(name));
  // With no usable name there is nothing to remove, so the file is not rewritten and the call
  // succeeds.
  if (names.empty()) co_return Success(file);
  auto result = co_await rewriteMetadata(std::move(turns), file, [names](const TesmarMetadata& metadata) {
    auto videos = metadata.videoMetadata();
    // Folders are ignored on both sides, so asking for "/a/clip.mp4" also removes an entry stored
    // as "/b/clip.mp4".
    std::erase_if(videos, [&](const VideoSyncMetadata& v) { return names.contains(lastComponent(v.filename)); });
    return metadata.withVideoMetadata(std::move(videos));
  });
  if (result.isSuccess()) {
    vizLog()->debug("Removed video metadata from file=" + file.string() + ", videos=" + joined(names));
  } else {
    vizLog()->warning("Failed to remove video metadata from file=" + file.string() + ", videos=" + joined(names));
  }
  co_return result;
}

QCoro::Task<MetadataRewriteResult> saveIdentificationAndNoteToTesmarFile(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
    std::optional<MeasurementIdentification> identification, std::string note) {
  auto result = co_await TesmarFileTransformer::transform(
      std::move(turns), file, file,
      [identification](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        // No identification means the stored one stays, not that it is cleared. The note has no
        // such case: it is set even when empty.
        if (!identification) co_return batch;
        co_return batch.withMetadata(batch.metadata().withMeasurementIdentification(identification));
      },
      [note](const TesmarMeasurementMainHeader& header) { return header.withComment(note); });
  if (result.isFailure()) measurementIoLog()->error("Failed to write the identification and note into " + file.string());
  co_return result;
}

// A null mask skips the fitting and is stored as null. A mask that does not fit, or comes without
// a fitter, fails before the rewrite starts, so the file keeps its old mask; that failure carries
// no I/O cause.
QCoro::Task<Result<MaskRewriteFailure, std::filesystem::path>> saveMaskToTesmarFile(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file, std::shared_ptr<const TesmarMask> mask, MaskFitter fit,
    std::shared_ptr<TesmarIoMagician> magician) {
  if (!magician) magician = TesmarIoMagician::createNoCache();
  auto info = co_await magician->rawInfo(file);
  if (info.isFailure()) {
    co_return Failure(MaskRewriteFailure{*info.failure(), "The measurement file could not be read."});
  }
  std::shared_ptr<const TesmarMask> fitted;
  if (mask) {
    InsertionOrderedMap<std::string, TesmarConfiguration> configurations;
    // The fitter gets each device's configuration under its tesmarId, in the order the file lists
    // the devices.
    for (const auto& [header, last] : info.value().deviceToLastFrameNumber) {
      const auto& configuration = header.offlineInformation().configuration();
      configurations.emplace_back(configuration.hardwareIdentifiers().tesmarId(), configuration);
    }
    fitted = fit ? fit(mask, configurations) : nullptr;
    if (!fitted) co_return Failure(MaskRewriteFailure{std::nullopt, kMaskDoesNotFitMessage});
  }
  auto result = co_await rewriteMetadata(
      std::move(turns), file, [fitted](const TesmarMetadata& metadata) { return metadata.withMask(fitted); });
  if (result.isFailure()) {
    co_return Failure(MaskRewriteFailure{*result.failure(), "The measurement file could not be rewritten."});
  }
  co_return Success(result.value());
}

// Known paths come first, in their order and without a check that they exist; videos named in the
// metadata follow if found on disk. Without video metadata the known list returns as it is,
// repeats included.
std::vector<std::filesystem::path> recoverVideoPathsFromTesmarMetadata(const std::vector<std::filesystem::path>& known,
                                                                       const RawTesmarMeasurementInformation& info,
                                                                       const FileStorageRepository& storage) {
  if (info.metadata.videoMetadata().empty()) return known;
  std::vector<std::filesystem::path> paths;
  const auto add = [&](const std::filesystem::path& path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  };
  for (const auto& path : known) add(path);
  // The folder is derived from the measurement's start time, so a file with a wrong start time
  // looks in the wrong place.
  const auto folder =
      storage.videoDirPath() / subdirForCompiledMeasurements(info.mainHeader.startTime().toSystemTime());
  for (const auto& video : info.metadata.videoMetadata()) {
    // The name comes from the file: it must name a file inside the folder.
    const auto name = lastComponent(video.filename);
    if (name.empty() || name == "." || name == "..") continue;
    const auto candidate = folder / name;
    std::error_code error;
    // The error_code overload turns an unreadable path into false instead of an exception, so one
    // bad entry does not stop the others.
    if (std::filesystem::is_regular_file(candidate, error)) add(candidate);
  }
  return paths;
}

bool isPlausibleArchiveDate(const std::optional<DateTime>& time) {
  if (!time) return false;
  const int year = calendarYear(*time);
  return year >= 2000 && year <= 2100;
}

// Repairs a time whose microsecond count is 1000 times too large by reading its milliseconds as
// microseconds, cut to whole milliseconds. A count of 1,700,000,000,123,456,000 gives
// 1,700,000,000,123,456 ms, then 1,700,000,000,123,000 us, in 2023. If that is not plausible
// either, the input is returned unchanged.
DateTime normalizeArchiveStartTime(DateTime time) {
  if (isPlausibleArchiveDate(time)) return time;
  const std::int64_t millis = time.millisecondsSinceEpoch();
  const DateTime repaired = DateTime::local((millis / 1000) * 1000);
  return isPlausibleArchiveDate(repaired) ? repaired : time;
}

// Falls back on the file's modification time when the given time is missing or implausible. If
// that fails too, the input comes back, so the result can still be empty or implausible.
std::optional<DateTime> resolveImportedMeasurementStartTime(const std::optional<DateTime>& time,
                                                           const std::filesystem::path& file) {
  if (isPlausibleArchiveDate(time)) return time;
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    const DateTime fileTime = DateTime::local(static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 +
                                              status.st_mtim.tv_nsec / 1000);
    if (isPlausibleArchiveDate(fileTime)) return fileTime;
  }
  return time;
}

}  // namespace quantorium
