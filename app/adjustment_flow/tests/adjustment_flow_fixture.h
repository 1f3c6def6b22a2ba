#pragma once
// A flow over scripted mats and a scripted valve and manometer, all on one virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "clock_steps.h"
#include "core/file_storage_repository.h"
#include "foundation/persisted_state_store.h"
#include "log_capture.h"
#include "refusing_tesmar_device.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::testing {

using namespace std::chrono_literals;

// A mat that answers what the flow asks of it and streams frames of its current values on the
// virtual clock while it measures.
class ScriptedMat : public RefusingTesmarDevice {
 public:
  ScriptedMat(std::string id, Clock& clock) : RefusingTesmarDevice(std::move(id), TesmarState::connected), _clock(clock) {}

  DeviceTask<> setMask(std::vector<bool>) override { return answer("mask", refuseMask); }
  DeviceTask<> setAmplificationLevel(int) override { return answer("amplification", refuseSettings); }
  DeviceTask<> setGainAndOffset(double, double) override { return answer("gain", refuseSettings); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings settings) override {
    if (throwOnMeasurementSettings) throw std::runtime_error("mat lost");
    calls.push_back("settings " + textOf(settings.dataCollectionMode()) + " " + std::to_string(settings.streamingRateInHz()));
    return answer(std::nullopt, refuseMeasurementSettings);
  }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override {
    calls.push_back("start");
    if (refuseStart) co_return refused();
    if (refuseStarts > 0) {
      --refuseStarts;
      co_return refused();
    }
    if (framePeriod) _streaming = _clock.periodic(*framePeriod, [this] { sendFrame(); });
    co_return Success(_frames.stream());
  }
  DeviceTask<> stopMeasurement() override {
    calls.push_back("stop");
    if (throwOnStop) throw std::runtime_error("stop failed");
    _streaming.cancel();
    co_return Success<>::empty();
  }
  DeviceTask<> zero() override { return answer("zero", refuseZero); }
  DeviceTask<TesmarDirectory> getFolders(std::string) override { co_return Success(TesmarDirectory{}); }
  DeviceTask<> setNewFolder(std::string) override { co_return Success<>::empty(); }
  DeviceTask<> deleteFile(std::string) override { co_return Success<>::empty(); }
  DeviceTask<std::string> uploadFile(std::filesystem::path, std::string devicePath, TransferCancellationToken) override {
    calls.push_back("upload " + devicePath);
    if (refuseUpload) co_return refused();
    co_return Success(devicePath);
  }

  void sendFrame() { sendFrameAt(DateTime::fromSystemTime(_clock.now(), false)); }
  void sendFrameAt(DateTime time) { _frames.add(TesmarFrame(time, values, frameNumber++)); }
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  bool refuseMask = false;
  bool refuseSettings = false;
  bool refuseMeasurementSettings = false;
  bool throwOnMeasurementSettings = false;
  bool refuseStart = false;
  int refuseStarts = 0;
  bool refuseUpload = false;
  bool refuseZero = false;
  bool throwOnStop = false;
  std::optional<Duration> framePeriod = Duration(50ms);
  TesmarFrame::RawValues values = TesmarFrame::RawValues(4, 100);
  std::int64_t frameNumber = 1000;
  std::vector<std::string> calls;

 private:
  DeviceTask<> answer(std::optional<std::string> call, bool refuse) {
    if (call) calls.push_back(*call);
    if (refuse) co_return refused();
    co_return Success<>::empty();
  }

  Clock& _clock;
  Timer _streaming;
};

// The chamber as the scripted valve sets it and the scripted manometer reads it.
struct Chamber {
  std::vector<std::string> valveCalls;
  std::optional<double> reading;  // none: the chamber's target
  double target = 0;
  std::optional<std::string> stopFailure;
  std::optional<std::string> setFailure;
  std::optional<std::string> readFailure;
  PressureFailureKind failureKind = PressureFailureKind::other;  // of each failure above
  bool valveQuiet = false;  // every valve command times out, the zero and the stop as well
  // Called with each requested set point before the valve acts on it (a fault armed at a level).
  std::function<void(double)> beforeSet;
};

