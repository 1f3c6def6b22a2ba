#pragma once
// The one state holder of the TESMAR firmware feature: it refreshes the catalogue, keeps at most
// one downloaded release on the computer, and installs a release on a device by uploading its
// images (esp32, cm4, cm7, fpga, to "firmware/<image>"). Its state is persisted under
// "firmware_update_cubit" in the encrypted store; a busy step cut off by the end of the program
// comes back as downloaded (a release is kept) or idle. It never restarts a device.
//
//   co_await cubit->getAvailableFirmwareVersions();
//   if (auto newest = cubit->newestStableAvailableBundle()) co_await cubit->downloadFiles(*newest);
//   co_await cubit->startFirmwareUpdate(*cubit->state().downloadedBundle, device);   // ends in uploaded or error
//
// The busy steps (checkingForUpdates, downloading, uploading) are the only guard: an operation
// asked for while one runs returns at once and changes nothing.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "firmware/firebase_functions_repository.h"
#include "firmware/firmware_release.h"
#include "foundation/persisted_cubit.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

enum class FirmwareUpdateSteps {
  idle,
  checkingForUpdates,
  checkedForUpdates,
  downloading,
  downloaded,
  uploading,
  uploaded,
  restart,
  done,
  error,
};

template <>
struct EnumNames<FirmwareUpdateSteps> {
  static constexpr std::string_view typeName = "FirmwareUpdateSteps";
  static constexpr std::array<std::string_view, 10> names = {"idle",      "checkingForUpdates", "checkedForUpdates",
                                                             "downloading", "downloaded",      "uploading",
                                                             "uploaded",  "restart",          "done",
                                                             "error"};
};

inline constexpr const char* kFirmwareUpdateStorageKey = "firmware_update_cubit";

struct FirmwareUpdateState {
  std::optional<FirmwareUpdateFailure> error;
  FirmwareUpdateSteps step = FirmwareUpdateSteps::idle;
  std::optional<SystemTime> refreshedTimestamp;
  std::optional<FirmwareUpdateBundle> newestAvailableBundle;
  std::optional<FirmwareUpdateBundle> downloadedBundle;

  bool isBusy() const;
  bool operator==(const FirmwareUpdateState&) const = default;
  std::string toString() const;
  // {"error", "step", "refreshedTimestamp", "newestAvailableBundle", "downloadedBundle"}
  nlohmann::ordered_json toJson() const;
  // A busy step comes back as downloaded (with a kept release) or idle, without an error.
  static Result<std::string, FirmwareUpdateState> fromJson(const nlohmann::ordered_json& json);
};

class FirmwareUpdateCubit : public PersistedCubit<FirmwareUpdateState>,
                            public std::enable_shared_from_this<FirmwareUpdateCubit> {
 public:
  FirmwareUpdateCubit(std::shared_ptr<FirebaseFunctionsRepository> repository,
                      std::shared_ptr<PersistedStateStore> store,
                      Clock* clock = &Clock::system());

  static const char* storagePrefix() { return kFirmwareUpdateStorageKey; }
  const FirmwareChannelCatalog& catalog() const { return _catalog; }

  QCoro::Task<> getAvailableFirmwareVersions();
  std::optional<FirmwareUpdateBundle> newestStableAvailableBundle() const;
  std::optional<FirmwareUpdateBundle> newestBetaAvailableBundle() const { return _catalog.betaBundle(); }
  QCoro::Task<> downloadFiles(FirmwareUpdateBundle bundle);
  // The kept release's files are removed on a worker.
  QCoro::Task<> deleteDownloadedFiles();
  // A fresh copy of a release of the catalogue, uploaded and then removed again.
  QCoro::Task<> installSelectedFirmware(FirmwareUpdateBundle bundle, std::shared_ptr<ConnectedTesmarDevice> device);
  // A release with downloaded files (the kept one), uploaded; its files stay.
  QCoro::Task<> startFirmwareUpdate(FirmwareUpdateBundle bundle, std::shared_ptr<ConnectedTesmarDevice> device);
  void resetUploadProgress();

 private:
  void emitState(FirmwareUpdateState next);
  void fail(std::optional<FirmwareUpdateFailure> failure);
  // Removes a bundle's downloaded files on a worker.
  static QCoro::Task<> discardBundle(std::optional<FirmwareUpdateBundle> bundle);
  QCoro::Task<> uploadFirmware(FirmwareUpdateBundle bundle, std::shared_ptr<ConnectedTesmarDevice> device);

  std::shared_ptr<FirebaseFunctionsRepository> _repository;
  bool _deleting = false;  // a deletion runs on its worker
  Clock* _clock;
  FirmwareChannelCatalog _catalog;
};

}  // namespace quantorium
