#include "shell/mask_tab.h"

#include <QLabel>

#include "hub/device_connection_bloc.h"
#include "mask_pages/tesmar_mask_page.h"
#include "measuring/live/mask_live_measuring.h"
#include "measuring/ui/live_mask_actions.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "settings/display_settings_cubit.h"
#include "shell/global_dependency_injection.h"
#include "shell/measuring_adapters.h"

namespace quantorium {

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
  return maskPagesContextOf(views);
}

QWidget* maskTabBody(QWidget* parent) {
  if (!rootRead<FileStorageRepository>(parent)) return new QLabel("The mask editor is not available.", parent);
  return new TesmarMaskPage(maskPagesContextOf(parent), {}, parent);
}

}  // namespace quantorium
