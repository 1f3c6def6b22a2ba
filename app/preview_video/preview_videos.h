#pragma once
// The measurement preview's handling of its videos, apart from the page: copying picked videos
// into the storage, which metadata entries a removal drops, and which stored sync belongs to a
// video (the file's metadata and the camera archive are joined by the video's base name).
//
// Thread contract: copyVideosIntoStorage touches files (call it in a worker); the rest is pure.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_measurement.h"

namespace quantorium {

// Copies each picked file to "videos/<measurement base>_<8 uuid chars><ext>", through a file
// beside the target that is flushed and renamed; a file that cannot be copied is skipped (and
// logged). The copied targets, in order.
std::vector<std::string> copyVideosIntoStorage(const std::filesystem::path& measurementFile,
                                               const std::vector<std::filesystem::path>& picked,
                                               const FileStorageRepository& storage);

// The list followed by the added paths, later duplicates dropped.
std::vector<std::string> withAddedVideos(const std::vector<std::string>& stored, const std::vector<std::string>& added);

// The stored list without the chosen paths, in its order.
std::vector<std::string> withoutVideos(const std::vector<std::string>& stored, const std::set<std::string>& chosen);

// The chosen paths whose base name no remaining stored path shares: only their sync entries go.
std::set<std::string> videoSyncEntriesToDrop(const std::vector<std::string>& stored, const std::set<std::string>& chosen);

// The sync stored in the metadata for a video path; of several entries of one name the last.
VideoSync storedSyncForVideo(const TesmarMetadata& metadata, const std::string& videoPath);

// Each stored path, in order, with its stored sync (empty without one).
InsertionOrderedMap<std::string, VideoSync> videoSyncOverview(const std::vector<std::string>& stored,
                                                              const TesmarMetadata& metadata);

}  // namespace quantorium
