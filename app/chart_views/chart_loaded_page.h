#pragma once
// The loaded chart page: the split row of panes (mode column, pictures or 3D view, palette
// legend, divider, charts, divider, videos) above the bottom bar (playback controls, slider). It
// holds the picture mode (2D, isobar, 3D or raw), which survives new loaded states, and the pane
// split, which starts afresh when video presence changes.

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "chart_views/tesmar_chart_page.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

class QLabel;
class QScrollArea;

namespace quantorium {

class ArchiveChartsPane;
class ArchiveMeanPressureSettings;
class ChartShearPictures;
class ColorPaletteColumn;
class ForcePictureVerticalToggle;
class SurfaceModeToggleVertical;
class TesmarSensorPainterRow;
class TesmarSurface3DView;
class VideoPlayback;

// A narrow vertical handle between two panes: dragging reports each horizontal movement, a double
// click resets.
class PaneDivider : public QWidget {
 public:
  static constexpr int kWidth = 12;
  PaneDivider(const QString& tooltip, std::function<void(double)> onDrag, std::function<void()> onReset,
              QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> _onDrag;
  std::function<void()> _onReset;
  std::optional<double> _lastX;
};

// The colour of the only active area; none for no areas or several.
std::optional<std::uint32_t> singleAreaColorOf(const std::vector<TesmarArea>& activeAreas);

class ChartLoadedPage : public QWidget {
 public:
  static constexpr int kModeColumnWidth = 60;
  // The room either side of the mode toggles while the column has no scroll bar.
  static constexpr int kModeColumnInset = 4;

  ChartLoadedPage(std::shared_ptr<const TesmarChartLoaded> chart, TesmarUiData uiData, TesmarUiSettings uiSettings,
                  TesmarChartPageParameters parameters, std::shared_ptr<TesmarChartCubit> chartCubit,
                  std::shared_ptr<TesmarChartToolbarCubit> toolbar, std::shared_ptr<PlaybackBloc> playback,
                  Clock& clock, QWidget* parent = nullptr);
  ~ChartLoadedPage() override;

  void setChart(std::shared_ptr<const TesmarChartLoaded> chart);
  void setUiSettings(TesmarUiSettings uiSettings);
  void setParameters(TesmarChartPageParameters parameters);

  // The effective modes.
  bool shows3D() const;
  bool showsIsobars() const { return _isIsobar; }
  bool showsRaw() const { return _isRaw; }
  // Every device is a shear mat: the pictures show shear vectors and there is no legend.
  bool showsShear() const { return _shear != nullptr; }
  // The mode toggle's callbacks, as the toggle calls them.
  void onMesh3dChanged(bool on);
  void onIsobarChanged(bool on);
  void onRawChanged(bool on);

  const std::shared_ptr<const TesmarChartLoaded>& chart() const { return _chart; }
  LayoutSplitCubit* split() const { return _split.get(); }
  SurfaceModeToggleVertical* modeToggle() const { return _modeToggle; }
  ForcePictureVerticalToggle* forcePictureToggle() const { return _forceToggle; }
  QWidget* modeColumn() const { return _modeColumn; }
  QWidget* picturePane() const { return _picturePane; }
  QLabel* pictureHeader() const { return _pictureHeader; }
  TesmarSensorPainterRow* pictureRow() const { return _pictureRow; }
  TesmarSurface3DView* surfaceView() const { return _surface; }
  ChartShearPictures* shearPictures() const { return _shear; }
  QWidget* legend() const { return _legend; }
  const std::vector<ColorPaletteColumn*>& legendColumns() const { return _legendColumns; }
  PaneDivider* pictureDivider() const { return _pictureDivider; }
  QWidget* chartsPane() const { return _charts; }
  TesmarChartColumn* chartColumn() const { return _chartColumn; }
  // The total and mask views of a measurement with a mask, else null.
  ArchiveChartsPane* archivePane() const { return _archivePane; }
  PaneDivider* videoDivider() const { return _videoDivider; }
  QWidget* videoPane() const { return _videoPane; }
  VideoPlayback* videoPlayback() const { return _videoPlayback; }
  TesmarChartPlaybackControls* controls() const { return _controls; }
  BottomSlider* slider() const { return _slider; }
  QWidget* row() const { return _row; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool compact() const { return _uiSettings.compactLayout; }
  bool showVideo() const { return !compact() && !_uiData.videoControllers.empty(); }
  void normalizeModes();
  void buildStructure();
  void buildPanes();
  void buildCharts();
  void buildBottom();
  void updatePicture();
  void updateLegend();
  void applyIsobars();
  void layoutRow();
  void makeSplit();

  std::shared_ptr<const TesmarChartLoaded> _chart;
  TesmarUiData _uiData;
  TesmarUiSettings _uiSettings;
  TesmarChartPageParameters _parameters;
  std::shared_ptr<TesmarChartCubit> _chartCubit;
  std::shared_ptr<TesmarChartToolbarCubit> _toolbar;
  std::shared_ptr<PlaybackBloc> _playback;
  Clock& _clock;
  TesmarChartToolbarState _toolbarState;

  bool _isMesh3d = false;
  bool _isIsobar = false;
  bool _isRaw = false;

  std::shared_ptr<LayoutSplitCubit> _split;
  QWidget* _row = nullptr;
  QScrollArea* _modeColumn = nullptr;
  ForcePictureVerticalToggle* _forceToggle = nullptr;
  SurfaceModeToggleVertical* _modeToggle = nullptr;
  QWidget* _picturePane = nullptr;
  QLabel* _pictureHeader = nullptr;
  TesmarSensorPainterRow* _pictureRow = nullptr;
  TesmarSurface3DView* _surface = nullptr;
  ChartShearPictures* _shear = nullptr;
  QWidget* _legend = nullptr;
  std::vector<ColorPaletteColumn*> _legendColumns;
  std::vector<std::string> _legendSignatures;
  PaneDivider* _pictureDivider = nullptr;
  QWidget* _charts = nullptr;
  TesmarChartColumn* _chartColumn = nullptr;
  ArchiveChartsPane* _archivePane = nullptr;
  // The total charts' mean-pressure mode held with the mask settings while a host shows no mask.
  std::unique_ptr<ArchiveMeanPressureSettings> _meanPressure;
  PaneDivider* _videoDivider = nullptr;
  QWidget* _videoPane = nullptr;
  VideoPlayback* _videoPlayback = nullptr;
  QWidget* _bottom = nullptr;
  TesmarChartPlaybackControls* _controls = nullptr;
  BottomSlider* _slider = nullptr;
  Subscription _toolbarStates;
  Subscription _splitStates;
  Subscription _playbackStates;
};

}  // namespace quantorium
