#pragma once
// The mask results of a recorded measurement in the preview: the reading runs in a worker under
// a load overlay ("Calculating mask values", with progress and Cancel); the first part (the
// preview duration, 600 s unless the archive settings say otherwise) is shown as soon as it is
// read while the rest goes on in the background. Cancel leaves "Mask calculation cancelled.
// Retry"; a new file, mask or filter starts over. A generation counter makes every result,
// preview or error of an older run harmless.
//
//   auto* panel = new ArchiveMaskResultsPanel({.filePath = file, .mask = mask, .storage = storage,
//                                             .playback = playback}, parent);
//
// Thread contract: the UI thread; the reading runs in the worker of a ChartReadTask.

#include <QCoro/QCoroTask>
#include <QColor>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "mask_results/archive_mask_results.h"
#include "mask_results/mask_results_chart.h"

class QPushButton;

namespace quantorium {

class ChartLoadOverlay;
class PlaybackBloc;

class ArchiveMaskResultsPanel : public QWidget {
 public:
  using Reader = std::function<QCoro::Task<std::vector<MaskResultSeries>>(
      std::shared_ptr<ChartReadTask>, ArchiveMaskResultsArguments, ChartProgress,
      std::function<void(std::vector<MaskResultSeries>)>)>;

  struct Config {
    std::filesystem::path filePath;
    std::shared_ptr<const TesmarMask> mask;
    std::set<std::string> activeAreaIds;
    std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
    std::map<std::string, QColor> deviceColors;
    std::map<std::string, QString> deviceNames;
    std::vector<std::string> deviceOrder;
    std::function<void()> onCancelled;
    FileStorageRepository storage{StorageAppConfig(), {}};
    // The playback the charts follow and that a picked frame moves; may be null.
    std::shared_ptr<PlaybackBloc> playback;
    // Read once per load: none shows everything at once.
    std::function<std::optional<std::chrono::microseconds>()> previewDuration;
    MaskLegendDecimals decimals;
    // The reading; readArchiveMaskResultsInWorker unless a test gives another.
    Reader read;
  };
  static constexpr std::chrono::seconds kDefaultPreviewDuration{600};

  ArchiveMaskResultsPanel(Config config, QWidget* parent = nullptr, Clock& clock = Clock::system());
  ~ArchiveMaskResultsPanel() override;

  // Starts over unless the file path, the mask (the same object) and the filter are unchanged.
  void setConfig(Config config);
  const Config& config() const { return _config; }

  // Starts a new reading (Retry does this).
  void load();
  bool cancelled() const { return _cancelled; }
  const std::shared_ptr<const std::vector<MaskResultSeries>>& series() const { return _series; }
  ChartLoadController& loadController() { return _loadController; }
  ChartLoadOverlay* overlay() const { return _overlay; }
  QPushButton* retryButton() const { return _retry; }
  MaskResultsChart* resultsChart() const { return _chart; }
  int loads() const { return _loads; }

 private:
  QCoro::Task<> run(int generation, int loadId, std::shared_ptr<ChartReadTask> task, ArchiveMaskResultsArguments arguments);
  void cancelRunning();
  void cancelledByUser();
  void showSeries(std::vector<MaskResultSeries> series);
  void rebuild();
  MaskResultsChart::Config chartConfig() const;

  Config _config;
  Clock& _clock;
  std::shared_ptr<ChartReadTask> _task;
  ChartLoadController _loadController;
  int _generation = 0;
  int _loads = 0;
  std::shared_ptr<const std::vector<MaskResultSeries>> _series;
  bool _cancelled = false;
  int _shape = -1;  // what _content shows: 0 the retry button, 1 an empty box, 2 the chart
  QWidget* _content = nullptr;
  ChartLoadOverlay* _overlay = nullptr;
  QPushButton* _retry = nullptr;
  MaskResultsChart* _chart = nullptr;
  Subscription _playbackStates;
};

}  // namespace quantorium
