#pragma once
// Runs one pipe-fed export from start to finish: a private frame pipe, an encoder session whose
// graphics input is that pipe, the output frames rendered one by one and written into it as raw
// RGBA (progress after each), the pipe closed so the encoder finishes, and the file or a failure.
//
// The encoder writes beside the chosen file under a hidden name of its own; only a finished
// encode is flushed and renamed onto the chosen file, so a failed or cancelled export never
// touches a file the user chose to replace. Every ending releases the pipe and the renderer, and
// every ending but success removes the partial encode.
//
// Threads: the run, the encoder session, the progress and failure callbacks and isCancelled are
// on the caller's (UI) event loop. Preparing, rendering and disposing run on the run's own
// WorkerThread; a writer thread of the run connects and feeds the pipe meanwhile, at most two
// frames behind the renderer. Each wait is bounded and ends when the encoder exits or the export
// is cancelled; the UI loop never waits on the encoder or the pipe.

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "video_export/composite_export_spec.h"
#include "video_export/video_export_failure.h"

namespace quantorium {

class TesmarCompositeFrameRenderer;
struct RawVideoExportJob;

// The encoder sessions one exporter started, by the id each run told: like process ids, the page
// cancels a session by that id. Thread contract: the UI loop.
class EncoderSessions {
 public:
  EncoderSessions();
  ~EncoderSessions();
  EncoderSessions(const EncoderSessions&) = delete;
  EncoderSessions& operator=(const EncoderSessions&) = delete;

  // Nothing for an unknown or ended session.
  QCoro::Task<> cancel(int sessionId);
  // The operating-system process id of a running session, or nothing (tests end an encoder with it).
  std::optional<std::int64_t> processId(int sessionId) const;

  struct Running;

 private:
  friend QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> runRawVideoPipeExport(RawVideoExportJob job);
  // Shared with the sessions, which leave it when they end.
  std::shared_ptr<Running> _running;
};

struct RawVideoExportMessages {
  std::string cancelledBeforeStart;
  std::string cancelled;
  std::string frameGenerationFailed;
  std::string sessionFailed;
  std::string pipeCloseFailed;
  std::string commandLabel;
};

RawVideoExportMessages compositeExportMessages(const std::filesystem::path& displayFile);

struct OverlayExportProgress {
  double progress = 0;
  std::int64_t renderedFrames = 0;
  std::int64_t totalFrames = 0;
};

// The frame transport: a FIFO in a private folder (0700) that the encoder opens as a file.
// Thread contract: one thread at a time (the run's writer). Every wait polls `stop` and ends when
// it says so.
class RawVideoPipe {
 public:
  using StopCheck = std::function<bool()>;

  virtual ~RawVideoPipe() = default;
  virtual const std::filesystem::path& path() const = 0;
  // Waits until the encoder has opened the pipe for reading.
  virtual void connect(const StopCheck& stop) = 0;
  virtual void write(const QByteArray& bytes, const StopCheck& stop) = 0;
  // Waits until the encoder has read everything written.
  virtual void flush(const StopCheck& stop) = 0;
  // Once; later calls do nothing. Removes the pipe and its folder.
  virtual void close() = 0;
  virtual bool connected() const = 0;
  virtual bool closed() const = 0;

  // A new pipe "zelvo_ffmpeg_<pid>_<µs since epoch>_<counter>" in a new private folder.
  static std::unique_ptr<RawVideoPipe> create();
};

// Thrown by a pipe wait that its stop check ended.
class PipeWaitStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RawVideoExportJob {
  // The encoder's arguments for the pipe and the file it writes.
  std::function<QStringList(const std::filesystem::path& pipePath, const std::filesystem::path& encodePath)> command;
  // Renderers painting side by side, each on a worker of its own; lane k paints the frames k,
  // k + lanes, … and is prepared, asked and disposed on its worker only.
  int lanes = 1;
  std::function<void(int lane)> prepare;
  std::function<QByteArray(int lane, std::int64_t outputFrame)> renderFrame;
  std::function<void(int lane)> dispose;
  std::int64_t frameCount = 0;
  // On the caller's loop.
  std::function<bool()> isCancelled;
  RawVideoExportMessages messages;
  std::function<void(const VideoExportFailure&)> onFailure;
  std::function<void(std::int64_t framesWritten)> onProgress;
  std::function<void(int sessionId)> onSessionStarted;
  std::filesystem::path outputPath;
  // The encoder program; ffmpeg from the PATH when empty.
  QString encoderProgram;
  // The pipe; a new FIFO when not given.
  std::function<std::unique_ptr<RawVideoPipe>()> createPipe;
  // Where the encoder session is listed for cancelling by id; null: nowhere.
  std::shared_ptr<EncoderSessions> sessions;
};

QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> runRawVideoPipeExport(RawVideoExportJob job);

// Binds the run to composite renderers (one per lane), the composite command and the
// specification. Each renderer is used on its lane's worker only, through a front end of its own.
QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> startTesmarCompositeOverlayProcess(
    std::function<bool()> isCancelled, std::function<void(const VideoExportFailure&)> onFailure,
    std::function<void(const OverlayExportProgress&)> onProgress, std::function<void(int sessionId)> onSessionStarted,
    std::vector<std::shared_ptr<TesmarCompositeFrameRenderer>> renderers, std::filesystem::path outputPath,
    TesmarCompositeVideoExportSpec spec, std::shared_ptr<EncoderSessions> sessions);

// Renderers for an export: enough lanes that painting keeps up with the encoder.
std::vector<std::shared_ptr<TesmarCompositeFrameRenderer>> compositeRenderers();

// The hidden name the encoder writes to beside `target`, ending in ".mp4" so the muxer is chosen.
std::filesystem::path encodePathBeside(const std::filesystem::path& target);

}  // namespace quantorium
