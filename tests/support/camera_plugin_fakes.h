/*
 * Lets camera code run without hardware: a fake plug-in answers the camera calls from public
 * fields that a test sets, and logs creations, recording starts and disposals in public vectors.
 * Creating a camera hands out a number and opens an event stream under it, so creation must come
 * before that number's events are requested or it is initialized. Initialization can be held back
 * until the test releases it, and stopping a recording produces a real file through ffmpeg.
 */
#pragma once
// The operating-system camera plug-in for tests: cameras by name, numbered previews with
// test-pattern frames, recordings that become short MP4 files written with ffmpeg.

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/os_camera_plugin.h"
#include "core/method_channel.h"
#include "foundation/completer.h"
#include "foundation/stream.h"

namespace quantorium::testing {

// A camera layer of the test's own: the channels its plug-in fakes answer on and a platform over
// the given services.
struct CameraLayer {
  explicit CameraLayer(oculane::CameraPlatformServices services = {})
      : platform(oculane::CameraPlatform::create(std::move(services), channels)) {}
  oculane::Camera& camera() { return platform->camera(); }

  // Declared before the platform because the constructor hands it to the platform's creation; it
  // is also destroyed after this layer's pointer to the platform.
  MethodChannelRegistry channels;
  std::shared_ptr<oculane::CameraPlatform> platform;
};

// Writes a short MP4 test video with ffmpeg; false when ffmpeg is missing or fails.
inline bool writeTestVideo(const std::filesystem::path& path, double seconds = 0.4) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t",
                                     QString::number(seconds), "-c:v", "mpeg4", "-pix_fmt", "yuv420p",
                                     QString::fromStdString(path.string())});
  // False both when ffmpeg could not be started and when it is still running after 30 seconds.
  if (!ffmpeg.waitForFinished(30000)) return false;
  return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0 && std::filesystem::exists(path);
}

// The UI toolkit's camera plug-in: cameras by name, numbered previews with test-pattern frames,
// recordings that become short MP4 files.
class FakeOsCameraPlugin : public oculane::OsCameraPlugin {
 public:
  explicit FakeOsCameraPlugin(std::vector<std::string> names, std::filesystem::path recordingFolder = {})
      : names(std::move(names)), recordingFolder(std::move(recordingFolder)) {}

  std::vector<std::string> names;
  std::filesystem::path recordingFolder;
  // The two fail switches stay on until the test clears them, so each call made meanwhile throws;
  // a refused creation is not logged and uses up no number.
  bool failListing = false;
  bool failCreate = false;
  bool sendInitializedEvent = true;
  bool holdInitialize = false;
  std::int64_t nextCameraNumber = 1;
  std::vector<std::pair<std::string, oculane::OsCameraMediaSettings>> created;
  std::vector<std::int64_t> disposed;
  std::vector<std::int64_t> recordingsStarted;
  std::vector<Completer<bool>> heldInitializations;

  // Lets the waiting initializations go on. The list is moved out first, because completing a gate
  // may run code that adds a new one while the loop is still going. The hold switch is untouched,
  // so later initializations wait again.
  void releaseInitializations() {
    auto held = std::move(heldInitializations);
    for (auto& h : held) h.complete(true);
  }

  // One RGBA frame of colour bars shifted by the frame count.
  std::vector<std::uint8_t> testPatternFrame(std::int64_t cameraId, int width = 64, int height = 48) {
    // Counted per camera from 0, so each camera's pattern moves on its own and repeats after eight
    // frames.
    const auto frame = framesDelivered[cameraId]++;
    static constexpr std::uint32_t kBars[] = {0xffffffff, 0xff00ffff, 0xffffff00, 0xff00ff00, 0xffff00ff, 0xff0000ff, 0xffff0000, 0xff000000};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // At width 64 a bar is 8 pixels wide: x = 17 gives bar 2 in frame 0 and bar 3 in frame 1.
        // The low byte of a colour is red, so 0xff00ffff is yellow.
        const auto colour = kBars[((x * 8 / width) + frame) % 8];
        auto* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
        p[0] = colour & 0xff;
        p[1] = (colour >> 8) & 0xff;
        p[2] = (colour >> 16) & 0xff;
        p[3] = 0xff;
      }
    }
    return pixels;
  }
  std::map<std::int64_t, std::int64_t> framesDelivered;

  QCoro::Task<std::vector<oculane::OsCameraDescription>> availableCameras() override {
    if (failListing) throw std::runtime_error("enumeration failed");
    std::vector<oculane::OsCameraDescription> cameras;
    for (const auto& n : names) cameras.push_back({n});
    co_return cameras;
  }
  QCoro::Task<std::int64_t> createCamera(oculane::OsCameraDescription description, oculane::OsCameraMediaSettings settings) override {
    if (failCreate) throw std::runtime_error("camera busy");
    created.emplace_back(description.name, settings);
    const auto number = nextCameraNumber++;
    // The stream must exist before initialization, since both the event getter and
    // initializeCamera look it up with at(), which throws for an unknown number.
    _events[number] = std::make_unique<StreamController<oculane::OsCameraInitializedEvent>>();
    co_return number;
  }
  Stream<oculane::OsCameraInitializedEvent> cameraInitializedEvents(std::int64_t cameraId) override {
    return _events.at(cameraId)->stream();
  }
  QCoro::Task<> initializeCamera(std::int64_t cameraId) override {
    if (holdInitialize) {
      Completer<bool> gate;
      // The list keeps a copy of the gate, through which releaseInitializations ends this wait.
      heldInitializations.push_back(gate);
      co_await gate.future();
    }
    if (sendInitializedEvent) {
      _events.at(cameraId)->add({cameraId, 1280, 720});
      _events.at(cameraId)->add({cameraId, 1, 1});  // a later event is ignored
    }
  }
  QCoro::Task<> startVideoRecording(std::int64_t cameraId) override {
    recordingsStarted.push_back(cameraId);
    co_return;
  }
  QCoro::Task<std::filesystem::path> stopVideoRecording(std::int64_t cameraId) override {
    // The name depends on the camera number alone, so a second recording of the same camera
    // overwrites the first.
    const auto file = recordingFolder / ("plugin_" + std::to_string(cameraId) + ".mp4");
    if (!writeTestVideo(file)) throw std::runtime_error("ffmpeg could not write " + file.string());
    co_return file;
  }
  QCoro::Task<> dispose(std::int64_t cameraId) override {
    // Only logged: the event stream stays in the map, so the number can still be looked up
    // afterwards.
    disposed.push_back(cameraId);
    co_return;
  }

 private:
  std::map<std::int64_t, std::unique_ptr<StreamController<oculane::OsCameraInitializedEvent>>> _events;
};

}  // namespace quantorium::testing
