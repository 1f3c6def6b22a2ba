#pragma once
// The uEye stand-in runtime for the plug-in's tests: its scenario and faults, its counters, a
// texture registrar that records what the plug-in registers, channel calls that wait for their
// reply, and the message of a failing call.

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camera/vistrel/vistrel_plugin.h"
#include "core/method_channel.h"
#include "test_support.h"

namespace quantorium::testing {

inline const std::filesystem::path kUeyeStandinDir = UEYE_STANDIN_DIR;

class UeyeStandin {
 public:
  UeyeStandin() {
    _library = ::dlopen((kUeyeStandinDir / vistrel::UeyeRuntime::kLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    _control = reinterpret_cast<int (*)(const char*)>(::dlsym(_library, "ueye_standin_control"));
    _state = reinterpret_cast<int (*)(char*, int)>(::dlsym(_library, "ueye_standin_state"));
    // The library can outlive an earlier object if another handle still holds it, so each new one
    // begins by sending empty camera and fault lists.
    control({{"cameras", nlohmann::json::array()}, {"faults", nlohmann::json::array()}});
  }
  ~UeyeStandin() {
    if (_library) ::dlclose(_library);
  }
  bool loaded() const { return _control && _state; }
  void control(const nlohmann::json& scenario) { _control(scenario.dump().c_str()); }
  // A braced list of one becomes that one element, not an array of it.
  static nlohmann::json asArray(nlohmann::json list) { return list.is_array() ? list : nlohmann::json::array({list}); }
  void cameras(nlohmann::json list) { control({{"cameras", asArray(std::move(list))}}); }
  void faults(nlohmann::json list) { control({{"faults", asArray(std::move(list))}}); }
  nlohmann::json state() const {
    // The library writes text into a zeroed buffer of 65536 bytes, and parsing through c_str()
    // stops at the first zero byte.
    std::string text(1 << 16, '\0');
    _state(text.data(), static_cast<int>(text.size()));
    return nlohmann::json::parse(text.c_str());
  }
  // A name absent from the counters reads as 0. Each query fetches and parses the whole state
  // again.
  int calls(const std::string& name) const { return state()["calls"].value(name, 0); }

 private:
  void* _library = nullptr;
  int (*_control)(const char*) = nullptr;
  int (*_state)(char*, int) = nullptr;
};

class RecordingTextures : public vistrel::TextureRegistrar {
 public:
  std::int64_t failWith = 0;  // non-zero: registration answers this id
  std::int64_t registerTexture(std::function<std::optional<vistrel::PixelBuffer>()> copy) override {
    std::lock_guard lock(_mutex);
    // A forced id returns before anything is stored, so copy() finds no callback for it and the
    // next regular id is not used up. Regular ids run 7, 8, 9.
    if (failWith != 0) return failWith;
    const auto id = _next++;
    _copies[id] = std::move(copy);
    return id;
  }
  void markFrameAvailable(std::int64_t id) override {
    std::lock_guard lock(_mutex);
    ++_available[id];
  }
  void unregisterTexture(std::int64_t id, std::function<void()> done) override {
    {
      std::lock_guard lock(_mutex);
      _copies.erase(id);
      ++unregistered;
    }
    // Runs with the mutex released, since it is not recursive and `done` may call back into this
    // registrar.
    done();
  }
  int available(std::int64_t id) {
    std::lock_guard lock(_mutex);
    return _available[id];
  }
  std::optional<vistrel::PixelBuffer> copy(std::int64_t id) {
    std::function<std::optional<vistrel::PixelBuffer>()> callback;
    {
      std::lock_guard lock(_mutex);
      if (!_copies.contains(id)) return std::nullopt;
      // Copied under the lock and called outside it, so the callback may use the registrar, and a
      // concurrent unregister cannot destroy the function while it runs.
      callback = _copies[id];
    }
    return callback();
  }
  // Atomic because tests read it without taking the mutex.
  std::atomic<int> unregistered{0};

 private:
  std::mutex _mutex;
  std::int64_t _next = 7;
  std::map<std::int64_t, std::function<std::optional<vistrel::PixelBuffer>()>> _copies;
  std::map<std::int64_t, int> _available;
};

// A plug-in on its own registry with the stand-in as its runtime.
struct VistrelHarness {
  UeyeStandin standin;
  MethodChannelRegistry registry;
  std::shared_ptr<RecordingTextures> textures = std::make_shared<RecordingTextures>();
  std::unique_ptr<vistrel::Plugin> plugin = std::make_unique<vistrel::Plugin>(registry, textures, kUeyeStandinDir);

  Result<MethodChannelError, EncodableValue> call(const std::string& method, EncodableMap arguments = {}) {
    return runTask(MethodChannel("vistrel", registry).invokeMethod(method, std::move(arguments)));
  }
  EncodableMap map(const std::string& method, EncodableMap arguments = {}) {
    auto reply = call(method, std::move(arguments));
    if (reply.isFailure()) throw std::runtime_error(reply.failure()->toString());
    return *reply.value().asMap();
  }
  std::string error(const std::string& method, EncodableMap arguments = {}) {
    auto reply = call(method, std::move(arguments));
    if (!reply.isFailure()) return "<no error>";
    // A non-fatal check, so a wrong code is reported and the message still reaches the caller.
    EXPECT_EQ(reply.failure()->code, "vistrel");
    return reply.failure()->toString();
  }
};

// The message of what `run` throws, or "<no failure>".
inline std::string failureMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception become text; others pass through to the test.
    return e.what();
  }
  return "<no failure>";
}

inline EncodableMap idArg(const std::string& id, EncodableMap more = {}) {
  more.set("id", EncodableValue(id));
  return more;
}

}  // namespace quantorium::testing
