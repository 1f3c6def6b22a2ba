#pragma once
// Brings back the recordings a run left when it ended. A finished recording that was neither saved
// nor discarded ("<id>_unsynced.tesmar" with content, or cut off during its save) goes into the
// archive as it is, unless an identical copy is there already.
//
// A live recording writes each device's frames into a
// section file beside its temporary target ("<target>_<uuid>", with the provisional sensor header
// in "<section>_header" and the notes in "<target>_notes"); a program that ends while it records
// leaves them behind. At start-up they are found and each recording is assembled from every whole
// chunk its sections hold (a chunk cut off by the crash, or one the reader refuses, is left out)
// into the archive's dated folder under a free name, as a saved recording is. Only once the
// archived file reads back whole are the left files deleted; a recording that cannot be assembled,
// or whose archived file does not read, keeps its files for the next start. A calibration run's
// captures (file_kinds.h) are written the same way but are no measurements: they are left where
// they lie, finished or not.
//
// Thread contract: findLeftRecordings blocks (workers only); salvageLeftRecording runs on the
// caller's event loop and does its file work in workers.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/date_time.h"
#include "foundation/result.h"

namespace quantorium {

struct LeftRecording {
  std::filesystem::path target;                 // the recording's temporary file
  std::vector<std::filesystem::path> sections;  // one per device, sorted by name; none: target is finished
  std::optional<std::filesystem::path> notes;   // its notes, once set aside
  bool operator==(const LeftRecording&) const = default;
};

// Chunks of one device's section that its reader refuses (a torn or corrupted write when the
// program ended): left out, the device's other chunks kept.
struct LeftOutChunks {
  std::string device;
  int chunks = 0;
  bool operator==(const LeftOutChunks&) const = default;
};

// A recording brought back into the archive, and how much of it.
struct SalvagedRecording {
  std::filesystem::path file;     // where it now lies
  std::optional<DateTime> start;  // its first frame; none when the file does not say
  std::optional<DateTime> end;    // its last frame kept
  // The program ended before the recording was finished: the frames it took after `end` (at
  // most the chunk each device was filling) are lost.
  bool cutOff = false;
  // The recording had been stopped and finished, and was left neither saved nor discarded.
  bool stoppedUnsaved = false;
  std::vector<LeftOutChunks> leftOut;
  bool operator==(const SalvagedRecording&) const = default;
};

// The recordings whose sections lie in the folder, sorted by target.
std::vector<LeftRecording> findLeftRecordings(const std::filesystem::path& folder);

// Every recording left in the folder, set aside so that a recording started after this (a
// measurement continued under the same id) cannot touch them: notes and finished files are
// renamed, an empty placeholder is removed. Blocks: workers only.
std::vector<LeftRecording> takeLeftRecordings(const std::filesystem::path& folder);

// The recording in the archive: where it was put and what it holds, or why it could not be. Its
// frames carry the devices' times; `deviceClockAhead` (the devices' clock less the computer's, as
// the measurement's start sync found it) moves its start and end, and so its name, onto the
// computer's clock.
QCoro::Task<Result<std::string, SalvagedRecording>> salvageLeftRecording(LeftRecording recording, FileStorageRepository storage,
                                                                        std::chrono::microseconds deviceClockAhead = {});

}  // namespace quantorium
