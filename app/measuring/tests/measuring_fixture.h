/*
 * Wires a TesmarMeasuringBloc to scripted and in-memory collaborators and drives it through
 * events. start() and stop() add an event and pump the event loop until the bloc is idle, so the
 * state they return is settled. The callbacks given to the bloc read fixture members when they are
 * called, so a test can change hubConnected or optionsThrow between steps. A device has to be made
 * with device() before script() can reach it.
 */
#pragma once
// One measuring state holder on scripted devices, a virtual clock, an in-memory store and a
// temporary storage root, with every published state and every log line recorded.

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/storage_app_config.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::testing {

// Keeps the arguments of successful saves. With fail set it throws before storing anything, so
// saved never lists a refused call.
class RecordingArchive : public MeasurementCameraArchive {
 public:
  bool saveVideoForMeasurement(const std::string& measurementId, const std::vector<std::string>& videoPaths) override {
    if (fail) throw std::runtime_error("archive unavailable");
    saved.emplace_back(measurementId, videoPaths);
    return true;
  }
  bool fail = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> saved;
};

struct MeasuringFixture {
  MeasuringFixture()
      : storage(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path()),
        store(std::make_shared<InMemoryPersistedStateStore>()),
        persisted(std::make_shared<PersistedMeasurementCubit>(store)),
        archive(std::make_shared<RecordingArchive>()),
        cameraSettings(std::make_shared<CameraSettingsCubit>(CameraSettingsState{}, store)) {
    TesmarMeasuringLinks links;
    // The bloc gets the address of the fixture's own clock, and the callbacks capture this, so the
    // fixture must stay in place for as long as the bloc runs.
    links.clock = &clock;
    links.hubConnectedDevices = [this] { return hubConnected; };
    bloc = TesmarMeasuringBloc::create(archive, cameraSettings, persisted, storage, [this] {
      if (optionsThrow) throw std::runtime_error("settings unreadable");
      return VideoSynchronizationOptions{true, false};
    }, links);
    subscription = bloc->stream().listen([this](const TesmarMeasuringState& s) { states.push_back(s); });
  }
  ~MeasuringFixture() {
    // Cancelling first keeps states published while closing out of the list. The pump then lets
    // running handlers finish while the clock, the store and the captured this still exist. Its
    // result is ignored, so a bloc still busy after 10 seconds fails no test here.
    subscription.cancel();
    bloc->close();
    pumpUntil([&] { return bloc->isIdle(); }, std::chrono::seconds(10));
  }

  std::shared_ptr<ConnectedTesmarDevice> device(const std::string& id, TesmarMeasurementStatus status = TesmarMeasurementStatus::ready,
                                                TesmarState state = TesmarState::connected) {
    auto [scripted, connected] = scriptedDevice(id, status, state);
    // A second device with the same id replaces this entry, and script() then reaches the newer
    // one.
    scripts[id] = scripted;
    return connected;
  }
  // An id that was never passed to device() throws std::out_of_range.
  ScriptedDevice& script(const std::string& id) { return *scripts.at(id); }

  // Starts the devices and lets the first frames arrive; the state afterwards.
  const TesmarMeasuringState& start(const DeviceToConfig& devices, std::vector<CameraPtr> cameras = {}) {
    bloc->add(StartMeasuring{devices, std::move(cameras)});
    settle();
    return bloc->state();
  }
  // The default host time lies 500'000 µs, half a second, after the clock's initial 1'765'000'000
  // s.
  const TesmarMeasuringState& stop(std::optional<std::int64_t> hostTimeUs = 1'765'000'000'500'000) {
    bloc->add(StopMeasuring{{}, hostTimeUs});
    settle();
    return bloc->state();
  }
  // Runs the event loop until every queued event is handled (file writes run in workers).
  void settle() { EXPECT_TRUE(pumpUntil([&] { return bloc->isIdle(); }, std::chrono::seconds(20))); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> names;
    // Keeps the text before the first parenthesis, so "X(a)" gives "X"; a text without one is kept
    // whole.
    for (const auto& s : states) names.push_back(s.toString().substr(0, s.toString().find('(')));
    return names;
  }
  std::filesystem::path tempFile(const std::string& name) const { return dir.path() / "temp" / name; }

  // Must stay the first member: storage is built from dir.path(), and members are initialised in
  // declaration order. It is also destroyed last, after everything that uses the folder.
  TempDir dir;
  FileStorageRepository storage;
  VirtualClock clock{SystemTime(std::chrono::seconds(1'765'000'000))};
  std::shared_ptr<InMemoryPersistedStateStore> store;
  std::shared_ptr<PersistedMeasurementCubit> persisted;
  std::shared_ptr<RecordingArchive> archive;
  std::shared_ptr<CameraSettingsCubit> cameraSettings;
  bool optionsThrow = false;
  std::vector<ConnectedDevicePtr> hubConnected;
  LogCapture log{zelvoLog()};
  std::map<std::string, std::shared_ptr<ScriptedDevice>> scripts;
  std::shared_ptr<TesmarMeasuringBloc> bloc;
  std::vector<TesmarMeasuringState> states;
  Subscription subscription;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keys of a JSON file in file order, as jq reads them.
inline std::string jqKeys(const std::filesystem::path& file) {
  QProcess jq;
  jq.start("jq", {"-c", "keys_unsorted", QString::fromStdString(file.string())});
  // This text also comes back when jq cannot be started, so a missing program shows up in the
  // failed comparison.
  if (!jq.waitForFinished(20000)) return "jq did not finish";
  return QString::fromUtf8(jq.readAllStandardOutput()).trimmed().toStdString();
}

}  // namespace quantorium::testing
