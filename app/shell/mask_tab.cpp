/*
 * Gathers what the mask wizard needs from holders looked up in the root object tree and makes the
 * wizard page that fills the tab. A holder that is not found leaves its part of the context unset;
 * only missing file storage replaces the page with a label. The configuration picker goes in as a
 * factory, so its widgets are made when that factory is called with a parent.
 */
#include "shell/mask_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "device_config/configuration_file_selection.h"
#include "hub/device_connection_bloc.h"
#include "mask_pages/tesmar_mask_page.h"
#include "measuring/live/mask_live_measuring.h"
#include "measuring/ui/live_mask_actions.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "settings/display_settings_cubit.h"
#include "shell/global_dependency_injection.h"
#include "shell/measuring_adapters.h"

namespace quantorium {

// Returns an empty factory unless all three holders are found. A filled one carries its own copy
// of them and does not look at `place` again.
MaskConfigurationFileSelectionFactory deviceConfigurationSelectionOf(const QObject* place) {
  ConfigurationFileSelection::Parts parts{.devices = rootRead<DeviceConnectionBloc>(place),
                                          .information = rootRead<DeviceInformationCubit>(place),
                                          .archive = rootRead<TesmarConfigurationArchiveCubit>(place)};
  if (!parts.devices || !parts.information || !parts.archive) return {};
  return [parts](QWidget* parent) -> MaskConfigurationFileSelection* {
    auto* host = new MaskConfigurationFileSelection(parent);
    // The selection tells files and device ids apart; the wizard takes both at every change.
    struct Chosen {
      std::map<std::string, std::filesystem::path> files;
      std::set<std::string> deviceIds;
    };
    // Shared by both callbacks, so a change to one half is reported with the other half as last
    // chosen: pick one file, then device A, and the second call gets that file and A.
    auto chosen = std::make_shared<Chosen>();
    auto tell = [host, chosen] {
      if (host->onChanged) host->onChanged(chosen->files, chosen->deviceIds);
    };
    auto* selection = new ConfigurationFileSelection(
        parts,
        [chosen, tell](const SelectedConfigurationFiles& files) {
          // Emptied first because emplace only adds; a deselected file would otherwise stay.
          chosen->files.clear();
          for (const auto& [path, file] : files) chosen->files.emplace(path, file);
          tell();
        },
        [chosen, tell](const std::vector<std::string>& deviceIds) {
          chosen->deviceIds = std::set<std::string>(deviceIds.begin(), deviceIds.end());
          tell();
        },
        host);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(selection);
    return host;
  };
}

MaskPagesContext maskPagesContextOf(const QObject* place) {
  // The measure tab's views carry what the pages need; the same reading serves both tabs.
  MeasuringViews views;
  if (auto storage = rootRead<FileStorageRepository>(place)) views.storage = *storage;
  views.displaySettings = rootRead<DisplaySettingsCubit>(place);
  if (auto measuring = rootRead<TesmarMeasuringBloc>(place)) views.maskLive = maskLiveMeasuringOf(measuring);
  views.devices = rootRead<DeviceConnectionBloc>(place);
  if (auto information = rootRead<DeviceInformationCubit>(place)) {
    views.deviceConfigurations = std::make_shared<DeviceInformationConfigurations>(information);
  }
  views.maskConfigurationSelection = deviceConfigurationSelectionOf(place);
  auto context = maskPagesContextOf(views);
  context.turns = measurementFileTurnsOf(place);
  return context;
}

QWidget* maskTabBody(QWidget* parent) {
  if (!rootRead<FileStorageRepository>(parent)) return new QLabel("The mask editor is not available.", parent);
  return new TesmarMaskPage(maskPagesContextOf(parent), {}, parent);
}

}  // namespace quantorium
