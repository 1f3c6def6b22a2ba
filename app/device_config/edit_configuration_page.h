#pragma once
// The page on which the sensor geometry of one configuration is edited before its caller saves it:
// in the pressure mode the active cells are picked on the mat, in the shear mode every active raw
// channel gets one role (x+, x-, y+, y-) of a displayed shear vector. The mapping lives in the
// cells' group ids ("shear:<physical id>:<role>"). The page writes nothing: Save hands the
// unedited and the edited configuration to onSaved, which decides what saving means.
//
//   navigator->push(new EditConfigurationPage({configuration, onSaved, title, display}));
//
// Thread contract: the UI thread; the geometry functions below are pure.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "pressure_charts/shear_sensor_map.h"
#include "settings/display_settings_cubit.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace quantorium {

class ExportGeometryTxtButton;
class TesmarSingleSensorGeometrySelector;

// Active cells in scanning order: position i becomes vector i / 4 with role x+, x-, y+, y- by
// i mod 4. Other cells keep their group ids.
TesmarSensorGeometry autoMappedShearGeometry(const TesmarSensorGeometry& geometry);
// Each cell whose scanning order number has an assignment takes its group id.
TesmarSensorGeometry geometryWithAssignments(const TesmarSensorGeometry& geometry,
                                             const std::map<int, ShearChannelAssignment>& assignments);
// Every shear group id cleared; other group ids (palette groups) stay.
TesmarSensorGeometry geometryWithoutShearMapping(const TesmarSensorGeometry& geometry);
// The cells with the cell's scanning order number take the assignment's group id, or none.
TesmarSensorGeometry geometryWithShearAssignment(const TesmarSensorGeometry& geometry, const TesmarSensorCell& cell,
                                                 std::optional<ShearChannelAssignment> assignment);
// 0 to max(1, ceil(n / 4)) - 1 and every physical id the cells already use, in physical id order.
std::vector<std::string> physicalIdsFor(const std::vector<TesmarSensorCell>& sortedActiveCells);
// Equal, and every cell's group id equal position by position (cells compare without them).
bool sameEditableConfiguration(const TesmarConfiguration& a, const TesmarConfiguration& b);
// The active cells sorted by scanning order number.
std::vector<TesmarSensorCell> sortedActiveCells(const TesmarSensorGeometry& geometry);

// The rows of the shear mapping: one per active channel, with its vector and role. A row's
// vector can be chosen only while it has a role; a cell without one joins vector row / 4.
class ShearChannelMappingEditor final : public QWidget {
 public:
  ShearChannelMappingEditor(TesmarSensorGeometry geometry, std::function<void(TesmarSensorGeometry)> onChanged,
                            QWidget* parent = nullptr);

  QPushButton* autoMapButton() const { return _autoMap; }
  QPushButton* clearButton() const { return _clear; }
  QTableWidget* table() const { return _table; }
  int rowCount() const { return static_cast<int>(_cells.size()); }
  QString vectorText(int row) const;
  QString roleText(int row) const;
  bool isVectorEnabled(int row) const;
  // What choosing the text in the row's vector (column 2) or role (column 3) drop-down does.
  void choose(int row, int column, const QString& text);

 private:
  TesmarSensorGeometry _geometry;
  std::vector<TesmarSensorCell> _cells;
  std::function<void(TesmarSensorGeometry)> _onChanged;
  QPushButton* _autoMap = nullptr;
  QPushButton* _clear = nullptr;
  QTableWidget* _table = nullptr;
};

class EditConfigurationPage final : public QWidget {
 public:
  // context: the page; the page does not wait for the returned operation.
  using OnSaved =
      std::function<QCoro::Task<>(QWidget* context, TesmarConfiguration original, TesmarConfiguration edited)>;

  struct Parameters {
    TesmarConfiguration configuration;
    OnSaved onSaved;
    // "Edit" when absent; also names the exported geometry file.
    std::optional<QString> title;
    DisplaySettingsState display;
  };

  explicit EditConfigurationPage(Parameters parameters, QWidget* parent = nullptr);

  const TesmarConfiguration& original() const { return _original; }
  const TesmarConfiguration& edited() const { return _edited; }
  bool isShearMode() const { return _shearMode; }
  bool isDirty() const;
  bool isShearMappingValid() const;
  bool canSave() const { return isDirty() && isShearMappingValid(); }

  void setShearMode(bool shear);

  QAbstractButton* saveButton() const { return _save; }
  QPushButton* pressureButton() const { return _pressure; }
  QPushButton* shearButton() const { return _shear; }
  QLabel* statusText() const { return _statusText; }
  ShearChannelMappingEditor* mappingEditor() const { return _mapping; }
  TesmarSingleSensorGeometrySelector* cellSelector() const { return _selector; }
  ExportGeometryTxtButton* exportButton() const { return _export; }

 private:
  void setGeometry(TesmarSensorGeometry geometry, bool rebuildEditor);
  void showEditor();
  void refresh();
  void save();

  Parameters _parameters;
  TesmarConfiguration _original;
  TesmarConfiguration _edited;
  bool _shearMode = false;
  QAbstractButton* _save = nullptr;
  QPushButton* _pressure = nullptr;
  QPushButton* _shear = nullptr;
  QWidget* _status = nullptr;
  QLabel* _statusIcon = nullptr;
  QLabel* _statusText = nullptr;
  QVBoxLayout* _editorArea = nullptr;
  QWidget* _editor = nullptr;
  ShearChannelMappingEditor* _mapping = nullptr;
  TesmarSingleSensorGeometrySelector* _selector = nullptr;
  ExportGeometryTxtButton* _export = nullptr;
};

}  // namespace quantorium
