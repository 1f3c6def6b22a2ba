#include "shell/shell_page_defaults.h"

#include "device_config/device_information.h"
#include "hub/device_connection_bloc.h"
#include "hub/ui/connected_devices_strip.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "shell/download_all_measurements_page.h"
#include "shell/main_page.h"
#include "shell_interface/root_tree.h"

namespace quantorium {

std::optional<DeviceCalibrationInfo> deviceCalibrationInfo(QWidget* place, const std::string& deviceId) {
  auto information = rootRead<DeviceInformationCubit>(place);
  if (!information) return std::nullopt;
  const auto entry = information->state().active(deviceId);
  if (!entry || !entry->configuration()) return std::nullopt;
  return DeviceCalibrationInfo{*entry->configuration(), entry->configurationFilePath()};
}

ShellPages defaultShellPages() {
  return ShellPages{
      .tabContent = [](LeftNavigationMenuState tab, QWidget* parent) { return defaultTabContent(tab, parent); },
      .adjustmentFlowPage = [](const ConnectedDeviceList&, const QString& title,
                               std::optional<AutoCalibrationFlowBootstrap>) { return withBackButton(placeholderPage(title)); },
      .startDownloadAll = {},
      .downloadAllMeasurementsPage = []() -> QWidget* { return new DownloadAllMeasurementsPage(); },
      .deviceInformation = deviceCalibrationInfo,
      .stopManufacturerMeasurements = {},
      .emergencyRelease = [](QWidget* place, std::string reason) -> QCoro::Task<> {
        // Read before the wait: the place may be gone when the release ends, the repository not.
        auto pressure = rootRead<ExternalPressureControlRepository>(place);
        if (pressure) co_await pressure->emergencyRelease(std::move(reason));
      },
      .wifiNameDisplay = {},
      .tesmarConnectedDevices = [](QWidget* parent) -> QWidget* {
        auto devices = rootRead<DeviceConnectionBloc>(parent);
        return devices ? new TesmarConnectedDevices(*devices, parent) : nullptr;
      },
      .usbConnectedDevices = {},
  };
}

}  // namespace quantorium
