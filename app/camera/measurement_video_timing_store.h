#pragma once
// One JSON file per measurement with videos: <storage root>/videos/.synchronization/<id>.json,
// written whole (temporary file beside it, then renamed) off the UI thread. Keys come in a fixed
// order: "version" (1), "measurementId", then the record's own keys.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "camera/measurement_video_timing.h"
#include "core/file_storage_repository.h"
#include "foundation/result.h"

namespace quantorium {

class MeasurementVideoTimingStore {
 public:
  static constexpr const char* kInvalidSession = "Invalid video timing session";

  explicit MeasurementVideoTimingStore(FileStorageRepository storage) : _storage(std::move(storage)) {}

  std::filesystem::path pathOf(const std::string& measurementId) const;

  // Replaces an earlier record; the failure is the file system's own message.
  QCoro::Task<Result<std::string>> write(std::string measurementId, MeasurementVideoTiming timing) const;
  // Nothing when the measurement has no file; a Failure when the file cannot be accepted, with
  // "Invalid video timing session" for another measurement's record or another version.
  QCoro::Task<Result<std::string, std::optional<MeasurementVideoTiming>>> read(std::string measurementId) const;

  // The file's text for a record, and a record from a file's text (no file access).
  static std::string encode(const std::string& measurementId, const MeasurementVideoTiming& timing);
  static Result<std::string, MeasurementVideoTiming> decode(const std::string& measurementId, const std::string& text);

 private:
  FileStorageRepository _storage;
};

}  // namespace quantorium
