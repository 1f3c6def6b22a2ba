#pragma once
// The composite video export as the user meets it: the flow from the preview's export item to the
// running export (videos paired with their stored synchronisation, each video probed, one to four
// cameras, quality and speed chosen in the settings dialog, the output file picked), and the
// export page that prepares, renders and encodes with progress, one cancellation and a result.
//
//   runDetached(startTesmarVideoExportFlow(page, forceDigits, pressureDigits, file, info, magician,
//                                          filter, smoothed, swapped, videoPaths));
//
// Thread contract: the UI thread; the engine's heavy work runs in its workers and child processes.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/clock.h"
#include "video_export/composite_export_spec.h"
#include "video_export/raw_video_export.h"
#include "video_export/tesmar_video_export_cancellation.h"
#include "widgets/screen_locker.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class AppLocalizations;
class TesmarIoMagician;

using MetadataReader = std::function<QCoro::Task<Result<VideoExportFailure, VideoMetadata>>(std::filesystem::path)>;

// The display settings an export draws with.
struct VideoExportDisplaySettings {
  int fractionDigitsForce = 2;
  int fractionDigitsPressure = 1;
  bool smoothedPressureColors = true;
  bool swapLeftRightColors = false;
};

// One video offered for export, with the synchronisation stored for it (empty when none).
struct VideoChoice {
  std::filesystem::path file;
  VideoSync videoSync;
};

// A choice after its metadata read: the metadata, or the failure text.
struct ProbedVideo {
  VideoChoice choice;
  std::optional<VideoMetadata> metadata;
  std::optional<QString> failureMessage;
};

struct TesmarVideoExportSelection {
  std::vector<ProbedVideo> videos;  // selected, with metadata, in list order
  VideoExportPreset preset = VideoExportPreset::best;
  double playbackStretch = 1;
};

// A whole number when within 0.05 of one, else cut to three decimals.
double normalizePlaybackStretch(double value);
// The capture rate over 30, normalised.
double playbackStretchForProfile(const VideoPlaybackProfile& profile);
// 1 and the stretch of every selected video faster than 30 fps, sorted, distinct.
std::vector<double> playbackOptions(const std::vector<ProbedVideo>& probes, const std::set<std::string>& selected);
// The one stretch the selected fast videos share, else 1.
double defaultPlaybackStretch(const std::vector<ProbedVideo>& probes, const std::set<std::string>& selected);
QString playbackLabel(const AppLocalizations& texts, double stretch);
// A second sync point other than (0, 0) whose step from the first is not forwards in measurement
// time or whose ratio is not positive and finite.
bool usesInvalidScalePoint(const VideoSync& sync);
// The path with ".mp4" appended unless it already ends in ".mp4" in any letter case.
std::filesystem::path withMp4Extension(const std::filesystem::path& path);
// " message=… | returnCode=… | cause=… | command=… | failureStack=…", or "" without a failure.
std::string failureDetails(const std::optional<VideoExportFailure>& failure);
// The stored synchronisation of each path, matched by its file name; empty when none.
std::vector<VideoChoice> videoChoicesFor(const std::vector<std::string>& videoPaths, const TesmarMetadata& metadata);

class TesmarVideoExportSettingsDialog : public QDialog {
 public:
  static constexpr const char* kObjectName = "tesmar-video-export-settings";
  static constexpr const char* kExportButton = "tesmar-export-action";
  static constexpr const char* kCancelButton = "tesmar-export-cancel";
  static constexpr const char* kRetryButton = "tesmar-export-retry";
  static constexpr const char* kQuality = "tesmar-export-quality";
  static constexpr const char* kMissingSyncWarning = "tesmar-export-missing-sync";
  static constexpr const char* kInvalidScaleWarning = "tesmar-export-invalid-scale";
  static constexpr std::chrono::seconds kProbeTimeout{15};

  TesmarVideoExportSettingsDialog(std::vector<VideoChoice> choices, MetadataReader reader, QString timeoutMessage,
                                  QString failureMessage, QWidget* parent = nullptr, Clock* clock = nullptr);

  // Shows the dialog window-modal; ends with the selection, or nothing when dismissed.
  QCoro::Task<std::optional<TesmarVideoExportSelection>> run();

  bool probesDone() const { return _probes.has_value(); }
  const std::set<std::string>& selectedPaths() const { return _selected; }
  VideoExportPreset preset() const { return _preset; }
  double playbackStretch() const { return _stretch; }
  void retryProbes();

 private:
  void startProbes();
  QCoro::Task<> probeAll(int generation);
  QCoro::Task<ProbedVideo> probeVideo(VideoChoice choice);
  void applyFirstProbes();
  void setChecked(const std::string& path, bool checked);
  void rebuild();
  QWidget* buildList();
  std::vector<ProbedVideo> selectedWithMetadata() const;
  void finishWith(std::optional<TesmarVideoExportSelection> selection);