class ScriptedValve : public PressureValveController {
 public:
  explicit ScriptedValve(Chamber& chamber) : _chamber(chamber) {}
  QCoro::Task<> connect(std::string, double) override { co_return; }
  QCoro::Task<> setPressureKpa(double kPa) override {
    _chamber.valveCalls.push_back("set " + formatDouble(kPa));
    if (_chamber.beforeSet) _chamber.beforeSet(kPa);
    throwIfQuiet();
    if (_chamber.setFailure && kPa != 0) throw ExternalPressureControlException(_chamber.failureKind, *_chamber.setFailure);
    _chamber.target = kPa;
    co_return;
  }
  QCoro::Task<> stop() override {
    _chamber.valveCalls.push_back("stop");
    throwIfQuiet();
    if (_chamber.stopFailure) throw ExternalPressureControlException(_chamber.failureKind, *_chamber.stopFailure);
    co_return;
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }

 private:
  void throwIfQuiet() const {
    if (_chamber.valveQuiet) throw ExternalPressureControlException(PressureFailureKind::timeout, PressureTextKey::valveNoAnswer);
  }

  Chamber& _chamber;
};

class ScriptedManometer : public PressureManometerController {
 public:
  explicit ScriptedManometer(Chamber& chamber) : _chamber(chamber) {}
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<double> readPressureKpa() override {
    if (_chamber.readFailure) throw ExternalPressureControlException(_chamber.failureKind, *_chamber.readFailure);
    co_return _chamber.reading.value_or(_chamber.target);
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }

 private:
  Chamber& _chamber;
};

inline ExternalPressureControlAppConfig configuredPressureControl() {
  return {.enabled = true, .valveSerialPort = "COM5", .valveMaxPressureBar = 3, .manometerSerialPort = "COM6"};
}

inline std::shared_ptr<ConnectedTesmarDevice> connected(std::shared_ptr<TesmarDevice> device, const std::string& name,
                                                        double effectiveRateHz = 400) {
  ConnectedDeviceProperties properties;
  properties.name = name;
  properties.uniqueId = name;
  properties.samplingRateInfo.effectiveSamplingRate = effectiveRateHz;
  return std::make_shared<ConnectedTesmarDevice>(std::move(device), properties);
}

// Puts a state in place that the handlers of later steps would make (a mask session, configurations).
class StatePlacer : public AdjustmentFlowBloc {
 public:
  static void place(AdjustmentFlowBloc& flow, AdjustmentFlowState state) {
    // Through a member pointer: the flow is not a StatePlacer.
    void (AdjustmentFlowBloc::*publishOf)(AdjustmentFlowState) = &StatePlacer::publish;
    (flow.*publishOf)(std::move(state));
  }
};

class AdjustmentFlowFixture : public ::testing::Test {
 protected:
  ~AdjustmentFlowFixture() override {
    if (bloc && !bloc->isClosed()) {
      Pending<bool> closing(closeQuietly(bloc));
      drain();
      // The close ends by removing the flow's kept captures in a worker.
      (void)closing.waitDone();
    }
  }

  static QCoro::Task<bool> closeQuietly(std::shared_ptr<AdjustmentFlowBloc> flow) {
    try {
      co_await flow->closeFlow();
    } catch (...) {
    }
    co_return true;
  }

  std::shared_ptr<ScriptedMat> mat(const std::string& id) { return std::make_shared<ScriptedMat>(id, clock); }

