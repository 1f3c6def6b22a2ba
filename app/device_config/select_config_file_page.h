#pragma once
// The page on which the user chooses the configuration of one connected TESMAR device: a bundled
// configuration or a picked file (the bar on top), a file of the device's archive on its SD card
// (left) or a file of the local configuration folder (right). A choice is applied and uploaded to
// the device, inside the device's initialisation brackets, and recorded as its configuration;
// unticking the device's own file forgets that record. Only the device's own file is ticked.
//
// A local file can be edited (its edit button): the editor's result is saved as a new local file
// under a name the user types (never over an existing file) and, with "Save & Apply", applied.
//
// A bundled configuration is copied into the local configuration folder first, so the record
// names a file that is still there at the next start. A failure (including a failed upload) is
// shown in a dialog with its reason; "Device configuration saved." only follows a full success.
//
//   navigator->push(new SelectConfigFilePage(device, parts));
//
// Thread contract: the UI thread; the parts' holders outlive the flows they start.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/config_file_lists.h"
#include "device_config/configuration.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"
#include "settings/display_settings_cubit.h"

class QLabel;
class QProgressBar;

namespace quantorium {

struct SelectConfigFilePageParts {
  // isMounted and confirmWrongDevice are replaced by the page's own.
  ConfigurationContext context;
  // The live device list, for telling that the device left.
  std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
  std::vector<BundledConfiguration> bundled;
  // How the editor draws the mat; the defaults without it.
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
};

class SelectConfigFilePage final : public QWidget {
 public:
  SelectConfigFilePage(std::shared_ptr<ConnectedTesmarDevice> device, SelectConfigFilePageParts parts,
                       QWidget* parent = nullptr);
  ~SelectConfigFilePage() override;

  bool isBusy() const { return _busy; }
  int selectedIndex() const { return _selectedIndex; }
  const std::optional<std::string>& selectedFileName() const { return _selectedFileName; }
  ConfigFilesOnDeviceWidget* deviceList() const { return _deviceList; }
  ConfigFilesOnComputerWidget* computerList() const { return _computerList; }
  PickConfigFileWidget* pickBar() const { return _pickBar; }
  // Whether a load of the local files is running (the lists follow when it ends).
  bool isLoading() const { return _loads > 0; }

 private:
  QCoro::Task<> load();
  void showLists();
  // Applies the file; true on full success. A failure has been shown.
  QCoro::Task<bool> updateConfig(std::optional<std::filesystem::path> file);
  QCoro::Task<> alert(std::optional<ConfigurationImportFailure> failure);
  QCoro::Task<> onLocalFileTapped(int index, std::string name, std::filesystem::path file);
  QCoro::Task<> onDeviceFileSelected(std::filesystem::path file, std::string name);
  QCoro::Task<> onDeviceFileDeselected();
  QCoro::Task<> onBundledChosen(std::optional<BundledConfiguration> configuration);
  QCoro::Task<> onPickFile();
  QCoro::Task<> onEdit(std::filesystem::path file, QString displayName);
  QCoro::Task<> onConfigurePalette(std::filesystem::path file, QString displayName);
  // The configuration editor, or with `palette` the palette editor, over the file once it reads.
  QCoro::Task<> openEditor(std::filesystem::path file, QString displayName, bool palette);
  QCoro::Task<> showSaveDialog(std::filesystem::path editedFile, TesmarConfiguration edited);
  QCoro::Task<> saveEdited(bool apply, TesmarConfiguration configuration, QString name);
  void setBusy(bool busy);
  void requestListing();
  void followDevices(const DeviceConnectionState& state);
  void log(const std::string& subject, const std::string& message) const;

  std::shared_ptr<ConnectedTesmarDevice> _device;
  SelectConfigFilePageParts _parts;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  int _selectedIndex = -1;
  bool _busy = false;
  std::vector<LocalConfigurationFile> _localFiles;
  std::optional<std::string> _selectedFileName;
  bool _wasConnected = true;
  int _loads = 0;
  QLabel* _title = nullptr;
  QProgressBar* _progress = nullptr;
  PickConfigFileWidget* _pickBar = nullptr;
  ConfigFilesOnDeviceWidget* _deviceList = nullptr;
  ConfigFilesOnComputerWidget* _computerList = nullptr;
  QPointer<QWidget> _editor;
  Subscription _information;
  Subscription _archive;
  Subscription _connections;
};

}  // namespace quantorium
