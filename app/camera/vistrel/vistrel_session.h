#pragma once
// One opened uEye camera: the camera handle, its image memory (3 to 16 vendor buffers within
// 64 MiB behind the vendor's image queue), the capture thread that stamps, converts and hands on
// every image, the preview texture (at most one published frame per 33.3332 ms), the properties
// with their checks and the layout changes that put the camera back when they fail, and the MP4
// recorder with its statistics. Sizes and counts the runtime reports are checked before buffers
// are made from them.
//
// Thread contract: made, used and closed on the plug-in's worker thread (closed on the platform
// thread when the plug-in ends); the capture thread shares the camera lock with it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/vistrel/encoder_transform.h"
#include "camera/vistrel/fair_mutex.h"
#include "camera/vistrel/mp4_recorder.h"
#include "camera/vistrel/pixel_converter.h"
#include "camera/vistrel/ueye_runtime.h"
#include "camera/vistrel/vistrel_textures.h"
#include "core/standard_message_codec.h"

namespace quantorium::vistrel {

// Microseconds since 1970 UTC of a camera's local clock reading, by the time-zone rules of that
// date; −1 before 1970 or when the date does not exist.
std::int64_t cameraLocalTimeToUtcUs(const std::uint16_t parts[7]);

// The buffer count for one frame size: 64 MiB worth, 3 to 16.
int imageBufferCount(std::uint64_t frameBytes);

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `hardware`: the hardware H.264 encoders when the process's probe found one, else null.
  Session(const UeyeRuntime& runtime, std::uint32_t deviceId, std::shared_ptr<EncoderCatalogue> hardware = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the preview on a texture; nothing when a capture thread exists already.
  void open(TextureRegistrar& textures);
  EncodableMap openResult() const;
  void stopCapture();
  void releaseTexture();
  std::int64_t textureId() const { return _textureId; }

  EncodableMap properties();
  EncodableMap set(const std::string& key, std::int64_t value, bool automatic);
  EncodableMap configureFormat(const EncodableMap& arguments);

  void startRecording(const std::string& path);
  EncodableMap stopRecording();
  // Stops a running recording; returns the error of a failed one once.
  std::optional<std::string> stopRecorderForClose();
  EncodableMap statistics();
  EncodableMap recordingStatistics() const;

  std::string lastError() const;

 private:
  struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct Limits {
    std::int32_t minW, minH, maxW, maxH, stepW, stepH, posMinX, posMinY, posStepX, posStepY;
  };
  void closeCamera();
  void enforceFrameRateLimit();
  void allocateImageMemory();
  void exitImageQueue();
  void freeImageBuffers(const std::vector<std::pair<char*, std::int32_t>>& buffers);
  void captureLoop();
  void captureOne(JpegDecoder& jpeg, bool& sourceDecided, bool& useDeviceClock, std::uint64_t& lastFrameNumber,
                  std::int64_t& lastPublish, std::uint64_t& seenGeneration);
  std::optional<PixelBuffer> copyPreviewPixels() const;
  EncodableMap propertiesLocked();
  void setCaptureMode(const std::string& key, std::int32_t value);
  bool layoutUnchanged();
  void restoreBoundedTiming(double fps, double autoShutter, double exposure);
  double readFrameRate(const char* what);
  std::optional<Limits> readLimits(bool check);

  const UeyeRuntime& _runtime;
  const bool _quickSyncAvailable;
  api::Handle _handle = 0;
  bool _queueActive = false;
  bool _monochrome = false;
  std::int32_t _colorMode = 0;
  std::vector<ColorFormat> _supportedFormats;
  bool _gpioOverlay = false;
  bool _imageInfoValid = false;
  std::uint32_t _gpioMask = 0;
  std::uint32_t _ioStatus = 0;
  std::uint64_t _formatGeneration = 0;
  std::int32_t _width = 0, _height = 0, _pitch = 0;
  std::vector<std::pair<char*, std::int32_t>> _imageBuffers;
  std::atomic<bool> _capturing{false};
  std::atomic<bool> _recording{false};
  std::atomic<std::uint64_t> _framesReceived{0};
  std::thread _captureThread;
  mutable FairMutex _camera;    // every vendor call after construction and the fields above
  mutable std::mutex _preview;  // _latest
  std::shared_ptr<const Frame> _latest;
  Mp4Recorder _recorder;
  std::string _recordingPath;
  std::string _lastError;
  bool _stopErrorReported = false;
  TextureRegistrar* _textures = nullptr;
  std::int64_t _textureId = -1;
};

}  // namespace quantorium::vistrel
