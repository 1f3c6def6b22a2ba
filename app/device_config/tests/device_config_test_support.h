/*
 * Gives the tests a device they can steer: ScriptedMat puts a recording and failing layer,
 * ScriptedCardDevice, between the ConnectedTesmarDevice handed to the code under test and a
 * simulated mat. A scripted operation is written to calls, waits at its gate if one is set, then
 * either takes a queued failure or carries on. A gate must therefore be set before the call it is
 * meant to hold. The free functions build configurations and read or write files, with fixtures
 * and expected bytes coming from the same serializer.
 */
#pragma once
// Helpers of the device configuration tests: a storage root in a temporary folder, configuration
// fixtures and files, and a device over the simulated SD card whose operations the test scripts
// (failures, a gate that holds a transfer) and records.

#include <QCoro/QCoroTask>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "device_config/configuration.h"
#include "domain/tesmar_configuration.h"
#include "foundation/completer.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "temp_dir.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "test_support.h"

namespace quantorium::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::shared_ptr<const FileStorageRepository> storageAt(const std::filesystem::path& root) {
  return std::make_shared<FileStorageRepository>(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}),
                                                 root);
}

// A 4 x 4 matrix whose scanned crossings follow the pattern, with the settings given.
inline TesmarConfiguration configurationFor(const std::string& tesmarId, int amplification = 5, double gain = 1.25,
                                            double offset = 40.5, std::vector<bool> pattern = {}) {
  // The loops below read 16 entries, so a pattern passed in must have that many; an empty one
  // selects this default.
  if (pattern.empty()) pattern = {true, false, true, false, false, true, false, true,
                                  true, true,  false, false, false, false, true, true};
  std::vector<std::vector<bool>> rows(4, std::vector<bool>(4));
  // Row by row: entry 9 goes to row 9 / 4 = 2, column 9 % 4 = 1. The cells below use the same
  // index, so the status of a cell agrees with its crossing in the mask.
  for (int i = 0; i < 16; ++i) rows[static_cast<std::size_t>(i / 4)][static_cast<std::size_t>(i % 4)] = pattern[static_cast<std::size_t>(i)];
  std::vector<TesmarSensorCell> cells;
  // Cell 9 starts at x = 5, y = 10 and spans 5 in both directions; its default entry is true, so
  // its status is ok.
  for (int i = 0; i < 16; ++i) {
    const double x = (i % 4) * 5.0;
    const double y = (i / 4) * 5.0;
    cells.emplace_back("", i, std::vector<Point3>{{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}}, i,
                       pattern[static_cast<std::size_t>(i)] ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive);
  }
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "grid-4", "1"), "left",
                                ElectricalInformation(MatrixDimensions{4, 4}, TesmarScanningMask(rows)), cells);
  // Mind the order: TesmarSettings takes the offset before the gain, while the parameters have the
  // gain first. Amplification 6, gain 1.5 and offset 30.25 become {6, 30.25, 1.5}.
  return TesmarConfiguration()
      .withHardwareIdentifiers(TesmarHardwareIdentifiers("", tesmarId, "2.0.0", "3.1.0", "PLUG-42", "", ""))
      .withSettings(TesmarSettings{amplification, offset, gain})
      .withSensorGeometry(geometry);
}

inline Bytes configurationBytes(const TesmarConfiguration& configuration) {
  return TesmarConfigurationFileMagician::configurationFileBytes(configuration);
}

// Creates missing parent folders and replaces an existing file as a whole, so a test may name a
// file in a folder that does not exist yet.
inline void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeConfiguration(const std::filesystem::path& file, const TesmarConfiguration& configuration) {
  writeBytes(file, configurationBytes(configuration));
}

// A missing file reads as no bytes and does not throw, so a comparison with real contents fails in
// the ordinary way.
inline Bytes readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The marker in place of an id makes a comparison fail with a readable value when the bytes cannot
// be parsed.
inline std::string tesmarIdIn(const Bytes& bytes) {
  auto read = TesmarConfigurationDeserializer().deserializeConfigurationRaw(bytes);
  return read.isSuccess() ? read.value().hardwareIdentifiers().tesmarId() : std::string("<unreadable>");
}

