/*
 * Copies picked videos into the storage one by one, and works out the lists and sync entries that
 * go with adding or removing them. A failed copy is logged and left out, so fewer targets than
 * picks can come back. Lists compare whole paths while sync entries are found by base name, which
 * is why a removal needs its own rule for the entries to drop.
 */
#include "preview_video/preview_videos.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

std::string baseNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool copyBeside(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The copy is written under a temporary name, so a half-written video never stands under the
  // target name.
  const auto temporary = temporaryPathBeside(target);
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error) ||
      !std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::none, error)) {
    zelvoLog()->warning("Cannot copy the video " + source.string() + ": " + error.message());
    // Must come after the log line, as it overwrites error.
    std::filesystem::remove(temporary, error);
    return false;
  }
  const auto committed = commitTemporaryFileWithoutReplacing(temporary, target);
  if (committed.isFailure()) {
    zelvoLog()->warning("Cannot place the video " + target.string() + ": " + committed.failure().value_or(""));
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> copyVideosIntoStorage(const std::filesystem::path& measurementFile,
                                               const std::vector<std::filesystem::path>& picked,
                                               const FileStorageRepository& storage) {
  std::vector<std::string> copied;
  std::error_code error;
  std::filesystem::create_directories(storage.videoDirPath(), error);
  for (const auto& file : picked) {
    const auto target = VideoKind::fromMeasurementFilename(measurementFile, file).path(storage);
    if (copyBeside(file, target)) copied.push_back(target.string());
  }
  return copied;
}

std::vector<std::string> withAddedVideos(const std::vector<std::string>& stored, const std::vector<std::string>& added) {
  std::vector<std::string> result;
  for (const auto* list : {&stored, &added}) {
    for (const auto& path : *list) {
      // Repeats within the stored list go too: a, a, b with b, c added gives a, b, c.
      if (std::find(result.begin(), result.end(), path) == result.end()) result.push_back(path);
    }
  }
  return result;
}

std::vector<std::string> withoutVideos(const std::vector<std::string>& stored, const std::set<std::string>& chosen) {
  std::vector<std::string> result;
  for (const auto& path : stored) {
    if (!chosen.contains(path)) result.push_back(path);
  }
  return result;
}

// With x/a.mp4, y/a.mp4 and x/b.mp4 stored and both x files chosen, y/a.mp4 stays and still needs
// the entry for a.mp4, so only x/b.mp4 is returned.
std::set<std::string> videoSyncEntriesToDrop(const std::vector<std::string>& stored, const std::set<std::string>& chosen) {
  std::set<std::string> kept;
  for (const auto& path : withoutVideos(stored, chosen)) kept.insert(baseNameOf(path));
  std::set<std::string> dropped;
  for (const auto& path : chosen) {
    if (!kept.contains(baseNameOf(path))) dropped.insert(path);
  }
  return dropped;
}

VideoSync storedSyncForVideo(const TesmarMetadata& metadata, const std::string& videoPath) {
  const auto name = baseNameOf(videoPath);
  VideoSync found;
  for (const auto& entry : metadata.videoMetadata()) {
    // There is no early exit, so a later match overwrites an earlier one; without a match the
    // default VideoSync is returned.
    if (entry.filename == name) found = entry.videoSync;
  }
  return found;
}

InsertionOrderedMap<std::string, VideoSync> videoSyncOverview(const std::vector<std::string>& stored,
                                                              const TesmarMetadata& metadata) {
  InsertionOrderedMap<std::string, VideoSync> overview;
  for (const auto& path : stored) {
    // A path stored twice gets one entry, while two paths with the same base name each get their
    // own, with equal syncs.
    if (std::none_of(overview.begin(), overview.end(), [&](const auto& entry) { return entry.first == path; })) {
      overview.emplace_back(path, storedSyncForVideo(metadata, path));
    }
  }
  return overview;
}

}  // namespace quantorium
