#pragma once
// Editing a configuration's colour palettes (one per cell group), its pressure cut-off and its
// sensor resolution; palettes can be kept and loaded again as named custom sets. PaletteEditor is
// the reusable panel, which reports through callbacks and never writes a configuration;
// PaletteEditorPage wraps it around one configuration and hands the result to its caller.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class ColorPaletteColumn;

// Whole numbers without a decimal point, others in their shortest form: 100, 12.5.
QString formatPaletteNumber(double value);
// "0x" and eight upper-case hexadecimal digits: 0xFF0000FF.
QString formatPaletteColor(std::uint32_t color);
// The colour of an ARGB text ("0x" optional, lower-case x only); six digits or fewer are opaque.
std::optional<std::uint32_t> parsePaletteColor(const QString& text);

// The colour picked in the dialog, or none when cancelled.
QCoro::Task<std::optional<std::uint32_t>> showColorPickerDialog(QWidget* context, std::uint32_t color);
inline constexpr const char* kColorPickerDialogName = "colorPickerDialog";

struct PaletteEditorInputs {
  CellGroupPalettes palettes;
  std::vector<std::string> groupOrder;  // the selector's entries; when empty, the keys of palettes
  std::function<void(const CellGroupPalettes&)> onPalettesChanged;
  double cutoffKPa = 0;
  std::function<void(double)> onCutoffChanged;
  double resolutionKPa = 0;
  std::function<void(double)> onResolutionChanged;
  QString cutoffLabel;
  QString resolutionLabel;
  std::function<void()> onSave;  // the inline Save button, after reporting
  bool explicitSave = false;     // hold level edits until the inline Save button
  bool showPreview = true;
};

class PaletteEditor : public QWidget {
 public:
  using Levels = std::vector<TesmarColorPaletteLevel>;

  explicit PaletteEditor(PaletteEditorInputs inputs, QWidget* parent = nullptr);

  // Replaces the inline save callback (none while the host saves).
  void setOnSave(std::function<void()> onSave);
  const std::optional<QString>& errorText() const { return _errorText; }
  const std::string& selectedGroup() const { return _selectedGroup; }
  const std::vector<std::pair<std::string, Levels>>& levelsByGroup() const { return _levelsByGroup; }

  void selectGroup(const std::string& group);
  void saveCustomSet();
  void loadCustomSet();

 private:
  Levels* levelsOf(const std::string& group);
  void editSelected(int index, const std::function<bool(Levels&)>& edit, bool syncRows);
  void updatePressure(int index, const QString& text);
  void updateColor(int index, const QString& text);
  void addLevel();
  void removeLevel(int index);
  void scheduleFinalizePressureEditing();
  void finalizePressureEditing();
  void validate();
  void emitChanged();
  void syncRows();
  void renderState();
  CellGroupPalettes currentPalettes() const;
  QString groupKey() const;

  PaletteEditorInputs _inputs;
  std::vector<std::pair<std::string, Levels>> _levelsByGroup;
  std::string _selectedGroup;
  bool _applyToAllGroups = false;
  std::optional<QString> _errorText;
  double _cutoffKPa;
  double _resolutionKPa;
  bool _finalizeScheduled = false;

  QLineEdit* _cutoff;
  QLineEdit* _resolution;
  QComboBox* _groups;
  QCheckBox* _applyToAll;
  ColorPaletteColumn* _preview = nullptr;
  QWidget* _rows;
  QVBoxLayout* _rowsLayout;
  struct RowWidgets {
    QWidget* row;
    QToolButton* swatch;
    QLineEdit* color;
    QLineEdit* pressure;
  };
  std::vector<RowWidgets> _rowWidgets;
  QLabel* _error;
  QPushButton* _saveCustomSet;
  QPushButton* _inlineSave = nullptr;
};

class PaletteEditorPage : public QWidget {
 public:
  using OnSave = std::function<QCoro::Task<>(QWidget* context, const TesmarConfiguration& original,
                                             const TesmarConfiguration& edited)>;
  PaletteEditorPage(TesmarConfiguration configuration, QString saveLabel, QString title, OnSave onSave,
                    QWidget* parent = nullptr);

  const TesmarConfiguration& edited() const { return _edited; }
  bool isSaving() const { return _saving; }
  PaletteEditor* editor() const { return _editor; }
  void save();

 private:
  void renderSaving();

  TesmarConfiguration _original;
  TesmarConfiguration _edited;
  bool _saving = false;
  OnSave _onSave;
  QString _saveLabel;
  QPushButton* _saveAction;
  PaletteEditor* _editor;
};

}  // namespace quantorium
