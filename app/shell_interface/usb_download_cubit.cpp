/*
 * Keeps the selection and done flags of the USB downloads, and mirrors the USB part of the device
 * connection state for the screens. UsbDeviceListCubit turns a connection state into a list state;
 * UsbSelectionFollowsDeviceList listens to such a list and drops the selection in UsbDownloadCubit
 * when the device names change. usbScreensHoldersOf gathers the holders from the tree, and
 * NoUsbDownloadCubit answers requests where no device can be reached.
 */
#include "shell_interface/usb_download_cubit.h"

#include "hub/device_connection_bloc.h"
#include "shell_interface/root_tree.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {
constexpr const char* kNoUsbSupport = "USB force devices cannot be reached on this system";
}

// Edits a copy and emits it once, so selection and flags change together; the two running flags
// and downloadFailures are carried over.
void UsbDownloadCubit::selectDevices(std::vector<int> positions) {
  auto next = state();
  next.selectedDevices = std::move(positions);
  next.isDone = false;
  next.isFirmwareUploadDone = false;
  next.hasError = false;
  emit(std::move(next));
}

void UsbDownloadCubit::resetDone() {
  auto next = state();
  next.isDone = false;
  next.isFirmwareUploadDone = false;
  next.hasError = false;
  emit(std::move(next));
}

namespace {
std::vector<std::string> namesOf(const std::vector<UsbDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device.deviceName);
  return names;
}
}  // namespace

UsbDeviceListCubit::UsbDeviceListCubit(std::shared_ptr<DeviceConnectionBloc> devices)
    : Cubit(UsbDeviceListState{}), _devices(std::move(devices)) {
  const auto follow = [this](const DeviceConnectionState& state) {
    set({state.usbDevices(), state.searchStatus()->isSearchingUsb()});
  };
  // Takes the present state first, so the list is filled before any change arrives.
  follow(_devices->state());
  _states = _devices->stream().listen(follow);
}

const UsbScreens* usbScreensOf(const QObject* place) { return findInTree<UsbScreens>(place); }

UsbScreensHolders usbScreensHoldersOf(const QObject* place) {
  auto devices = rootRead<DeviceConnectionBloc>(place);
  auto downloads = rootRead<UsbDownloadCubit>(place);
  // Without these two the whole set stays null; the other three holders are passed on unchecked.
  if (!devices || !downloads) return {};
  return {std::make_shared<UsbDeviceListCubit>(std::move(devices)), std::move(downloads),
          rootRead<UsbConnectionHub>(place), rootRead<FileStorageRepository>(place),
          rootRead<OmbrilexAsciiConverterCubit>(place)};
}

UsbSelectionFollowsDeviceList::UsbSelectionFollowsDeviceList(StateHolder<UsbDeviceListState>& list,
                                                             UsbDownloadCubit& downloads)
    : _names(namesOf(list.state().devices)) {
  // A count arriving for a listed device moves no position; any other change does.
  _states = list.stream().listen([this, &downloads](const UsbDeviceListState& state) {
    auto names = namesOf(state.devices);
    // Names are compared in order: A, B becoming B, A counts as a change, because position 0 now
    // means another device.
    if (names == _names) return;
    _names = std::move(names);
    // selectDevices also clears the done and error flags, so with nothing selected it is not
    // called and they stay.
    if (!downloads.state().selectedDevices.empty()) downloads.selectDevices({});
  });
}

QCoro::Task<> NoUsbDownloadCubit::download(std::vector<UsbDeviceInfo>) { co_return; }

QCoro::Task<Result<std::string>> NoUsbDownloadCubit::eraseMemory(std::vector<UsbDeviceInfo>) {
  co_return Failure(std::string(kNoUsbSupport));
}

QCoro::Task<Result<FirmwareUploadFailure>> NoUsbDownloadCubit::uploadFirmware(UsbDeviceInfo) {
  co_return Failure(FirmwareUploadFailure(kNoUsbSupport));
}

}  // namespace quantorium