  std::vector<VideoChoice> _choices;
  MetadataReader _reader;
  QString _timeoutMessage;
  QString _failureMessage;
  Clock* _clock;
  std::optional<std::vector<ProbedVideo>> _probes;
  bool _probeError = false;
  int _generation = 0;
  std::set<std::string> _selected;
  VideoExportPreset _preset = VideoExportPreset::best;
  double _stretch = 1;
  bool _initialised = false;
  std::optional<TesmarVideoExportSelection> _result;
  Completer<bool> _closed;

  QVBoxLayout* _body = nullptr;
  QWidget* _content = nullptr;
  QPushButton* _export = nullptr;
};

class TesmarVideoExportPage : public QWidget, public BackNavigationGuard {
 public:
  enum class Stage { preparing, encoding, cancelling, completed, cancelled, failed };

  // The engine the page drives; the real one when not given.
  struct Engine {
    std::function<QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>>(
        PreparationProgress, std::shared_ptr<TesmarIoMagician>, TesmarCompositeVideoExportRequest)>
        prepare;
    std::function<QCoro::Task<Result<VideoExportFailure, std::filesystem::path>>(
        std::function<bool()> isCancelled, std::function<void(const VideoExportFailure&)> onFailure,
        std::function<void(const OverlayExportProgress&)> onProgress, std::function<void(int)> onSessionStarted,
        std::filesystem::path outputPath, TesmarCompositeVideoExportSpec spec)>
        run;
    std::function<QCoro::Task<>(int sessionId)> cancelSession;
    std::function<bool(const QUrl&)> openUrl;
  };
  static Engine realEngine();

  static constexpr const char* kCancelButton = "video-export-cancel";
  static constexpr const char* kDoneButton = "video-export-done";
  static constexpr const char* kOpenFolderButton = "video-export-open-folder";
  static constexpr const char* kHeading = "video-export-heading";
  static constexpr const char* kMessage = "video-export-message";
  static constexpr const char* kFrameProgress = "video-export-frames";

  TesmarVideoExportPage(TesmarCompositeVideoExportRequest request, std::filesystem::path outputPath,
                        std::shared_ptr<TesmarIoMagician> magician, Engine engine = realEngine(),
                        QWidget* parent = nullptr);
  ~TesmarVideoExportPage() override;

  Stage stage() const { return _stage; }
  double progress() const { return _progress; }
  const std::optional<QString>& errorMessage() const { return _errorMessage; }
  bool inProgress() const { return _stage <= Stage::cancelling; }
  // Leaving while the export runs starts the cancellation instead.
  bool allowsLeaving() override;
  void cancel();

  // Called when the page is closed by its Done button or allowed back navigation.
  std::function<void()> onClose;

 private:
  static QCoro::Task<> start(QPointer<TesmarVideoExportPage> self);
  QCoro::Task<> cancelSession(int sessionId);
  void fail(const std::string& message, const std::optional<VideoExportFailure>& failure,
            const std::optional<std::string>& error = std::nullopt);
  void logProgress(const std::string& stage, int step, double fraction, std::optional<std::int64_t> rendered = {},
                   std::optional<std::int64_t> total = {});
  bool cancelRequested() const;
  std::shared_ptr<TesmarVideoExportCancellation> cancellation();
  void setStage(Stage stage);
  void rebuild();
  void openOutputFolder();
  void close();

  TesmarCompositeVideoExportRequest _request;
  std::filesystem::path _outputPath;
  std::shared_ptr<TesmarIoMagician> _magician;
  Engine _engine;
  Stage _stage = Stage::preparing;
  double _progress = 0;
  std::optional<OverlayExportProgress> _encoderProgress;
  std::optional<QString> _errorMessage;
  std::shared_ptr<TesmarVideoExportCancellation> _cancellation;
  int _lastPreparationPercent = -25;
  int _lastEncodingPercent = -10;

  QVBoxLayout* _cardLayout = nullptr;
  QWidget* _cardContent = nullptr;
  QWidget* _backButton = nullptr;
};

// From the preview's export item to the export page; ends when the page is closed or the flow
// stops early (each case is logged). The page is pushed onto the context's navigator.
QCoro::Task<> startTesmarVideoExportFlow(QWidget* context, int fractionDigitsForce, int fractionDigitsPressure,
                                         std::filesystem::path measurementFile, RawTesmarMeasurementInformation info,
                                         std::shared_ptr<TesmarIoMagician> magician,
                                         std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter,
                                         bool smoothedPressureColors, bool swapLeftRightColors,
                                         std::vector<std::string> videoPaths,
                                         MetadataReader reader = gatherVideoMetadata,
                                         TesmarVideoExportPage::Engine engine = TesmarVideoExportPage::realEngine());

}  // namespace quantorium
