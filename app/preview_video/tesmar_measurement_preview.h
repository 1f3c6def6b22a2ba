#pragma once
// The archive's page for one stored .tesmar measurement: a header line with the file's name and
// folder, the measurement's visualisation tile and an app bar. Leaving is one orderly sequence: a
// mask applied on the page is saved into the file or dropped on the user's word, and results
// missing from the file's device sections are computed and stored (the page is locked with
// "Converting…" meanwhile) before the page pops. Every rewrite of the file goes through a new
// file beside it that is renamed into place, so a failed rewrite leaves the file as it was and
// keeps the page open.
//
//   auto* page = new TesmarMeasurementPreview(file, {.chartTile = tiles, .refreshIndex = indexRefreshOf(indexer)});
//   findInTree<PageNavigator>(tab)->push(page);
//
// Thread contract: the UI thread; reading and rewriting the file run in workers.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/tesmar_mask.h"
#include "domain/tesmar_measurement.h"
#include "foundation/clock.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_pages/mask_pages_context.h"
#include "preview_video/archive_tesmar_area_selection.h"
#include "preview_video/measurement_chart_page.h"
#include "settings/display_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "video_export/tesmar_video_export.h"
#include "widgets/screen_locker.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class ActiveMaskAreasMenu;
class ArchiveChartViewSelection;
class MaskCalculationSettingsCubit;
class MeasurementFileTurns;
class MaskChartControls;

class AppLocalizations;
class ArchiveIndexerBloc;
class ZelvoScreenLocker;

// Why a measurement file cannot be shown, in the catalogue's words.
QString measurementFailureReason(const AppLocalizations& texts, std::optional<MeasurementIoMagicianFailure> failure);

class TesmarMeasurementPreview : public QWidget, public BackNavigationGuard {
 public:
  // Reads the file's metadata into the archive index again; ends when the index has it.
  using IndexRefresh = std::function<QCoro::Task<>(std::string path)>;
  // Lays out the app bar's entries (items and groups); the page's own row when not given.
  using AppBarFactory = std::function<QWidget*(std::vector<QWidget*> entries, QWidget* parent)>;

  struct Dependencies {
    // The visualisation tile of the measurement; an empty area when not given.
    MeasurementChartPageFactory chartTile;
    IndexRefresh refreshIndex;  // none: no archive index to tell
    AppBarFactory appBar;
    Clock* clock = nullptr;  // the system clock when null
    // The video files stored for the measurement (the camera archive's list for its id).
    std::function<std::vector<std::string>(const RawTesmarMeasurementInformation&)> videoPaths;
    // Stores the list for the measurement id; none: videos cannot be added, removed or recovered.
    std::function<void(const std::string& measurementId, std::vector<std::string> paths)> saveVideoPaths;
    // Where added videos are copied and recovered ones are looked for.
    std::optional<FileStorageRepository> storage;
    // A player for each video of the pressure view and of the time shift.
    VideoPlayerFactory videoPlayers;
    // The chart page of the time shift, under the playback it is given.
    MeasurementChartPageFactory timeshiftChartPage;
    // The display settings the export draws with; the defaults when not given.
    std::function<VideoExportDisplaySettings()> exportDisplay;
    // Offers the file's exports at the app bar item; none: no "Export as" item.
    // `onBusyChanged` marks the page busy for the conversion; the metadata is the shown one.
    std::function<void(QWidget* anchor, const std::filesystem::path& file, std::function<void(bool)> onBusyChanged,
                       std::optional<TesmarMetadata> shownMetadata)>
        exportAs;
    // The identification slots the edit asks for; none: the identification edit is disabled.
    std::function<MeasurementIdentificationSettingsState()> identificationSettings;
    // What the configuration editor draws with; the defaults when not given.
    std::function<DisplaySettingsState()> displaySettings;
    // The mask library and what its pages need; none: no mask can be chosen.
    std::shared_ptr<TesmarMaskRepository> maskLibrary;
    std::function<MaskPagesContext()> maskPagesContext;
    // Opens the basic gait analysis of the file for the chosen devices; none: no "Basic gait" item.
    std::function<void(QWidget* from, const std::filesystem::path& file, std::vector<std::string> devices)> openGaitAnalysis;
    // The mean-pressure mode the tile header's selectors choose; none: they show loaded cells.
    std::shared_ptr<MaskCalculationSettingsCubit> maskCalculationSettings;
    // The program's turns of measurement-file rewrites, which every change of the file takes;
    // required.
    std::shared_ptr<MeasurementFileTurns> turns;
  };

  enum class View { loading, error, unexpected, loaded };

  static IndexRefresh indexRefreshOf(std::shared_ptr<ArchiveIndexerBloc> indexer);

