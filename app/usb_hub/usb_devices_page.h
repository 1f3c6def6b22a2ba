#pragma once
// The screens of the USB force devices: the devices section of the devices tab, where devices are
// chosen for the app bar's USB actions and a download is followed measurement by measurement,
// with the dialogs at its end; the bottom bar's count of USB devices; and the settings page's
// memory-clone card.
// `installUsbDevicesPages` puts them into the runner's USB screens (the runner hands the count to
// the bottom bar's entry `ShellPages::usbConnectedDevices`).
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "texts/app_localizations.h"
#include "usb_force/libft4222/memory_dump.h"
#include "shell_interface/usb_download_cubit.h"
#include "usb_hub/usb_force_objects.h"
#include "usb_hub/usb_force_download_cubit.h"

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

// The completion dialog's title and body (rich text) for a download's failures.
QString usbDownloadCompletionTitle(const std::vector<DeviceToLoadFileFailure>& failures);
QString usbDownloadCompletionBody(const AppLocalizations& texts, const std::vector<DeviceToLoadFileFailure>& failures);

class UsbDevicesList final : public QWidget {
 public:
  // `page`: the devices page's flag of a running ASCII conversion; without it the row stays hidden.
  UsbDevicesList(StateHolder<UsbDeviceListState>& devices, UsbForceDownloadCubit& downloads,
                 DeviceManagerPageCubit* page = nullptr, QWidget* parent = nullptr);

  // Whether the tiles of the devices named so are expanded (one state per name).
  bool isExpanded(const std::string& deviceName) const;
  void setExpanded(const std::string& deviceName, bool expanded);
  // The ASCII row also shows while this holder converts a force file.
  void followAsciiConversion(std::shared_ptr<OmbrilexAsciiConverterCubit> converter);

 private:
  void rebuild();
  QWidget* tile(std::size_t position, const UsbDeviceInfo& device, bool searching, bool countsPending);
  QWidget* measurementRow(const std::string& deviceName, int number);
  void followDownload(const UsbDownloadState& state);
  void select(int position, bool on);
  QCoro::Task<> showCompletion(std::vector<DeviceToLoadFileFailure> failures);
  QCoro::Task<> showError();

  StateHolder<UsbDeviceListState>& _devices;
  UsbForceDownloadCubit& _downloads;
  DeviceManagerPageCubit* _page;
  QVBoxLayout* _rows = nullptr;
  QWidget* _searchingRow = nullptr;
  QWidget* _loadingRow = nullptr;
  QWidget* _asciiRow = nullptr;
  std::map<std::string, bool> _expanded;
  std::vector<UsbDeviceInfo> _listed;
  UsbDownloadState _last;
  bool _completionOpen = false;
  bool _errorOpen = false;
  Subscription _deviceStates;
  Subscription _downloadStates;
  Subscription _managerStates;
  Subscription _pageStates;
  std::shared_ptr<OmbrilexAsciiConverterCubit> _asciiConverter;
  Subscription _asciiStates;
};

// A small USB icon and the number of USB devices listed.
class UsbConnectedDevicesCount final : public QWidget {
 public:
  explicit UsbConnectedDevicesCount(StateHolder<UsbDeviceListState>& devices, QWidget* parent = nullptr);
  QLabel* countLabel() const { return _count; }

 private:
  QLabel* _count = nullptr;
  Subscription _states;
};

// The settings page's memory-clone card: saves a .load_raw dump of each connected force device.
// It only sets and reads the hub's `isDownloading`, so it never runs beside a download.
class UsbMemoryCloneCard final : public QFrame {
 public:
  using Dump = std::function<QCoro::Task<Result<int, MemoryDumpsWritten>>()>;
  UsbMemoryCloneCard(std::shared_ptr<UsbForceConnectionHub> hub, Dump dump, QWidget* parent = nullptr);
  QPushButton* downloadButton() const { return _button; }

 private:
  void refresh();
  QCoro::Task<> download();

  std::shared_ptr<UsbForceConnectionHub> _hub;
  Dump _dump;
  QLabel* _subtitle = nullptr;
  QLabel* _spinner = nullptr;
  QPushButton* _button = nullptr;
};


}  // namespace quantorium
