#pragma once
// The view elements a configuration is chosen with: the files of a device's archive on its SD card
// (ConfigFilesOnDeviceWidget), the files of the local configuration folder (ConfigFilesOnComputerWidget)
// and the bar of the bundled configurations with its file picker button (PickConfigFileWidget).
// The pages own the selection: these show it and report taps through their callbacks.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/configuration_archive_cubit.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace quantorium {

// Awaits a flow that nobody else awaits and logs its exception, naming the flow.
QCoro::Task<> reportFailureOf(QCoro::Task<> flow, std::string what);

// The file name with every ".tesmarconfig" removed.
QString configurationDisplayName(const std::string& fileName);

// A configuration that comes with the program: its asset name and how its bytes are read.
struct BundledConfiguration {
  std::string assetName;
  // Nothing when the asset cannot be read.
  std::function<std::optional<std::string>()> load;
  // The file-name part of the asset name.
  std::string baseName() const { return std::filesystem::path(assetName).filename().string(); }
};

// A file of the local configuration folder and when it was last changed.
struct LocalConfigurationFile {
  std::string name;
  std::filesystem::path file;
  QDateTime modified;
};

// The archive's files with their last-modified times, newest first (the listing order among
// equal times). Reads the disk: run it in a worker.
std::vector<LocalConfigurationFile> localFilesNewestFirst(
    const std::vector<std::pair<std::string, std::filesystem::path>>& files);

class ConfigFilesOnDeviceWidget final : public QWidget {
 public:
  struct Parameters {
    std::shared_ptr<ConnectedTesmarDevice> device;
    std::shared_ptr<TransferConfigurationCubit> transfer;
    std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
    bool isLoading = false;
    bool hasError = false;
    std::function<void()> onRetry;
    std::optional<QString> emptyText;
    std::optional<QString> title;
    // A file other than the selected one was tapped and resolved.
    std::function<QCoro::Task<>(std::filesystem::path file, std::string fileName)> onFileSelected;
    // The selected file was tapped again.
    std::function<QCoro::Task<>()> onFileDeselected;
  };

  explicit ConfigFilesOnDeviceWidget(Parameters parameters, QWidget* parent = nullptr);
  ~ConfigFilesOnDeviceWidget() override;

  void setSelection(std::vector<std::string> disabledFileNames, std::optional<std::string> selectedFileName);
  QListWidget* list() const { return _list; }
  bool isResolving() const { return _resolving; }

 private:
  void rebuild();
  QCoro::Task<> onTapped(int index, std::string name);
  QCoro::Task<std::optional<std::filesystem::path>> resolveFile(std::string name);
  void log(const std::string& name, const std::string& message) const;

  Parameters _parameters;
  std::vector<std::string> _disabled;
  std::optional<std::string> _selected;
  std::vector<std::string> _shownNames;
  bool _resolving = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QLabel* _status = nullptr;
  QPushButton* _retry = nullptr;
  QProgressBar* _progress = nullptr;
  QListWidget* _list = nullptr;
  QWidget* _filler = nullptr;
  Subscription _transfers;
};

class ConfigFilesOnComputerWidget final : public QWidget {
 public:
  // index, the entry's name, the check box's value after the tap, the entry's file.
  using Tapped = std::function<void(int index, const std::string& currentFileName, bool checkboxValue,
                                    const std::filesystem::path& file)>;

  explicit ConfigFilesOnComputerWidget(Tapped onFileTapped, bool disableBlockedFiles = true, QWidget* parent = nullptr);

  void show(std::vector<LocalConfigurationFile> files, bool isBusy, std::vector<std::string> disabledFileNames,
            std::vector<int> selectedIndexes);
  QListWidget* list() const { return _list; }
  // With an action, each tile gets an edit button (tooltip "Edit") that passes the file and its
  // display name; it works on blocked tiles too, since editing writes a new file.
  using EditFile = std::function<void(const std::filesystem::path& file, const QString& displayName)>;
  void setOnEdit(EditFile onEdit) { _onEdit = std::move(onEdit); }
  // With an action, each tile gets a palette button (tooltip "Configure palette") before its edit
  // button; like editing, it works on blocked tiles.
  void setOnConfigurePalette(EditFile onConfigurePalette) { _onConfigurePalette = std::move(onConfigurePalette); }
  // The edit and palette buttons of the tile at the index, or null.
  QPushButton* editButton(int index) const;
  QPushButton* paletteButton(int index) const;

 private:
  bool usable(int index) const;

  Tapped _onFileTapped;
  EditFile _onEdit;
  EditFile _onConfigurePalette;
  bool _disableBlockedFiles;
  std::vector<LocalConfigurationFile> _files;
  bool _busy = false;
  std::vector<std::string> _disabled;
  std::vector<int> _selected;
  QListWidget* _list = nullptr;
};

class PickConfigFileWidget final : public QFrame {
 public:
  PickConfigFileWidget(std::vector<BundledConfiguration> bundled,
                       std::function<void(std::optional<BundledConfiguration>)> onConfigurationChanged,
                       std::function<void()> onPickFile, QWidget* parent = nullptr);

  QComboBox* choices() const { return _choices; }
  QPushButton* pickButton() const { return _pick; }

 private:
  std::vector<BundledConfiguration> _bundled;
  QComboBox* _choices = nullptr;
  QPushButton* _pick = nullptr;
};

}  // namespace quantorium
