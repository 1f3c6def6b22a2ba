/*
 * Feeds rendered RGBA frames through a named pipe to an ffmpeg process, and puts the encoded file
 * in its final place only when the encoder has succeeded. runRawVideoPipeExport sets the order:
 * prepare the paint lanes, create the pipe, start the encoder, paint and write on separate
 * workers, wait for the encoder to end, commit its partial file, then clean up. Lanes and writer
 * meet in small bounded queues; the atomic flags in RunShared and Pipeline tell blocked sides to
 * stop. startTesmarCompositeOverlayProcess fits the composite renderers into such a run.
 */
#include "video_export/raw_video_export.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "core/atomic_file.h"
#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "pressure_charts/worker_event_loop.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "video_export/composite_command.h"
#include "video_export/composite_frame_renderer.h"

namespace quantorium {

namespace {

using namespace std::chrono_literals;

// How often writeFrames waits for the encoder to empty the pipe.
constexpr int kFlushEveryFrames = 12;
// Rendered frames that may wait for the writer: enough to keep both busy, few enough for memory.
constexpr std::size_t kQueuedFrames = 2;
// One painter keeps up with the encoder's fastest preset only on a fast core; three share the
// work with room to spare, each holding one chunk of results.
constexpr int kPaintLanes = 3;
// A 1920 × 1080 RGBA frame has 8,294,400 bytes, so even this size takes about eight fillings per
// frame. A refusal by the system is ignored, as the pipe also works with a smaller buffer.
constexpr int kPipeBufferBytes = 1 << 20;
constexpr auto kPollPause = 5ms;
// Also bounds how long a write blocked on a full pipe takes to notice that it should stop.
constexpr int kPollTimeoutMs = 100;
constexpr auto kCancelPollPeriod = 20ms;
// How long the run waits for a killed encoder to be reaped before it removes its partial file.
constexpr auto kEncoderExitWait = 10s;
// How long a write that broke off waits for the encoder to end on its own before cancelling it.
constexpr auto kEncoderEndGrace = 2s;
// The last lines of the encoder's log that go into a failure's report.
constexpr std::size_t kLogTailLines = 20;

std::filesystem::filesystem_error systemError(const std::string& what, const std::filesystem::path& path, int code) {
  return std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// A write into a pipe whose reader is gone raises SIGPIPE on the writing thread; blocked there, the
// write answers EPIPE instead and the pending signal is taken back.
void blockBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The mask belongs to the calling thread, so this has to run on the thread that writes.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void consumeBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec zero{0, 0};
  // With a timeout of zero the call only collects what is already pending, and it fails as soon as
  // no signal is left.
  while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
  }
}

// The writing end of a named pipe in a folder of its own. It goes from created to connected to
// closed and never back. There is no lock: the run creates it on one worker, writes on another,
// and closes it on the first after the writer has finished.
class FifoRawVideoPipe final : public RawVideoPipe {
 public:
  FifoRawVideoPipe(std::filesystem::path folder, std::filesystem::path fifo)
      : _folder(std::move(folder)), _path(std::move(fifo)) {}
  // Closing may throw, and an exception leaving a destructor would end the program, so it is
  // logged.
  ~FifoRawVideoPipe() override {
    try {
      close();
    } catch (const std::exception& error) {
      ffmpegLogger()->warning(std::string("Failed to remove the frame pipe: ") + error.what());
    }
  }

  const std::filesystem::path& path() const override { return _path; }
  bool connected() const override { return _connected; }
  bool closed() const override { return _closed; }

  void connect(const StopCheck& stop) override {
    if (_closed) throw std::logic_error("FFmpeg pipe is already closed");
    if (_connected) return;
    while (true) {
      // A non-blocking open for writing fails with ENXIO until a reader has opened the pipe, which
      // lets this loop check for a stop in between; a blocking open could hang for good. O_CLOEXEC
      // keeps processes started later from inheriting this end, which would hold the pipe open
      // after close.
      const int fd = ::open(_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        _fd = fd;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != ENXIO) throw systemError("open failed", _path, errno);
      // Tested after each failed attempt, so an encoder that dies before opening its input does
      // not leave the writer waiting.
      if (stop && stop()) throw PipeWaitStopped("The encoder ended before it opened the frame pipe");
      std::this_thread::sleep_for(kPollPause);
    }
    (void)::fcntl(_fd, F_SETPIPE_SZ, kPipeBufferBytes);
    _connected = true;
  }

