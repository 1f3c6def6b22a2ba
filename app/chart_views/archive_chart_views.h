#pragma once
// The archive preview's two chart views, the total charts and the per-area mask charts, with the
// selector between them and the two copies of the mean-pressure mode held in step:
//
//   ArchiveChartViews            shows the selected view; the mask view is built at its first
//                                showing and then kept (hidden), so its zoom survives switches; a
//                                range the total charts report becomes the mask metric's range
//   ArchiveChartViewSelector     "Total" / "Mask" toggles over the selection
//   ArchiveMeanPressureSettings  the toolbar's mode ↔ the mask calculation settings, both ways,
//                                ending after one step
//   MaskArchiveChartControls     the mask results panel inside the toolbar drawer (Undo, Set Range,
//                                Fit All Data on the mask viewport)
//   ArchiveChartsPane            what the chart page shows for a measurement with a mask
//   ArchiveChartHeaderControls   a host header's row: the selector, then the compact mean-pressure
//                                selector (total view) or the compact mask chart toolbar (mask view)
//
// Thread contract: the UI thread.

#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "chart_views/chart_column_chart.h"
#include "foundation/stream.h"
#include "mask_results/archive_mask_results_panel.h"
#include "mask_results/mask_chart_viewport.h"
#include "mask_results/mask_parameter_chart.h"
#include "pressure_views/edit_borders_dialog.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

class QStackedLayout;

namespace quantorium {

class MaskCalculationSettingsCubit;
class MaskChartToolbar;
class MaskMeanPressureSelector;
class MaskToggleButtons;
class TesmarToolbarCubitOverlayDrawer;

// 0 the total view, 1 the mask view.
class ArchiveChartViewSelection : public ChangeNotifier {
 public:
  int value() const { return _value; }
  void set(int value);

 private:
  int _value = 0;
};

// The mask metric of a total chart's quantity: force 0, pressure 1, mean pressure 2, area 3.
int maskMetricOfParameter(PhysicalParameter parameter);

class ArchiveChartViews : public QWidget, public TesmarChartAxisRangeListener {
 public:
  using Builder = std::function<QWidget*(QWidget* parent)>;
  struct Config {
    Builder totalBuilder;
    Builder maskBuilder;
    std::map<int, MaskChartRange> initialRanges;
    bool linkCharts = true;
    ArchiveChartViewSelection* selection = nullptr;
    // A reported time range narrower than one frame is no view of the data (a chart reports its
    // placeholder range before its first window): it is not taken over.
    std::chrono::microseconds framePeriod{0};
  };

  ArchiveChartViews(Config config, QWidget* parent = nullptr);
  ~ArchiveChartViews() override;

  void setLinkCharts(bool linked);
  bool onChartAxisRange(const TesmarChartAxisRangeNotification& notification) override;

  MaskChartViewportController& viewport() { return _viewport; }
  QWidget* totalView() const { return _total; }
  // Null until the mask view was first selected.
  QWidget* maskView() const { return _mask; }

 private:
  void build();

  Config _config;
  MaskChartViewportController _viewport;
  bool _maskBuilt = false;
  QStackedLayout* _stack = nullptr;
  QWidget* _total = nullptr;
  QWidget* _mask = nullptr;
  QWidget* _maskPlaceholder = nullptr;
  Subscription _selectionChanges;
};

class ArchiveChartViewSelector : public QWidget {
 public:
  ArchiveChartViewSelector(ArchiveChartViewSelection* selection, QWidget* parent = nullptr);
  MaskToggleButtons* buttons() const { return _buttons; }

 private:
  ArchiveChartViewSelection* _selection;
  MaskToggleButtons* _buttons;
  Subscription _changes;
};

class ArchiveChartHeaderControls : public QWidget {
 public:
  // Takes the mask calculation settings found above `parent` now, for whatever it shows later.
  ArchiveChartHeaderControls(std::shared_ptr<ArchiveChartViewSelection> selection,
                             std::shared_ptr<MaskChartControls> controls, QWidget* parent);
  ~ArchiveChartHeaderControls() override;

  ArchiveChartViewSelector* selector() const { return _selector; }
  // Null in the mask view.
  MaskMeanPressureSelector* meanPressure() const { return _meanPressure; }
  // Null in the total view.
  MaskChartToolbar* maskToolbar() const { return _maskToolbar; }

 private:
  void showView();

  std::shared_ptr<ArchiveChartViewSelection> _selection;
  std::shared_ptr<MaskChartControls> _controls;
  ArchiveChartViewSelector* _selector = nullptr;
  QWidget* _scroll = nullptr;
  QWidget* _row = nullptr;
  QWidget* _viewControls = nullptr;
  MaskMeanPressureSelector* _meanPressure = nullptr;
  MaskChartToolbar* _maskToolbar = nullptr;
  Subscription _changes;
};

class ArchiveMeanPressureSettings {
 public:
  // Without settings nothing happens and the toolbar is not touched.
  ArchiveMeanPressureSettings(std::shared_ptr<TesmarChartToolbarCubit> toolbar, MaskCalculationSettingsCubit* settings);

 private:
  Subscription _fromSettings;
  Subscription _fromToolbar;
};

class MaskArchiveChartControls : public QWidget {
 public:
  struct Config {
    bool isToolbarOpen = false;
    std::function<void(bool)> onToolbarOpenChanged;
    std::chrono::microseconds sampleRate{0};
    std::int64_t minimumMeasurementLengthInFrames = 0;
    ArchiveMaskResultsPanel::Config panel;
    MaskChartControls* controls = nullptr;
    std::shared_ptr<TesmarChartToolbarCubit> toolbar;
  };

  // The nearest MaskChartViewportScope above `parent` must be present.
  MaskArchiveChartControls(Config config, QWidget* parent);
  ~MaskArchiveChartControls() override;

  void setToolbarOpen(bool open);
  void undo();
  void fitAllData();
  // Opens the range dialog filled from the force, peak pressure and area windows; nothing while
  // they are unknown.
  void setRange();
  // What the range dialog applies: four windows at once, one undo step.
  void applyBorders(const EditBordersResult& result);

  ArchiveMaskResultsPanel* panel() const { return _panel; }
  MaskArchiveChartSettingsHolder& settings() { return _settings; }
  TesmarToolbarCubitOverlayDrawer* drawer() const { return _drawer; }

 private:
  void pulse();

  Config _config;
  MaskChartViewportController* _viewport;
  MaskArchiveChartSettingsHolder _settings;
  ArchiveMaskResultsPanel* _panel = nullptr;
  TesmarToolbarCubitOverlayDrawer* _drawer = nullptr;
  Subscription _toolbarStates;
};

}  // namespace quantorium
