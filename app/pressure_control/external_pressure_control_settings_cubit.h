#pragma once
// The state behind the settings page of the pressure hardware: the section of the configuration
// as edited there, the ports offered, the last test pressure and manometer reading, and the last
// message. Hardware actions that the user starts run one after another through a queue of their
// own; the one-second manometer poll pauses while one runs. Edits reach the repository at once
// and the configuration file after a pause (a typed port is one write, not one per key).
//
// Auto-detection keeps the configured ports until it has found new ones: a failed or empty
// detection never leaves the bench without the ports it had.
//
// Thread contract: the event loop that made it; the file is written in a worker.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_config_holder.h"
#include "domain/date_time.h"
#include "foundation/async_queue.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_control/external_pressure_control_types.h"

namespace quantorium {

// The valve sizes the driver knows; any other range leaves the valve unconfigured.
inline constexpr std::array<double, 5> kSupportedValveRangesBar = {1, 3, 10, 16, 30};
inline bool isSupportedValveRangeBar(double bar) {
  return std::find(kSupportedValveRangesBar.begin(), kSupportedValveRangesBar.end(), bar) != kSupportedValveRangesBar.end();
}

enum class ManometerDisplayStatus { hasData, noData, notResponding };

template <>
struct EnumNames<ManometerDisplayStatus> {
  static constexpr std::string_view typeName = "ManometerDisplayStatus";
  static constexpr std::array<std::string_view, 3> names = {"hasData", "noData", "notResponding"};
};

// What a copy changes; an absent value keeps the current one. The flags clear values: readings
// (set point, reading, its time) or the reading alone; either makes the status noData unless a
// status is given. clearMessage wins over a message given with it.
struct ExternalPressureControlSettingsChange {
  std::optional<std::vector<std::string>> availablePorts;
  bool clearManometerPressure = false;
  bool clearMessage = false;
  bool clearPressureReadings = false;
  std::optional<ExternalPressureControlAppConfig> config;
  std::optional<bool> isBusy;
  std::optional<double> lastManometerPressureKpa;
  std::optional<double> lastSetpointKpa;
  std::optional<PressureDeviceStatus> manometerDeviceStatus;
  std::optional<DateTime> manometerMeasuredAt;
  std::optional<ManometerDisplayStatus> manometerStatus;
  std::optional<PressureText> message;
  std::optional<PressureDeviceStatus> valveDeviceStatus;
};

struct ExternalPressureControlSettingsState {
  ExternalPressureControlAppConfig config;
  std::vector<std::string> availablePorts;
  bool isBusy = false;
  ManometerDisplayStatus manometerStatus = ManometerDisplayStatus::noData;
  std::optional<double> lastSetpointKpa;
  std::optional<double> lastManometerPressureKpa;
  std::optional<DateTime> manometerMeasuredAt;
  std::optional<PressureDeviceStatus> valveDeviceStatus;
  std::optional<PressureDeviceStatus> manometerDeviceStatus;
  std::optional<PressureText> message;

  ExternalPressureControlSettingsState copyWith(const ExternalPressureControlSettingsChange& change) const;
  bool operator==(const ExternalPressureControlSettingsState&) const = default;
};

// The message after a pressure test: the read-back's alone when it failed, else the set's and the
// read-back's joined by ". ", else whichever exists.
std::optional<PressureText> testPressureMessage(const std::optional<ExternalPressureControlSnapshot>& readBack,
                                                const ExternalPressureControlSnapshot& set);
PressureText autoDetectionMessage(const ExternalPressureDetectedPorts& ports);

class ExternalPressureControlSettingsCubit : public Cubit<ExternalPressureControlSettingsState>,
                                             public std::enable_shared_from_this<ExternalPressureControlSettingsCubit> {
 public:
  // Writes the section into the configuration; configurationFileWriter() rewrites the
  // configuration file (atomically, in a worker) and then makes it the configuration in effect.
  using Persist = std::function<QCoro::Task<Result<std::string>>(ExternalPressureControlAppConfig)>;

  static constexpr std::chrono::milliseconds kWritePause{600};
  static constexpr std::chrono::milliseconds kPollPeriod{1000};

  static std::shared_ptr<ExternalPressureControlSettingsCubit> create(
      ExternalPressureControlAppConfig section, std::shared_ptr<ExternalPressureControlRepository> repository,
      Clock& clock, Persist persist);
  ~ExternalPressureControlSettingsCubit() override;

  // The program's persistence: the configuration file at `path`, over the configuration in effect.
  static Persist configurationFileWriter(std::shared_ptr<AppConfigHolder> config, std::filesystem::path path);

  QCoro::Task<> refreshPorts();
  void setEnabled(bool enabled);
  void setValveSerialPort(const std::string& port);
  void setManometerSerialPort(const std::string& port);
  // Only the supported valve ranges (1, 3, 10, 16, 30 bar) and 0 (no range) are kept; any other
  // value is refused (false) and the range stays as it was.
  bool setValveMaxPressureBar(double bar);
  QCoro::Task<> autoDetectPorts();
  QCoro::Task<> testPressure(double pressureKpa);
  QCoro::Task<> readManometer();
  void startManometerPolling();
  void stopManometerPolling();
  QCoro::Task<> stop();
  // Zero, then stop, then the devices let go; false (and the reason shown as the message) when
  // the valve could not be released, so the page that asked stays open over it.
  QCoro::Task<bool> shutdownHardware();
  // The page that asked is left although the valve was not released: one more release on the way
  // out, and where the chamber may still hold pressure the bench's alarm says so.
  QCoro::Task<> leaveUnreleased();
  // Writes a pending configuration change now (used when the application ends).
  QCoro::Task<> flushConfiguration();
  void close() override;

  bool isPolling() const { return _pollingEnabled; }
  bool hasPendingWrite() const { return _writeTimer.isActive(); }

 private:
  ExternalPressureControlSettingsCubit(ExternalPressureControlAppConfig section,
                                       std::shared_ptr<ExternalPressureControlRepository> repository, Clock& clock,
                                       Persist persist);
  void change(const ExternalPressureControlSettingsChange& change) { emit(state().copyWith(change)); }
  void updateConfig(ExternalPressureControlAppConfig section);
  void schedulePersist();
  QCoro::Task<> persistNow();
  template <class R>
  QCoro::Task<R> runManualAction(std::function<QCoro::Task<R>()> action);
  QCoro::Task<ExternalPressureControlSnapshot> readManometerSnapshot();
  QCoro::Task<> pollManometer();
  void onValveStatus(const PressureDeviceStatus& status);
  void onManometerStatus(const PressureDeviceStatus& status);

  std::shared_ptr<ExternalPressureControlRepository> _repository;
  Clock& _clock;
  Persist _persist;
  AsyncQueue _manualActions;
  Timer _pollTimer;
  Timer _writeTimer;
  bool _pollingEnabled = false;
  bool _pollInFlight = false;
  bool _manualActionRunning = false;
  Subscription _valveStatusSubscription;
  Subscription _manometerStatusSubscription;
};

}  // namespace quantorium
