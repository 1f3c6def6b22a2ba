#include "shell/devices_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_devices_column.h"
#include "device_config/device_information.h"
#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/device_power_actions.h"
#include "hub/ui/devices_page_body.h"
#include "hub/ui/tesmar_devices_list.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell/global_dependency_injection.h"
#include "shell/left_navigation_menu_cubit.h"
#include "texts/app_localizations.h"
#include "shell/tab_snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// `tab` asks the questions: the card itself is rebuilt whenever its device's state changes, which
// a measuring device's does all the time, and a question over a rebuilt card would be dropped.
QWidget* connectedCard(QWidget* context, QPointer<QWidget> tab, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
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
  QPointer<QWidget> place = tab ? tab : QPointer<QWidget>(context);
  // A device that measures leaves its measurement before it goes.
  std::weak_ptr<TesmarMeasuringBloc> measurement = rootRead<TesmarMeasuringBloc>(context);
  std::function<void()> stop = [measurement, device] {
    const auto held = measurement.lock();
    if (held && device) held->add(StopMeasuring{{device}, std::nullopt});
  };
  // The hub re-wraps a device as its properties change: ask the live list whether it measures.
  std::weak_ptr<DeviceConnectionBloc> hubDevices = rootRead<DeviceConnectionBloc>(context);
  std::function<bool()> isReady = [hubDevices, id = state.id()] {
    const auto held = hubDevices.lock();
    if (!held) return true;
    for (const auto& live : held->state().connectedDevices()) {
      if (live && live->id() == id) return live->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::ready;
    }
    return true;
  };
  QObject::connect(disconnect, &QPushButton::clicked, card, [place, holder, stop, isReady] {
    auto running = disconnectConnectedDevice(place, holder, stop, isReady);
  });
  column->addWidget(disconnect);
  return card;
}

// The cameras section: the camera column where cameras can be used. Its tile goes with the column
// when that hides, so no empty frame stands in the grid.
QWidget* camerasSection(QWidget* tile, std::shared_ptr<CameraDevicesCubit> cameras, CameraSettingsCubit& settings,
                        DevicesOrderCubit& order, bool pageActive) {
  auto* column = new CameraDevicesColumn(cameras, settings, order);
  column->setPageActive(pageActive);
  auto* feature = new HideCameraFeature(column, cameras, tile);
  feature->setObjectName("camerasSection");
  // The page leaves a hidden section out of its grid.
  auto follow = [feature] { feature->setVisible(feature->child()->isVisibleTo(feature)); };
  follow();
  auto* states = new Subscription(cameras->stream().listen([follow](const CameraState&) { follow(); }));
  QObject::connect(feature, &QObject::destroyed, [states, cameras] { delete states; });
  return feature;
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
  QPointer<QWidget> tab = scroll;
  actions.connected = [batteries, information, tab](QWidget* context, TesmarDeviceCubit& cubit,
                                                    const TesmarDeviceState& state) {
    return connectedCard(context, tab, cubit, state, batteries, information);
  };
  ForAllDevices::ConfigurationOf configurationOf = [information](const std::string& id) -> std::optional<TesmarConfiguration> {
    if (!information) return std::nullopt;
    for (auto& [deviceId, configuration] : information->state().deviceIdToConfiguration()) {
      if (deviceId == id) return configuration;
    }
    return std::nullopt;
  };
  DevicesPageBody::SectionFactories sections{
      {DeviceSection::hulva, [devices, order, actions, configurationOf](QWidget* tile) {
         return new TesmarDevicesList(*devices, *order, actions, configurationOf, tile);
       }}};
  auto cameras = rootRead<CameraDevicesCubit>(parent);
  auto cameraSettings = rootRead<CameraSettingsCubit>(parent);
  if (cameras && cameraSettings) {
    const auto tabs = rootRead<LeftNavigationMenuCubit>(parent);
    // The tab's content exists only while the tab is shown.
    const bool pageActive = !tabs || tabs->state() == LeftNavigationMenuState::manageDevices;
    sections[DeviceSection::camera] = [cameras, cameraSettings, order, pageActive](QWidget* tile) {
      return camerasSection(tile, cameras, *cameraSettings, *order, pageActive);
    };
  }
  auto* body = new DevicesPageBody(*devices, *order, std::move(sections), scroll);
  // The body holds references into the holders: keep them alive with it.
  QObject::connect(body, &QObject::destroyed, [devices, order, cameras, cameraSettings] {});
  scroll->setWidget(body);
  return scroll;
}

}  // namespace quantorium
