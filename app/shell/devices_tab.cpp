/*
 * Builds the devices tab out of holders found in the root tree above the parent widget. Control
 * starts at devicesTabBody, which gives DevicesTabBody a page factory; that factory leads to
 * devicesPage, which sets the app bar over a scrolled body and hands the body one lambda per
 * device section. The lambdas run after the building function has returned, so they capture their
 * holders by shared or weak pointer. Several lookups may find nothing, and then the section,
 * button or action that needs the holder is left out or does nothing. Only the connection bloc and
 * the devices order are required for the page to be built.
 */
#include "shell/devices_tab.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_devices_column.h"
#include "device_config/add_configuration_file_button.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "device_config/select_config_file_page.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/detached_task.h"
#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/ui/connected_device_card.h"
#include "hub/ui/devices_page_body.h"
#include "hub/ui/devices_tab_body.h"
#include "hub/ui/tesmar_devices_list.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell/active_tab_content.h"
#include "shell/device_app_bar_groups.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "device_config/root_configuration_context.h"
#include "shell/root_mediators.h"
#include "shell_interface/root_slots.h"
#include "core/sample_data.h"
#include "shell/shell_bar_cubits.h"
#include "shell_interface/shell_pages.h"
#include "shell/tab_snack_bar.h"
#include "shell_interface/usb_download_cubit.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The configurations that come with the program, read from its assets when chosen.
std::vector<BundledConfiguration> bundledConfigurations(const RootTree& root) {
  // The returned readers share this one assets object, which lives as long as the last of them.
  // The bytes are fetched inside the lambda, so building the list reads no configuration contents.
  auto assets = std::make_shared<QtResourceAssets>();
  std::vector<BundledConfiguration> bundled;
  for (const auto& configuration : root.bundledConfigurations()) {
    bundled.push_back({configuration.name, [assets, configuration] { return configuration.file(*assets).bytes; }});
  }
  return bundled;
}

// The configuration files on the device's card, in the local archive and those of the assets.
class RootConfigurationChoices final : public DeviceConfigurationChoices {
 public:
  RootConfigurationChoices(std::shared_ptr<TransferConfigurationCubit> transfer,
                           std::shared_ptr<TesmarConfigurationArchiveCubit> archive, SelectConfigFilePageParts page)
      : _transfer(std::move(transfer)), _archive(std::move(archive)), _page(std::move(page)) {}

  // An unknown device gives an empty list, the same answer as a device listed with no files, so a
  // caller can't tell "not listed yet" from "nothing there".
  std::vector<std::string> onDeviceFileNames(const std::string& deviceId) const override {
    const auto& listed = _transfer->state().deviceToConfigArchiveOnSdFilenames;
    const auto found = listed.find(deviceId);
    return found == listed.end() ? std::vector<std::string>{} : found->second;
  }
  std::vector<std::string> localFileNames() const override {
    std::vector<std::string> names;
    for (const auto& [name, file] : _archive->state().configurationFiles) names.push_back(name);
    return names;
  }
  // Starts the request and returns without waiting for it. Callers see a listing only through
  // onDeviceFileNames, which reads whatever the transfer state holds at that moment.
  void requestDeviceListing(const std::shared_ptr<ConnectedTesmarDevice>& device) override {
    runDetached(_transfer->requestConfigurationArchiveDirectoryContentsFor(device));
  }
  bool offersBundled() const override { return !_page.bundled.empty(); }
  // The page is made without a parent widget, so the caller has to place it in a widget tree or
  // delete it.
  QWidget* choicePage(const std::shared_ptr<ConnectedTesmarDevice>& device) override {
    return new SelectConfigFilePage(device, _page);
  }
  // Merges two streams into one signal. The callback gets no data, so the listener must read both
  // name lists again. Each inner subscription sits in a shared pointer so the returned
  // subscription can hold both and cancel them together.
  Subscription onChange(std::function<void()> changed) const override {
    auto transfers = std::make_shared<Subscription>(
        _transfer->stream().listen([changed](const TransferConfigurationState&) { changed(); }));
    auto archives = std::make_shared<Subscription>(
        _archive->stream().listen([changed](const TesmarConfigurationArchiveState&) { changed(); }));
    return Subscription([transfers, archives] {
      transfers->cancel();
      archives->cancel();
    });
  }

 private:
  std::shared_ptr<TransferConfigurationCubit> _transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> _archive;
  SelectConfigFilePageParts _page;
};

// The configuration a card names is the one a start would use: the active entry. A remembered
// one that was not applied again in this run (its file failed, or is being applied) is not shown
// as the device's configuration.
std::optional<DeviceInformationEntry> informationEntry(const DeviceInformationState& state, const std::string& id) {
  const auto entry = state.active(id);
  if (!entry) return std::nullopt;
  return DeviceInformationEntry{entry->configuration().has_value(), entry->configurationFilePath()};
}

