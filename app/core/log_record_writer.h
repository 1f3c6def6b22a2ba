#pragma once
// An append-only log file fed by a queue: writeRecord() only queues the text and returns, and a
// writer thread of the file encrypts the queued records (with a codec) and appends them, one
// line each, in the order of the calls. A write error is kept: later records are dropped and
// flush() and close() report it.
//
// Thread contract: writeRecord, flush and close may be called from any thread; the file itself
// is touched only by the writer's own thread. _mutex guards the queue, the counters, _firstError
// _closed and _writerWaiting.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/result.h"
#include "core/log_record_codec.h"

namespace quantorium {

class LogRecordWriter {
 public:
  // Creates the file and its folders when missing. With a codec the extension becomes
  // ".zelvo_log", and a file that ends inside a line gets a line feed before the next record.
  static Result<std::string, std::shared_ptr<LogRecordWriter>> open(std::filesystem::path file,
                                                                    std::shared_ptr<const LogRecordCodec> codec);
  ~LogRecordWriter();
  LogRecordWriter(const LogRecordWriter&) = delete;
  LogRecordWriter& operator=(const LogRecordWriter&) = delete;

  const std::filesystem::path& file() const { return _file; }

  // Queues one record; throws std::logic_error("Log writer is closed") after close().
  void writeRecord(std::string text);
  // Returns once everything queued so far is written; "Log writing failed: <error>" after an error.
  Result<std::string> flush();
  // Flushes, stops the writer thread and closes the file; later calls return the same result.
  Result<std::string> close();

 private:
  LogRecordWriter(std::filesystem::path file, std::shared_ptr<const LogRecordCodec> codec, int fd, bool leadingNewline);
  void run();

  const std::filesystem::path _file;
  const std::shared_ptr<const LogRecordCodec> _codec;
  int _fd;
  bool _needsLeadingNewline;  // writer thread only

  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _drained;
  std::vector<std::string> _pending;
  std::uint64_t _queued = 0;
  std::uint64_t _written = 0;
  std::optional<std::string> _firstError;
  bool _closed = false;
  bool _stopping = false;
  bool _writerWaiting = false;

  std::mutex _closeMutex;  // serialises close()
  std::optional<Result<std::string>> _closeResult;
  std::thread _thread;
};

// A logger output that writes each printed event, its lines joined by "\n", as one record.
class LogFileOutput : public LogOutput {
 public:
  explicit LogFileOutput(std::shared_ptr<LogRecordWriter> writer) : _writer(std::move(writer)) {}
  void output(const std::vector<std::string>& lines, const LogEvent& event) override;
  void close() override;
  const std::shared_ptr<LogRecordWriter>& writer() const { return _writer; }

 private:
  std::shared_ptr<LogRecordWriter> _writer;
};

// The same, and each line also on standard output.
class LogFileAndConsoleOutput : public LogFileOutput {
 public:
  using LogFileOutput::LogFileOutput;
  void output(const std::vector<std::string>& lines, const LogEvent& event) override;

 private:
  ConsoleOutput _console;
};

}  // namespace quantorium
