/*
 * Connects the network diagnostics to the shell by storing factories: the install call creates no
 * widget and no check itself. The shell later calls them to fill the overlap slot, the Wi-Fi name
 * and the settings cards. Each click on the settings tile builds a new page with its own checker
 * and URL check, which are closed when that page is destroyed.
 */
#include "network_check/network_check_shell_pages.h"

#include <QPushButton>
#include <QStyle>

#include <stdexcept>

#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "core/method_channel.h"
#include "hub/static_devices_cubit.h"
#include "network_check/network_check_page.h"
#include "network_check/network_overlap.h"
#include "network_check/url_check.h"
#include "network_check/wifi_channel_quality.h"
#include "network_check/wifi_status.h"
#include "settings/settings_tiles.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "texts/app_localizations.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

QWidget* makeNetworkCheckRoute(QWidget* from, std::shared_ptr<PersistedStateStore> store) {
  auto storage = rootRead<FileStorageRepository>(from);
  // The checker writes its scripts below this folder; without a storage repository the system's
  // temporary folder takes its place.
  const auto root = storage ? storage->rootDirPath() : std::filesystem::temp_directory_path();
  auto staticDevices = rootRead<StaticDevicesCubit>(from);
  std::optional<std::vector<Endpoint>> devices;
  if (staticDevices && staticDevices->state().isActive()) devices = staticDevices->state().endpoints();
  auto checker = NetworkCheckerCubit::create(devices, NetworkCheckerDependencies::system(root));
  auto urls = std::make_shared<UrlCheckCubit>(std::move(store));
  auto* page = new NetworkCheckPage(checker, urls, staticDevices, from);
  // Both holders end with the page.
  QObject::connect(page, &QObject::destroyed, [checker, urls] {
    // The handler holds both shared pointers, so the two objects still exist when they are closed.
    checker->close();
    urls->close();
  });
  return withBackButton(page, from);
}

void installNetworkCheckShellPages(ShellPages& pages, std::function<void(RootProviders&)>& fillSlots,
                                   std::shared_ptr<PersistedStateStore> store, Clock& clockRef,
                                   MethodChannelRegistry& channels) {
  auto* clock = &clockRef;
  // Refused at start-up, since the store is otherwise first needed when somebody opens the page.
  if (!store) throw std::invalid_argument("the network check needs the persisted-state store");
  // A copy of the earlier function is taken before the variable is replaced; calling fillSlots
  // from inside the new one would call itself without end.
  auto others = fillSlots;
  fillSlots = [others, clock, &channels](RootProviders& providers) {
    if (others) others(providers);
    providers.fill<root_slots::NetworkOverlapCubit>(
        Creation::atInsertion,
        [clock, &channels](RootProviders&) {
          // The slot knows the check by its root_slots type, so closing it casts back to the type
          // created here.
          return std::static_pointer_cast<root_slots::NetworkOverlapCubit>(
              NetworkOverlapCubit::create(tarnwellIpv4InterfaceQuery(channels), *clock));
        },
        [](root_slots::NetworkOverlapCubit& overlap) { static_cast<NetworkOverlapCubit&>(overlap).close(); });
  };
  pages.wifiNameDisplay = [clock](QWidget* parent) -> QWidget* {
    auto reader = std::make_shared<DesktopWifiStatusReader>(std::make_shared<ProcessCommandRunner>());
    return new WifiNameDisplay(std::move(reader), *clock, parent);
  };
  pages.networkCheckCards = [store](QWidget* parent) -> std::vector<QWidget*> {
    const auto& texts = uiTexts(parent);
    auto* open = new QPushButton(texts.check());
    open->setObjectName("openNetworkCheck");
    auto* tile = new ResponsiveSettingsActionTile(parent->style()->standardIcon(QStyle::SP_DriveNetIcon),
                                                  texts.checkNetwork(), std::nullopt, open, parent);
    tile->setObjectName("checkNetworkTile");
    QObject::connect(open, &QPushButton::clicked, tile, [tile, store] {
      // The navigator is looked up at the click, when the tile sits in its tree; without one the
      // click does nothing.
      if (auto* navigator = findInTree<PageNavigator>(tile)) navigator->push(makeNetworkCheckRoute(tile, store));
    });
    return {tile, new WifiChannelQualityCard(std::make_shared<ProcessCommandRunner>(), parent)};
  };
}

}  // namespace quantorium