// Collects what a connected device's card needs. A part whose holder isn't found stays null or
// unset. The parts are copied into lambdas that outlive this call, so anything added here must not
// capture `place` as a plain pointer.
ConnectedDeviceCardParts cardParts(QWidget* place, const std::shared_ptr<DeviceConnectionBloc>& devices) {
  ConnectedDeviceCardParts parts;
  parts.devices = devices;
  if (auto information = rootRead<DeviceInformationCubit>(place)) {
    parts.information = std::make_shared<FollowedDeviceInformation<DeviceInformationState>>(information, &informationEntry);
  }
  parts.batteries = rootRead<BatteryIssueCubit>(place);
  auto transfer = rootRead<TransferConfigurationCubit>(place);
  auto archive = rootRead<TesmarConfigurationArchiveCubit>(place);
  if (auto* root = findInTree<GlobalDependencyInjection>(place)) {
    const auto context = rootConfigurationContext(*root);
    // The file choices need both cubits, because RootConfigurationChoices dereferences each
    // without a check. The import button needs only the context and is therefore set even when one
    // of them is absent.
    if (transfer && archive) {
      parts.configurations = std::make_shared<RootConfigurationChoices>(
          transfer, archive, SelectConfigFilePageParts{context, devices, bundledConfigurations(*root), rootRead<DisplaySettingsCubit>(place)});
    }
    parts.importButton = [context](const std::shared_ptr<ConnectedTesmarDevice>& device, QWidget* parent) -> QWidget* {
      return new AddConfigurationFileButton(device, context, parent);
    };
  }
  // Held weakly, so the card parts don't keep the bar's cubit alive. The pointer is resolved when
  // a button is made, and the button gets null if the cubit is gone by then.
  std::weak_ptr<BottomBarCubit> bottomBar = rootRead<BottomBarCubit>(place);
  parts.adjustButton = [bottomBar](const std::shared_ptr<ConnectedTesmarDevice>& device, QWidget* parent) -> QWidget* {
    return new AdjustSensorButton({device}, bottomBar.lock().get(), parent);
  };
  // Without the device pages' room the cards open no details.
  if (const auto* offered = shellPagesOf(place); offered && offered->deviceDetailsPage) {
    // The pages are looked up again on each call instead of being kept from the check above. The
    // guard turns null when `place` is deleted, and the result is then null rather than a page.
    parts.detailsPage = [place = QPointer<QWidget>(place)](std::shared_ptr<TesmarDeviceCubit> cubit,
                                                            std::shared_ptr<ConnectedTesmarDevice> device,
                                                            std::optional<DeviceInformationEntry>) -> QWidget* {
      const auto* pages = place ? shellPagesOf(place) : nullptr;
      return pages && pages->deviceDetailsPage ? pages->deviceDetailsPage(place, cubit, device) : nullptr;
    };
  }
  std::weak_ptr<TesmarMeasuringBloc> measuring = rootRead<TesmarMeasuringBloc>(place);
  // The event lists just this card's device. If the measuring bloc no longer exists, the request
  // is dropped silently.
  parts.stopMeasuring = [measuring](const std::shared_ptr<ConnectedTesmarDevice>& device) {
    if (const auto held = measuring.lock()) held->add(StopMeasuring{{device}, std::nullopt});
  };
  return parts;
}

// The cameras section: the camera column where cameras can be used. Its tile goes with the column
// when that hides, so no empty frame stands in the grid.
QWidget* camerasSection(QWidget* tile, std::shared_ptr<CameraDevicesCubit> cameras, CameraSettingsCubit& settings,
                        DevicesOrderCubit& order) {
  auto* column = new CameraDevicesColumn(cameras, settings, order);
  // The page exists only while its tab is shown.
  column->setPageActive(true);
  auto* feature = new HideCameraFeature(column, cameras, tile);
  feature->setObjectName("camerasSection");
  // The page leaves a hidden section out of its grid.
  auto follow = [feature] { feature->setVisible(feature->child()->isVisibleTo(feature)); };
  // Called once by hand so the section has the right visibility before the next camera state
  // arrives. isVisibleTo asks whether the child would show if its parent did; isVisible would
  // answer false while the page itself is still hidden and would wrongly hide the section.
  follow();
  // The listener captures the feature as a plain pointer, so the subscription is deleted together
  // with the feature. The same lambda holds the cubit, so it stays alive at least until then.
  auto* states = new Subscription(cameras->stream().listen([follow](const CameraState&) { follow(); }));
  QObject::connect(feature, &QObject::destroyed, [states, cameras] { delete states; });
  return feature;
}

