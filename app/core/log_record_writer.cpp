/*
 * Moves log text from its callers to disk through a shared queue. writeRecord() adds to _pending
 * under _mutex; run(), on its own thread, swaps the whole batch out, builds one buffer with the
 * mutex released and writes it, then advances _written so that flush() can tell when its records
 * are done. Shutdown depends on order: new records are refused, the queue is drained, the thread
 * is stopped and joined, and only then is the descriptor closed.
 */
#include "core/log_record_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quantorium {

namespace {

// write() may take fewer bytes than offered, so the loop goes on from done: if 4 of 10 bytes were
// taken, the next call offers the 6 from offset 4. A call interrupted by a signal is repeated.
std::optional<std::string> writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, std::shared_ptr<LogRecordWriter>> LogRecordWriter::open(std::filesystem::path file,
                                                                            std::shared_ptr<const LogRecordCodec> codec) {
  if (codec) file.replace_extension(".zelvo_log");
  std::error_code ec;
  if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Failure("Cannot create folder " + file.parent_path().string() + ": " + ec.message());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Failure("Cannot open log file " + file.string() + ": " + std::strerror(errno));
  bool leadingNewline = false;
  if (codec) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
      const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      // Preset to a line feed so that a file which cannot be reopened or read counts as ending
      // with a whole line.
      char last = '\n';
      if (reader >= 0) {
        if (::pread(reader, &last, 1, size - 1) != 1) last = '\n';
        ::close(reader);
      }
      leadingNewline = last != '\n';
    }
  }
  return Success(std::shared_ptr<LogRecordWriter>(new LogRecordWriter(std::move(file), std::move(codec), fd, leadingNewline)));
}

LogRecordWriter::LogRecordWriter(std::filesystem::path file, std::shared_ptr<const LogRecordCodec> codec, int fd,
                                 bool leadingNewline)
    : _file(std::move(file)), _codec(std::move(codec)), _fd(fd), _needsLeadingNewline(leadingNewline) {
  // Started in the body, once the other members are initialised, because run() uses the mutex, the
  // queue and the descriptor straight away.
  _thread = std::thread([this] { run(); });
  pthread_setname_np(_thread.native_handle(), "log-writer");
}

LogRecordWriter::~LogRecordWriter() { (void)close(); }

void LogRecordWriter::writeRecord(std::string text) {
  bool wake = false;
  {
    std::lock_guard lock(_mutex);
    if (_closed) throw std::logic_error("Log writer is closed");
    wake = _writerWaiting;  // a busy writer picks the record up without a wake-up call
    _pending.push_back(std::move(text));
    ++_queued;
  }
  if (wake) _wake.notify_one();
}

void LogRecordWriter::run() {
  std::vector<std::string> batch;
  std::string buffer;
  std::unique_lock lock(_mutex);
  while (true) {
    _writerWaiting = true;
    _wake.wait(lock, [this] { return !_pending.empty() || _stopping; });
    _writerWaiting = false;
    if (_pending.empty()) break;  // stopping, and everything is written
    batch.swap(_pending);
    const bool failed = _firstError.has_value();
    lock.unlock();

    std::optional<std::string> error;
    if (!failed) {
      buffer.clear();
      if (_needsLeadingNewline) buffer += '\n';
      try {
        for (const auto& text : batch) {
          if (_codec) {
            buffer += _codec->encode(text);
          } else {
            buffer += text;
          }
          buffer += '\n';
        }
        error = writeAll(_fd, buffer);
        if (!error) _needsLeadingNewline = false;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    // A failed or skipped batch is counted as well; otherwise flush() would wait forever for a
    // target that _written never reaches.
    const std::uint64_t count = batch.size();
    batch.clear();

    lock.lock();
    if (error && !_firstError) _firstError = std::move(error);
    _written += count;
    _drained.notify_all();
  }
}

Result<std::string> LogRecordWriter::flush() {
  std::unique_lock lock(_mutex);
  // Fixed at the start, so records queued later do not prolong the wait: with 5 queued and 3
  // written it returns once _written reaches 5.
  const std::uint64_t target = _queued;
  _drained.wait(lock, [&] { return _written >= target; });
  if (_firstError) return Failure("Log writing failed: " + *_firstError);
  return Success<>::empty();
}

Result<std::string> LogRecordWriter::close() {
  std::lock_guard closing(_closeMutex);
  if (_closeResult) return *_closeResult;
  {
    std::lock_guard lock(_mutex);
    _closed = true;
  }
  auto flushed = flush();
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_one();
  // The join comes before closing the descriptor, so the thread cannot write to a number the
  // system has already given to another file.
  if (_thread.joinable()) _thread.join();
  ::close(_fd);
  _fd = -1;
  _closeResult = flushed;
  return flushed;
}

void LogFileOutput::output(const std::vector<std::string>& lines, const LogEvent&) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  _writer->writeRecord(std::move(text));
}

void LogFileOutput::close() { (void)_writer->close(); }

void LogFileAndConsoleOutput::output(const std::vector<std::string>& lines, const LogEvent& event) {
  LogFileOutput::output(lines, event);
  _console.output(lines, event);
}

}  // namespace quantorium