  // Object names of the app bar items, for tests and tools.
  static constexpr const char* kBackItem = "preview-back";
  static constexpr const char* kEditNoteItem = "preview-edit-note";
  static constexpr const char* kMaskItem = "preview-mask";
  static constexpr const char* kMaskAreasItem = "preview-mask-areas";
  static constexpr const char* kIdentificationItem = "preview-identification";
  static constexpr const char* kActiveCellsItem = "preview-active-cells";
  static constexpr const char* kPaletteItem = "preview-palette";
  static constexpr const char* kChartControlsItem = "preview-chart-controls";
  static constexpr const char* kFilterItem = "preview-filter";
  static constexpr const char* kGaitItem = "preview-gait";
  static constexpr const char* kExportVideoItem = "preview-export-video";
  static constexpr const char* kSyncVideoItem = "preview-sync-video";
  static constexpr const char* kRemoveVideoItem = "preview-remove-video";
  static constexpr const char* kAddVideoItem = "preview-add-video";
  static constexpr const char* kExportAsItem = "preview-export-as";
  static constexpr const char* kRemoveVideosDialog = "preview-remove-videos";
  static constexpr const char* kRemoveSelectedButton = "preview-remove-selected";
  // The label under "Error" that tells why the file cannot be shown.
  static constexpr const char* kErrorReason = "preview-error-reason";

  TesmarMeasurementPreview(std::filesystem::path file, Dependencies dependencies, QWidget* parent = nullptr);
  ~TesmarMeasurementPreview() override;

  const std::filesystem::path& file() const { return _file; }
  View view() const { return _view; }
  // The summary the page shows: the file's, with the applied mask while one is pending.
  std::optional<RawTesmarMeasurementInformation> info() const;
  bool busy() const { return _busy; }
  bool leaving() const { return _leaving; }
  bool missingCumulativeResults() const { return _missingCumulativeResults; }
  bool cumulativeResultsEnsured() const { return _cumulativeResultsEnsured; }
  bool archiveMaskApplied() const { return _archiveMaskApplied; }

  // A mask applied on the page and not yet stored in the file; null stands for removing the
  // stored one.
  void applyArchiveMask(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> maskFile);
  // Reads the file again through a new reader.
  void refresh();
  // The one way out of the page; a second request while one runs is ignored.
  void leavePreview();

  // A direct pop is allowed only without a pending mask or missing results; otherwise the pop
  // starts the leave sequence. While busy it shows "Converting…".
  bool allowsLeaving() override;

  // The videos the page shows: the stored ones and those recovered from the file's metadata.
  const std::vector<std::string>& videoPaths() const { return _videoPaths; }
  const std::vector<PlaybackVideo>& videoControllers() const { return _videoControllers; }

  // The mask selection: a mask from the library, edited, new or none, shown until the page is
  // left (which asks whether it is stored in the file).
  QCoro::Task<> openArchiveMaskSelection();
  // The areas of the shown mask that count; none before the first summary.
  const std::optional<ArchiveTesmarAreaSelection>& areaSelection() const { return _areaSelection; }
  // The shown mask's areas, bound to the measurement's devices.
  const std::vector<TesmarArea>& maskAreas() const { return _maskAreas; }
  void toggleArea(const std::string& areaId);
  const std::shared_ptr<const TesmarMask>& archiveMask() const { return _archiveMask; }

  // The pressure filter: off, or on after its settings were applied; the chart is built again.
  QCoro::Task<> toggleFilter();
  bool filterEnabled() const { return _filterEnabled; }
  bool filterBusy() const { return _filterBusy; }
  const TesmarPressureHysteresisFilter& filterSettings() const { return _filter; }
  QCoro::Task<> openBasicGait();

  // The edits of the stored file from the app bar.
  QCoro::Task<> editPalette();
  QCoro::Task<> editActiveSensorCells();
  QCoro::Task<> editIdentification();
  QCoro::Task<> editNote();

  // The video items' actions.
  QCoro::Task<> addVideos();
  QCoro::Task<> removeVideos();
  QCoro::Task<> syncVideo();

  QWidget* appBar() const { return _appBar; }
  QWidget* chartTile() const { return _chartTile; }
  // The controls next to the tile's title: the view selector and the mask toolbar while a mask is
  // shown, the mean-pressure selector otherwise; null without a tile.
  QWidget* chartHeader() const { return _chartHeader; }
  // Total (0) or mask (1) charts; kept while the page lives, through every rebuild of the tile.
  ArchiveChartViewSelection& chartView() const { return *_chartView; }
  MaskChartControls& maskChartControls() const { return *_maskChartControls; }
  // The chart's toolbar drawer (what the charts and the time controls show) is open.
  bool chartControlsOpen() const { return _chartControlsOpen; }
  QLabel* headerLine() const { return _header; }
  ZelvoScreenLocker* locker() const { return _locker; }
  // The line with "Converting…" and a running bar, shown while busy.
  QWidget* busyLine() const { return _busyRow; }
  QProgressBar* progress() const { return _progress; }