  // Returns once the whole frame is in the pipe. Since the descriptor is non-blocking, one call
  // may take only part of the bytes, so the loop moves on by what was accepted.
  void write(const QByteArray& bytes, const StopCheck& stop) override {
    if (!_connected || _closed) throw std::logic_error("FFmpeg pipe is not connected");
    const char* data = bytes.constData();
    auto remaining = static_cast<std::size_t>(bytes.size());
    while (remaining > 0) {
      const auto written = ::write(_fd, data, remaining);
      if (written > 0) {
        data += written;
        remaining -= static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      // The pipe is full; wait for the encoder to read some of it.
      if (written < 0 && errno == EAGAIN) {
        waitUntil(POLLOUT, stop, "The frame pipe write was stopped");
        continue;
      }
      // errno is kept first, because collecting the signal below may change it. A write of zero
      // bytes sets no errno and is reported as an input/output error.
      const int code = written < 0 ? errno : EIO;
      if (code == EPIPE) consumeBrokenPipeSignal();
      throw systemError("write failed", _path, code);
    }
  }

  // Waits until the encoder has read every byte in the pipe, by asking for the count of unread
  // bytes each millisecond.
  void flush(const StopCheck& stop) override {
    if (!_connected || _closed) return;
    while (true) {
      int unread = 0;
      if (::ioctl(_fd, FIONREAD, &unread) != 0) throw systemError("flush failed", _path, errno);
      if (unread <= 0) return;
      // A reader that has stopped reading would leave the count above zero, and the loop would not
      // end without this check.
      if (stop && stop()) throw PipeWaitStopped("The frame pipe flush was stopped");
      std::this_thread::sleep_for(1ms);
    }
  }

  void close() override {
    if (_closed) return;
    // Set first, so a second call does nothing even when the removal below has thrown.
    _closed = true;
    // With the writing end gone, the encoder reads the end of its input and can finish the file.
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    std::error_code error;
    std::filesystem::remove(_path, error);
    if (error) throw systemError("unlink failed", _path, error.value());
    // The folder can be removed only when empty, so the pipe has to go first.
    std::filesystem::remove(_folder, error);
    if (error) throw systemError("rmdir failed", _folder, error.value());
  }

 private:
  void waitUntil(short events, const StopCheck& stop, const char* stoppedText) {
    pollfd entry{_fd, events, 0};
    while (true) {
      const int ready = ::poll(&entry, 1, kPollTimeoutMs);
      // poll also answers when the reader has gone; the next write then reports the error itself.
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) throw systemError("poll failed", _path, errno);
      if (stop && stop()) throw PipeWaitStopped(stoppedText);
    }
  }

  std::filesystem::path _folder;
  std::filesystem::path _path;
  int _fd = -1;
  bool _connected = false;
  bool _closed = false;
};

std::atomic<std::int64_t> pipeCounter{0};

// One encoder process. Thread contract: the UI loop.
struct EncoderSession {
  enum class Ending { success, cancelled, failed };

  int id = 0;
  QString program;
  QStringList arguments;
  QProcess process;
  Completer<VideoExportFailure> completion;  // an empty message stands for success
  // Makes finish report a cancel, whatever exit code the process ends with.
  bool cancelRequested = false;
  // Set once by finish, so that only the first ending counts.
  bool ended = false;
  std::deque<std::string> tail;
  // Text after the last newline, kept until the rest of its line arrives.
  std::string pending;

