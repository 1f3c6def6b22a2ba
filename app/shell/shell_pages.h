#pragma once
// The pages and actions of later rooms that the shell shows or starts, in one place: each starts
// as a placeholder and the room that builds the real one replaces its entry at start-up.
//
//   shellPages().tabContent = [](LeftNavigationMenuState tab, QWidget* parent) -> QWidget* { ... };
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

#include "domain/tesmar_configuration.h"
#include "link/device/connected_tesmar_device.h"
#include "shell/left_navigation_menu_cubit.h"

namespace quantorium {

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

struct ShellPages {
  // The content of a main tab below its app bar.
  std::function<QWidget*(LeftNavigationMenuState tab, QWidget* parent)> tabContent;
  // The adjustment flow for the devices, titled with their names.
  std::function<QWidget*(const ConnectedDeviceList& devices, const QString& title,
                         std::optional<AutoCalibrationFlowBootstrap> bootstrap)>
      adjustmentFlowPage;
  // Starts downloading every measurement of the devices (not waited for).
  std::function<void(const ConnectedDeviceList& devices)> startDownloadAll;
  // The page that shows the download's progress.
  std::function<QWidget*()> downloadAllMeasurementsPage;
  // The configuration a connected device uses, if any, as the tree above `place` knows it
  // (deviceCalibrationInfo unless replaced).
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
  // The settings page's Lab Streaming Layer tile; empty or null: the page shows none.
  std::function<QWidget*(QWidget* parent)> lslSettingsTile;
  // The archive's page of a force measurement file; `back` leaves it. Empty: force files do not
  // open yet.
  std::function<QWidget*(const std::filesystem::path& file, std::function<void()> back)> forceMeasurementPage;
  // Opens the basic gait analysis of a measurement file over [start, end) (none: from the
  // beginning, to the end) on the navigator above `from`. Empty: no gait analysis yet.
  std::function<void(QWidget* from, const std::filesystem::path& file, std::optional<std::chrono::milliseconds> start,
                     std::optional<std::chrono::milliseconds> end)>
      openGaitAnalysis;
  // Stores the pressure devices (tesmarIds) the gait analysis analyses.
  std::function<void(QWidget* from, std::vector<std::string> devices)> gaitDevicesToAnalyze;
  // The measurement preview's "Export as" choices for its file, opened at `anchor`. Empty: the
  // preview offers no export.
  std::function<void(QWidget* anchor, const std::filesystem::path& file)> exportMeasurementAs;
  // The one text export of a measurement file (an existing text is handed out); the file's text,
  // or none. Empty: the archive's selection offers no ASCII export.
  std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::filesystem::path file, QWidget* place)>
      exportMeasurementAsAscii;
};

// The device's active configuration and its file from the tree's DeviceInformationCubit; none
// outside a tree or without a configuration.
std::optional<DeviceCalibrationInfo> deviceCalibrationInfo(QWidget* place, const std::string& deviceId);

// The process's pages; every entry is set (placeholders until replaced).
ShellPages& shellPages();
// A page that stands in for one still to come: its title in the middle.
QWidget* placeholderPage(const QString& title, QWidget* parent = nullptr);
// The page below a row with a "Back" button that leaves it through the navigator above it; for
// pages pushed on a navigator that bring no way back of their own.
QWidget* withBackButton(QWidget* page, QWidget* parent = nullptr);

}  // namespace quantorium
