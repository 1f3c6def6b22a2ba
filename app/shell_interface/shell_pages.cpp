#include "shell_interface/shell_pages.h"

#include "shell_interface/usb_download_cubit.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "device_config/device_information.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "shell/download_all_measurements_page.h"
#include "hub/ui/connected_devices_strip.h"
#include "shell/global_dependency_injection.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "shell/main_page.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

QWidget* placeholderPage(const QString& title, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName("placeholderPage");
  auto* column = new QVBoxLayout(page);
  auto* label = new QLabel(title, page);
  label->setObjectName("placeholderTitle");
  label->setAlignment(Qt::AlignCenter);
  QFont large = label->font();
  large.setPointSizeF(large.pointSizeF() * 1.8);
  label->setFont(large);
  column->addWidget(label, 1);
  return page;
}

QWidget* withBackButton(QWidget* page, QWidget* parent) {
  auto* frame = new QWidget(parent);
  frame->setObjectName("pageWithBack");
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  auto* back = new QPushButton(frame->style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(parent).back(), frame);
  back->setObjectName("backButton");
  QObject::connect(back, &QPushButton::clicked, frame, [frame] {
    if (auto* navigator = findInTree<PageNavigator>(frame)) navigator->pop();
  });
  column->addWidget(back, 0, Qt::AlignLeft);
  page->setParent(frame);
  column->addWidget(page, 1);
  return frame;
}

std::optional<DeviceCalibrationInfo> deviceCalibrationInfo(QWidget* place, const std::string& deviceId) {
  auto information = rootRead<DeviceInformationCubit>(place);
  if (!information) return std::nullopt;
  const auto entry = information->state().active(deviceId);
  if (!entry || !entry->configuration()) return std::nullopt;
  return DeviceCalibrationInfo{*entry->configuration(), entry->configurationFilePath()};
}

ShellPages& shellPages() {
  static ShellPages pages{
      .tabContent = [](LeftNavigationMenuState tab, QWidget* parent) { return defaultTabContent(tab, parent); },
      .adjustmentFlowPage = [](const ConnectedDeviceList&, const QString& title,
                               std::optional<AutoCalibrationFlowBootstrap>) { return withBackButton(placeholderPage(title)); },
      .startDownloadAll = [](const ConnectedDeviceList&) {},
      .downloadAllMeasurementsPage = []() -> QWidget* { return new DownloadAllMeasurementsPage(); },
      .deviceInformation = deviceCalibrationInfo,
      .stopManufacturerMeasurements = []() -> QCoro::Task<> { co_return; },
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
      .usbConnectedDevices = [](QWidget* parent) -> QWidget* {
        return usbScreens().connectedDevices ? usbScreens().connectedDevices(parent) : nullptr;
      },
  };
  return pages;
}

}  // namespace quantorium