  std::string commandText() const {
    std::string text = program.toStdString();
    for (const auto& argument : arguments) text += " " + argument.toStdString();
    return text;
  }
  // An encoder that has already died of its own (a zombie not yet reaped) is not marked as
  // cancelled: its ending stays a failure.
  void cancel() {
    if (ended || process.state() == QProcess::NotRunning) return;
    const auto pid = static_cast<pid_t>(process.processId());
    siginfo_t info{};
    // WNOHANG makes this a question without waiting, and WNOWAIT leaves the exit status in place
    // for QProcess to collect.
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // A matching pid means the process has exited but is not yet reaped; ECHILD means it has been
    // reaped already. A running process leaves si_pid at zero, and only then is it killed.
    if ((waited == 0 && info.si_pid == pid) || (waited != 0 && errno == ECHILD)) return;
    cancelRequested = true;
    process.kill();
  }
  // Output comes in pieces that may end inside a line. From "one\r\ntw" it logs "one" and holds
  // "tw" for the next piece.
  void readLog() {
    pending += process.readAllStandardError().toStdString();
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      auto line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ffmpegLogger()->trace(line);
      tail.push_back(std::move(line));
      if (tail.size() > kLogTailLines) tail.pop_front();
    }
  }
};

}  // namespace

// The sessions that can be found by id. The pointers are weak, so an entry does not keep its
// process alive.
struct EncoderSessions::Running {
  int lastId = 0;
  std::map<int, std::weak_ptr<EncoderSession>> byId;
};

// Shared with each session's finish handler, which can therefore still erase its entry after this
// object is gone.
EncoderSessions::EncoderSessions() : _running(std::make_shared<Running>()) {}
EncoderSessions::~EncoderSessions() = default;

// An id that is unknown or has already ended is ignored.
QCoro::Task<> EncoderSessions::cancel(int sessionId) {
  const auto found = _running->byId.find(sessionId);
  if (found == _running->byId.end()) co_return;
  if (auto session = found->second.lock()) session->cancel();
}

std::optional<std::int64_t> EncoderSessions::processId(int sessionId) const {
  const auto found = _running->byId.find(sessionId);
  if (found == _running->byId.end()) return std::nullopt;
  auto session = found->second.lock();
  if (!session || session->process.state() == QProcess::NotRunning) return std::nullopt;
  return session->process.processId();
}

namespace {

// Starts the encoder and returns at once. Each ending, a failure to start included, arrives
// through the session's completion, and onFailure is called just before a failure completes it.
std::shared_ptr<EncoderSession> startSession(const std::shared_ptr<EncoderSessions::Running>& running, QString program,
                                             QStringList arguments, const std::string& failedText,
                                             std::shared_ptr<std::function<void(const VideoExportFailure&)>> onFailure,
                                             std::function<void()> onEnded) {
  auto session = std::make_shared<EncoderSession>();
  session->id = ++running->lastId;
  session->program = std::move(program);
  session->arguments = std::move(arguments);
  // The frames travel through the named pipe, so the encoder gets no input from this program's own
  // terminal.
  session->process.setStandardInputFile(QProcess::nullDevice());
  session->process.setStandardOutputFile(QProcess::nullDevice());
  // The handlers live in the process, which is part of the session. A shared pointer in them would
  // make the session own itself and never be freed.
  EncoderSession* raw = session.get();
  const auto finish = [raw, running, failedText, onFailure, onEnded](bool started, int exitCode, bool normalExit) {
    if (raw->ended) return;
    raw->ended = true;
    // Collects what the encoder wrote last, often the reason for a failure, before the tail goes
    // into the report.
    raw->readLog();
    running->byId.erase(raw->id);
    // Comes before the completion, so the writer's waits can stop as early as possible.
    if (onEnded) onEnded();
    if (started && normalExit && exitCode == 0 && !raw->cancelRequested) {
      raw->completion.complete(VideoExportFailure{});
      return;
    }
    VideoExportFailure failure;
    failure.message = raw->cancelRequested ? "FFmpeg session was cancelled" : failedText;
    // A process killed by a signal has no exit code of its own, so -1 stands for it.
    failure.returnCode = normalExit ? exitCode : -1;
    failure.command = raw->commandText();
    std::string stack;
    for (const auto& line : raw->tail) stack += line + "\n";
    if (!started) stack += raw->process.errorString().toStdString();
    failure.failureStack = stack;
    if (*onFailure) (*onFailure)(failure);
    raw->completion.complete(std::move(failure));
  };
  QObject::connect(&session->process, &QProcess::readyReadStandardError, [raw] { raw->readLog(); });
  QObject::connect(&session->process, &QProcess::finished, [finish](int code, QProcess::ExitStatus status) {
    finish(true, code, status == QProcess::NormalExit);
  });
  // Other errors, such as a crash, are followed by finished, which reports them. Only a failed
  // start has no such signal.
  QObject::connect(&session->process, &QProcess::errorOccurred, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(false, -1, false);
  });
  // Registered before the start, because a failed start may call finish from within start;
  // registering afterwards would leave an entry for a session that has ended.
  running->byId[session->id] = session;
  session->process.start(session->program, session->arguments);
  return session;
}

