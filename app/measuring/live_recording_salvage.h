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
  // The finished file these sections were rewriting (its totals, periods or metadata) when the
  // program ended: they hold a copy of its frames, or of some of them.
  std::optional<std::filesystem::path> rewriteOf;
  // What the user typed for the measurement, kept beside it while it recorded; once set aside.
  std::optional<std::filesystem::path> identification;
  bool operator==(const LeftRecording&) const = default;
};

// Where a live recording keeps its identification (JSON) beside its temporary file.
std::filesystem::path identificationPathFor(const std::filesystem::path& target);

// Chunks of one device's section that its reader refuses (a torn or corrupted write when the
// program ended): left out, the device's other chunks kept.
struct LeftOutChunks {
  std::string device;
  int chunks = 0;
  // The device's last frame kept before the first of them; none when they came before any.
  std::optional<DateTime> after;
  bool operator==(const LeftOutChunks&) const = default;
};

// A device whose kept frames end before the recording's last frame (by more than its period):
// its last chunk was cut off, or it stopped sending, earlier than the others.
struct DeviceKeptUntil {
  std::string device;
  DateTime end;
  bool operator==(const DeviceKeptUntil&) const = default;
};

// A device's frames after a chunk left out, in an archived file of their own (from their first).
struct ContinuedRecording {
  std::string device;
  DateTime from;
  std::filesystem::path file;
  bool operator==(const ContinuedRecording&) const = default;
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
  std::vector<DeviceKeptUntil> endedEarlier;  // in the file's device order
  std::vector<ContinuedRecording> continued;
  bool operator==(const SalvagedRecording&) const = default;
};

// The recordings whose sections lie in the folder, sorted by target.
std::vector<LeftRecording> findLeftRecordings(const std::filesystem::path& folder);

// Every recording left in the folder, set aside so that a recording started after this (a
// measurement continued under the same id) cannot touch them: notes and finished files are
// renamed, an empty placeholder is removed. Blocks: workers only.
std::vector<LeftRecording> takeLeftRecordings(const std::filesystem::path& folder);

// What rewrites and downloads that were writing into the archive's folders (`archive`, searched
// through) left when the program ended: sections beside the file they were rewriting, or beside
// a target that never came. Blocks: workers only.
std::vector<LeftRecording> findLeftArchiveWrites(const std::filesystem::path& archive);

// Sections a rewrite of a finished file left: removed, with their side files and notes, once
// every frame they hold was found in that file, compared frame by frame (true); otherwise left as
// they are (false), for a salvage to keep.
QCoro::Task<Result<std::string, bool>> settleLeftRewrite(LeftRecording recording);

// The recording in the archive: where it was put and what it holds, or why it could not be. Its
// frames carry the devices' times; `deviceClockAhead` (the devices' clock less the computer's, as
// the measurement's start sync found it) moves its start and end, and so its name, onto the
// computer's clock.
QCoro::Task<Result<std::string, SalvagedRecording>> salvageLeftRecording(LeftRecording recording, FileStorageRepository storage,
                                                                        std::chrono::microseconds deviceClockAhead = {});

// What the last run left, as a start deals with it: the archive's folders first, then the
// temporary folder, set aside (takeLeftRecordings). Blocks: workers only.
std::vector<LeftRecording> takeLeftWrites(const FileStorageRepository& storage);

// One of them dealt with: a rewrite's sections that the file holds are removed (none), anything
// else goes into the archive as a recording (salvageLeftRecording, `deviceClockAhead` as there).
QCoro::Task<Result<std::string, std::optional<SalvagedRecording>>> recoverLeftRecording(LeftRecording recording,
                                                                                         FileStorageRepository storage,
                                                                                         std::chrono::microseconds deviceClockAhead = {});

// The last step of a salvage: the recording's left files go once each of its copies in the
// archive reads back whole (headers and every frame); otherwise those copies go and the left
// files stay for the next start.
QCoro::Task<Result<std::string>> keepArchivedCopies(LeftRecording recording, std::vector<std::filesystem::path> archived);

}  // namespace quantorium
