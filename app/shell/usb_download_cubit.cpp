/*
 * Both state changes copy the current state and clear the outcome flags before emitting. Without
 * USB support, a download ends without doing anything, while erasing and firmware upload return a
 * failure with a fixed message.
 */
#include "shell/usb_download_cubit.h"

namespace quantorium {

namespace {
constexpr const char* kNoUsbSupport = "USB force devices cannot be reached on this system";
}

void UsbDownloadCubit::selectDevices(std::vector<int> positions) {
  auto next = state();
  next.selectedDevices = std::move(positions);
  next.isDone = false;
  next.isFirmwareUploadDone = false;
  next.hasError = false;
  emit(std::move(next));
}

// Unlike selectDevices(), this keeps the selection, so the same devices stay chosen afterwards.
void UsbDownloadCubit::resetDone() {
  auto next = state();
  next.isDone = false;
  next.isFirmwareUploadDone = false;
  next.hasError = false;
  emit(std::move(next));
}

QCoro::Task<> NoUsbDownloadCubit::download(std::vector<UsbDeviceInfo>) { co_return; }

QCoro::Task<Result<std::string>> NoUsbDownloadCubit::eraseMemory(std::vector<UsbDeviceInfo>) {
  co_return Failure(std::string(kNoUsbSupport));
}

QCoro::Task<Result<std::string>> NoUsbDownloadCubit::uploadFirmware(UsbDeviceInfo) {
  co_return Failure(std::string(kNoUsbSupport));
}

}  // namespace quantorium
