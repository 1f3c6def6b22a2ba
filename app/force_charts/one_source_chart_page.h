#pragma once
// The page of one force measurement file: the force chart under its load overlays, the summary,
// notes and slider panels that the toolbar switches, and the toolbar drawer. The archive shows it
// as a preview page with a way back.
//
// Thread contract: UI thread only. Leaving the page closes its state holders; their file work is
// waited for in the background.

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "force_charts/chart_toolbar_cubit.h"
#include "force_charts/force_chart_view.h"
#include "force_charts/one_source_cubit.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/result.h"
#include "shell_interface/ascii_converter_holders.h"
#include "foundation/clock.h"
#include "shell_interface/shell_pages.h"
#include "pressure_views/deferring_range_controller.h"

class QLabel;
class QHBoxLayout;
class QLayout;
class QListWidget;
class QSlider;
class QToolButton;
class QUrl;
class QVBoxLayout;

namespace quantorium {

class DisableWidget;
class GoogleDrive;
class GoogleDriveAuthBloc;

struct ChartInput {
  bool darkMode = false;
  std::chrono::microseconds maxVisibleDuration = std::chrono::seconds(600);
};

// "1min, 5s": the two largest non-zero units of h, min, s and ms; "0ms" for zero.
std::string sliderTimeText(double ms);

class ZelvoSlider : public QWidget {
 public:
  ZelvoSlider(std::shared_ptr<OneSourceCubit> cubit, ChartToolbarCubit& toolbar, QWidget* parent = nullptr);
  QSlider* slider() const { return _slider; }
  std::optional<double> draggedValue() const { return _dragged; }
  QString tooltipText() const;
  void refresh();

 private:
  std::shared_ptr<OneSourceCubit> _cubit;
  ChartToolbarCubit& _toolbar;
  DisableWidget* _disable;
  QSlider* _slider;
  QLabel* _start;
  QLabel* _end;
  QLabel* _tooltip;
  std::optional<double> _dragged;
};

class ChartToolbarDrawer : public QWidget {
 public:
  explicit ChartToolbarDrawer(ChartToolbarCubit& toolbar, QWidget* parent = nullptr);
  void rebuild();
  // Opens the edit dialog of the axis maximum now shown; `accept` answers it (for tests).
  void editMaximum();