struct RunShared {
  // Set on the run's own loop and read by the lanes and the writer between frames and while
  // waiting.
  std::atomic<bool> cancelled{false};
  // Set when the encoder ends in any way, so that the writer stops waiting for a reader.
  std::atomic<bool> encoderEnded{false};
  std::unique_ptr<RawVideoPipe> pipe;  // used on the worker only
};

// Renderer and spec are taken by value, so the coroutine keeps them alive for as long as it is
// suspended.
QCoro::Task<bool> awaitPrepared(std::shared_ptr<TesmarCompositeFrameRenderer> renderer, TesmarCompositeVideoExportSpec spec) {
  co_await renderer->prepare(std::move(spec));
  co_return true;
}

QCoro::Task<bool> awaitDisposed(std::shared_ptr<TesmarCompositeFrameRenderer> renderer) {
  co_await renderer->dispose();
  co_return true;
}


// A few rendered frames waiting for the writer; the renderer waits while it is full.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : _capacity(capacity) {}
  // False once the queue was aborted.
  bool push(QByteArray frame) {
    std::unique_lock lock(_mutex);
    // An abort also wakes a lane waiting on a full queue, which would otherwise wait for a writer
    // that no longer reads.
    _changed.wait(lock, [&] { return _aborted || _frames.size() < _capacity; });
    if (_aborted) return false;
    _frames.push_back(std::move(frame));
    // Both sides wait on the same condition, so all are woken and each checks again for itself.
    _changed.notify_all();
    return true;
  }
  // Nothing once closed and empty, or aborted.
  std::optional<QByteArray> pop() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _aborted || _closed || !_frames.empty(); });
    // A closed queue still hands out the frames left in it; an aborted one drops them at once.
    if (_aborted || _frames.empty()) return std::nullopt;
    auto frame = std::move(_frames.front());
    _frames.pop_front();
    _changed.notify_all();
    return frame;
  }
  void close() {
    std::lock_guard lock(_mutex);
    _closed = true;
    _changed.notify_all();
  }
  void abort() {
    std::lock_guard lock(_mutex);
    _aborted = true;
    _changed.notify_all();
  }
  bool aborted() const {
    std::lock_guard lock(_mutex);
    return _aborted;
  }

 private:
  const std::size_t _capacity;
  mutable std::mutex _mutex;  // guards everything below
  std::condition_variable _changed;
  std::deque<QByteArray> _frames;
  bool _closed = false;
  bool _aborted = false;
};

// Frame i is painted by lane i mod N, each lane a renderer on its own worker, while the writer
// takes the frames in order, connects the pipe and writes them: painting overlaps the encoder
// reading. Any failure aborts every queue, so nobody waits for a side that has stopped.
struct Pipeline {
  explicit Pipeline(int lanes) {
    // One queue per lane keeps each lane's frames in order without sorting.
    for (int i = 0; i < lanes; ++i) queues.push_back(std::make_unique<FrameQueue>(kQueuedFrames));
  }
  void abortAll() {
    for (auto& queue : queues) queue->abort();
  }
  std::vector<std::unique_ptr<FrameQueue>> queues;
  // Aborting the queues wakes those who wait on a queue; this flag ends the writer's waits on the
  // pipe.
  std::atomic<bool> stopped{false};
};

