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
// It also keeps the bench's own account: from the moment a pressure above zero is sent to the
// valve until a zero and a stop are answered, the bench may hold pressure. A release that ends
// short of that raises a pressure alarm: one per way out, none while an alarm is on screen, none
// for a release that began before the user acknowledged the alarm that covered it. An alarm
// counts as shown only while a dialog shows it (alarmOnScreen). While it lasts
// a record of what was set and when is kept in the persisted-state store, on disk before the
// pressure goes out, so that a start after a program that did not end cleanly finds it
// (releaseWhatAnEarlierRunLeft).
//
// Thread contract: the event loop that made it; no locks.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "domain/date_time.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "pressure_control/external_pressure_control_types.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/pressure_worker_client.h"

namespace quantorium {

// What the bench may still hold after a release the valve did not answer.
struct PressureAlarm {
  std::optional<double> lastSetKpa;    // the highest level the valve may hold
  std::optional<double> manometerKpa;  // the manometer's last reading
  std::optional<double> confirmedKpa;  // the last level the valve answered, since its last release
  std::optional<double> unansweredKpa;  // a level sent after it that the valve did not answer
  bool operator==(const PressureAlarm&) const = default;
};

// A bench a program left under pressure without ending cleanly, as the next start found it.
struct BenchLeftUnderPressure {
  double lastSetKpa = 0;
  DateTime setAt;       // when that pressure was sent to the valve
  bool released = false;  // the valve answered this start's zero and stop
  std::optional<double> confirmedKpa;   // as in PressureAlarm
  std::optional<double> unansweredKpa;
  bool releaseFailedAtQuit = false;  // the program ended, and the valve did not answer its release
  bool operator==(const BenchLeftUnderPressure&) const = default;
};

// The persisted-state key of the bench's record: {"lastSetKpa": number, "setAtMicros": UTC µs,
// "confirmedKpa": number, "unansweredKpa": number, "releaseFailedAtQuit": true}, the last three
// only where they apply.
inline constexpr const char* kBenchUnderPressureKey = "bench_under_pressure";
inline constexpr std::chrono::milliseconds kBenchRecordWithin{5000};

class ExternalPressureControlRepository : public std::enable_shared_from_this<ExternalPressureControlRepository> {
 public:
  struct Links {
    // Where the bench's record is kept; none: nothing outlives the program.
    std::shared_ptr<PersistedStateStore> store;
    // Called with each alarm this repository raises itself (a way out whose release was not answered).
    std::function<void(const PressureAlarm&)> alarm;
    // How long a set waits for the bench's record to reach the disk before it gives up unsent;
    // none: kBenchRecordWithin.
    std::optional<std::chrono::milliseconds> recordWithin;
  };

  // clock: what stamps the manometer readings and the bench's record.
  static std::shared_ptr<ExternalPressureControlRepository> create(
      std::shared_ptr<PressureValveController> valve, std::shared_ptr<PressureManometerController> manometer,
      ExternalPressureControlAppConfig config, Clock& clock = Clock::system(), Links links = {});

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
  // Never fails: a release the valve does not answer leaves pressureLeft() set and raises the
  // alarm unless one stands already.
  QCoro::Task<> emergencyRelease(std::string reason);
  QCoro::Task<> releaseForSensorReplacement();
  // Fails unless the valve answered the zero and the stop whenever the bench may hold pressure,
  // also after a failed set left the valve disconnected.
  QCoro::Task<> stopAndDisconnect();
  QCoro::Task<> disconnect();
  QCoro::Task<std::vector<std::string>> listPorts();
  QCoro::Task<ExternalPressureDetectedPorts> autoDetectPorts();

  std::optional<Stream<PressureDeviceStatus>> valveStatusEvents() const;
  std::optional<Stream<PressureDeviceStatus>> manometerStatusEvents() const;

