#pragma once
// The application's USB hub and download state holder, made together over the real devices. Kept
// apart from the hub's own header, whose driver names would meet those of the network link.

#include <memory>

#include "core/asset_configuration.h"
#include "core/file_storage_repository.h"
#include "hub/usb_connection_hub.h"
#include "shell_interface/usb_download_cubit.h"

namespace quantorium {

struct UsbForceObjects {
  std::shared_ptr<UsbConnectionHub> hub;
  std::shared_ptr<UsbDownloadCubit> downloads;
};

// Written files are registered with the clinical database.
UsbForceObjects makeUsbForceObjects(const FileStorageRepository& storage, std::shared_ptr<const AssetBundle> assets);

}  // namespace quantorium
