#pragma once
// Fakes of the camera plug-ins for the camera tests: scripted method channels under the plug-ins'
// names, and an operating-system camera plug-in that delivers test-pattern frames and writes
// short MP4 files with ffmpeg.

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/os_camera_plugin.h"
#include "core/method_channel.h"
#include "foundation/completer.h"
#include "foundation/stream.h"

namespace quantorium::testing {

// A channel answered by a function; calls are recorded, and a method can be held until released.
class FakeChannel {
 public:
  using Responder = std::function<MethodResponse(const MethodCall&)>;

  FakeChannel(std::string name, Responder responder) : _state(std::make_shared<State>()) {
    _state->responder = std::move(responder);
    auto state = _state;
    _registration = MethodChannel(std::move(name)).setMethodCallHandler([state](MethodCall call) { return answer(state, std::move(call)); });
  }

  const std::vector<MethodCall>& calls() const { return _state->calls; }
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& c : _state->calls) n += c.method == method;
    return n;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& c : _state->calls) names.push_back(c.method);
    return names;
  }
  const EncodableMap& lastArguments(const std::string& method) const {
    for (auto it = _state->calls.rbegin(); it != _state->calls.rend(); ++it) {
      if (it->method == method) return *it->arguments.asMap();
    }
    static const EncodableMap empty;
    return empty;
  }
  void setResponder(Responder responder) { _state->responder = std::move(responder); }
  void hold(const std::string& method) { _state->held.insert(method); }
  int waiting() const { return static_cast<int>(_state->waiting.size()); }
  void release(const std::string& method) {
    _state->held.erase(method);
    auto waiting = std::move(_state->waiting);
    for (auto& w : waiting) w.complete(true);
  }
  void unregister() { _registration.release(); }

 private:
  struct State {
    Responder responder;
    std::vector<MethodCall> calls;
    std::set<std::string> held;
    std::vector<Completer<bool>> waiting;
  };
  static QCoro::Task<MethodResponse> answer(std::shared_ptr<State> state, MethodCall call) {
    state->calls.push_back(call);
    if (state->held.contains(call.method)) {
      Completer<bool> gate;
      state->waiting.push_back(gate);
      co_await gate.future();
    }
    co_return state->responder(call);
  }

  std::shared_ptr<State> _state;
  ChannelRegistration _registration;
};

inline std::string argString(const MethodCall& call, const char* key) {
  const auto* v = call.arguments.asMap() ? call.arguments.asMap()->find(key) : nullptr;
  return v && v->asString() ? *v->asString() : std::string();
}

inline std::int64_t argInt(const MethodCall& call, const char* key) {
  const auto* v = call.arguments.asMap() ? call.arguments.asMap()->find(key) : nullptr;
  return v && v->asInt() ? *v->asInt() : -1;
}

// The uEye plug-in: listed devices, sessions with textures, recordings, scripted errors.
class FakeVistrel {
 public:
  struct Device {
    std::string serial;
    std::string model = "UI-3060CP";
  };

  explicit FakeVistrel(std::vector<Device> devices)
      : _devices(std::move(devices)),
        _channel("vistrel", [this](const MethodCall& call) { return respond(call); }) {}

  FakeChannel& channel() { return _channel; }
  // The next call of the method fails with this message (code "vistrel"), one per entry.
  void failNext(const std::string& method, std::string message) { _errors[method].push_back(std::move(message)); }
  std::map<std::string, EncodableMap>& statistics() { return _statistics; }
  std::optional<EncodableMap> recordingStatistics;
  std::int64_t nextTexture = 100;
  std::set<std::int64_t> pluginTextures;  // textures the plug-in itself still holds (an earlier run)

