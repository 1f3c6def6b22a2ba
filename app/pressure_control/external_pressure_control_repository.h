#pragma once
// The one entry point through which the program drives the pressure hardware: it connects the
// valve and the manometer on first use, keeps apart the operations that must not overlap (set
// requests form a chain, emergency releases and disconnects are joined), and reports what the
// adjustment flow polls as snapshots instead of exceptions.
//
// An emergency release also ends every set request that was queued before it or is made while it
// runs (they answer phase error, "set pressure request cancelled by emergency release"), so no set behind it can put the
// pressure back; a set already sent to the valve is not recalled, and the release's zero follows
// it in the valve's worker.
//
// Thread contract: the event loop that made it; no locks.

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "foundation/clock.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "pressure_control/external_pressure_control_types.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/pressure_worker_client.h"

namespace quantorium {

class ExternalPressureControlRepository : public std::enable_shared_from_this<ExternalPressureControlRepository> {
 public:

  // clock: what stamps the manometer readings.
  static std::shared_ptr<ExternalPressureControlRepository> create(
      std::shared_ptr<PressureValveController> valve, std::shared_ptr<PressureManometerController> manometer,
      ExternalPressureControlAppConfig config, Clock& clock = Clock::system());

  const ExternalPressureControlAppConfig& config() const { return _config; }
  // Returns at once; a change of the hardware settings zeroes and stops a pressurised valve on
  // the old settings, then disconnects both devices.
  void updateConfig(ExternalPressureControlAppConfig config);
  bool isValveEnabledAndConfigured() const { return _config.isValveConfigured(); }
  bool isManometerEnabledAndConfigured() const { return _config.isManometerConfigured(); }
  bool isEnabledAndConfigured() const { return isValveEnabledAndConfigured() && isManometerEnabledAndConfigured(); }

  QCoro::Task<ExternalPressureControlSnapshot> setPressureForLevelKpa(double pressureKpa);
  QCoro::Task<ExternalPressureControlSnapshot> readAppliedPressureKpa(double targetKpa);
  QCoro::Task<ExternalPressureControlSnapshot> readManometerPressureKpa(double targetKpa);
  QCoro::Task<> emergencyRelease(std::string reason);
  QCoro::Task<> releaseForSensorReplacement();
  QCoro::Task<> stopAndDisconnect();
  QCoro::Task<> disconnect();
  QCoro::Task<std::vector<std::string>> listPorts();
  QCoro::Task<ExternalPressureDetectedPorts> autoDetectPorts();

  std::optional<Stream<PressureDeviceStatus>> valveStatusEvents() const;
  std::optional<Stream<PressureDeviceStatus>> manometerStatusEvents() const;

  bool isValveConnected() const { return _valveConnected; }
  bool isManometerConnected() const { return _manometerConnected; }

 private:
  ExternalPressureControlRepository(std::shared_ptr<PressureValveController> valve,
                                    std::shared_ptr<PressureManometerController> manometer,
                                    ExternalPressureControlAppConfig config, Clock& clock);

  QCoro::Task<ExternalPressureControlSnapshot> queuedSet(std::shared_ptr<SharedOutcome<ExternalPressureControlSnapshot>> before,
                                                         double pressureKpa, int releaseGeneration);
  QCoro::Task<ExternalPressureControlSnapshot> executeSet(double pressureKpa);
  QCoro::Task<ExternalPressureControlSnapshot> readManometer(double targetKpa, bool requireFullConfig, bool stopValveOnError);
  QCoro::Task<> ensureValveConnected();
  QCoro::Task<> ensureManometerConnected(bool requireFullConfig);
  QCoro::Task<> disconnectManometer();
  QCoro::Task<bool> setValvePressureToZero();
  QCoro::Task<> stopValveRegulation();
  QCoro::Task<> executeDisconnect();
  QCoro::Task<> executeEmergencyRelease(std::string reason);

  std::shared_ptr<PressureValveController> _valveController;
  std::shared_ptr<PressureManometerController> _manometerController;
  ExternalPressureControlAppConfig _config;
  Clock& _clock;
  bool _valveConnected = false;
  bool _manometerConnected = false;
  std::optional<double> _pendingSetPressureKpa;
  std::shared_ptr<SharedOutcome<ExternalPressureControlSnapshot>> _pendingSetPressure;
  std::shared_ptr<SharedOutcome<void>> _pendingEmergencyRelease;
  std::shared_ptr<SharedOutcome<void>> _pendingDisconnect;
  bool _pressureReleased = false;
  bool _valveRegulationStopped = false;
  // Counts the emergency releases; a set request made before the latest one does not run.
  int _releaseGeneration = 0;
};

}  // namespace quantorium