// False when cancelled.
bool renderLane(RunShared& shared, Pipeline& pipeline, int lane,
                const std::function<QByteArray(int, std::int64_t)>& render, std::int64_t count) {
  const auto lanes = static_cast<std::int64_t>(pipeline.queues.size());
  auto& queue = *pipeline.queues[static_cast<std::size_t>(lane)];
  try {
    // With three lanes, lane 1 paints frames 1, 4, 7 and so on.
    for (std::int64_t i = lane; i < count; i += lanes) {
      if (shared.cancelled) {
        pipeline.stopped = true;
        pipeline.abortAll();
        return false;
      }
      // A refused push means another side has stopped. Without a cancel the answer is true,
      // because this lane did not fail and the side that did reports its own error.
      if (!queue.push(render(lane, i))) return !shared.cancelled;
    }
    // Also reached at once when there are fewer frames than lanes, for a lane that has none to
    // paint.
    queue.close();
    return true;
  } catch (...) {
    // The writer may be waiting on the pipe or on any queue, so the flag and the abort are both
    // needed to free it before the error travels on.
    pipeline.stopped = true;
    pipeline.abortAll();
    throw;
  }
}

// False when the frames stopped coming (a cancel or a lane's failure, which its lane reports).
bool writeFrames(RunShared& shared, Pipeline& pipeline, std::int64_t count,
                 const MessageReceiver<std::int64_t>::Sender& sender) {
  blockBrokenPipeSignal();
  // Handed to each wait on the pipe. Any one of the three means that no more frames are wanted or
  // nobody will read them.
  const auto stop = [&] { return shared.cancelled.load() || shared.encoderEnded.load() || pipeline.stopped.load(); };
  const auto lanes = static_cast<std::int64_t>(pipeline.queues.size());
  try {
    auto& pipe = *shared.pipe;
    // Waits here until the encoder has opened its input; meanwhile the lanes fill their queues.
    pipe.connect(stop);
    for (std::int64_t i = 0; i < count; ++i) {
      // Taking from the queues in turn, 0, 1, 2, 0 and so on, puts the frames back in their order.
      auto frame = pipeline.queues[static_cast<std::size_t>(i % lanes)]->pop();
      // The pipe is left open here. The run cancels the encoder and closes the pipe afterwards.
      if (!frame) return false;
      pipe.write(*frame, stop);
      // Happens after frames 0, 12, 24 and so on, so the count sent below cannot run far ahead of
      // what the encoder has read.
      if (i % kFlushEveryFrames == 0) pipe.flush(stop);
      sender.send(i + 1);
    }
    // The encoder finishes only after the end of its input, so this has to happen before the run
    // waits for it.
    pipe.close();
    return true;
  } catch (...) {
    pipeline.stopped = true;
    pipeline.abortAll();
    throw;
  }
}

}  // namespace

RawVideoExportMessages compositeExportMessages(const std::filesystem::path& displayFile) {
  return {
      .cancelledBeforeStart = "TESMAR video export was cancelled before rendering started",
      .cancelled = "TESMAR video export was cancelled",
      .frameGenerationFailed = "TESMAR composite frame generation failed for " + baseNameOf(displayFile),
      .sessionFailed = "FFmpeg session failed while exporting TESMAR video",
      .pipeCloseFailed = "Failed to close the TESMAR raw-video pipe",
      .commandLabel = "TESMAR composite command",
  };
}

std::unique_ptr<RawVideoPipe> RawVideoPipe::create() {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Process id, time and a counter keep names apart between programs and between runs of this one.
  const std::string name = "zelvo_ffmpeg_" + std::to_string(::getpid()) + "_" + std::to_string(now.count()) + "_" +
                           std::to_string(pipeCounter++);
  // mkdtemp makes the folder 0700: nobody else can open, replace or read the pipe in it.
  std::string folderTemplate = (std::filesystem::path(QDir::tempPath().toStdString()) / (name + ".XXXXXX")).string();
  if (!::mkdtemp(folderTemplate.data())) throw systemError("mkdtemp failed", folderTemplate, errno);
  // mkdtemp writes the final name into the template in place, so the folder is read from it only
  // after the call.
  const std::filesystem::path folder(folderTemplate);
  const auto fifo = folder / (name + ".rgba");
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    // Kept before the clean-up, which may overwrite errno.
    const int code = errno;
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
    throw systemError("mkfifo failed", fifo, code);
  }
  return std::make_unique<FifoRawVideoPipe>(folder, fifo);
}

