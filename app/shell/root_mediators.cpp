#include "shell/root_mediators.h"

#include <algorithm>
#include <array>

#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/archive_indexer_mediator.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "mask_editor/tesmar_mask_cubit.h"
#include "measuring/recording_fan_out_mediator.h"
#include "measuring/tesmar_measuring_bloc.h"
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
  auto bottomBar = root.read<BottomBarCubit>();
  add("ArchiveIndexerMediator",
      std::make_shared<ArchiveIndexerMediator>(root.read<ArchiveIndexerBloc>(), root.read<TesmarMeasurementArchiveRepository>(),
                                               root.read<LoadMeasurementArchiveRepository>()));
  auto measuring = root.read<TesmarMeasuringBloc>();
  std::weak_ptr<TesmarMaskCubit> activeMask = root.read<TesmarMaskCubit>();
  add("MeasurementBlocAndSerializerBlocMediator",
      std::make_shared<MeasurementBlocAndSerializerBlocMediator>(
          measuring, root.read<TesmarSerializerBloc>(), [activeMask]() -> std::shared_ptr<const TesmarMask> {
            const auto held = activeMask.lock();
            const auto& stored = held ? held->state().stored() : nullptr;
            return stored ? stored->mask : nullptr;
          }));
  add("MeasuringListener",
      std::make_shared<MeasuringListener>(
          *measuring, std::function<bool(const TesmarMeasuringState&)>([](const TesmarMeasuringState& state) {
            return state.isRunning();
          }),
          *bottomBar));
  add("LeftNavigationListener",
      std::make_shared<LeftNavigationListener>(*root.read<LeftNavigationMenuCubit>(), *bottomBar));
  add("StaticDeviceIpHubMediator",
      std::make_shared<StaticDeviceIpHubMediator>(*root.read<StaticDevicesCubit>(), root.read<TesmarConnectionHub>(),
                                                  std::move(scans)));
  add("ActiveAreaMediator",
      std::make_shared<ActiveAreaMediator>(*root.read<DeviceConnectionBloc>(), *root.read<TesmarMaskCubit>()));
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
