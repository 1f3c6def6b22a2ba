#pragma once
// What the mask pages take from the application: the storage folders, the display settings, the
// live frames of a running measurement, the choice of configuration files of the wizard's first
// step and, for the selection page, the configurations of the connected devices.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/file_storage_repository.h"
#include "foundation/stream.h"
#include "mask_model/mask_editor_history.h"

namespace quantorium {

class DisplaySettingsCubit;
class MaskLiveMeasuring;
class MeasurementFileTurns;

// The wizard's choice of configuration files. It reports, at every change, the selected files by
// path and the ids of connected devices whose applied configuration is among them.
class MaskConfigurationFileSelection : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(std::map<std::string, std::filesystem::path> files, std::set<std::string> liveDeviceIds)> onChanged;
};

using MaskConfigurationFileSelectionFactory = std::function<MaskConfigurationFileSelection*(QWidget* parent)>;

struct MaskPagesContext {
  FileStorageRepository storage;
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  std::shared_ptr<const MaskLiveMeasuring> live;
  // The first step's selection; a list of the configuration folder's files when not given.
  MaskConfigurationFileSelectionFactory configurationSelection;
  // The connected devices' configurations by device id, in connection order (none: no devices
  // known).
  std::function<MaskEditorConfigurations()> connectedConfigurations;
  // Tells of every change of the connected devices or their configurations.
  std::function<Subscription(std::function<void()>)> listenToConnectedConfigurations;
  // The program's turns of measurement-file rewrites, which the write-back of a file's totals
  // takes; null: the chart's own.
  std::shared_ptr<MeasurementFileTurns> turns;
};

// The stand-in selection: the ".tesmarconfig" files of a folder, each with a check box, and a
// button that adds files from anywhere. Object names "configuration-file-<file name>",
// "configuration-add-files".
MaskConfigurationFileSelection* folderConfigurationSelection(std::filesystem::path folder, QWidget* parent);

}  // namespace quantorium
