#pragma once
// The notes side file of a measurement being written ("<target>_notes"): one TimeStampNote table
// per note, each followed by the separator, in arrival order. It keeps the notes out of memory
// until the container is assembled.
//
// Thread contract: owned by the writer's thread (event loop). The appends run, in order, on the
// file's own worker thread, so no note write blocks the loop.

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "schemas/tables/drevix.h"

namespace quantorium {

struct TimeInMsToNote {
  std::int64_t timeInMs = 0;
  std::string note;

  bool operator==(const TimeInMsToNote&) const = default;
};

class TmpNoteFile {
 public:
  explicit TmpNoteFile(std::filesystem::path file);
  ~TmpNoteFile();
  TmpNoteFile(const TmpNoteFile&) = delete;
  TmpNoteFile& operator=(const TmpNoteFile&) = delete;

  const std::filesystem::path& file() const { return _file; }
  bool wasOpened() const { return _opened; }

  // Creates the file (and missing parent folders), emptying it. Nothing when already open.
  void openWrite();
  // Appends the note's bytes and the separator; nothing when not open or already finished.
  void add(const zelvo_buffers::TimeStampNoteObjectBuilder& note);
  // Appends every note of the stream in arrival order and finishes the file when the stream ends.
  void addStream(Stream<TesmarNote> notes);
  // Closes the file and completes the done signal once everything before it is written.
  void done();
  // True when the file was finished within the time-out. Any number of waits, also after a time-out.
  QCoro::Task<bool> waitUntilDone(Clock& clock, Duration timeout);

  // Every complete block in file order (a trailing partial block is ignored); a missing file fails.
  QCoro::Task<Result<std::string, std::vector<TimeInMsToNote>>> read() const;
  static std::vector<TimeInMsToNote> parse(std::span<const std::uint8_t> bytes);

  // Deletes the file when it was ever opened, after the writes asked for before; later notes are
  // not written. Waits at most WorkerThread::kDestructionGrace for a stuck write, which then
  // deletes the file once it returns.
  void tryDelete();

 private:
  struct Sink;

  std::filesystem::path _file;
  bool _opened = false;
  bool _finished = false;
  std::shared_ptr<Sink> _sink;  // used only on the worker thread
  std::unique_ptr<WorkerThread> _worker;
  // Set once the worker has closed the file (true when every write succeeded).
  std::optional<bool> _written;
  std::vector<Completer<bool>> _doneWaiters;
  std::unique_ptr<MessageReceiver<bool>> _doneReceiver;
  std::optional<Subscription> _subscription;
};

}  // namespace quantorium