 private:
  ChartToolbarCubit& _toolbar;
  QVBoxLayout* _rows;
  Subscription _states;
};

class ZelvoOneSourceChart : public QWidget {
 public:
  ZelvoOneSourceChart(std::filesystem::path file, ChartInput input, OneSourceDependencies dependencies,
                      ChartToolbarCubit& toolbar, std::shared_ptr<PersistentVisibleSeriesCubit> visibleSeries,
                      Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~ZelvoOneSourceChart() override;

  const std::shared_ptr<OneSourceCubit>& cubit() const { return _cubit; }
  FenwaraChartWidget* chart() const { return _chart; }
  ZelvoSlider* slider() const { return _slider; }
  QListWidget* notes() const { return _notes; }
  QWidget* summary() const { return _summary; }
  DeferringRangeController& xRange() { return _xRange; }
  // Loads and shows the window [start, end] at the chart's point budget; a failure is shown by the
  // load overlay.
  void setWindow(std::chrono::microseconds start, std::chrono::microseconds end);
  void showAll();

 private:
  void onState(const OneSourceChartState& state);
  void onToolbar(const ChartToolbarState& state);
  void viewportChanged(const LoadViewportState& state);
  void fillPanels(const OneSourceLoaded& loaded);
  DisplayUnitFormat unit() const;

  std::shared_ptr<OneSourceCubit> _cubit;
  ChartToolbarCubit& _toolbar;
  std::shared_ptr<PersistentVisibleSeriesCubit> _visibleSeries;
  ChartInput _input;
  DeferringRangeController _xRange;
  FenwaraChartWidget* _chart = nullptr;
  ZelvoSlider* _slider = nullptr;
  QListWidget* _notes = nullptr;
  QLabel* _noNotes = nullptr;
  QWidget* _notesBox = nullptr;
  QWidget* _sliderRegion = nullptr;
  QWidget* _summary = nullptr;
  QLabel* _summaryValues[5] = {};
  bool _configured = false;
  bool _wasLoaded = false;
  bool _pressureShown = false;
  std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> _lastWindow;
  Subscription _states;
  Subscription _toolbarStates;
  Subscription _viewport;
  Subscription _fitAll;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// What the archive's force page offers beside its chart; an empty entry leaves its item out.
struct ForcePreviewActions {
  // The first window from the start; none: the whole measurement. A measurement no longer than it
  // is shown whole.
  std::optional<std::chrono::microseconds> initialWindow = std::chrono::seconds(600);
  // The root's force ASCII converter: "Save as ASCII", then "Share ASCII" reveals the text.
  std::shared_ptr<OmbrilexAsciiConverterCubit> ascii;
  std::function<void(QWidget* from, const std::filesystem::path& file)> openGaitAnalysis;
  // Opens an address in the system's file manager; false when it cannot. Default: QDesktopServices.
  std::function<bool(const QUrl& url)> openUrl;
  // The shared front end: the note is read through it and its readers of the file are dropped
  // after the note is rewritten. Null: "Edit note" is left out.
  std::shared_ptr<OmbrilexIoMagician> io;
  // Reads the rewritten file into the archive index again.
  std::function<QCoro::Task<>(std::string path)> refreshIndex;
  // The Drive store and its sign-in: the upload item. None: no upload item.
  std::shared_ptr<GoogleDrive> drive;
  std::shared_ptr<GoogleDriveAuthBloc> driveAuth;
};

// The note of a force file: its report's comment, else its main header's; empty when neither can
// be read.
QCoro::Task<std::string> forceFileNote(std::shared_ptr<OmbrilexIoMagician> io, std::filesystem::path file);
// Rewrites the file with `note` as its comment and every frame unchanged: written beside the file,
// then renamed over it, so a failure leaves the file as it was. The front end's readers of the
// file are dropped afterwards.
QCoro::Task<bool> rewriteForceFileNote(std::shared_ptr<OmbrilexIoMagician> io, std::filesystem::path file,
                                       std::string note);

// The file of the archive's force page: the user's file, which the page names and acts on, and
// the file its chart reads. They differ for a foreign format read through a private conversion:
// nothing the user changes may go there, as it is thrown away with the page.
struct ForcePreviewFile {
  ForcePreviewFile(std::filesystem::path file) : file(file), readFrom(std::move(file)) {}
  ForcePreviewFile(std::filesystem::path file, std::filesystem::path readFrom)
      : file(std::move(file)), readFrom(std::move(readFrom)) {}

  std::filesystem::path file;
  std::filesystem::path readFrom;
};

// The archive's page of a force measurement: an app bar with the way back, the file's name and
// the actions on the file (ASCII text, gait analysis, note, folder, the chart settings drawer),
// then the chart page, which fits its first window once the file has loaded, unless the user has
// moved the chart already. The page takes the surrounding theme's darkness. A converted view's
// note cannot be edited: its item stays in the bar, disabled, and says why.
class ForceMeasurementPreview : public QWidget {
 public:
  // With `openGaitAnalysis` the app bar offers the file's gait analysis.
  ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies, std::function<void()> back,
                          QWidget* parent = nullptr);
  ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies, std::function<void()> back,
                          ForcePreviewActions actions, QWidget* parent = nullptr);
  // The actions from the tree the page is shown in, taken when it is first shown.
  using ActionsSource = std::function<ForcePreviewActions(QWidget* place)>;
  ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies, std::function<void()> back,
                          ActionsSource actions, QWidget* parent = nullptr);
  ~ForceMeasurementPreview() override;
  ZelvoOneSourceChart* page() const { return _page; }
  ChartToolbarDrawer* drawer() const { return _drawer; }
  ChartToolbarCubit& toolbar() { return *_toolbar; }
  QToolButton* asciiAction() const { return _ascii; }

  // The note dialog; a changed note saved rewrites the file. Resolves once the dialog is answered
  // and any rewrite is over; at once for a converted view.
  QCoro::Task<> editNote();
  Result<std::string> openFolder();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void addActions();
  void fitFirstWindow();
  void showAscii(const OmbrilexAsciiConverterState& state);
  void message(const QString& text);

  std::filesystem::path _file;
  std::filesystem::path _readFrom;
  ForcePreviewActions _actions;
  ActionsSource _actionsSource;
  QLayout* _actionRow = nullptr;
  QToolButton* _drawerButton = nullptr;
  std::unique_ptr<ChartToolbarCubit> _toolbar;
  ZelvoOneSourceChart* _page = nullptr;
  ChartToolbarDrawer* _drawer = nullptr;
  QToolButton* _ascii = nullptr;
  bool _fitted = false;
  Subscription _firstWindow;
  Subscription _asciiStates;
};

}  // namespace quantorium
