#pragma once
// The one interface through which the rest of the program drives a TESMAR device, whatever kind it
// is (Wi-Fi device, its per-state objects, the simulated device, the connected-device wrapper).
// Every operation that talks to the device completes with a Result whose failure side is a
// SensorControllerFailure; device- and link-side problems never arrive as exceptions.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "foundation/stream.h"
#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/sensor_controller_failure.h"
#include "domain/tesmar_device_types.h"
#include "domain/tesmar_frame.h"
#include "domain/version_number.h"

namespace quantorium {

template <class T = void>
using DeviceTask = QCoro::Task<Result<SensorControllerFailure, T>>;

// Bytes received so far and the total, as a download reports them.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// Every operation that talks to the device, once: X(Value, name, (parameters), (arguments)) makes
// `DeviceTask<Value> name(parameters)`; the arguments pass the parameters on. The interface, the
// decorator, the refusing defaults and the declarations of the kinds that implement them all are
// expanded from this list, so a new operation is added here and implemented where it does work.
#define QUANTORIUM_TESMAR_DEVICE_OPERATIONS(X)                                                                             \
  X(ConnectCommandSuccess, connect, (), ())                                                                                \
  X(void, disconnect, (), ())                                                                                              \
  X(void, startHeartbeat, (), ())                                                                                          \
  X(std::string, getName, (), ())                                                                                          \
  X(void, setName, (std::string name), (std::move(name)))                                                                  \
  X(std::string, getDeviceId, (), ())                                                                                      \
  X(std::string, getPlugId, (), ())                                                                                        \
  X(VersionNumber, getFirmwareVersion, (), ())                                                                             \
  X(VersionNumber, getHardwareVersion, (), ())                                                                             \
  X(std::string, getMacAddress, (), ())                                                                                    \
  X(Battery, battery, (), ())                                                                                              \
  X(TesmarSystemStatus, systemStatus, (), ())                                                                              \
  X(SamplingRateInfo, samplingRateInfo, (), ())                                                                            \
  X(int, getSampleRateInHz, (), ())                                                                                        \
  X(void, setSampleRateInHz, (int rateInHz), (rateInHz))                                                                   \
  X(TesmarMeasurementSettings, measurementSettings, (), ())                                                                \
  X(void, setMeasurementSettings, (TesmarMeasurementSettings settings), (std::move(settings)))                             \
  X(std::vector<bool>, mask, (), ())                                                                                       \
  X(void, setMask, (std::vector<bool> mask), (std::move(mask)))                                                            \
  X(int, amplificationLevel, (), ())                                                                                       \
  X(void, setAmplificationLevel, (int level), (level))                                                                     \
  X(int, averagingFactor, (), ())                                                                                          \
  X(void, setAveragingFactor, (int factor), (factor))                                                                      \
  X(void, setGainAndOffset, (double gain, double offset), (gain, offset))                                                  \
  X(std::optional<ConfigFileNameResponse>, getConfigFileName, (), ())                                                      \
  X(void, setConfigFileName, (std::string fileName), (std::move(fileName)))                                                \
  X(TesmarWifiPower, getWifiTxPower, (), ())                                                                               \
  X(void, setWifiTxPower, (SetTesmarWifiPower power), (power))                                                             \
  X(DateTime, datetime, (), ())                                                                                            \
  X(void, setDatetime, (DateTime dateTime), (dateTime))                                                                    \
  X(TimeSync, setTimeSync, (), ())                                                                                         \
  X(TimeSync, getTimeSync, (), ())                                                                                         \
  X(Stream<TesmarFrame>, startMeasurement, (std::optional<std::string> obmFilename), (std::move(obmFilename)))             \
  X(void, stopMeasurement, (), ())                                                                                         \
  X(void, zero, (), ())                                                                                                    \
  X(SdCardSpace, sdCardInfo, (), ())                                                                                       \
  X(TesmarDirectory, getFolders, (std::string path), (std::move(path)))                                                    \
  X(void, setNewFolder, (std::string path), (std::move(path)))                                                             \
  X(void, deleteFile, (std::string path), (std::move(path)))                                                               \
  X(std::string, uploadFile,                                                                                               \
    (std::filesystem::path localPath, std::string devicePath, TransferCancellationToken token),                            \
    (std::move(localPath), std::move(devicePath), std::move(token)))                                                       \
  X(std::string, uploadBytes,                                                                                              \
    (std::vector<std::uint8_t> bytes, std::string devicePath, TransferCancellationToken token),                            \
    (std::move(bytes), std::move(devicePath), std::move(token)))                                                           \
  X(std::filesystem::path, downloadFile,                                                                                   \
    (std::string devicePath, std::filesystem::path localPath, DownloadProgress progress, TransferCancellationToken token), \
    (std::move(devicePath), std::move(localPath), std::move(progress), std::move(token)))                                  \
  X(void, setSaveSettingsToSdCard, (std::optional<std::string> path), (std::move(path)))                                   \
  X(void, restart, (), ())                                                                                                 \
  X(void, restartIntoBootMode, (), ())                                                                                     \
  X(void, powerOff, (), ())

// Expansions of the list for the classes of every device kind.
#define QUANTORIUM_DEVICE_OPERATION_PURE(Value, name, params, args) virtual DeviceTask<Value> name params = 0;
#define QUANTORIUM_DEVICE_OPERATION_OVERRIDE(Value, name, params, args) DeviceTask<Value> name params override;
// Each operation answers `co_return refused();` with the class's own refused() (a Failure).
#define QUANTORIUM_DEVICE_OPERATION_REFUSED(Value, name, params, args) \
  DeviceTask<Value> name params override { co_return refused(); }
#define QUANTORIUM_DEVICE_OPERATIONS_REFUSED                                                \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-parameter\"") \
  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_REFUSED)                  \
  _Pragma("GCC diagnostic pop")