// A hidden file in the target's own folder, and so on the same file system: /v/run.mp4 becomes
// /v/.run.<random>.partial.mp4. The random part keeps two exports to the same target apart.
std::filesystem::path encodePathBeside(const std::filesystem::path& target) {
  const auto absolute = std::filesystem::absolute(target).lexically_normal();
  return absolute.parent_path() / ("." + absolute.stem().string() + "." + randomHex(8) + ".partial.mp4");
}

// Runs one export from start to finish on the caller's event loop, with painting, pipe and file
// work on workers. Errors inside the run are turned into a Failure, and clean-up follows on
// success, cancel and error alike.
QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> runRawVideoPipeExport(RawVideoExportJob job) {
  using R = Result<VideoExportFailure, std::filesystem::path>;
  auto shared = std::make_shared<RunShared>();
  auto worker = std::make_unique<WorkerThread>("video-export");
  auto writer = std::make_unique<WorkerThread>("video-export-write");
  // Lane 0 paints on the run's worker, every further lane on a worker of its own.
  std::vector<WorkerThread*> lanes{worker.get()};
  std::vector<std::unique_ptr<WorkerThread>> extraLanes;
  // Lane 0 exists even when the job asks for none.
  for (int lane = 1; lane < std::max(1, job.lanes); ++lane) {
    extraLanes.push_back(std::make_unique<WorkerThread>("video-export-paint-" + std::to_string(lane)));
    lanes.push_back(extraLanes.back().get());
  }
  // Shared because the encoder session reports its own failures through the same callback.
  auto onFailure = std::make_shared<std::function<void(const VideoExportFailure&)>>(job.onFailure);
  const auto encodePath = encodePathBeside(job.outputPath);
  const auto& log = ffmpegLogger();
  std::optional<R> result;
  std::shared_ptr<EncoderSession> session;
  std::exception_ptr error;
  // While frames are still being written, a cancel only sets the flag, and the run kills the
  // encoder after the workers have stopped. From here on nothing else would notice the cancel, so
  // the timer kills the encoder itself.
  bool awaitingEncoder = false;
  bool writerFailed = false;

  const auto fail = [&](VideoExportFailure failure) {
    if (*onFailure) (*onFailure)(failure);
    result = Failure(std::move(failure));
  };
  const auto cancelled = [&] { return job.isCancelled && job.isCancelled(); };

  // Fires while the run is suspended in a co_await, so a cancel is noticed even when no frame gets
  // through.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!cancelled()) return;
    shared->cancelled = true;
    if (awaitingEncoder && session) session->cancel();
  });
  MessageReceiver<std::int64_t> progress([&](std::int64_t written) {
    if (job.onProgress) job.onProgress(written);
    if (cancelled()) shared->cancelled = true;
  });

  try {
    // The lanes load their first chunks at the same time.
    std::vector<QCoro::Task<>> preparing;
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      preparing.push_back(runOnWorker(*lanes[lane], [prepare = job.prepare, lane] {
        if (prepare) prepare(static_cast<int>(lane));
      }));
    }
    co_await waitForAll(std::move(preparing));
    // The pipe must exist before the encoder starts, since the encoder opens it by path.
    co_await runOnWorker(*worker, [shared, createPipe = job.createPipe] {
      shared->pipe = createPipe ? createPipe() : RawVideoPipe::create();
    });
    if (cancelled()) {
      fail(videoExportFailure(job.messages.cancelledBeforeStart));
    } else {
      const auto arguments = job.command(shared->pipe->path(), encodePath);
      log->debug(job.messages.commandLabel + ": [" + arguments.join(", ").toStdString() + "]");
      const QString program =
          job.encoderProgram.isEmpty() ? QStandardPaths::findExecutable("ffmpeg") : job.encoderProgram;
      if (program.isEmpty()) throw std::runtime_error("ffmpeg is not installed");
      // Without a registry from the caller the session gets a private one, and its id cannot be
      // used to cancel it from outside.
      session = startSession(job.sessions ? job.sessions->_running : std::make_shared<EncoderSessions::Running>(),
                             program, arguments, job.messages.sessionFailed, onFailure,
                             [shared] { shared->encoderEnded = true; });
      if (job.onSessionStarted) job.onSessionStarted(session->id);
      poll.start(kCancelPollPeriod);

      auto pipeline = std::make_shared<Pipeline>(static_cast<int>(lanes.size()));
      std::vector<QCoro::Task<bool>> parts;
      // The writer is put in first; the loop below tells its error from the lanes' errors by index
      // 0.
      parts.push_back(runOnWorker(*writer, [shared, pipeline, count = job.frameCount, sender = progress.sender()] {
        return writeFrames(*shared, *pipeline, count, sender);
      }));
      for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        parts.push_back(runOnWorker(*lanes[lane], [shared, pipeline, lane, render = job.renderFrame,
                                                   count = job.frameCount] {
          return renderLane(*shared, *pipeline, static_cast<int>(lane), render, count);
        }));
      }
      bool allWritten = true;
      std::exception_ptr writeError, renderError;
      // Waits for every part, even after one has failed, so that no worker still uses the pipe or
      // a queue when clean-up begins.
      for (std::size_t part = 0; part < parts.size(); ++part) {
        try {
          // The co_await stands left of the &&, so a false from an earlier part does not skip
          // waiting for this one.
          allWritten = (co_await std::move(parts[part])) && allWritten;
        } catch (...) {
          (part == 0 ? writeError : renderError) = std::current_exception();
        }
      }
      writerFailed = writeError != nullptr;
      // A lane's error goes first: when a lane fails, the writer is stopped as a result, and its
      // own error would hide the cause.
      if (renderError) std::rethrow_exception(renderError);
      if (writeError) {
        try {
          std::rethrow_exception(writeError);
        } catch (const PipeWaitStopped&) {
          // After a cancel, a stopped wait is expected and not a failure; otherwise it is an error
          // like any other.
          if (!shared->cancelled) throw;
        }
      }
      // Needed because a swallowed stop above leaves allWritten as it was, and a cancel may also
      // arrive after the last frame.
      if (shared->cancelled) allWritten = false;
      if (!allWritten) {
        session->cancel();
        fail(videoExportFailure(job.messages.cancelled));
      } else {
        awaitingEncoder = true;
        if (shared->cancelled) session->cancel();
        auto ending = co_await session->completion.future();
        awaitingEncoder = false;
        // Exit code 0 without a cancel. Only then is the partial file moved to the target, on the
        // worker, to keep file work off the event loop.
        if (ending.message.empty()) {
          const auto committed = co_await runOnWorker(*worker, [encodePath, target = job.outputPath] {
            return commitTemporaryFile(encodePath, target);
          });
          if (committed.isSuccess()) {
            result = Success(job.outputPath);
          } else {
            fail(videoExportFailure(job.messages.frameGenerationFailed + ": " + committed.failure().value_or("")));
          }
        } else {
          // Stored without calling fail, because the session has already passed this failure to
          // onFailure.
          result = Failure(std::move(ending));
        }
      }
    }
  } catch (...) {
    // Only kept here, as co_await is not allowed inside a catch block and the handling below has
    // to wait.
    error = std::current_exception();
  }
  poll.stop();
  progress.close();
  if (error) {
    // A pipe that broke under the writer is, as a rule, an encoder that died: it is still dying
    // (its input closed, not yet reaped) and a cancel now would report its crash as a cancel.
    if (writerFailed && session && !session->ended) {
      (void)co_await withTimeout(Clock::system(), kEncoderEndGrace, session->completion);
    }
    // Does nothing for an encoder that has ended or is dying on its own.
    if (session) session->cancel();
    auto failure = videoExportFailure(job.messages.frameGenerationFailed);
    failure.failureStack = StackTrace::current().toString();
    failure.cause = error;
    fail(std::move(failure));
  }

  // The encoder must be gone before its partial file is removed, or it could write it again.
  if (session && !session->ended) {
    session->cancel();
    (void)co_await withTimeout(Clock::system(), kEncoderExitWait, session->completion);
  }
  const bool succeeded = result && result->isSuccess();
  co_await runOnWorker(*worker, [shared, closeFailed = job.messages.pipeCloseFailed, succeeded, encodePath] {
    if (shared->pipe) {
      try {
        // After a complete write the pipe is already closed, and this call returns at once.
        shared->pipe->close();
      } catch (const std::exception& closing) {
        ffmpegLogger()->warning(closeFailed, {.error = closing.what(), .stackTrace = StackTrace::current()});
      }
      shared->pipe.reset();
    }
    // After a success the partial file has become the target, so there is nothing to remove.
    if (!succeeded) {
      std::error_code ignored;
      std::filesystem::remove(encodePath, ignored);
    }
  });
  // A renderer belongs to one thread, so each is disposed on the worker that prepared and used it.
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
    co_await runOnWorker(*lanes[lane], [dispose = job.dispose, lane] {
      try {
        if (dispose) dispose(static_cast<int>(lane));
      } catch (const std::exception& disposing) {
        ffmpegLogger()->warning(std::string("Failed to dispose the frame renderer: ") + disposing.what());
      }
    });
  }
  // The workers are stopped last, after their final tasks; the run's own worker also served as
  // lane 0.
  for (auto& lane : extraLanes) lane->stop();
  writer->stop();
  worker->stop();
  // Filled on each path above: by the commit, by the encoder's failure or by fail.
  co_return std::move(*result);
}

