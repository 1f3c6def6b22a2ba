#pragma once
// The first step of making a mask: the user ticks the configurations the mask is built for, from
// the configurations applied to the connected devices (left) and the files of the local
// configuration folder (right), several at once. After every change the owner gets copies of the
// selected device ids and of the selected files (path -> file), both in the order they were ticked.
//
// Ticks follow their device or file when a list changes (a new file or device moves the rows).
// Ticking a device whose file is already selected through the local list deselects it.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/config_file_lists.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "domain/insertion_ordered_map.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace quantorium {

using SelectedConfigurationFiles = InsertionOrderedMap<std::string, std::filesystem::path>;

// One connected device and the configuration file recorded for it, when there is one.
struct ConnectedDeviceConfiguration {
  std::string deviceName;
  std::string deviceId;
  std::optional<std::string> fileName;
  std::optional<std::filesystem::path> file;
  bool operator==(const ConnectedDeviceConfiguration&) const = default;
};

// Each connected device once, in the state's order, with its active entry's file.
std::vector<ConnectedDeviceConfiguration> connectedDeviceConfigurations(const DeviceConnectionState& devices,
                                                                        const DeviceInformationState& information);

// The rounded card frame of a pane.
class SelectionPane final : public QFrame {
 public:
  explicit SelectionPane(QWidget* child, QWidget* parent = nullptr);
};

class ConnectedDeviceConfigurationsPane final : public QWidget {
 public:
  explicit ConnectedDeviceConfigurationsPane(std::function<void(const ConnectedDeviceConfiguration&)> onToggle,
                                             QWidget* parent = nullptr);
  void show(std::vector<ConnectedDeviceConfiguration> configurations);
  // The check box of the card at the position, or null.
  QCheckBox* checkBox(int index) const;
  // Title and subtitle of each card.
  std::vector<std::pair<QString, QString>> cards() const;
  QLabel* emptyText() const { return _empty; }

 private:
  std::function<void(const ConnectedDeviceConfiguration&)> _onToggle;
  std::vector<ConnectedDeviceConfiguration> _configurations;
  std::vector<std::string> _ticked;  // device ids
  QLabel* _empty = nullptr;
  QWidget* _cards = nullptr;
  QVBoxLayout* _cardList = nullptr;
};

class ConfigurationFileSelection final : public QWidget {
 public:
  struct Parts {
    std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
    std::shared_ptr<DeviceInformationCubit> information;
    std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  };
  using OnFilesChanged = std::function<void(const SelectedConfigurationFiles& files)>;
  using OnDeviceIdsChanged = std::function<void(const std::vector<std::string>& deviceIds)>;

  ConfigurationFileSelection(Parts parts, OnFilesChanged onFilesChanged, OnDeviceIdsChanged onDeviceIdsChanged,
                             QWidget* parent = nullptr);

  ConnectedDeviceConfigurationsPane* devicePane() const { return _devicePane; }
  ConfigFilesOnComputerWidget* localList() const { return _local; }
  // Whether a read of the local files' times is running (the list follows when it ends).
  bool isLoading() const { return _loads > 0; }

 private:
  void rebuild();
  QCoro::Task<> loadLocalFiles();
  void toggleConnectedDeviceConfiguration(const ConnectedDeviceConfiguration& configuration);
  void toggleLocalConfiguration(const std::filesystem::path& file);
  void showLocalFiles();
  void notifySelectionChanged();

  Parts _parts;
  OnFilesChanged _onFilesChanged;
  OnDeviceIdsChanged _onDeviceIdsChanged;
  std::vector<LocalConfigurationFile> _localFiles;
  std::vector<std::string> _tickedLocalPaths;
  SelectedConfigurationFiles _selectedFiles;
  std::vector<std::string> _selectedDeviceIds;
  int _loads = 0;
  ConnectedDeviceConfigurationsPane* _devicePane = nullptr;
  ConfigFilesOnComputerWidget* _local = nullptr;
  Subscription _devicesChanged;
  Subscription _informationChanged;
  Subscription _archiveChanged;
};

}  // namespace quantorium