 private:
  QCoro::Task<> read(int generation);
  QCoro::Task<> leavePreviewOnce();
  QCoro::Task<> waitForPersistedCumulativeResults(std::filesystem::path file);
  QCoro::Task<bool> saveMaskToMeasurement(std::shared_ptr<const TesmarMask> mask);
  void startRead();
  void show(View view);
  QWidget* buildLoaded();
  // The content below an app bar holding only the back item.
  QWidget* withBackRow(QWidget* content);
  QWidget* buildAppBar();
  void setChartControlsOpen(bool open);
  // The mask the page shows: applied, else the file's; null for none.
  std::shared_ptr<const TesmarMask> shownMask() const;
  void updateChartHeader();
  void exportVideo();
  std::vector<std::string> storedVideoPaths() const;
  // Completes the stored list from the file's metadata off the UI thread; a completed list is
  // stored once per page and id.
  QCoro::Task<> completeVideoPaths(int generation);
  void setVideoPaths(std::vector<std::string> paths);
  void syncVideoControllers(const std::vector<std::string>& paths);
  void setBusy(bool busy);
  // One rewrite of the file (given as destination and source) into itself.
  using FileRewrite = std::function<QCoro::Task<TesmarFileTransformer::Outcome>(std::filesystem::path)>;
  // Rewrites the file into itself; the summary shown is read again on success.
  QCoro::Task<bool> rewriteFile(FileRewrite rewrite);
  QCoro::Task<> editDeviceConfiguration(bool wholeConfiguration);
  // The identification and note edits: busy for the rewrite, "Converted" or "Failed" after it.
  // They change no frame, so the chunks are copied as they lie.
  QCoro::Task<> rewriteMetadata(TesmarFileTransformer::MainHeaderTransformer mainHeaderTransformer,
                                TesmarFileTransformer::MetadataTransformer metadataTransformer);
  QCoro::Task<> refreshMetadataOnly();
  QCoro::Task<> openArchiveMaskEditor(QWidget* context, std::shared_ptr<const TesmarMask> initialMask,
                                      std::optional<std::filesystem::path> initialMaskFile);
  bool applyMask(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> maskFile);
  // The shown mask bound to the devices, and the selection reconciled with its areas; false when a
  // newer read or mask came meanwhile.
  QCoro::Task<bool> bindShownMask(int generation);
  QCoro::Task<> rebindShownMask();
  void applyAreasToPage();
  bool maskSelectionAvailable() const;
  void pop();
  void showSnackBar(const QString& message);
  bool directPopAllowed() const;
  Clock& clock() const { return _deps.clock ? *_deps.clock : Clock::system(); }

  std::filesystem::path _file;
  Dependencies _deps;
  std::shared_ptr<TesmarIoMagician> _ioMagician;
  std::filesystem::path _displayFile;
  std::optional<RawTesmarMeasurementInformation> _rawInfo;
  // The areas of the file's own mask that fit its devices, outlined on the pressure maps.
  std::vector<TesmarArea> _maskAreas;
  std::optional<ArchiveTesmarAreaSelection> _areaSelection;
  int _maskGeneration = 0;
  bool _filterBusy = false;
  bool _filterEnabled = false;
  TesmarPressureHysteresisFilter _filter;
  ActiveMaskAreasMenu* _areasMenu = nullptr;
  bool _hasMetadataMask = false;
  std::optional<MeasurementIoMagicianFailure> _failure;  // why the summary could not be read
  int _readGeneration = 0;
  View _view = View::loading;
  bool _busy = false;
  bool _missingCumulativeResults = false;
  bool _cumulativeResultsEnsured = false;
  bool _archiveMaskApplied = false;
  std::shared_ptr<const TesmarMask> _archiveMask;
  std::optional<std::filesystem::path> _archiveMaskFile;
  bool _leaving = false;
  bool _chartControlsOpen = false;
  std::shared_ptr<ArchiveChartViewSelection> _chartView;
  std::shared_ptr<MaskChartControls> _maskChartControls;
  // Whether the header shows the mask's controls.
  std::optional<bool> _chartHeaderMasked;
  std::vector<std::string> _videoPaths;
  std::optional<std::vector<std::string>> _playerPaths;
  std::vector<PlaybackVideo> _videoControllers;
  std::set<std::string> _recoveredVideoIds;

  QVBoxLayout* _layout = nullptr;
  QWidget* _content = nullptr;
  ZelvoScreenLocker* _locker = nullptr;
  QWidget* _appBar = nullptr;
  QWidget* _chartTile = nullptr;
  QWidget* _chartHeader = nullptr;
  QLabel* _header = nullptr;
  QWidget* _busyRow = nullptr;
  QProgressBar* _progress = nullptr;
};

}  // namespace quantorium
