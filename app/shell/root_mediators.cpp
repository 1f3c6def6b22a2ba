#include "shell/root_mediators.h"

#include <algorithm>
#include <array>

#include "hub/tesmar_connection_hub.h"
#include "shell/global_dependency_injection.h"

namespace quantorium {

namespace {

// Outermost first.
constexpr std::array<const char*, 14> kMediatorOrder = {
    "CameraDevicesMediator",           "ArchiveIndexerMediator",
    "MeasurementBlocAndSerializerBlocMediator", "GoogleDriveAutoUploadMediator",
    "GoogleDriveAuthMediator",         "DriveUploadAutoSettingsMediator",
    "MeasurementRecoveryMediator",     "MeasurementReconnectionMediator",
    "MeasuringListener",               "LeftNavigationListener",
    "SamplingRateMediator",            "AutoApplyConfigurationMediator",
    "StaticDeviceIpHubMediator",       "ActiveAreaMediator",
};

}  // namespace

LeftNavigationListener::LeftNavigationListener(LeftNavigationMenuCubit& tabs, BottomBarCubit& bottomBar)
    : _subscription(tabs.stream().listen([&bottomBar](LeftNavigationMenuState) { bottomBar.show(); })) {}

RootMediators::RootMediators(GlobalDependencyInjection& root)
    : RootMediators(root, StaticDeviceIpHubMediator::defaultScanFactory()) {}

RootMediators::RootMediators(GlobalDependencyInjection& root, StaticDeviceIpHubMediator::ScanFactory scans) {
  // The measuring listener joins when the measuring bloc is in the tree.
  auto bottomBar = root.read<BottomBarCubit>();
  add("LeftNavigationListener",
      std::make_shared<LeftNavigationListener>(*root.read<LeftNavigationMenuCubit>(), *bottomBar));
  add("StaticDeviceIpHubMediator",
      std::make_shared<StaticDeviceIpHubMediator>(*root.read<StaticDevicesCubit>(), root.read<TesmarConnectionHub>(),
                                                  std::move(scans)));
}

RootMediators::~RootMediators() {
  // Innermost first.
  while (!_mediators.empty()) _mediators.pop_back();
}

void RootMediators::add(std::string name, std::shared_ptr<void> mediator) {
  _placed.push_back(name);
  _mediators.emplace_back(std::move(name), std::move(mediator));
}

std::vector<std::string> RootMediators::pending() const {
  std::vector<std::string> names;
  for (const char* name : kMediatorOrder) {
    if (std::find(_placed.begin(), _placed.end(), name) == _placed.end()) names.push_back(name);
  }
  return names;
}

}  // namespace quantorium
