#pragma once
// The application's USB hub and download state holder, made together over the real devices, and
// the installation of the USB screens. Kept apart from the hub's and the screens' own headers,
// whose driver names would meet those of the network link.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/asset_configuration.h"
#include "core/file_storage_repository.h"
#include "foundation/persisted_state_store.h"
#include "core/method_channel.h"
#include "hub/usb_connection_hub.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/usb_download_cubit.h"

namespace quantorium {

struct UsbForceObjects {
  std::shared_ptr<UsbConnectionHub> hub;
  std::shared_ptr<UsbDownloadCubit> downloads;
};

// Saved files are registered with the visit database over `channels`, which outlive the objects.
UsbForceObjects makeUsbForceObjects(const FileStorageRepository& storage, std::shared_ptr<const AssetBundle> assets,
                                    MethodChannelRegistry& channels);

// The root tree's USB holders in the places of their slots (RootObjectInputs::laterRoomHolders):
// the download's DeviceManagerBloc and the devices page's DeviceManagerPageCubit.
//   inputs.laterRoomHolders.merge(usbRootHolders(usb));
std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> usbRootHolders(
    const UsbForceObjects& objects);

// Installs the devices section, the bottom bar's count and the memory-clone card
// (usb_devices_page.h) into the runner's USB screens.
void installUsbDevicesPages(UsbScreens& screens);

}  // namespace quantorium
