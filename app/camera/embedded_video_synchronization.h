#pragma once
// Writes the synchronisation of every video of a measurement into its measurement file, once the
// file is complete: video and device frames are put on the host clock (device frames through the
// clock samples of the video timing record, video frames through their capture timeline), and
// each video gets its sync points. An entry that already holds points (one the user saved) is
// never replaced. The rewrite takes the file's turn among `turns`, the program's.
//
// Thread contract: the UI event loop; file reads, status and the rewrite run in workers.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>

#include "core/file_storage_repository.h"

namespace quantorium {

class MeasurementFileTurns;

// Camera delays beyond an hour are taken as an hour (a stored value is outside input).
inline constexpr std::int64_t kMaxCameraDelayMs = 3'600'000;

// True when every video was synchronised and written, or there was nothing to do; false when a
// video was missing or could not be aligned, or the file could not be read or rewritten.
QCoro::Task<bool> embedVideoSynchronization(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
                                            std::string measurementId, FileStorageRepository storage);

}  // namespace quantorium
