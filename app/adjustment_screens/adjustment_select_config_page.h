#pragma once
// The page on which the geometry step chooses the configuration one device's adjustment starts
// from: a bundled configuration, a picked file, the device's current configuration, a file of the
// device's archive or of the local archive. A configuration without a usable palette gets one
// (the default or an edited one) in a copy under the temporary folder's "adjustment_sources"; the
// chosen file itself is never written. The page closes with the file the flow should read.
//
//   auto* page = new AdjustmentSelectConfigPage(device, current, currentName, sources);
//   navigator->push(page);
//   std::optional<std::filesystem::path> file = co_await page->result();
//
// Thread contract: the UI thread; files are read and written in workers.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asset_configuration.h"
#include "core/file_storage_repository.h"
#include "device_config/config_file_lists.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/completer.h"
#include "foundation/result.h"
#include "link/device/connected_tesmar_device.h"

class QListWidgetItem;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quantorium {

// Where the adjustment's starting configurations come from; a missing part leaves its source out.
struct AdjustmentConfigurationSources {
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> deviceInformation;
  std::vector<AssetConfiguration> bundled;
  std::shared_ptr<const AssetBundle> assets;
};

// A fresh folder "<temporary folder>/adjustment_sources/<random UUID>" (not yet created).
std::filesystem::path newAdjustmentSourceFolder(const FileStorageRepository& storage);
// The copy's file name: the last part of the name, or "current.tesmarconfig" when that is empty
// or names no file.
std::string adjustmentSourceFileName(const std::string& fileName);
// Writes the configuration into a new source folder under that name; the path of the copy.
QCoro::Task<Result<std::string, std::filesystem::path>> writeAdjustmentSourceCopy(const FileStorageRepository& storage,
                                                                                  std::string fileName,
                                                                                  TesmarConfiguration configuration);

enum class EmptyPaletteAction { customPalette, defaultPalette };

class AdjustmentSelectConfigPage final : public QWidget {
 public:
  AdjustmentSelectConfigPage(std::shared_ptr<ConnectedTesmarDevice> device,
                             std::optional<TesmarConfiguration> currentConfiguration,
                             std::optional<std::string> currentConfigurationFileName,
                             AdjustmentConfigurationSources sources, QWidget* parent = nullptr);
  ~AdjustmentSelectConfigPage() override;

  // The chosen file, or none when the page was left without a choice. Await it once.
  QCoro::Task<std::optional<std::filesystem::path>> result() const { return _result.outcome(); }

  bool isBusy() const { return _busy; }
  bool isLoadingDeviceFiles() const { return _loadingDeviceFiles; }
  bool deviceFilesFailed() const { return _deviceFilesFailed; }
  PickConfigFileWidget* pickBar() const { return _pickBar; }
  ConfigFilesOnComputerWidget* computerList() const { return _computerList; }
  ConfigFilesOnDeviceWidget* deviceList() const { return _deviceList; }
  QPushButton* currentConfigurationEntry() const { return _current; }

 private:
  QCoro::Task<> onBundledChosen(std::optional<BundledConfiguration> chosen);
  QCoro::Task<> onPickFile();
  QCoro::Task<> selectCurrentMeasurementConfiguration();
  QCoro::Task<> completeConfigurationSelection(std::filesystem::path file);
  QCoro::Task<> openPaletteEditor(std::filesystem::path file, QString name);
  // True when the edited configuration was written into the file.
  QCoro::Task<bool> editPalette(TesmarConfiguration configuration, QString saveLabel, QString title,
                                std::filesystem::path target);
  QCoro::Task<> refreshComputerFiles();
  QCoro::Task<> refreshDeviceFiles();
  void rebuildDeviceList();
  void setBusy(bool busy);
  void showMessage(const QString& text);
  void close(std::filesystem::path file);

  std::shared_ptr<ConnectedTesmarDevice> _device;
  std::optional<TesmarConfiguration> _currentConfiguration;
  std::optional<std::string> _currentConfigurationFileName;
  AdjustmentConfigurationSources _sources;
  Completer<std::filesystem::path> _result;
  bool _busy = false;
  bool _loadingDeviceFiles = true;
  bool _deviceFilesFailed = false;
  std::vector<LocalConfigurationFile> _computerFiles;
  QProgressBar* _progress = nullptr;
  PickConfigFileWidget* _pickBar = nullptr;
  QPushButton* _current = nullptr;
  QHBoxLayout* _lists = nullptr;
  ConfigFilesOnDeviceWidget* _deviceList = nullptr;
  ConfigFilesOnComputerWidget* _computerList = nullptr;
};

}  // namespace quantorium
