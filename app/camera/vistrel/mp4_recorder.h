#pragma once
// Records a camera's BGRA frames into an H.264 MP4 file on a thread of its own, fed through a
// queue bounded by bytes (128 MiB). Sample times come from the frames' own time stamps, so the
// file keeps the real capture timing; one frame is always held back so the next gives its
// duration. The file is written beside its target under a temporary name, flushed and renamed
// in when it is finished, also after a failure mid-way (the frames written so far stay
// playable); a set-up that fails removes the temporary file and leaves nothing behind.
// Recordings encode with libavcodec's H.264 encoder up to 121 fps. Given a hardware encoder
// catalogue (the session's probe found one), a recording encodes with a hardware transform and
// only muxes its samples; at 121 fps or less a transform that refuses the format leaves the
// recording to the software way, above that the refusal fails the start.
//
// Thread contract: start/stop on one thread (the plug-in's worker, or the destructor's), push
// and fail from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quantorium {
struct FfmpegFunctions;
class FfmpegLibraries;
}  // namespace quantorium

namespace quantorium::vistrel {

// One captured image in the common form; never changed after it is shared.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // B, G, R, A
  std::int64_t timestamp = 0;        // 100 ns
  std::uint64_t frameNumber = 0;
  std::int64_t hostTimeUs = -1;
  std::int32_t timestampKind = 0;
};

inline constexpr std::uint64_t kMaxRecorderQueueBytes = 134'217'728;
inline constexpr const char* kAbove121WithoutHardware =
    "Video above 121 FPS requires Intel Quick Sync; reduce camera capture FPS to 121 or below";
// Followed by the library or function that is missing.
inline constexpr const char* kVideoLibrariesMissing = "FFmpeg libraries unavailable, install FFmpeg to record video: ";
inline constexpr const char* kQueueExceeded = "MP4 encoder/disk cannot keep up: 128 MiB queue exceeded. Partial file retained.";

struct RecorderSnapshot {
  std::string error;
  std::string encoderName;
  std::int32_t encoderClockScale = 1;
  bool multimediaScheduling = false;
  std::int64_t samples = 0;
  std::int64_t submitted = 0;
  std::int64_t maxQueueWaitUs = 0;
  std::int64_t maxWriteUs = 0;
  std::int32_t timestampSource = 0;
  std::int64_t firstSampleTime = -1;
  std::int64_t lastSampleTime = -1;
  std::int64_t firstHostTimeUs = -1;
  std::int64_t lastHostTimeUs = -1;
  std::int64_t queuedBytes = 0;
  std::int64_t written = 0;
  std::int64_t queueHighWaterBytes = 0;
};

// Bits per second for a recording: 0.12 bit per pixel and frame, within 2 to 80 Mbit/s.
std::int64_t recordingBitrate(int width, int height, double fps);

class EncoderCatalogue;

class Mp4Recorder {
 public:
  explicit Mp4Recorder(std::shared_ptr<EncoderCatalogue> hardware = nullptr);
  ~Mp4Recorder();
  Mp4Recorder(const Mp4Recorder&) = delete;
  Mp4Recorder& operator=(const Mp4Recorder&) = delete;

  // Returns once the file is being written; throws VistrelError when it cannot be. The first start
  // loads FFmpeg's libraries.
  void start(const std::filesystem::path& target, int width, int height, double fps);
  // Drains the queue and finishes the file.
  void stop();
  void push(std::shared_ptr<const Frame> frame);
  void fail(const std::string& message);
  std::string error() const;
  RecorderSnapshot snapshot() const;

 private:
  struct Writer;
  void threadMain(const FfmpegFunctions& av, std::filesystem::path target, int width, int height, double fps,
                  std::shared_ptr<struct StartResult> started);
  void written(const Frame& frame, std::int64_t sampleTime);

  const std::shared_ptr<EncoderCatalogue> _hardware;
  const std::unique_ptr<FfmpegLibraries> _ffmpeg;
  mutable std::mutex _lock;  // guards everything below but the atomics
  std::condition_variable _signal;
  std::deque<std::pair<std::shared_ptr<const Frame>, std::int64_t>> _queue;
  std::uint64_t _queuedBytes = 0;
  bool _accepting = false;
  bool _stopRequested = false;
  RecorderSnapshot _stats;
  std::thread _thread;
  std::atomic<std::int64_t> _written{0};
  std::atomic<std::int64_t> _highWater{0};
};

}  // namespace quantorium::vistrel