class TesmarDevice {
 public:
  virtual ~TesmarDevice() = default;

  // Identity unless a kind says otherwise; a decorator compares the device it wraps.
  virtual bool equals(const TesmarDevice* other) const { return other == this; }

  // Synchronous properties. port() and commandPort() are the TCP command port of a Wi-Fi device.
  virtual std::string id() const = 0;
  virtual std::string ip() const = 0;
  virtual int port() const = 0;
  virtual std::optional<std::string> hostname() const = 0;
  virtual int commandPort() const = 0;
  virtual TesmarState state() const = 0;
  virtual Stream<TesmarFrame> measurementStream() const = 0;
  virtual Stream<Battery> batteryStream() const = 0;
  virtual Stream<ConnectionHealth> connectionHealthStream() const = 0;

  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_PURE)

 protected:
  TesmarDevice() = default;
};

// Forwards every operation to the device it wraps; subclasses override what they guard or cache.
class TesmarDeviceDecorator : public TesmarDevice {
 public:
  explicit TesmarDeviceDecorator(std::shared_ptr<TesmarDevice> device) : _device(std::move(device)) {}

  const std::shared_ptr<TesmarDevice>& decorated() const { return _device; }

  // Never equal to null; equal to itself; against another decorator the two wrapped devices are
  // compared, against anything else the wrapped device is compared with it.
  bool equals(const TesmarDevice* other) const override;

  std::string id() const override { return _device->id(); }
  std::string ip() const override { return _device->ip(); }
  int port() const override { return _device->port(); }
  std::optional<std::string> hostname() const override { return _device->hostname(); }
  int commandPort() const override { return _device->commandPort(); }
  TesmarState state() const override { return _device->state(); }
  Stream<TesmarFrame> measurementStream() const override { return _device->measurementStream(); }
  Stream<Battery> batteryStream() const override { return _device->batteryStream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _device->connectionHealthStream(); }

#define QUANTORIUM_DEVICE_OPERATION_FORWARD(Value, name, params, args) \
  DeviceTask<Value> name params override { return _device->name args; }
  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_FORWARD)
#undef QUANTORIUM_DEVICE_OPERATION_FORWARD

 private:
  std::shared_ptr<TesmarDevice> _device;
};

// A device kind that has its own JSON form (the Wi-Fi device).
class JsonWritableTesmarDevice {
 public:
  virtual ~JsonWritableTesmarDevice() = default;
  virtual nlohmann::json toJson() const = 0;
};

// Writes devices as JSON: a decorator is unwrapped, a device with its own form writes it, any
// other kind throws std::logic_error. Devices are read back by the Wi-Fi device's own reader.
struct TesmarDeviceConverter {
  static nlohmann::json toJson(const TesmarDevice& device);
};

}  // namespace quantorium
