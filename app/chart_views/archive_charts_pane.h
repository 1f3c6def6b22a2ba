#pragma once
// The charts pane of a recorded measurement that carries a mask: a header with the Total/Mask
// selector (and, while the mask view shows, the mask chart toolbar without its chart chips) over
// ArchiveChartViews, whose total view is the pressure chart column and whose mask view is the
// archive mask results panel in its toolbar drawer. The toolbar's mean-pressure mode and the mask
// calculation settings are held in step while the pane lives.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "chart_views/archive_chart_views.h"
#include "core/file_storage_repository.h"
#include "pressure_charts/tesmar_chart_state.h"

namespace quantorium {

class MaskCalculationSettingsCubit;
class MaskChartToolbar;
class PlaybackBloc;

// The windows the mask charts start with: the whole measurement over 0 … each axis maximum.
std::map<int, MaskChartRange> archiveMaskInitialRanges(const TesmarChartLoaded& chart);

class ArchiveChartsPane : public QWidget {
 public:
  struct Config {
    std::shared_ptr<const TesmarChartLoaded> chart;
    std::filesystem::path file;
    // Makes the total view; told when the drawer opens or closes for it.
    std::function<QWidget*(QWidget* parent)> totalBuilder;
    std::function<void(bool)> setTotalDrawerOpen;
    bool isToolbarOpen = false;
    std::function<void(bool)> onToolbarOpenChanged;
    std::shared_ptr<TesmarChartToolbarCubit> toolbar;
    std::shared_ptr<PlaybackBloc> playback;
    // Empty: every area of the mask (under a host: none).
    std::set<std::string> activeAreaIds;
    std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
    FileStorageRepository storage{StorageAppConfig(), {}};
    std::function<std::string(const TesmarOfflineDeviceInformation&)> deviceName;
    bool swapLeftRightColors = false;
    MaskLegendDecimals decimals;
    std::shared_ptr<MaskCalculationSettingsCubit> maskSettings;
    std::function<std::optional<std::chrono::microseconds>()> previewDuration;
    ArchiveMaskResultsPanel::Reader read;
    // The mask shown; null: the chart's own.
    std::shared_ptr<const TesmarMask> mask;
    // A host's view choice and mask chart options, shown in its own header: the pane has none, and
    // a cancelled mask calculation goes back to the total view. Null: the pane's own.
    std::shared_ptr<ArchiveChartViewSelection> selection;
    std::shared_ptr<MaskChartControls> controls;
    // The mask charts' first windows; unset: archiveMaskInitialRanges.
    std::optional<std::map<int, MaskChartRange>> initialRanges;
  };

  ArchiveChartsPane(Config config, QWidget* parent);
  ~ArchiveChartsPane() override;

  void setToolbarOpen(bool open);

  ArchiveChartViewSelection& selection() { return *_selection; }
  ArchiveChartViews* views() const { return _views; }
  // Null under a host, whose header shows them.
  ArchiveChartViewSelector* selector() const { return _selector; }
  MaskChartToolbar* maskToolbar() const { return _maskToolbar; }
  MaskArchiveChartControls* maskControls() const { return _maskControls; }
  MaskChartControls& controls() { return *_controls; }

 private:
  void selectionChanged();
  ArchiveMaskResultsPanel::Config panelConfig() const;

  Config _config;
  bool _hosted;
  std::shared_ptr<ArchiveChartViewSelection> _selection;
  std::shared_ptr<MaskChartControls> _controls;
  std::unique_ptr<ArchiveMeanPressureSettings> _meanPressure;
  ArchiveChartViewSelector* _selector = nullptr;
  MaskChartToolbar* _maskToolbar = nullptr;
  ArchiveChartViews* _views = nullptr;
  MaskArchiveChartControls* _maskControls = nullptr;
  Subscription _selectionChanges;
  Subscription _toolbarStates;
};

}  // namespace quantorium
