#include "shell/shell_page_defaults.h"

#include "device_config/device_information.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub/ui/connected_devices_strip.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "sd_download/download_state_holders.h"
#include "shell/download_all_measurements_page.h"
#include "shell/main_page.h"
#include "shell_interface/pressure_alarm_dialog.h"
#include "shell_interface/root_tree.h"
#include "widgets/ui_texts.h"

#include <QPointer>

namespace quantorium {

std::optional<DeviceCalibrationInfo> deviceCalibrationInfo(QWidget* place, const std::string& deviceId) {
  auto information = rootRead<DeviceInformationCubit>(place);
  if (!information) return std::nullopt;
  const auto entry = information->state().active(deviceId);
  if (!entry || !entry->configuration()) return std::nullopt;
  return DeviceCalibrationInfo{*entry->configuration(), entry->configurationFilePath()};
}

void startDownloadAllMeasurements(QWidget* place, const ConnectedDeviceList& devices) {
  // The root's holder runs the download, so it goes on after the page is left.
  auto cubit = rootRead<DownloadAllMeasurementsCubit>(place);
  if (!cubit) return;
  std::vector<SdCardDevice> cards;
  for (const auto& device : devices) cards.push_back({device, device->name()});
  if (!cubit->beginDownload(std::move(cards))) zelvoLog()->info("A download of all measurements runs already");
}

ShellPages defaultShellPages() {
  return ShellPages{
      .tabContent = [](LeftNavigationMenuState tab, QWidget* parent) { return defaultTabContent(tab, parent); },
      .adjustmentFlowPage = {},
      .startDownloadAll = startDownloadAllMeasurements,
      .downloadAllMeasurementsPage = []() -> QWidget* { return new DownloadAllMeasurementsPage(); },
      .deviceInformation = deviceCalibrationInfo,
      .stopManufacturerMeasurements = {},
      .emergencyRelease = [](QWidget* place, std::string reason) -> QCoro::Task<> {
        // Read before the wait: the place may be gone when the release ends, the repository not.
        auto pressure = rootRead<ExternalPressureControlRepository>(place);
        if (!pressure) co_return;
        QPointer<QWidget> window = place->window();
        // A release the valve does not answer is alarmed here, and the window waits for the
        // user's acknowledgement before it closes; none over an alarm on screen. Without a window
        // the hold's end leaves it to the pressure control.
        const auto hold = pressure->holdAlarms(reason);
        co_await pressure->emergencyRelease(std::move(reason));
        if (const auto left = pressure->pressureLeft(); left && window && pressure->alarmDue()) {
          co_await pressureAlarmDialog(window, pressureAlarmText(uiTexts(window), *left));
        }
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