  // Two mats, left first, unless the test made its own.
  void open(ExternalPressureControlAppConfig pressure = configuredPressureControl()) {
    if (mats.empty()) mats = {mat("left-mat"), mat("right-mat")};
    AdjustmentFlowDevices devices;
    for (std::size_t i = 0; i < mats.size(); ++i) {
      devices.push_back(connected(mats[i], i == 0 ? "Mat left" : "Mat right", effectiveRateHz));
    }
    // Each alarm stays on screen, as the window shows it, until acknowledge().
    repository = ExternalPressureControlRepository::create(
        std::make_shared<ScriptedValve>(chamber), std::make_shared<ScriptedManometer>(chamber), pressure, clock,
        {.alarm = [this](const PressureAlarm& alarm) {
          repositoryAlarms.push_back(alarm);
          if (repository) repository->alarmOnScreen();
        }});
    AdjustmentFlowDependencies deps;
    deps.adjustment.predefinedReferencePoints = {0, 40, 70};
    deps.devices = devices;
    deps.externalPressureControl = repository;
    deps.reservations = reservations;
    deps.fileStorage = storage;
    deps.transferConfigurationCubit = std::make_shared<TransferConfigurationCubit>(storage, clock);
    deps.store = store;
    deps.clock = &clock;
    bloc = AdjustmentFlowBloc::create(std::move(deps));
    // As the flow's page shows its alarm: once, unless another alarm covers it.
    _page = bloc->stream().listen([this](const AdjustmentFlowState& s) {
      if (!s.pressureLeftInChamber() || _pageShowedAlarm) return;
      _pageShowedAlarm = true;
      if (repository->alarmCovered()) return;
      ++flowAlarmsShown;
      repository->alarmOnScreen();
    });
  }
  // The user acknowledges every alarm on screen.
  void acknowledgeAlarms() {
    while (repository->alarmsOnScreen() > 0) repository->alarmAcknowledged();
  }

  void drain() { testing::drainEvents(); }
  void send(AdjustmentFlowEvent event) {
    bloc->add(std::move(event));
    drain();
  }
  void advance(Duration by) {
    // In steps, so the coroutines resumed by each timer run before the next one fires; the
    // calibration's workers (analysis, capture files) run on real time, so the clock waits for
    // what they hand back. A capture's write-out flushes its files, which on a disk busy with other
    // writes took more than 30 s.
    const Duration step = 10ms;
    for (Duration gone{0}; gone < by; gone += step) {
      if (!_workersLost && !pumpUntil([this] { return !bloc || !bloc->isWaitingForCalibrationWorkers(); }, 60s)) {
        _workersLost = true;
        ADD_FAILURE() << "the calibration's workers never came back";
      }
      clock.advance(std::min(step, by - gone));
      drain();
    }
  }
  // The clock in steps of 10 ms until the condition holds; false after `limit` of real time.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    return stepUntil(condition, [this] { advance(10ms); }, limit);
  }
  const AdjustmentFlowState& state() const { return bloc->state(); }
  // The error as the page shows it in English.
  std::optional<std::string> error(std::size_t i) const {
    const auto& error = state().errors().at(i);
    return error ? std::optional<std::string>(englishFlowErrorText(*error)) : std::nullopt;
  }
  // The pressure control's message as the table step shows it in English.
  std::optional<std::string> snapshotMessage() const {
    const auto& message = state().externalPressureControlSnapshot().message;
    return message ? std::optional<std::string>(englishPressureText(*message)) : std::nullopt;
  }

  // Geometry, settings and warm-up done; the mats are ready for the reference points.
  void prepare(const TesmarSensorGeometry& geometry) {
    for (std::size_t i = 0; i < mats.size(); ++i) send(DeviceAdjustmentAddSensorGeometries{geometry, i});
    send(FinishAddingSensorGeometries{});
    send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
    advance(60s);
  }
  void capture(double kPa) {
    send(AddMeasuredReferencePoint{kPa});
    advance(2s + 10ms);
  }

  VirtualClock clock;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  TempDir dir;
  std::shared_ptr<const FileStorageRepository> storage = std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
  std::shared_ptr<TesmarMeasurementReservations> reservations = std::make_shared<TesmarMeasurementReservations>();
  Chamber chamber;
  double effectiveRateHz = 400;
  std::vector<std::shared_ptr<ScriptedMat>> mats;
  std::shared_ptr<ExternalPressureControlRepository> repository;
  // The alarms the pressure control raised itself (a way out it could not release).
  std::vector<PressureAlarm> repositoryAlarms;
  std::shared_ptr<AdjustmentFlowBloc> bloc;
  int flowAlarmsShown = 0;  // the alarms the flow's page showed

 private:
  bool _workersLost = false;
  bool _pageShowedAlarm = false;
  Subscription _page;
};

}  // namespace quantorium::testing
