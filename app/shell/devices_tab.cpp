#include "shell/devices_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "device_config/device_information.h"
#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/device_power_actions.h"
#include "hub/ui/devices_page_body.h"
#include "hub/ui/tesmar_devices_list.h"
#include "shell/global_dependency_injection.h"
#include "texts/app_localizations.h"
#include "shell/tab_snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QWidget* connectedCard(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                       std::shared_ptr<BatteryIssueCubit> batteries, std::shared_ptr<DeviceInformationCubit> information) {
  const auto& device = state.connectedDevice();
  auto* card = new QFrame(context);
  card->setObjectName("connectedDeviceItem");
  card->setFixedHeight(500);
  card->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(card);
  auto* name = new QLabel(QString::fromStdString(device ? device->name() : state.id()));
  name->setObjectName("deviceName");
  name->setAlignment(Qt::AlignCenter);
  column->addWidget(name);
  bool configured = false;
  if (information) {
    const auto entries = information->state().deviceIdToConfiguration();
    configured = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == state.id(); });
  }
  const bool measuring =
      device && device->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
  column->addWidget(new ReadyLabel(configured, measuring, card));
  auto* ip = new QLabel(QString::fromStdString(state.ip()));
  ip->setObjectName("deviceIp");
  column->addWidget(ip);
  column->addStretch();
  if (batteries) column->addWidget(new BatteryStatusLine(*batteries, state.id(), card));
  auto* disconnect = new QPushButton(uiTexts(context).disconnect());
  disconnect->setObjectName("disconnectButton");
  disconnect->setFlat(true);
  auto holder = cubit.shared_from_this();
  QPointer<QWidget> place = context;
  QObject::connect(disconnect, &QPushButton::clicked, card, [place, holder] {
    auto running = disconnectConnectedDevice(place, holder, {});
  });
  column->addWidget(disconnect);
  return card;
}

}  // namespace

QWidget* devicesTabBody(QWidget* parent) {
  auto devices = rootRead<DeviceConnectionBloc>(parent);
  auto order = rootRead<DevicesOrderCubit>(parent);
  if (!devices || !order) return new QLabel("Devices are not available.", parent);
  auto hub = rootRead<TesmarConnectionHub>(parent);
  auto information = rootRead<DeviceInformationCubit>(parent);
  auto batteries = rootRead<BatteryIssueCubit>(parent);

  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName("devicesTabBody");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  provideTabSnackBar(scroll);

  DeviceListActions actions;
  actions.forget = [hub, information](const std::string& id) {
    if (information) information->removeStaleDeviceInfoById(id);
    if (hub) hub->deleteStaleDevice(id);
  };
  actions.connected = [batteries, information](QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state) {
    return connectedCard(context, cubit, state, batteries, information);
  };
  ForAllDevices::ConfigurationOf configurationOf = [information](const std::string& id) -> std::optional<TesmarConfiguration> {
    if (!information) return std::nullopt;
    for (auto& [deviceId, configuration] : information->state().deviceIdToConfiguration()) {
      if (deviceId == id) return configuration;
    }
    return std::nullopt;
  };
  auto* body = new DevicesPageBody(
      *devices, *order,
      {{DeviceSection::hulva, [devices, order, actions, configurationOf](QWidget* tile) {
          return new TesmarDevicesList(*devices, *order, actions, configurationOf, tile);
        }}},
      scroll);
  // The body holds references into the holders: keep them alive with it.
  QObject::connect(body, &QObject::destroyed, [devices, order] {});
  scroll->setWidget(body);
  return scroll;
}

}  // namespace quantorium
