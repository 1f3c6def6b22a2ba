#pragma once
// Brings back what the program was recording when it ended. First the recordings it left in the
// temporary folder are listed; each is then assembled into the archive (live_recording_salvage.h),
// one after another, beside everything else. Only once they are listed does the measurement go on:
// its new recording's sections are not among them. When the last is dealt with, the user is told
// which recordings went where and up to when each was kept, and which could not be brought back
// (their files stay in the temporary folder for the next start). A calibration run's captures are
// no recordings: they stay where they lie.
//
// Continues a measurement the program was running when it ended. Whenever the persisted measuring
// context is pending and the measuring holder is idle (once right after start, then on every
// change of the context), each saved device gets its configuration back from the file it last
// used and the holder continues the measurement with the saved, not yet connected devices; the
// measure tab is then shown. A device whose file is missing or unreadable goes on unconfigured
// (shown, not recorded); devices reserved by another activity are left out. Nothing is asked or
// shown to the user: failures are logged and the context stays pending for the next try.
//
//   auto recovery = MeasurementRecoveryMediator::create({...});
//   ...
//   recovery->close();   // no tab switch and no event after this
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/tesmar_configuration.h"
#include "foundation/stream.h"
#include "link/device/tesmar_wifi_device.h"
#include "measuring/live_recording_salvage.h"
#include "measuring/tesmar_measuring_event.h"

namespace quantorium {

class DeviceInformationCubit;
class LeftNavigationMenuCubit;
class PersistedMeasurementCubit;
class PersistedMeasurementState;
class TesmarMeasuringBloc;

// What one start brought back of the recordings the last run left.
struct RecoveredRecordings {
  std::vector<SalvagedRecording> saved;         // where each recovered recording now lies, and up to when
  std::vector<std::filesystem::path> notSaved;  // the left recordings that could not be brought back
  bool operator==(const RecoveredRecordings&) const = default;
};

class MeasurementRecoveryMediator : public std::enable_shared_from_this<MeasurementRecoveryMediator> {
 public:
  struct Links {
    std::shared_ptr<PersistedMeasurementCubit> persisted;
    std::shared_ptr<TesmarMeasuringBloc> measuring;
    std::shared_ptr<DeviceInformationCubit> deviceInformation;
    std::shared_ptr<LeftNavigationMenuCubit> tabs;
    // What the saved devices connect through.
    TesmarDeviceLinks deviceLinks;
    // Where left recordings are looked for and saved; without it, none are.
    std::optional<FileStorageRepository> storage;
    // Told once, after the last left recording was dealt with; not when none was left.
    std::function<void(const RecoveredRecordings&)> report;
  };

  static std::shared_ptr<MeasurementRecoveryMediator> create(Links links);
  ~MeasurementRecoveryMediator();

  void close();
  bool isRestoring() const { return _restoring; }

  // Each saved device with the configuration of its last file, in stored order; the empty
  // configuration where the file is missing or does not read. Throws when a saved device does
  // not decode.
  static QCoro::Task<DeviceToConfig> rebuildConfigurations(PersistedMeasurementState state,
                                                           std::vector<std::pair<std::string, std::filesystem::path>> files,
                                                           TesmarDeviceLinks deviceLinks);

 private:
  explicit MeasurementRecoveryMediator(Links links);
  void start();
  QCoro::Task<> salvageLeftRecordings();
  void maybeRestore(const PersistedMeasurementState& state);
  QCoro::Task<> restore(PersistedMeasurementState state);
  QCoro::Task<bool> resume(PersistedMeasurementState state);

  Links _links;
  Subscription _states;
  bool _restoring = false;
  bool _mounted = true;
  // False until the left recordings are listed.
  bool _listed = false;
};

}  // namespace quantorium
