#include "shell/settings_tab.h"

#include "adjustment_viewer/adjustment_table_viewer.h"
#include "core/logging_archive.h"
#include "foundation/detached_task.h"
#include "link/discovery/ip_scan.h"
#include "settings/settings_page.h"
#include "shell/device_app_bar_groups.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "widgets/log_viewer_page.h"

namespace quantorium {

QWidget* settingsTabPage(QWidget* parent) {
  SettingsPageDependencies dependencies{
      .localization = rootRead<LocalizationCubit>(parent),
      .identification = rootRead<MeasurementIdentificationCubit>(parent),
      .archivePreview = rootRead<ArchivePreviewSettingsCubit>(parent),
      .logArchive = &loggingArchive(),
      .staticDevices = rootRead<StaticDevicesCubit>(parent),
      .addressProbe = [](Endpoint endpoint) -> QCoro::Task<EndpointProbeOutcome> {
        auto scan = std::make_shared<IpScan>();
        co_return co_await scan->probe(std::move(endpoint));
      },
      .simulatedDevices = rootRead<SimulatedDebugSettings>(parent),
      .autoSettings = rootRead<AutoSettingsCubit>(parent),
      .displaySettings = rootRead<DisplaySettingsCubit>(parent),
      .pressureControl = rootRead<ExternalPressureControlSettingsCubit>(parent),
      .checkConfigurationFile = [](QWidget* from) { runDetached(checkTesmarConfigurationFile(from)); },
      .forceDeviceCards = usbScreensOf(parent) ? usbScreensOf(parent)->memoryCloneCard : nullptr,
      .networkCards = shellPagesOf(parent) ? shellPagesOf(parent)->networkCheckCards : nullptr,
      .firmwareCatalogCard = shellPagesOf(parent) ? shellPagesOf(parent)->firmwareCatalogCard : nullptr,
      .lslTile = shellPagesOf(parent) ? shellPagesOf(parent)->lslSettingsTile : nullptr,
  };
  return new SettingsPage(std::move(dependencies), false, tabAppBar({}, parent), parent);
}

QWidget* logReaderTabBody(QWidget* parent) { return new LogViewerPage(loggingArchive(), parent); }

}  // namespace quantorium
