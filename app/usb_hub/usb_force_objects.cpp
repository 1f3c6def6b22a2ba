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

}  // namespace quantorium
