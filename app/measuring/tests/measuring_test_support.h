/*
 * Device and camera doubles whose answers and failures are public fields, set by assignment before
 * or between calls. The time sync calls count themselves first, then wait on their gate if one is
 * set, and only then choose an answer, so a test can watch a call arrive, change the outcome and
 * open the gate. scriptedDevice() wraps a device for code that expects a connected one and hands
 * the script back beside it, so the test keeps control.
 */
#pragma once
// Scripted devices and cameras for the measuring state holder: each answers what the test set,
// counts what it was asked, and can hold an answer back until the test releases it.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "domain/tesmar_device.h"
#include "foundation/completer.h"
#include "link/device/connected_tesmar_device.h"
#include "refusing_tesmar_device.h"
#include "test_support.h"

namespace quantorium::testing {

// A gate that held-back answers wait on; open() lets every waiter through.
class Gate {
 public:
  // The list holds a copy of the completer while the coroutine awaits its own, so this relies on
  // copies sharing one completion.
  QCoro::Task<> pass() {
    if (_open) co_return;
    Completer<bool> waiter;
    _waiters.push_back(waiter);
    co_await waiter.future();
  }
  void open() {
    // Set before anyone is resumed, so a waiter that calls pass() again goes straight through. The
    // gate never closes again.
    _open = true;
    // The list is moved out because a resumed coroutine may run code that touches the gate, which
    // must not change the vector being walked. A second open() finds nobody waiting.
    auto waiters = std::move(_waiters);
    for (auto& waiter : waiters) waiter.complete(true);
  }

 private:
  bool _open = false;
  std::vector<Completer<bool>> _waiters;
};

class ScriptedDevice : public RefusingTesmarDevice {
 public:
  explicit ScriptedDevice(std::string id, TesmarState state = TesmarState::connected) : RefusingTesmarDevice(std::move(id), state) {}

  DeviceTask<DateTime> datetime() override {
    // Resetting clock to nullopt makes the device refuse to tell its time.
    if (clock) co_return Success(*clock);
    co_return refused();
  }
  DeviceTask<TimeSync> setTimeSync() override {
    ++setTimeSyncCalls;
    if (syncGate) co_await syncGate->pass();
    // Read after the gate, so the flag can still be changed while the answer is held back.
    if (failTimeSync) co_return refused();
    co_return Success(startSync);
  }
  DeviceTask<TimeSync> getTimeSync() override {
    ++getTimeSyncCalls;
    if (getSyncGate) co_await getSyncGate->pass();
    if (failGetTimeSync) co_return refused();
    // The count includes refused calls: if the first is refused, the second already gets endSync.
    // It is also read after the gate, so two calls held at the same time both see 2 and both get
    // endSync.
    co_return Success(getTimeSyncCalls == 1 ? correctedSync : endSync);
  }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override {
    ++startCalls;
    if (failStart) co_return refused();
    // The frame is added before this caller receives the stream and can listen to it.
    if (frameOnStart) sendFrame();
    co_return Success(_frames.stream());
  }
  DeviceTask<> stopMeasurement() override {
    ++stopCalls;
    // With 2 set, the first two calls are refused and the third succeeds, leaving stopCalls at 3.
    if (stopFailuresLeft > 0) {
      --stopFailuresLeft;
      co_return refused();
    }
    co_return Success<>::empty();
  }

  void sendFrame() { _frames.add(TesmarFrame()); }
  void endFrames() { _frames.close(); }

  std::optional<DateTime> clock = DateTime::utc(1'765'000'000'000'000);
  // The lists fit together: the fourth is the third minus the first (1050 - 1000 = 50), the fifth
  // is the second minus the midpoint of the first and third (9000 - 1025 = 7975). Keep this when
  // changing a value; correctedSync and endSync follow it too.
  TimeSync startSync{{1000, 2000}, {9000, 9990}, {1050, 2011}, {50, 11}, {7975, 7985}};
  TimeSync correctedSync{{3000}, {11000}, {3010}, {10}, {7995}};
  TimeSync endSync{{5000}, {13000}, {5020}, {20}, {7990}};
  bool failTimeSync = false;
  bool failGetTimeSync = false;
  bool failStart = false;
  bool frameOnStart = true;
  int stopFailuresLeft = 0;
  std::shared_ptr<Gate> syncGate;     // holds setTimeSync
  std::shared_ptr<Gate> getSyncGate;  // holds getTimeSync
  int setTimeSyncCalls = 0;
  int getTimeSyncCalls = 0;
  int startCalls = 0;
  int stopCalls = 0;
};

// The scripted device as the hub hands devices out.
inline std::pair<std::shared_ptr<ScriptedDevice>, std::shared_ptr<ConnectedTesmarDevice>> scriptedDevice(
    const std::string& id, TesmarMeasurementStatus status = TesmarMeasurementStatus::ready,
    TesmarState state = TesmarState::connected) {
  auto device = std::make_shared<ScriptedDevice>(id, state);
  ConnectedDeviceProperties properties;
  properties.name = "Mat " + id;
  properties.systemStatus.measurementStatus = status;
  // Both pointers lead to the same device object, so what is set on the script applies to the
  // device inside the wrapper.
  return {device, std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(device), properties)};
}

class ScriptedCamera : public Camera {
 public:
  ScriptedCamera(std::string name, std::string id) : _name(std::move(name)), _id(std::move(id)) {}

  const std::string& name() const override { return _name; }
  const std::string& id() const override { return _id; }
  void setOnTextureId(std::function<void(std::int64_t)>) override {}
  bool isInitialized() const override { return true; }
  std::optional<PreviewSize> previewSize() const override { return std::nullopt; }
  CameraPreview preview() override { return {}; }
  QCoro::Task<Result<std::string>> startRecording(std::string path) override {
    // Stored before the failure check, so refused attempts are listed too.
    recordingPaths.push_back(path);
    if (failStart) co_return Failure(std::string("camera refused"));
    recording = true;
    co_return Success<>::empty();
  }
  QCoro::Task<Result<std::string, std::string>> stopRecording() override {
    ++stopCalls;
    recording = false;
    // Succeeds even without a running recording: it gives the last requested path, which may
    // belong to a refused start, or an empty string if nothing was ever requested.
    co_return Success(recordingPaths.empty() ? std::string() : recordingPaths.back());
  }
  QCoro::Task<Result<std::string>> dispose() override { co_return Success<>::empty(); }
  QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> recordingTimeline() override {
    co_return Success(std::optional<RecordedVideoTimeline>());
  }
  QCoro::Task<Result<std::string>> applySavedPropertiesFrom(std::optional<CameraSettingsData>) override {
    co_return Success<>::empty();
  }
  QCoro::Task<> showPropertiesDialog(QObject*, CameraPropertyChange, CameraPropertyChange) override { co_return; }
  QCoro::Task<std::optional<CameraStreamStatus>> getCurrentStreamStatus() override { co_return std::nullopt; }

  bool failStart = false;
  bool recording = false;
  int stopCalls = 0;
  std::vector<std::string> recordingPaths;

 private:
  std::string _name;
  std::string _id;
};

}  // namespace quantorium::testing
