#include "usb_hub/usb_force_objects.h"

#include "foundation/detached_task.h"
#include "shell_interface/database_connection.h"
#include "usb_hub/usb_force_download_cubit.h"

namespace quantorium {

UsbForceObjects makeUsbForceObjects(const FileStorageRepository& storage, std::shared_ptr<const AssetBundle> assets,
                                    MethodChannelRegistry& channels) {
  UsbForceHubLinks links;
  links.registerFile = [&channels](const std::filesystem::path& file) {
    runDetached(VireloWindowsApi::sendFileToDatabaseIfConnected(file.string(), "hndq_gwi", std::nullopt, channels));
  };
  auto hub = std::make_shared<UsbForceConnectionHub>(storage, std::move(links));
  auto downloads = std::make_shared<UsbForceDownloadCubit>(storage, hub, std::move(assets));
  return {hub, downloads};
}

std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> usbRootHolders(
    const UsbForceObjects& objects) {
  using P = RootProviders;
  std::weak_ptr<UsbForceDownloadCubit> downloads = std::dynamic_pointer_cast<UsbForceDownloadCubit>(objects.downloads);
  return {
      {"DeviceManagerPageCubit",
       [](P& providers, std::shared_ptr<PersistedStateStore>) {
         providers.provide<DeviceManagerPageCubit>("DeviceManagerPageCubit", Creation::lazy,
                                                   [](P&) { return std::make_shared<DeviceManagerPageCubit>(); });
       }},
      {"DeviceManagerBloc",
       [downloads](P& providers, std::shared_ptr<PersistedStateStore>) {
         // The download holder made it over its progress stream and closes it.
         providers.provide<DeviceManagerBloc>(
             "DeviceManagerBloc", Creation::lazy,
             [downloads](P&) {
               const auto held = downloads.lock();
               return held ? held->sharedDeviceManager() : nullptr;
             },
             [](DeviceManagerBloc&) {});
       }},
  };
}

}  // namespace quantorium
