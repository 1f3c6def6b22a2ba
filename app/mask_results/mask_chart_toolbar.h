#pragma once
// The small controls that steer the mask views: reading and choosing the mean-pressure mode (one
// MaskCalculationSettingsCubit for every mask view, found above the widget), a row of toggle
// buttons, and the mask chart toolbar over MaskChartControls.
//
//   provideMaskCalculationSettings(page, settings);
//   auto watching = watchMaskMeanPressureMode(this, [this](MeanPressureMode) { rebuild(); });
//   new MaskMeanPressureSelector(false, header);
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "domain/tesmar_frame.h"
#include "foundation/stream.h"
#include "mask_results/mask_chart_viewport.h"

class QComboBox;
class QToolButton;

namespace quantorium {

class MaskCalculationSettingsCubit;

// Offers the settings to everything below `at`; the holder must outlive those widgets.
void provideMaskCalculationSettings(QObject* at, MaskCalculationSettingsCubit* settings);
MaskCalculationSettingsCubit* maskCalculationSettingsOf(const QObject* place);
// The mode of the settings above `place`; loaded cells without any.
MeanPressureMode maskMeanPressureModeOf(const QObject* place);
// Calls `changed` with every new mode of the settings above `place` (none: never).
Subscription watchMaskMeanPressureMode(const QObject* place, std::function<void(MeanPressureMode)> changed);

// One checkable button per text; a press reports its position, the owner sets the selection.
class MaskToggleButtons : public QWidget {
 public:
  MaskToggleButtons(const QStringList& texts, std::function<void(int)> onPressed, QWidget* parent = nullptr);
  void setSelection(const std::vector<bool>& selection);
  QToolButton* button(int position) const { return _buttons.at(static_cast<std::size_t>(position)); }
  int count() const { return static_cast<int>(_buttons.size()); }

 private:
  std::vector<QToolButton*> _buttons;
};

// The mean-pressure mode as two toggles or as a calculator menu button. Without a settings holder
// (given, else found above at construction) it shows loaded cells and changes nothing.
class MaskMeanPressureSelector : public QWidget {
 public:
  MaskMeanPressureSelector(bool showToggleButtons, QWidget* parent, MaskCalculationSettingsCubit* settings = nullptr);

  MeanPressureMode mode() const;
  void choose(MeanPressureMode mode);
  MaskToggleButtons* toggles() const { return _toggles; }
  QToolButton* menuButton() const { return _menuButton; }

 private:
  void show(MeanPressureMode mode);

  MaskCalculationSettingsCubit* _settings;
  MaskToggleButtons* _toggles = nullptr;
  QToolButton* _menuButton = nullptr;
  Subscription _modes;
};

// Lines/Bars, the two chart chips (unless hidden), the mean-pressure toggles, Statistics and,
// while statistics are on, the statistics metric.
class MaskChartToolbar : public QWidget {
 public:
  MaskChartToolbar(MaskChartControls* controls, bool hideChartChips, QWidget* parent = nullptr);

  MaskToggleButtons* linesBars() const { return _linesBars; }
  QToolButton* peakChip() const { return _peakChip; }
  QToolButton* meanChip() const { return _meanChip; }
  MaskMeanPressureSelector* meanPressure() const { return _meanPressure; }
  QToolButton* statistics() const { return _statistics; }
  QComboBox* statisticsMetric() const { return _metric; }

 private:
  void show();

  MaskChartControls* _controls;
  MaskToggleButtons* _linesBars;
  QToolButton* _peakChip = nullptr;
  QToolButton* _meanChip = nullptr;
  MaskMeanPressureSelector* _meanPressure;
  QToolButton* _statistics;
  QComboBox* _metric;
  Subscription _changes;
};

}  // namespace quantorium
