#include "usb_hub/usb_force_download_cubit.h"

#include <algorithm>
#include <exception>

#include "foundation/named_loggers.h"

namespace quantorium {

DeviceManagerBloc::DeviceManagerBloc(Stream<DownloadUsbProgressState> progress)
    : Bloc(DeviceManagerInitialState{}) {
  _progress = progress.listen([this](const DownloadUsbProgressState& state) {
    add(DeviceManagerDownloadMeasurement{{state.deviceName, state.measurementIndex}});
  });
}

QCoro::Task<> DeviceManagerBloc::onEvent(DeviceManagerEvent event) {
  if (std::holds_alternative<DeviceManagerResetEvent>(event)) {
    emit(DeviceManagerInitialState{});
    co_return;
  }
  const auto& reached = std::get<DeviceManagerDownloadMeasurement>(event).measurement;
  DeviceManagerDownloadingState next;
  if (const auto* downloading = std::get_if<DeviceManagerDownloadingState>(&state())) next = *downloading;
  next.measurements.push_back(reached);
  emit(std::move(next));
  co_return;
}

UsbForceDownloadCubit::UsbForceDownloadCubit(FileStorageRepository storage, std::shared_ptr<UsbForceConnectionHub> hub,
                                             std::shared_ptr<const AssetBundle> assets)
    : _storage(std::move(storage)),
      _hub(std::move(hub)),
      _assets(std::move(assets)),
      _progress(std::make_shared<StreamController<DownloadUsbProgressState>>()),
      _files(std::make_shared<StreamController<std::filesystem::path>>()),
      _deviceManager(std::make_shared<DeviceManagerBloc>(_progress->stream())) {}

void UsbForceDownloadCubit::add(int position) {
  auto next = state();
  next.selectedDevices.push_back(position);
  next.hasError = false;
  publish(std::move(next));
}

void UsbForceDownloadCubit::remove(int position) {
  auto next = state();
  std::erase(next.selectedDevices, position);
  next.hasError = false;
  publish(std::move(next));
}

void UsbForceDownloadCubit::setDownloadFailures(std::vector<DeviceToLoadFileFailure> failures) {
  auto next = state();
  next.downloadFailures = std::move(failures);
  next.hasError = false;
  publish(std::move(next));
}

QCoro::Task<> UsbForceDownloadCubit::download(std::vector<UsbDeviceInfo> devices) {
  auto self = shared_from_this();
  if (_downloadRunning || state().isDownloading) {
    zelvoLog()->info("A USB download runs already");
    co_return;
  }
  _downloadRunning = true;
  _hub->isDownloading = true;
  auto started = state();
  started.isDownloading = true;
  started.isDone = false;
  started.hasError = false;
  started.downloadFailures.clear();
  publish(std::move(started));
  std::weak_ptr<UsbForceDownloadCubit> weak = self;
  const auto result = co_await _hub->download(std::move(devices), _progress, _files,
                                              [weak](std::vector<DeviceToLoadFileFailure> failures) {
                                                if (auto cubit = weak.lock()) cubit->setDownloadFailures(std::move(failures));
                                              });
  _hub->isDownloading = false;
  _downloadRunning = false;
  auto ended = state();
  ended.isDownloading = false;
  ended.isDone = result.isSuccess();
  ended.hasError = result.isFailure();
  if (result.isFailure()) zelvoLog()->warning("USB download failed: " + usbOperationFailureText(result));
  publish(std::move(ended));
}

QCoro::Task<Result<int>> UsbForceDownloadCubit::eraseMemoryCode(std::vector<UsbDeviceInfo> devices) {
  auto self = shared_from_this();
  co_return co_await _hub->eraseMemory(std::move(devices));
}

QCoro::Task<Result<std::string>> UsbForceDownloadCubit::eraseMemory(std::vector<UsbDeviceInfo> devices) {
  const auto result = co_await eraseMemoryCode(std::move(devices));
  if (result.isFailure()) co_return Failure(usbOperationFailureText(result));
  co_return Success<>::empty();
}

QCoro::Task<Result<int>> UsbForceDownloadCubit::uploadFirmwareCode(std::vector<UsbDeviceInfo> devices) {
  auto self = shared_from_this();
  if (state().isUploadingFirmware) co_return Failure(usb_codes::kBusy);
  auto uploading = state();
  uploading.isUploadingFirmware = true;
  uploading.isFirmwareUploadDone = false;
  publish(std::move(uploading));
  Result<int> result = Failure(usb_codes::kHubError);
  try {
    auto payloads = loadLegacyOmbrilexFirmwarePayloads(*_assets);
    if (payloads.isFailure()) {
      zelvoLog()->error("error in uploadFirmware " + *payloads.failure());
    } else {
      result = co_await _hub->uploadFirmware(std::move(devices), payloads.value());
    }
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("error in uploadFirmware ") + error.what());
    result = Failure(usb_codes::kHubError);
  }
  auto ended = state();
  ended.isUploadingFirmware = false;
  ended.isFirmwareUploadDone = result.isSuccess();
  publish(std::move(ended));
  co_return result;
}

QCoro::Task<Result<FirmwareUploadFailure>> UsbForceDownloadCubit::uploadFirmware(UsbDeviceInfo device) {
  auto self = shared_from_this();
  // Without its images the upload cannot begin, and trying again would not help.
  if (const auto payloads = loadLegacyOmbrilexFirmwarePayloads(*_assets); payloads.isFailure()) {
    zelvoLog()->error("error in uploadFirmware " + *payloads.failure());
    co_return Failure(FirmwareUploadFailure(*payloads.failure(), FirmwareUploadFailure::Kind::imagesNotInstalled));
  }
  const auto result = co_await uploadFirmwareCode({std::move(device)});
  if (result.isFailure()) co_return Failure(FirmwareUploadFailure(usbOperationFailureText(result)));
  co_return Success<>::empty();
}

void UsbForceDownloadCubit::close() {
  _progress->close();
  _files->close();
  _deviceManager->close();
  UsbDownloadCubit::close();
}

std::string usbOperationFailureText(const Result<int>& result) {
  if (result.isSuccess()) return {};
  const int code = result.failure() ? *result.failure() : usb_codes::kHubError;
  switch (code) {
    case usb_codes::kBusy:
      return "Another USB operation is running (code -1)";
    case usb_codes::kNotOneDevice:
      return "Exactly one USB device must be selected (code -2)";
    case usb_codes::kDownloadFailed:
      return "The USB devices could not be downloaded (code -3)";
    case usb_codes::kNothingWritten:
      return "No measurement could be written (code -4)";
    case usb_codes::kWorkerError:
      return "The USB operation failed (code 2)";
    default:
      return "The USB operation could not be started (code " + std::to_string(code) + ")";
  }
}

}  // namespace quantorium