// The names of a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A simulated mat whose card and commands the test scripts. Failures queued for an operation are
// used one per call; a gate holds the next call of that operation until it is opened.
class ScriptedCardDevice final : public TesmarDeviceDecorator {
 public:
  // The base gets a copy of the pointer before the member takes it over by move. Base classes are
  // initialised first, so both refer to the same simulation.
  explicit ScriptedCardDevice(std::shared_ptr<SimulatedTesmarDevice> device)
      : TesmarDeviceDecorator(device), simulated(std::move(device)) {}

  // An entry without a value is a failure too, one that carries no detail. That differs from an
  // empty queue, which lets the call through.
  std::map<std::string, std::deque<std::optional<SensorControllerFailure>>> failures;
  std::map<std::string, std::shared_ptr<Completer<bool>>> gates;
  // "op argument" per call, in order.
  std::vector<std::string> calls;
  std::optional<ConfigFileNameResponse> configFileName;
  std::shared_ptr<SimulatedTesmarDevice> simulated;

  // Compares the beginning of the text, so a shorter word also counts longer operation names that
  // start with it.
  int count(const std::string& operation) const {
    int n = 0;
    for (const auto& call : calls)
      if (call.rfind(operation, 0) == 0) ++n;
    return n;
  }
  // Keeps the order of the calls, not that of the names given, which lets a test check a sequence.
  // The added space keeps a name from matching a longer one.
  std::vector<std::string> callsOf(const std::vector<std::string>& operations) const {
    std::vector<std::string> out;
    for (const auto& call : calls)
      for (const auto& op : operations)
        if (call.rfind(op + " ", 0) == 0 || call == op) out.push_back(call);
    return out;
  }
  void failNext(const std::string& operation, std::optional<SensorControllerFailure> failure, int times = 1) {
    for (int i = 0; i < times; ++i) failures[operation].push_back(failure);
  }
  std::shared_ptr<Completer<bool>> gate(const std::string& operation) {
    auto completer = std::make_shared<Completer<bool>>();
    gates[operation] = completer;
    return completer;
  }

  // Goes straight to the simulation: it is not recorded and cannot be held or made to fail by the
  // script.
  DeviceTask<int> getSampleRateInHz() override { return simulated->getSampleRateInHz(); }

  DeviceTask<TesmarDirectory> getFolders(std::string path) override {
    if (auto f = co_await before("getFolders", path)) co_return failed(*f);
    co_return co_await simulated->getFolders(path);
  }
  DeviceTask<> setNewFolder(std::string path) override {
    if (auto f = co_await before("setNewFolder", path)) co_return failed(*f);
    co_return co_await simulated->setNewFolder(path);
  }
  DeviceTask<> deleteFile(std::string path) override {
    if (auto f = co_await before("deleteFile", path)) co_return failed(*f);
    // The card reads the device's backslash as a separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    co_return co_await simulated->deleteFile(path);
  }
  DeviceTask<std::string> uploadFile(std::filesystem::path localPath, std::string devicePath,
                                     TransferCancellationToken token) override {
    if (auto f = co_await before("uploadFile", devicePath)) co_return failed(*f);
    co_return co_await simulated->uploadFile(localPath, devicePath, token);
  }
  DeviceTask<std::filesystem::path> downloadFile(std::string devicePath, std::filesystem::path localPath,
                                                 DownloadProgress progress, TransferCancellationToken token) override {
    if (auto f = co_await before("downloadFile", devicePath)) co_return failed(*f);
    co_return co_await simulated->downloadFile(devicePath, localPath, progress, token);
  }
  // The three setting commands end in this layer and are not passed to the simulation, so what a
  // test can check is their recorded text.
  DeviceTask<> setAmplificationLevel(int level) override {
    if (auto f = co_await before("setAmplificationLevel", std::to_string(level))) co_return failed(*f);
    co_return Success<>::empty();
  }
  DeviceTask<> setGainAndOffset(double gain, double offset) override {
    if (auto f = co_await before("setGainAndOffset", formatArgs(gain, offset))) co_return failed(*f);
    co_return Success<>::empty();
  }
  DeviceTask<> setMask(std::vector<bool> mask) override {
    std::string bits;
    for (bool b : mask) bits += b ? '1' : '0';
    if (auto f = co_await before("setMask", bits)) co_return failed(*f);
    co_return Success<>::empty();
  }
  DeviceTask<std::optional<ConfigFileNameResponse>> getConfigFileName() override {
    if (auto f = co_await before("getConfigFileName", "")) co_return failed(*f);
    co_return Success(configFileName);
  }

