#pragma once
// The first steps of an adjustment: choosing each device's geometry (a bundled configuration, a
// configuration from the picker page or an external geometry file; each is sent to the device at
// once), the preview of the chosen geometries with their figures, and the choice of the cells
// that take part. The steps only send events; the flow's state holder decides where they lead.
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adjustment_screens/adjustment_flow_page.h"
#include "adjustment_screens/adjustment_select_config_page.h"
#include "adjustment_records/configuration_groups.h"
#include "core/asset_configuration.h"
#include "texts/app_localizations.h"

class QComboBox;
class QHBoxLayout;

namespace quantorium {

// A copy whose every cell is active; identifiers, chirality and electrical information unchanged.
TesmarSensorGeometry geometryTemplateWithAllCellsActive(const TesmarSensorGeometry& geometry);

// An entry of the bundled configurations' menu: a group heading (no configuration) or a
// configuration shown by its file name.
struct GeometryConfigurationMenuItem {
  QString text;
  std::optional<AssetConfiguration> configuration;
};
// The groups in the order standard, small, wide, each heading followed by its configurations.
std::vector<GeometryConfigurationMenuItem> geometryConfigurationMenuItems(
    const AppLocalizations& texts, const std::vector<AssetConfiguration>& configurations);
// A group's heading in the catalogue `texts`.
QString geometryGroupLabel(const AppLocalizations& texts, GeometryConfigurationGroup group);

// Name, version, cell count, chirality, width, length and area (cm², every cell counted).
QString geometryDetailsText(const AppLocalizations& texts, const TesmarSensorGeometry& geometry);

// The scanning order numbers of the cells the areas hold on the device; each cell once.
std::set<int> maskCellsOfDevice(const std::vector<TesmarArea>& areas, const std::string& deviceId);

// A rounded box: an icon tile, the title, an optional value pill and the control below.
class AdjustmentChoiceCard final : public QFrame {
 public:
  AdjustmentChoiceCard(const QIcon& icon, const QString& title, QWidget* control, bool emphasised,
                       QWidget* parent = nullptr);
  void setValue(std::optional<QString> value);
  bool isSelected() const { return _selected; }
  const std::optional<QString>& value() const { return _value; }

 private:
  void restyle();
  bool _emphasised;
  bool _selected = false;
  std::optional<QString> _value;
  QLabel* _pill = nullptr;
};

class SelectDeviceGeometry final : public QFrame {
 public:
  SelectDeviceGeometry(std::shared_ptr<AdjustmentFlowBloc> bloc, std::size_t deviceIndex,
                       AdjustmentConfigurationSources sources, QWidget* parent = nullptr);

  bool isBusy() const { return _busy; }
  QComboBox* bundledChoice() const { return _bundled; }
  QPushButton* configurationButton() const { return _configurationButton; }
  QPushButton* externalButton() const { return _externalButton; }
  AdjustmentChoiceCard* bundledCard() const { return _bundledCard; }
  AdjustmentChoiceCard* configurationCard() const { return _configurationCard; }
  AdjustmentChoiceCard* externalCard() const { return _externalCard; }

 private:
  QCoro::Task<> chooseBundled(AssetConfiguration configuration);
  QCoro::Task<> chooseThroughPicker();
  QCoro::Task<> chooseExternalFile();
  // The configuration read from a file becomes the device's choice.
  void takeConfiguration(const TesmarConfiguration& configuration, const std::filesystem::path& file);
  void refresh();
  void showMessage(const QString& text);

  std::shared_ptr<AdjustmentFlowBloc> _bloc;
  std::size_t _index;
  std::shared_ptr<ConnectedTesmarDevice> _device;
  AdjustmentConfigurationSources _sources;
  std::optional<TesmarSensorGeometry> _geometry;
  std::optional<std::filesystem::path> _file;
  bool _busy = false;
  bool _externalFile = false;
  std::optional<QString> _configurationFileName;
  std::optional<AssetConfiguration> _selectedBundled;
  std::vector<GeometryConfigurationMenuItem> _menu;
  QComboBox* _bundled = nullptr;
  QPushButton* _configurationButton = nullptr;
  QPushButton* _externalButton = nullptr;
  QLabel* _externalName = nullptr;
  AdjustmentChoiceCard* _bundledCard = nullptr;
  AdjustmentChoiceCard* _configurationCard = nullptr;
  AdjustmentChoiceCard* _externalCard = nullptr;
};

class SelectGeometry final : public AdjustmentStepPage {
 public:
  SelectGeometry(std::shared_ptr<AdjustmentFlowBloc> bloc, AdjustmentConfigurationSources sources,
                 QWidget* parent = nullptr);
  std::vector<SelectDeviceGeometry*> devices() const { return _devices; }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  std::vector<SelectDeviceGeometry*> _devices;
  QPushButton* _continue = nullptr;
};

class AdjustmentMaskPicker;

// What the preview's mask picker needs; without a way to set a mask it is not shown.
struct AdjustmentMaskPickerInputs {
  AdjustmentMaskCommands commands;
  std::shared_ptr<TesmarMaskRepository> library;
  std::shared_ptr<const FileStorageRepository> storage;
};

class ShowGeometries final : public AdjustmentStepPage {
 public:
  ShowGeometries(std::shared_ptr<AdjustmentFlowBloc> bloc, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                 AdjustmentMaskPickerInputs maskPicker = {}, QWidget* parent = nullptr);
  AdjustmentMaskPicker* maskPicker() const { return _maskPicker; }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  void rebuild(const AdjustmentFlowState& state);
  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  QHBoxLayout* _row = nullptr;
  std::vector<QWidget*> _views;
  AdjustmentMaskPicker* _maskPicker = nullptr;
};

class SelectAdjustmentCells final : public AdjustmentStepPage {
 public:
  SelectAdjustmentCells(std::shared_ptr<AdjustmentFlowBloc> bloc, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                        QWidget* parent = nullptr);

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  void rebuild(const AdjustmentFlowState& state);
  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  QHBoxLayout* _row = nullptr;
  std::vector<QWidget*> _views;
  PerDevice<bool> _hadGeometry;
  QPushButton* _continue = nullptr;
};

}  // namespace quantorium
