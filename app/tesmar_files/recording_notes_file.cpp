/*
 * Keeps notes in a side file, each encoded note followed by the separator, and reads them back by
 * splitting at it. The calling side encodes and holds the opened and finished flags, while file
 * access for writing runs as jobs of one worker, in the order posted. The calls go openWrite, then
 * add or addStream, then done, waitUntilDone and read.
 */
#include "tesmar_files/recording_notes_file.h"

#include <fstream>

#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "schemas/util.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace zb = zelvo_buffers;

// Shared by the object and each queued job, so the stream outlives a TmpNoteFile whose worker is
// still busy. Once set, failed is not cleared, so one bad write shows in the final report.
struct TmpNoteFile::Sink {
  std::ofstream out;
  std::atomic<bool> failed{false};
};

TmpNoteFile::TmpNoteFile(std::filesystem::path file) : _file(std::move(file)), _sink(std::make_shared<Sink>()) {}

// The subscription goes first, since its callbacks use this object.
TmpNoteFile::~TmpNoteFile() {
  _subscription.reset();
  // A write stuck on a slow disk must not hold the owner's loop; the worker ends after it.
  if (_worker) _worker->finishInBackground();
}

void TmpNoteFile::openWrite() {
  if (_opened) return;
  _opened = true;
  _worker = std::make_unique<WorkerThread>("notes " + _file.filename().string());
  _doneReceiver = std::make_unique<MessageReceiver<bool>>([this](bool written) {
    _written = written;
    if (!written) measurementIoLog()->warning("Notes could not be written completely to " + _file.string());
    // The list is emptied before the waiters are completed, so one that resumes and registers
    // again does not alter the list being walked.
    for (auto& waiter : std::exchange(_doneWaiters, {})) waiter.complete(written);
  });
  // Captures the sink and a copy of the path rather than this, because the job may run after the
  // object is gone. A directory that cannot be created shows up as a failed open.
  _worker->post([sink = _sink, file = _file] {
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    sink->out.open(file, std::ios::binary | std::ios::trunc);
    if (!sink->out) sink->failed = true;
  });
}

void TmpNoteFile::add(const zb::TimeStampNoteObjectBuilder& note) {
  // Notes that come before openWrite or after done are dropped without a message.
  if (!_opened || _finished) return;
  auto bytes = note.toBytes();
  const auto& separator = zb::zelvoBufferSeparator();
  bytes.insert(bytes.end(), separator.begin(), separator.end());
  _worker->post([sink = _sink, bytes = std::move(bytes)] {
    if (!sink->out.is_open()) return;
    sink->out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!sink->out) sink->failed = true;
  });
}

// The end of the stream calls done, so the caller need not.
void TmpNoteFile::addStream(Stream<TesmarNote> notes) {
  _subscription = notes.listen(
      [this](const TesmarNote& note) {
        add({.relativeTimestampMs = static_cast<std::uint32_t>(note.relativeTimestampMs), .note = note.note});
      },
      [this] { done(); });
}

void TmpNoteFile::done() {
  if (!_opened) {
    measurementIoLog()->error("Cannot close file, because it was never opened");
    return;
  }
  if (_finished) return;
  _finished = true;
  _worker->post([sink = _sink, sender = _doneReceiver->sender()] {
    // Buffered bytes may fail only when flushed, so the flush comes before the check that decides
    // what is reported.
    sink->out.flush();
    if (!sink->out) sink->failed = true;
    sink->out.close();
    sender.send(!sink->failed);
  });
}

// True means the closing job reported within the timeout, even if it reported a failed write; that
// outcome is only logged. Without a call to done the whole timeout passes.
QCoro::Task<bool> TmpNoteFile::waitUntilDone(Clock& clock, Duration timeout) {
  if (!_opened) co_return false;
  if (_written) co_return true;
  Completer<bool> waiter;
  _doneWaiters.push_back(waiter);
  const auto written = co_await withTimeout(clock, timeout, waiter);
  co_return written.has_value();
}

std::vector<TimeInMsToNote> TmpNoteFile::parse(std::span<const std::uint8_t> bytes) {
  std::vector<TimeInMsToNote> notes;
  std::size_t start = 0;
  for (const auto end : zb::Kmp::findAllIndices(zb::zelvoBufferSeparator(), bytes)) {
    if (end < start) continue;  // inside the previous separator
    auto note = zb::TimeStampNote::fromBytes(bytes.subspan(start, end - start));
    // Moved on before the note is checked, so a damaged note costs only itself. After a separator
    // at 40, a match at 41 lies below the new start and is skipped. Bytes behind the last
    // separator, such as a note cut off while being written, are ignored.
    start = end + zb::kZelvoBufferSeparatorLength;
    if (note.isFailure()) {
      measurementIoLog()->warning("Damaged note skipped: " + note.failure().value_or("invalid TimeStampNote"));
      continue;
    }
    const auto text = note.value().note();
    if (!text) {
      measurementIoLog()->warning("Note is null, skipping");
      continue;
    }
    // Stored unsigned; the time is a signed 32-bit offset.
    notes.push_back({static_cast<std::int32_t>(note.value().relativeTimestampMs()), std::string(*text)});
  }
  return notes;
}

// Does not wait for queued writes, so waitUntilDone belongs before it. Damaged notes do not make
// it fail, an unreadable file does.
QCoro::Task<Result<std::string, std::vector<TimeInMsToNote>>> TmpNoteFile::read() const {
  const auto bytes = co_await readWholeFileInWorker(_file);
  if (bytes.isFailure()) co_return Failure(bytes.failure().value_or("Cannot read " + _file.string()));
  co_return Success(parse(bytes.value()));
}

void TmpNoteFile::tryDelete() {
  if (!_opened) {
    measurementIoLog()->trace("Tmp note file was never opened, skipping delete");
    return;
  }
  // From here on add and done do nothing, so no job is posted behind the deletion.
  _finished = true;
  // Behind the writes, so no write still queued brings the file back.
  _worker->post([sink = _sink, file = _file] {
    sink->out.close();
    // Qualified because the member of the same name hides the free function.
    quantorium::tryDelete(file);
  });
  // A write stuck on a slow disk holds the owner at most this long; the file goes after it.
  if (!_worker->stop(WorkerThread::kDestructionGrace)) _worker->finishInBackground();
}

}  // namespace quantorium
