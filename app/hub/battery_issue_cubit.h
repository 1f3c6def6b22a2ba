#pragma once
// The battery state of every connected Wi-Fi device: its latest reading and the one issue worth
// showing, chosen by priority among what the reading reports. A device that keeps reporting that
// its battery data is not ready for 30 s is flagged as having unavailable battery data.
//
//   BatteryIssueCubit batteries(*deviceConnectionBloc);
//   const auto& entry = batteries.state().devices.at(id);   // entry.issue, entry.awaitingData
//
// Thread contract: the UI event loop; the 30 s waits run on the given clock.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "domain/device_status.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"

namespace quantorium {

enum class BatteryIssue {
  batteryDataUnavailable,
  possibleBatteryProblem,
  chargerGeneralError,
  batteryOverVoltage,
  inputFault,
  thermalShutdown,
  safetyTimerExpiration,
  batteryTempWarm,
  batteryTempCool,
  batteryTempCold,
  batteryTempHot,
};

template <>
struct EnumNames<BatteryIssue> {
  static constexpr std::string_view typeName = "BatteryIssue";
  static constexpr std::array<std::string_view, 11> names = {
      "batteryDataUnavailable", "possibleBatteryProblem", "chargerGeneralError", "batteryOverVoltage",
      "inputFault",             "thermalShutdown",        "safetyTimerExpiration", "batteryTempWarm",
      "batteryTempCool",        "batteryTempCold",        "batteryTempHot"};
};

enum class BatteryIssueSeverity { warning, error };

template <>
struct EnumNames<BatteryIssueSeverity> {
  static constexpr std::string_view typeName = "BatteryIssueSeverity";
  static constexpr std::array<std::string_view, 2> names = {"warning", "error"};
};

BatteryIssueSeverity severity(BatteryIssue issue);
// The higher wins when a reading reports several issues.
int priority(BatteryIssue issue);

// The issue of one reading, or none.
std::optional<BatteryIssue> resolveBatteryIssue(const Battery& battery);

// The level or the charging state says the data is not ready yet.
bool isBatteryDataNotReady(const Battery& battery);

struct DeviceBatteryIssueState {
  std::string deviceId;
  std::optional<std::string> name;
  Battery battery;
  // Not ready, and the 30 s wait has not run out.
  bool awaitingData = false;
  // Not ready for 30 s without a ready reading since.
  bool dataTimedOut = false;
  std::optional<BatteryIssue> issue;

  bool operator==(const DeviceBatteryIssueState&) const = default;
};

struct BatteryIssueState {
  std::map<std::string, DeviceBatteryIssueState> devices;
  bool operator==(const BatteryIssueState&) const = default;
};

class BatteryIssueCubit : public Cubit<BatteryIssueState> {
 public:
  static constexpr std::chrono::seconds kDataNotReadyWait{30};

  // Follows the connected devices of the device state (the DeviceConnectionBloc).
  explicit BatteryIssueCubit(StateHolder<DeviceConnectionState>& devices, Clock& clock = Clock::system());
  ~BatteryIssueCubit() override;

  void close() override;

 private:
  struct Tracked {
    std::shared_ptr<ConnectedTesmarDevice> device;
    Subscription battery;
    Timer dataNotReady;
  };

  void synchronizeDevices(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& devices);
  void onBattery(const std::string& id, const Battery& battery);
  void updateDataNotReadyTimer(const std::string& id, const Battery& battery);
  void onDataNotReadyTimeout(const std::string& id);
  static DeviceBatteryIssueState updatedDeviceState(const Battery& battery, bool timedOut, const std::string& id,
                                                    std::optional<std::string> name);

  Clock& _clock;
  std::map<std::string, Tracked> _tracked;
  Subscription _deviceStates;
};

}  // namespace quantorium