// The app bar and the device sections, over the holders of the root tree above `parent`.
QWidget* devicesPage(QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures) {
  // The bloc and the order are dereferenced below without a check: devicesTabBody builds the page
  // only when both exist. The hub and the device information may be null and are tested where they
  // are used.
  auto devices = rootRead<DeviceConnectionBloc>(parent);
  auto order = rootRead<DevicesOrderCubit>(parent);
  auto hub = rootRead<TesmarConnectionHub>(parent);
  auto information = rootRead<DeviceInformationCubit>(parent);

  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(standardDevicesAppBar(page));
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName("devicesPageScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  column->addWidget(scroll, 1);

  // Must be filled completely before the section factories are made, because the factory for the
  // pressure devices captures a copy; an action set later would not reach the list.
  DeviceListActions actions;
  actions.forget = [hub, information](const std::string& id) {
    if (information) information->removeStaleDeviceInfoById(id);
    if (hub) hub->deleteStaleDevice(id);
  };
  const auto parts = cardParts(parent, devices);
  actions.connected = [parts](QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state) {
    return connectedDeviceItem(context, cubit, state, parts);
  };
  // Gives a copy of the configuration, or nothing both when there is no information holder and
  // when the id isn't among its entries.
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
  // The section is registered only if a factory is offered. Should that factory return null for a
  // tile, an empty widget stands in, so the body gets a widget from it either way.
  if (auto devicesSection = usbScreensOf(parent) ? usbScreensOf(parent)->devicesSection : nullptr) {
    sections[DeviceSection::trevanis] = [devicesSection](QWidget* tile) -> QWidget* {
      if (auto* section = devicesSection(tile)) return section;
      return new QWidget(tile);
    };
  }
  auto cameras = rootRead<CameraDevicesCubit>(parent);
  auto cameraSettings = rootRead<CameraSettingsCubit>(parent);
  // Both are required, since the column takes the settings by reference. With either one absent,
  // the camera section has no factory at all.
  if (cameras && cameraSettings) {
    sections[DeviceSection::camera] = [cameras, cameraSettings, order](QWidget* tile) {
      return camerasSection(tile, cameras, *cameraSettings, *order);
    };
  }
  // Made in the viewport the scroll area keeps it in: moved there later, its tree is polished again.
  auto* body = new DevicesPageBody(*devices, *order, std::move(sections), scroll->viewport(), std::move(failures));
  // The body holds references into the holders: keep them alive with it.
  QObject::connect(body, &QObject::destroyed, [devices, order, cameras, cameraSettings] {});
  scroll->setWidget(body);
  return page;
}

}  // namespace

QWidget* devicesTabBody(QWidget* parent) {
  // Without these two holders the tab is only a label. This check is what lets devicesPage
  // dereference them.
  auto devices = rootRead<DeviceConnectionBloc>(parent);
  auto order = rootRead<DevicesOrderCubit>(parent);
  if (!devices || !order) return new QLabel("Devices are not available.", parent);
  auto tabs = rootRead<LeftNavigationMenuCubit>(parent);

  DevicesTabParts parts;
  if (auto overlap = rootRead<root_slots::NetworkOverlapCubit>(parent)) {
    parts.networkOverlap = [overlap](std::function<void(const bool&)> follow) { return overlap->followOverlap(follow); };
    parts.overlapWarningPage = [overlap](QWidget* at) { return overlap->warningPage(at); };
  }
  if (auto downloads = rootRead<UsbDownloadCubit>(parent)) {
    parts.usbTransfers = [downloads](std::function<void(const UsbTransferActivity&)> follow) {
      auto activity = [](const UsbDownloadState& state) {
        return UsbTransferActivity{state.isDownloading, state.isUploadingFirmware};
      };
      // Reports the present activity before listening, so a follower that joins during a download
      // learns of it at once. For example, a running download without a firmware upload gives
      // {true, false}.
      follow(activity(downloads->state()));
      return downloads->stream().listen([follow, activity](const UsbDownloadState& state) { follow(activity(state)); });
    };
  }
  // Without a menu cubit the page is built at once and stays. Otherwise the inner lambda may run
  // once per selection of the tab, so it copies the failure watch instead of moving it; a move
  // would leave the second page with none.
  parts.page = [tabs](QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures) -> QWidget* {
    if (!tabs) return devicesPage(parent, std::move(failures));
    // Built while the devices tab is selected; the failure watch and the pages pushed on the
    // tab's navigator outlive it.
    return new ActiveTabContent(LeftNavigationMenuState::manageDevices, *tabs,
                                [failures](QWidget* at) { return devicesPage(at, failures); }, parent);
  };
  auto* tab = new DevicesTabBody(std::move(parts), parent);
  provideTabSnackBar(tab);
  return tab;
}

}  // namespace quantorium
