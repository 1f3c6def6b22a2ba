#pragma once
// The pages and actions of later rooms that the shell shows or starts, in one value: the runner
// starts from the shell's defaults, each room that builds a real one replaces its entry, and the
// root tree offers the value to everything below the main window. An entry left empty leaves its
// control out (or, for a tab, the tab holds only its app bar).
//
//   installGaitShellPages(pages);                  // pages.openGaitAnalysis = ...
//   if (auto* pages = shellPagesOf(widget)) pages->tabContent(tab, parent);
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "domain/tesmar_configuration.h"
#include "link/device/connected_tesmar_device.h"
#include "shell_interface/left_navigation_menu_cubit.h"

class QObject;

namespace quantorium {

class TesmarDeviceCubit;

using ConnectedDeviceList = std::vector<std::shared_ptr<ConnectedTesmarDevice>>;

// What the calibration needs of a device: its configuration and where that was read from.
struct DeviceCalibrationInfo {
  TesmarConfiguration configuration;
  std::string configurationFilePath;
};

// A calibration-only start of the adjustment: per device, in device order, its configuration and
// its configuration file (none where no path is stored).
struct AutoCalibrationFlowBootstrap {
  std::vector<TesmarConfiguration> configurations;
  std::vector<std::optional<std::filesystem::path>> configurationFiles;
};

// Opens the basic gait analysis of a measurement file over [start, end) (none: from the
// beginning, to the end) on the navigator above `from`.
using OpenGaitAnalysis = std::function<void(QWidget* from, const std::filesystem::path& file,
                                            std::optional<std::chrono::milliseconds> start,
                                            std::optional<std::chrono::milliseconds> end)>;

struct ShellPages {
  // The content of a main tab below its app bar.
  std::function<QWidget*(LeftNavigationMenuState tab, QWidget* parent)> tabContent;
  // The adjustment flow for the devices, titled with their names.
  std::function<QWidget*(const ConnectedDeviceList& devices, const QString& title,
                         std::optional<AutoCalibrationFlowBootstrap> bootstrap)>
      adjustmentFlowPage;
  // Once at start, over the main window: offers to delete the recordings a calibration left in the
  // temporary folder, through the tree above `window` (not waited for).
  std::function<void(QWidget* window)> calibrationLeftoversAtStart;
  // Starts downloading every measurement of the devices, through the tree above `place` (not
  // waited for).
  std::function<void(QWidget* place, const ConnectedDeviceList& devices)> startDownloadAll;
  // The page that shows the download's progress.
  std::function<QWidget*()> downloadAllMeasurementsPage;
  // The configuration a connected device uses, if any, as the tree above `place` knows it.
  std::function<std::optional<DeviceCalibrationInfo>(QWidget* place, const std::string& deviceId)> deviceInformation;
  // Before the main window closes: stops every live full-matrix measurement of the manufacturer
  // wizard, then drives the pressure valve to zero and lets the pressure hardware go.
  std::function<QCoro::Task<>()> stopManufacturerMeasurements;
  // Zeroes and stops the valve of the pressure control in the tree above `place`, then lets the
  // pressure hardware go.
  std::function<QCoro::Task<>(QWidget* place, std::string reason)> emergencyRelease;
  // The bottom bar's views of other rooms; an empty entry leaves its place empty.
  std::function<QWidget*(QWidget* parent)> wifiNameDisplay;
  std::function<QWidget*(QWidget* parent)> tesmarConnectedDevices;
  std::function<QWidget*(QWidget* parent)> usbConnectedDevices;
  // The settings page's network cards (network check tile, Wi-Fi channel card); empty: none.
  std::function<std::vector<QWidget*>(QWidget* parent)> networkCheckCards;
  // The settings page's Lab Streaming Layer tile; empty or null: the page shows none.
  std::function<QWidget*(QWidget* parent)> lslSettingsTile;
  // The measure page's notice of what keeps a measurement from being sent to the Lab Streaming
  // Layer; empty or null: none.
  std::function<QWidget*(QWidget* parent)> measureStreamingNotice;
  // The archive's page of a force measurement file; `back` leaves it. `file` is the user's file,
  // the one the page names; `readFrom` is what its readers open: the file itself, or the private
  // converted view of a foreign format, which nothing of the user's may be written into. Empty:
  // force files do not open yet.
  std::function<QWidget*(const std::filesystem::path& file, const std::filesystem::path& readFrom,
                         std::function<void()> back)>
      forceMeasurementPage;
  // Empty: no gait analysis yet.
  OpenGaitAnalysis openGaitAnalysis;
  // Stores the pressure devices (tesmarIds) the gait analysis analyses.
  std::function<void(QWidget* from, std::vector<std::string> devices)> gaitDevicesToAnalyze;
  // The measurement preview's "Export as" choices for its file, opened at `anchor`. Empty: the
  // preview offers no export.
  // `onBusyChanged` hears true when a conversion starts and false when it ends; `shownMetadata` is
  // what the preview shows (a mask applied and not yet saved), which the mean values use.
  std::function<void(QWidget* anchor, const std::filesystem::path& file, std::function<void(bool)> onBusyChanged,
                     std::optional<TesmarMetadata> shownMetadata)>
      exportMeasurementAs;
  // The one text export of a measurement file (an existing text is handed out); the file's text,
  // or none. Empty: the archive's selection offers no ASCII export.
  std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::filesystem::path file, QWidget* place)>
      exportMeasurementAsAscii;
  // The details page of a connected device, for the devices tab's navigator above `place`, given
  // the device's own holder. Empty: the device cards open no details.
  std::function<QWidget*(QWidget* place, std::shared_ptr<TesmarDeviceCubit> cubit,
                         std::shared_ptr<ConnectedTesmarDevice> device)>
      deviceDetailsPage;
  // The firmware update of a device from the measurement settings, in a window of its own;
  // completes when it is closed. Empty: a dialog that names the device.
  std::function<QCoro::Task<>(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device)> openFirmwarePage;
  // The settings page's firmware catalogue card over the tree above `parent`. Empty: no card.
  std::function<QWidget*(QWidget* parent)> firmwareCatalogCard;
};

// The pages of the tree above `place`; null outside a tree that offers them.
const ShellPages* shellPagesOf(const QObject* place);
// The page below a row with a "Back" button that leaves it through the navigator above it; for
// pages pushed on a navigator that bring no way back of their own.
QWidget* withBackButton(QWidget* page, QWidget* parent = nullptr);

}  // namespace quantorium
