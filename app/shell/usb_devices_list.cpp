/*
 * Shows the listed USB devices as check boxes and passes the user's choice to the download cubit.
 * A toggle does not change the list itself: it goes to the cubit, whose new state triggers
 * rebuild(), as does a change of the listed devices. The boxes therefore mirror the cubit's
 * selection, which holds positions in the list, not devices.
 */
#include "shell/usb_devices_list.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "hub/device_connection_bloc.h"
#include "shell/usb_download_cubit.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

UsbDevicesList::UsbDevicesList(DeviceConnectionBloc& devices, UsbDownloadCubit& downloads, QWidget* parent)
    : QWidget(parent), _devices(devices), _downloads(downloads) {
  setObjectName("usbDevicesList");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(uiTexts(parent).trevanis());
  title->setStyleSheet("QLabel { font-weight: bold; }");
  layout->addWidget(title);
  _rows = new QWidget;
  new QVBoxLayout(_rows);
  layout->addWidget(_rows);
  rebuild();
  _deviceStates = devices.stream().listen([this](const DeviceConnectionState&) { rebuild(); });
  _downloadStates = downloads.stream().listen([this](const UsbDownloadState&) { rebuild(); });
}

void UsbDevicesList::rebuild() {
  const auto& listed = _devices.state().usbDevices();
  const auto& selected = _downloads.state().selectedDevices;
  const bool busy = _downloads.state().isDownloading || _downloads.state().isUploadingFirmware;
  auto* layout = _rows->layout();
  // takeAt() only detaches the layout item, so the widget needs its own delete. That delete is
  // immediate, so rebuild() must not run inside a box's own signal.
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& device = listed[i];
    QString label = QString::fromStdString(device.deviceName);
    if (device.measurementCount) label += QString(" (%1)").arg(*device.measurementCount);
    auto* box = new QCheckBox(label);
    box->setObjectName(QString("usbDevice_%1").arg(i));
    const int position = static_cast<int>(i);
    // Set before the signal is connected; otherwise restoring a selection would count as a click
    // and cause another rebuild.
    box->setChecked(std::find(selected.begin(), selected.end(), position) != selected.end());
    box->setEnabled(!busy);
    // Posted: the list is rebuilt by the selection it makes.
    connect(box, &QCheckBox::toggled, this, [this, position](bool on) {
      QMetaObject::invokeMethod(this, [this, position, on] {
        // Read when the posted call runs, so two quick toggles both count. Erasing first keeps a
        // position from appearing twice.
        auto positions = _downloads.state().selectedDevices;
        std::erase(positions, position);
        if (on) positions.push_back(position);
        _downloads.selectDevices(std::move(positions));
      }, Qt::QueuedConnection);
    });
    layout->addWidget(box);
  }
  setVisible(!listed.empty());
}

}  // namespace quantorium