 private:
  MethodResponse respond(const MethodCall& call) {
    if (auto& queue = _errors[call.method]; !queue.empty()) {
      auto message = queue.front();
      queue.pop_front();
      return MethodResponse::error("vistrel", message);
    }
    const auto id = argString(call, "id");
    if (call.method == "devices") {
      EncodableList list;
      for (const auto& d : _devices) {
        list.push_back(EncodableMap{{"id", "vistrel:" + d.serial}, {"name", "IDS uEye " + d.model + " (" + d.serial + ")"}, {"inUse", false}});
      }
      return MethodResponse::success(list);
    }
    if (call.method == "open") {
      const auto texture = nextTexture++;
      _open[id] = texture;
      return MethodResponse::success(EncodableMap{{"textureId", EncodableValue(texture)}, {"width", EncodableValue::integer(1936)},
                                                  {"height", EncodableValue::integer(1216)}});
    }
    if (call.method == "close") {
      _open.erase(id);
      return MethodResponse::success(EncodableMap{});
    }
    if (call.method == "startRecording") return MethodResponse::success(EncodableMap{});
    if (call.method == "stopRecording") return MethodResponse::success(EncodableMap{{"path", "/videos/ueye.mp4"}});
    if (call.method == "statistics") {
      auto it = _statistics.find(id);
      return MethodResponse::success(it != _statistics.end() ? it->second : EncodableMap{});
    }
    if (call.method == "recordingStatistics") {
      return MethodResponse::success(recordingStatistics ? EncodableValue(*recordingStatistics) : EncodableValue());
    }
    if (call.method == "disposeTexture") {
      const bool handled = pluginTextures.erase(argInt(call, "textureId")) > 0;
      return MethodResponse::success(EncodableMap{{"handled", handled}});
    }
    if (call.method == "set") return MethodResponse::success(EncodableMap{});
    return MethodResponse::error("vistrel", "Unknown uEye method: " + call.method);
  }

  std::vector<Device> _devices;
  std::map<std::string, std::deque<std::string>> _errors;
  std::map<std::string, std::int64_t> _open;
  std::map<std::string, EncodableMap> _statistics;
  FakeChannel _channel;
};

// Writes a short MP4 test video with ffmpeg; false when ffmpeg is missing or fails.
inline bool writeTestVideo(const std::filesystem::path& path, double seconds = 0.4) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t",
                                     QString::number(seconds), "-c:v", "mpeg4", "-pix_fmt", "yuv420p",
                                     QString::fromStdString(path.string())});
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
  bool failListing = false;
  bool failCreate = false;
  bool sendInitializedEvent = true;
  bool holdInitialize = false;
  std::int64_t nextCameraNumber = 1;
  std::vector<std::pair<std::string, oculane::OsCameraMediaSettings>> created;
  std::vector<std::int64_t> disposed;
  std::vector<std::int64_t> recordingsStarted;
  std::vector<Completer<bool>> heldInitializations;

  void releaseInitializations() {
    auto held = std::move(heldInitializations);
    for (auto& h : held) h.complete(true);
  }

  // One RGBA frame of colour bars shifted by the frame count.
  std::vector<std::uint8_t> testPatternFrame(std::int64_t cameraId, int width = 64, int height = 48) {
    const auto frame = framesDelivered[cameraId]++;
    static constexpr std::uint32_t kBars[] = {0xffffffff, 0xff00ffff, 0xffffff00, 0xff00ff00, 0xffff00ff, 0xff0000ff, 0xffff0000, 0xff000000};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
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
    _events[number] = std::make_unique<StreamController<oculane::OsCameraInitializedEvent>>();
    co_return number;
  }
  Stream<oculane::OsCameraInitializedEvent> cameraInitializedEvents(std::int64_t cameraId) override {
    return _events.at(cameraId)->stream();
  }
  QCoro::Task<> initializeCamera(std::int64_t cameraId) override {
    if (holdInitialize) {
      Completer<bool> gate;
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
    const auto file = recordingFolder / ("plugin_" + std::to_string(cameraId) + ".mp4");
    if (!writeTestVideo(file)) throw std::runtime_error("ffmpeg could not write " + file.string());
    co_return file;
  }
  QCoro::Task<> dispose(std::int64_t cameraId) override {
    disposed.push_back(cameraId);
    co_return;
  }

 private:
  std::map<std::int64_t, std::unique_ptr<StreamController<oculane::OsCameraInitializedEvent>>> _events;
};

}  // namespace quantorium::testing
