#pragma once
// The page of the settings tab: a scrolling list of titled sections of cards, each a setting edited
// in place or an entry that opens a page (pushed onto the navigator above the page) or a dialog.
// The phone layout is leaner: a plain bar titled "Settings" and no desktop-only cards. A card whose
// holder is not given is left out. The sections are made again when the language changes, so every
// card shows the new texts.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "hub/simulated_debug_settings.h"
#include "hub/static_devices_cubit.h"
#include "link/discovery/ip_scan.h"
#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "settings/archive_preview_settings_cubit.h"
#include "settings/auto_settings_cubit.h"
#include "settings/display_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "texts/localization_cubit.h"

class QLabel;
class QScrollArea;

namespace quantorium {

class LoggingArchive;
class SettingsSection;

struct SettingsPageDependencies {
  std::shared_ptr<LocalizationCubit> localization;
  std::shared_ptr<MeasurementIdentificationCubit> identification;
  std::shared_ptr<ArchivePreviewSettingsCubit> archivePreview;
  // The log archive whose days the desktop's log card exports; it outlives the page.
  LoggingArchive* logArchive = nullptr;
  std::shared_ptr<StaticDevicesCubit> staticDevices;
  // Probes an address as soon as it is added to the list; none: nothing is probed.
  std::function<QCoro::Task<EndpointProbeOutcome>(Endpoint)> addressProbe;
  std::shared_ptr<SimulatedDebugSettings> simulatedDevices;
  std::shared_ptr<AutoSettingsCubit> autoSettings;
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  // The calibration bench's valve and manometer (desktop only).
  std::shared_ptr<ExternalPressureControlSettingsCubit> pressureControl;
  // Picks a configuration file and opens it in the adjustment table viewer, above `from`.
  std::function<void(QWidget* from)> checkConfigurationFile;
  // The cards of the USB force devices' section; none (or a null card) leaves the section out.
  std::function<QWidget*(QWidget* parent)> forceDeviceCards;
  // The general section's network cards (desktop only); none: no network cards.
  std::function<std::vector<QWidget*>(QWidget* parent)> networkCards;
  // The firmware catalogue card of the pressure devices' section (desktop only); none (or a null
  // card) leaves it out.
  std::function<QWidget*(QWidget* parent)> firmwareCatalogCard;
  // The Lab Streaming Layer tile of the general section; none (or a null tile) leaves it out.
  std::function<QWidget*(QWidget* parent)> lslTile;
  // The archive cache rebuild tile (desktop), the folder structure card (desktop), the video
  // synchronisation settings (their own section, desktop) and the Google Drive card of the
  // clouds section; none (or a null card) leaves each out.
  std::function<QWidget*(QWidget* parent)> archiveCacheTile;
  std::function<QWidget*(QWidget* parent)> folderCard;
  std::function<QWidget*(QWidget* parent)> videoSynchronization;
  std::function<QWidget*(QWidget* parent)> googleDriveCard;
};

class SettingsPage : public QWidget {
 public:
  // `appBar`: the desktop's bar above the list (the page takes it); the phone layout makes its own.
  SettingsPage(SettingsPageDependencies dependencies, bool phoneLayout, QWidget* appBar, QWidget* parent = nullptr);

  bool phoneLayout() const { return _phoneLayout; }
  // The sections shown, top to bottom.
  const std::vector<SettingsSection*>& sections() const { return _sections; }
  QScrollArea* scrollArea() const { return _scroll; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();

  SettingsPageDependencies _dependencies;
  bool _phoneLayout;
  QLabel* _phoneTitle = nullptr;
  QScrollArea* _scroll;
  std::vector<SettingsSection*> _sections;
};

}  // namespace quantorium
