#pragma once
// The shell's own pages in a ShellPages value, before the rooms above it replace theirs: the
// default tab contents, the download of all measurements and its page, the devices'
// configurations from the tree, the pressure release and the Wi-Fi devices count. Entries of the
// rooms above stay empty, and their places show nothing.
//
// Thread contract: the UI thread.

#include <optional>
#include <string>

#include "shell_interface/shell_pages.h"

class QWidget;

namespace quantorium {

ShellPages defaultShellPages();

// The device's active configuration and its file from the tree's DeviceInformationCubit; none
// outside a tree or without a configuration.
std::optional<DeviceCalibrationInfo> deviceCalibrationInfo(QWidget* place, const std::string& deviceId);

// Begins the download of every measurement of the devices in the tree's DownloadAllMeasurementsCubit;
// a download that runs already keeps its devices (logged).
void startDownloadAllMeasurements(QWidget* place, const ConnectedDeviceList& devices);

}  // namespace quantorium