  // Set while a pressure above zero may be held: sent to the valve and no release answered since.
  std::optional<PressureAlarm> pressureLeft() const;
  // True when pressure may be left, no alarm is on screen and a release began since the user
  // last acknowledged one.
  bool alarmDue() const;
  // True while an alarm is on screen, or every release begun so far was covered by an acknowledged one.
  bool alarmCovered() const { return _alarmsOnScreen > 0 || (_toldThrough > 0 && _releaseStarts <= _toldThrough); }
  // Raises the alarm when one is due (alarmDue); `after` names the way out in the log.
  void raiseAlarmIfDue(const std::string& after);
  // While the returned hold lives the repository raises no alarm of its own: its holder shows it
  // after the release it waits for. Dropped with an alarm still due, the alarm is raised then.
  std::shared_ptr<const void> holdAlarms(std::string after);
  // While the returned hold lives no release raises an alarm: its holder's way out was alarmed
  // already (a flow closed after its Abort).
  std::shared_ptr<const void> quietAlarms();
  // A dialog shows the alarm: no other comes over it until it is acknowledged.
  void alarmOnScreen();
  // The user acknowledged an alarm on screen: the releases begun so far are told, a running one
  // too; the next release that fails raises it again.
  void alarmAcknowledged();
  int alarmsOnScreen() const { return _alarmsOnScreen; }
  // The program ends with the bench perhaps under pressure: its record says so for the next start.
  void noteReleaseFailedAtQuit();

  // At start: the record a program left that did not release the bench. When there is one, the
  // valve is released (emergencyRelease) and the answer says whether it answered; the record stays
  // until a release is answered. No alarm is raised for it: the caller tells the user, and until a
  // dialog shows it (alarmOnScreen) a later failed release still alarms.
  QCoro::Task<std::optional<BenchLeftUnderPressure>> releaseWhatAnEarlierRunLeft();

  // The pressure the valve is given for a set of `requestedKpa` on the current settings.
  double valveTargetKpa(double requestedKpa) const {
    return _valveController->givenPressureKpa(_config.valveMaxPressureBar, requestedKpa);
  }

  bool isValveConnected() const { return _valveConnected; }
  bool isManometerConnected() const { return _manometerConnected; }

 private:
  ExternalPressureControlRepository(std::shared_ptr<PressureValveController> valve,
                                    std::shared_ptr<PressureManometerController> manometer,
                                    ExternalPressureControlAppConfig config, Clock& clock, Links links);

  QCoro::Task<ExternalPressureControlSnapshot> queuedSet(std::shared_ptr<SharedOutcome<ExternalPressureControlSnapshot>> before,
                                                         double pressureKpa, int releaseGeneration);
  QCoro::Task<ExternalPressureControlSnapshot> executeSet(double pressureKpa);
  QCoro::Task<ExternalPressureControlSnapshot> readManometer(double targetKpa, bool requireFullConfig, bool stopValveOnError);
  QCoro::Task<> ensureValveConnected();
  QCoro::Task<> ensureManometerConnected(bool requireFullConfig);
  QCoro::Task<> disconnectManometer();
  // The zero's failure, or nothing when the valve answered it (a struct: a task cannot carry an exception_ptr).
  struct ZeroAnswer {
    std::exception_ptr failure;
  };
  QCoro::Task<ZeroAnswer> setValvePressureToZero();
  QCoro::Task<> stopValveRegulation();
  QCoro::Task<> executeDisconnect();
  QCoro::Task<> executeEmergencyRelease(std::string reason);
  // The bench's account: a set above zero about to be sent (its record on disk first, or the
  // failure), its answer, an answered release.
  QCoro::Task<> setSent(double pressureKpa);
  void setAnswered(double pressureKpa);
  void releaseAnswered();
  // The record of the account, with `sending` as a level about to go out when given.
  nlohmann::ordered_json benchRecord(std::optional<double> sending = std::nullopt) const;

  std::shared_ptr<PressureValveController> _valveController;
  std::shared_ptr<PressureManometerController> _manometerController;
  ExternalPressureControlAppConfig _config;
  Clock& _clock;
  Links _links;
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
  std::optional<double> _mayHoldKpa;   // see pressureLeft()
  std::optional<double> _answeredKpa;  // the last level the valve accepted since the last release
  std::optional<double> _unansweredKpa;  // a level sent after it, not answered
  DateTime _lastSentAt;
  bool _releaseFailedAtQuit = false;
  std::optional<double> _lastManometerKpa;
  int _alarmsOnScreen = 0;
  int _releaseStarts = 0;  // releases begun: emergency, stop-and-disconnect, for a sensor replacement
  int _toldThrough = 0;    // the releases begun before the last acknowledgement
  int _alarmHolds = 0;        // see holdAlarms
  int _quietReleases = 0;     // see quietAlarms; also the start's check, whose caller tells the user
  bool _recordKept = false;  // the bench's record is in the store
};

}  // namespace quantorium
