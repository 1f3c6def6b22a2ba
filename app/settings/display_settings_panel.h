#pragma once
// The panel on which the user edits the display settings. Every control calls the holder's setter
// at once (no save or cancel) and every state of the holder is shown again, so a change made
// elsewhere shows here too. Drop-downs stand under their titles below 520 logical pixels and at the
// end of the row from 520 on.
//
// Thread contract: the UI thread.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "settings/display_settings_cubit.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

// A card with a title and a control of a fixed width: stacked below 520 pixels, one row from 520.
class ResponsiveDropdownSettingsTile : public QFrame {
 public:
  static constexpr int kWideFrom = 520;

  ResponsiveDropdownSettingsTile(const QString& title, QWidget* control, int controlWidth, QWidget* parent = nullptr);

  bool isStacked() const { return _stacked; }
  QLabel* titleLabel() const { return _title; }
  QWidget* control() const { return _control; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(bool stacked);

  QLabel* _title;
  QWidget* _control;
  int _controlWidth;
  QVBoxLayout* _outer;
  QHBoxLayout* _row;
  bool _stacked = true;
};

// The border width choices: the fixed widths and the current one, ascending, without repeats.
std::vector<double> borderWidthOptions(double current);
// The shortest decimal form with at least one fraction digit: "0.0", "2.5", "0.25", "10.0".
QString borderWidthLabel(double width);
// The edge colours offered: white, black, grey, red, green, cyan, yellow, then the current one
// when it is none of them.
std::vector<std::int64_t> surfaceEdgeColorOptions(std::int64_t current);
// The live chart maxima offered for force, pressure and area.
const std::vector<double>& chartMaxForceOptions();
const std::vector<double>& chartMaxPressureOptions();
const std::vector<double>& chartMaxAreaOptions();

class DisplaySettingsPanel : public QWidget {
 public:
  explicit DisplaySettingsPanel(std::shared_ptr<DisplaySettingsCubit> cubit, QWidget* parent = nullptr);

  QCheckBox* smoothPressure() const { return _smooth; }
  QCheckBox* coloredBorders() const { return _coloredBorders; }
  QComboBox* borderWidth() const { return _borderWidth; }
  QComboBox* pressure3DMode() const { return _mode3D; }
  QToolButton* cellBorderColorButton() const { return _colorButton; }
  QComboBox* maskBorderWidth() const { return _maskBorderWidth; }
  QComboBox* surfaceEdgeColor() const { return _edgeColor; }
  QCheckBox* swapLeftRight() const { return _swap; }
  QComboBox* fractionDigitsPressure() const { return _digitsPressure; }
  QComboBox* fractionDigitsForce() const { return _digitsForce; }
  QComboBox* fractionDigitsArea() const { return _digitsArea; }
  QCheckBox* liveChart() const { return _liveChart; }
  QComboBox* chartMaxForce() const { return _maxForce; }
  QComboBox* chartMaxPressure() const { return _maxPressure; }
  QComboBox* chartMaxArea() const { return _maxArea; }
  // The drop-down tiles, top to bottom.
  const std::vector<ResponsiveDropdownSettingsTile*>& dropdownTiles() const { return _tiles; }

  // Opens the colour dialog and stores the colour it returns; cancelling changes nothing.
  QCoro::Task<> selectCellBorderColor();

 private:
  void showState(const DisplaySettingsState& state);
  ResponsiveDropdownSettingsTile* dropdown(QVBoxLayout* layout, const QString& title, QComboBox* combo, int width);

  std::shared_ptr<DisplaySettingsCubit> _cubit;
  QCheckBox* _smooth;
  QCheckBox* _coloredBorders;
  QComboBox* _borderWidth;
  QComboBox* _mode3D;
  QToolButton* _colorButton;
  QComboBox* _maskBorderWidth;
  QComboBox* _edgeColor;
  QCheckBox* _swap;
  QComboBox* _digitsPressure;
  QComboBox* _digitsForce;
  QComboBox* _digitsArea;
  QCheckBox* _liveChart;
  QComboBox* _maxForce;
  QComboBox* _maxPressure;
  QComboBox* _maxArea;
  std::vector<ResponsiveDropdownSettingsTile*> _tiles;
  Subscription _changes;
};

// The modal colour dialog titled "Cell border color (without masks)": a picker without alpha and
// the actions Cancel and OK. None when it is cancelled or dismissed.
QCoro::Task<std::optional<QColor>> askCellBorderColor(QWidget* context, QColor initial);

}  // namespace quantorium
