/*
 * Each fake sits on a method channel. FakeChannel registers a handler, logs a call on arrival,
 * parks it if its method is held, and then asks the current responder for the reply. FakeVistrel
 * supplies such a responder, which first spends a scripted error for the method, if there is one,
 * and otherwise answers from its devices, statistics and texture ids. A test scripts errors and
 * holds before the call under test, then reads the recorded calls.
 */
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
#include "camera_plugin_fakes.h"
#include "camera/oculane/os_camera_plugin.h"
#include "core/method_channel.h"
#include "foundation/completer.h"
#include "foundation/stream.h"

namespace quantorium::testing {

// A channel answered by a function; calls are recorded, and a method can be held until released.
class FakeChannel {
 public:
  using Responder = std::function<MethodResponse(const MethodCall&)>;

  FakeChannel(MethodChannelRegistry& channels, std::string name, Responder responder) : _state(std::make_shared<State>()) {
    _state->responder = std::move(responder);
    auto state = _state;
    // The handler captures the shared state, not this, so a call still suspended in answer() keeps
    // the State alive after the FakeChannel is gone.
    _registration = MethodChannel(std::move(name), channels).setMethodCallHandler([state](MethodCall call) { return answer(state, std::move(call)); });
  }

  const std::vector<MethodCall>& calls() const { return _state->calls; }
  // Calls are recorded before they are held or answered, so waiting and failed ones count too.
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
  // Searches from the newest call backwards. A match must have been sent with a map as its
  // arguments; without a match, the static empty map gives the returned reference something that
  // outlives the function.
  const EncodableMap& lastArguments(const std::string& method) const {
    for (auto it = _state->calls.rbegin(); it != _state->calls.rend(); ++it) {
      if (it->method == method) return *it->arguments.asMap();
    }
    static const EncodableMap empty;
    return empty;
  }
  void setResponder(Responder responder) { _state->responder = std::move(responder); }
  // Affects calls that arrive from now on. The names form a set, so holding a method twice still
  // takes one release.
  void hold(const std::string& method) { _state->held.insert(method); }
  int waiting() const { return static_cast<int>(_state->waiting.size()); }
  void release(const std::string& method) {
    _state->held.erase(method);
    // The list is moved out before any gate is completed, because completing one can resume code
    // that makes another held call, and that call must not append to the vector being looped over.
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
  // Parameters are taken by value so that they live in the coroutine frame during the wait, when
  // the caller's objects may be gone.
  static QCoro::Task<MethodResponse> answer(std::shared_ptr<State> state, MethodCall call) {
    state->calls.push_back(call);
    if (state->held.contains(call.method)) {
      Completer<bool> gate;
      // The list gets a copy of the completer; completing that copy resolves the future awaited
      // here.
      state->waiting.push_back(gate);
      co_await gate.future();
    }
    // The responder is looked up after the wait, so one set while the call was held gives the
    // answer.
    co_return state->responder(call);
  }

  std::shared_ptr<State> _state;
  ChannelRegistration _registration;
};

inline std::string argString(const MethodCall& call, const char* key) {
  const auto* v = call.arguments.asMap() ? call.arguments.asMap()->find(key) : nullptr;
  return v && v->asString() ? *v->asString() : std::string();
}

// Returns -1 for a missing map, a missing key or a value that is not an integer.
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

  FakeVistrel(MethodChannelRegistry& channels, std::vector<Device> devices)
      : _devices(std::move(devices)),
        _channel(channels, "vistrel", [this](const MethodCall& call) { return respond(call); }) {}

  FakeChannel& channel() { return _channel; }
  // The next call of the method fails with this message (code "vistrel"), one per entry.
  void failNext(const std::string& method, std::string message) { _errors[method].push_back(std::move(message)); }
  std::map<std::string, EncodableMap>& statistics() { return _statistics; }
  std::optional<EncodableMap> recordingStatistics;
  std::int64_t nextTexture = 100;
  std::set<std::int64_t> pluginTextures;  // textures the plug-in itself still holds (an earlier run)

 private:
  MethodResponse respond(const MethodCall& call) {
    // Checked before the method is handled, so a failed "open" uses up no texture id. Two entries
    // fail the next two calls, and the third is answered normally.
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
      // The first open gets texture 100 and the next 101, even for an id that was opened before.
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
      // A texture is handled once: erase() removes it, so a second dispose of the same id answers
      // false.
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
  // Declared last, so the members the responder reads are built before the handler is registered
  // and destroyed after it.
  FakeChannel _channel;
};

}  // namespace quantorium::testing