// Each renderer gets a file reader of its own, because both stay on one thread and the lanes run
// side by side.
std::vector<std::shared_ptr<TesmarCompositeFrameRenderer>> compositeRenderers() {
  std::vector<std::shared_ptr<TesmarCompositeFrameRenderer>> renderers;
  for (int lane = 0; lane < kPaintLanes; ++lane) {
    renderers.push_back(std::make_shared<TesmarCompositeFrameRenderer>(TesmarIoMagician::create()));
  }
  return renderers;
}

// Describes the composite export as a job and runs it. The callbacks hold copies of the spec and
// the renderer pointers, as they are called from workers while this coroutine is suspended.
QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> startTesmarCompositeOverlayProcess(
    std::function<bool()> isCancelled, std::function<void(const VideoExportFailure&)> onFailure,
    std::function<void(const OverlayExportProgress&)> onProgress, std::function<void(int sessionId)> onSessionStarted,
    std::vector<std::shared_ptr<TesmarCompositeFrameRenderer>> renderers, std::filesystem::path outputPath,
    TesmarCompositeVideoExportSpec spec, std::shared_ptr<EncoderSessions> sessions) {
  const auto frameCount = spec.outputFrameCount();
  RawVideoExportJob job;
  job.frameCount = frameCount;
  // One lane per renderer, so a lane's number is also the index of its renderer.
  job.lanes = static_cast<int>(renderers.size());
  job.command = [spec](const std::filesystem::path& pipe, const std::filesystem::path& encode) {
    return generateTesmarCompositeCommand(pipe, encode, spec, spec.request.preset);
  };
  // Blocks the lane's worker until the renderer's coroutine has finished, which keeps the whole
  // preparation on that thread.
  job.prepare = [renderers, spec](int lane) {
    runToCompletion(awaitPrepared(renderers[static_cast<std::size_t>(lane)], spec));
  };
  // Output frames follow the video's rate and not the sensor's, so the spec first turns the number
  // into a measurement time.
  job.renderFrame = [renderers, spec](int lane, std::int64_t frame) {
    return runToCompletion(
        renderers[static_cast<std::size_t>(lane)]->renderFrame(spec.measurementTimeForOutputFrame(frame)));
  };
  job.dispose = [renderers](int lane) { runToCompletion(awaitDisposed(renderers[static_cast<std::size_t>(lane)])); };
  job.isCancelled = std::move(isCancelled);
  job.messages = compositeExportMessages(spec.request.displayFile);
  job.onFailure = std::move(onFailure);
  // Adds the share that is done: 30 of 120 frames written gives 0.25.
  job.onProgress = [onProgress = std::move(onProgress), frameCount](std::int64_t written) {
    if (onProgress) {
      onProgress({static_cast<double>(written) / static_cast<double>(frameCount), written, frameCount});
    }
  };
  job.onSessionStarted = std::move(onSessionStarted);
  job.outputPath = std::move(outputPath);
  job.sessions = std::move(sessions);
  co_return co_await runRawVideoPipeExport(std::move(job));
}

}  // namespace quantorium
