#pragma once
// Puts the device pages into the program: the details page of a connected device on the devices
// tab (with its firmware page and SD explorer), and the firmware page the measurement settings
// open. Called once at start-up.
//
//   installDeviceShellPages(pages);

#include <QCoro/QCoroTask>

#include <memory>

#include "hub/tesmar_device_cubit.h"
#include "link/device/connected_tesmar_device.h"
#include "shell_interface/shell_pages.h"

class QWidget;

namespace quantorium {

// The details page over the root tree above `place`, for the navigator above it.
QWidget* deviceDetailsPage(QWidget* place, std::shared_ptr<TesmarDeviceCubit> cubit,
                           std::shared_ptr<ConnectedTesmarDevice> device);
// The firmware page without the catalogue, in a window over `context`'s; completes when closed.
QCoro::Task<> openFirmwarePageWindow(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device);

void installDeviceShellPages(ShellPages& pages);

}  // namespace quantorium