 private:
  // Default stream output has up to six significant digits and no trailing zeros: 2.0 and 20.0
  // become "2 20".
  static std::string formatArgs(double gain, double offset) {
    std::ostringstream out;
    out << gain << " " << offset;
    return out.str();
  }
  // Records the call, waits at its gate, and gives the scripted failure if one is queued.
  struct Failed {
    std::optional<SensorControllerFailure> failure;
    // The conversion lets one helper serve operations with different result types: T follows from
    // the type the operation returns.
    template <class T>
    operator Result<SensorControllerFailure, T>() const {
      if (failure) return Failure(*failure);
      return Failure();
    }
  };
  static Failed failed(std::optional<SensorControllerFailure> failure) { return Failed{std::move(failure)}; }
  // The outer optional: whether a failure is scripted; the inner: its value, if any.
  QCoro::Task<std::optional<std::optional<SensorControllerFailure>>> before(const std::string& operation,
                                                                              const std::string& argument) {
    // Recorded first, so a call that is held or refused still shows up in calls.
    calls.push_back(operation + " " + argument);
    if (auto gate = gates.find(operation); gate != gates.end()) {
      // The pointer is copied and the gate removed before the wait, so a gate holds one call and a
      // new one for the same operation can be set meanwhile.
      auto completer = gate->second;
      gates.erase(gate);
      co_await completer->future();
    }
    // Looked up after the wait, so a failure queued while the call is held still applies to it.
    // The reference parameters are valid here because the callers await this task inside the
    // expression that creates their temporaries.
    auto queued = failures.find(operation);
    if (queued == failures.end() || queued->second.empty()) co_return std::nullopt;
    auto failure = queued->second.front();
    queued->second.pop_front();
    co_return std::optional<std::optional<SensorControllerFailure>>(failure);
  }
};

// A connected wrapper over a scripted simulated mat.
struct ScriptedMat {
  explicit ScriptedMat(const std::string& id = "TSM-0001", VersionNumber firmware = VersionNumber(3, 1, 0),
                       Clock& clock = Clock::system()) {
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, "Mat " + id, nullptr, 7, {.clock = &clock});
    card = std::make_shared<ScriptedCardDevice>(simulated);
    ConnectedDeviceProperties properties;
    properties.name = "Mat " + id;
    properties.uniqueId = id;
    properties.firmwareVersion = firmware;
    properties.hardwareVersion = VersionNumber(2, 0, 0);
    properties.plugId = "PLUG-42";
    // Wraps the scripted layer and not the simulation, so the operations overridden there are
    // recorded and can fail when they are called through device.
    device = std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(card), properties);
  }
  // Writes to the simulation directly, past the script: it leaves no entry in calls and uses up no
  // queued failure.
  void putOnCard(const std::string& path, const Bytes& bytes) { (void)await(card->simulated->uploadBytes(bytes, path, {})); }
  std::optional<Bytes> onCard(const std::string& path) const {
    auto file = card->simulated->sdCard().file(path);
    if (!file) return std::nullopt;
    return file->joined();
  }
  std::vector<std::string> filesIn(const std::string& folder) const {
    auto listing = card->simulated->sdCard().list(folder);
    return listing ? listing->files : std::vector<std::string>{};
  }
  // Builds the system status from a default one, so other values set in it earlier are lost.
  void setMeasuring(TesmarMeasurementStatus status) {
    device->setProperties(device->properties().withSystemStatus(TesmarSystemStatus{}.withMeasurementStatus(status)));
  }

  std::shared_ptr<ScriptedCardDevice> card;
  std::shared_ptr<ConnectedTesmarDevice> device;
};


}  // namespace quantorium::testing
