#include "shell/mask_tab.h"

#include <QLabel>

#include "hub/device_connection_bloc.h"
#include "mask_pages/tesmar_mask_page.h"
#include "measuring/live/mask_live_measuring.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "settings/display_settings_cubit.h"
#include "shell/global_dependency_injection.h"
#include "shell/measuring_adapters.h"

namespace quantorium {

MaskPagesContext maskPagesContextOf(const QObject* place) {
  auto storage = rootRead<FileStorageRepository>(place);
  MaskPagesContext context{.storage = storage ? *storage : FileStorageRepository({}, {})};
  context.displaySettings = rootRead<DisplaySettingsCubit>(place);
  if (auto measuring = rootRead<TesmarMeasuringBloc>(place)) context.live = maskLiveMeasuringOf(measuring);
  auto devices = rootRead<DeviceConnectionBloc>(place);
  auto information = rootRead<DeviceInformationCubit>(place);
  if (devices && information) {
    auto configurations = std::make_shared<DeviceInformationConfigurations>(information);
    std::weak_ptr<DeviceConnectionBloc> weakDevices = devices;
    context.connectedConfigurations = [weakDevices, configurations] {
      MaskEditorConfigurations connected;
      const auto held = weakDevices.lock();
      if (!held) return connected;
      for (const auto& device : held->state().connectedDevices()) {
        const auto entry = configurations->currentEntry(device->id());
        if (entry && entry->configuration) connected.emplace_back(device->id(), *entry->configuration);
      }
      return connected;
    };
  }
  return context;
}

QWidget* maskTabBody(QWidget* parent) {
  if (!rootRead<FileStorageRepository>(parent)) return new QLabel("The mask editor is not available.", parent);
  return new TesmarMaskPage(maskPagesContextOf(parent), {}, parent);
}

}  // namespace quantorium
