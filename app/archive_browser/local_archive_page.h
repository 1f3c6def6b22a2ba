#pragma once
// The archive tab: the files of the force and the pressure archive folder as one list, by month
// and day or by an identification field, with the sample data apart; search through the index,
// a file-kind filter, a selection mode, and opening a measurement. Showing a preview is the
// shell's: it is given a callback that pushes the file's page; a drevix file is converted into a
// .load file first. Measurements are imported from files or a folder. Given the Drive store, its
// action opens the Drive browser. The selection's files are deleted after the user confirms; given
// an ASCII export, the selection exports its measurements as text. One import, delete or export
// runs at a time. The raw conversion pages are shown as disabled actions here.
//
// Thread contract: the UI thread.
#include <QProgressBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_browser/archive_grouping.h"
#include "archive_browser/archive_lists.h"
#include "archive_browser/archive_open.h"
#include "archive_browser/archive_page_data.h"
#include "archive_browser/archive_search.h"
#include "archive_browser/archive_selection.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "foundation/result.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QUrl;

namespace quantorium {

class ArchiveIndexerBloc;
class GoogleDrive;
class GoogleDriveAuthBloc;

// The address of a local path for the platform: "file:///home/a%20b/x.tesmar".
QUrl parsePath(const std::filesystem::path& path);

struct DeleteOutcome {
  std::vector<std::string> deleted;                         // also those already gone
  std::vector<std::pair<std::string, std::string>> failed;  // path, reason
};
// Deletes each measurement file itself, nothing beside it; a path that is no longer a plain file
// (another program put a folder there) is not removed and counts as failed. Synchronous.
DeleteOutcome deleteMeasurementFiles(const std::vector<std::string>& paths);

// A thin running bar while the converter is busy; hidden otherwise.
class ConverterLoadingIndicator : public QProgressBar {
 public:
  explicit ConverterLoadingIndicator(std::shared_ptr<LoadConverterCubit> converter, QWidget* parent = nullptr);

 private:
  void show(LoadConverterState state);

  std::shared_ptr<LoadConverterCubit> _converter;
  Subscription _subscription;
};

class LocalArchivePage : public QWidget {
 public:
  // Shows the measurement's preview; the shell pushes the preview page.
  using OpenMeasurement = std::function<void(const LocalUlmeraxFile& file)>;
  // Opens an address in the system's file manager; false when it cannot.
  using OpenUrl = std::function<bool(const QUrl& url)>;

  struct Dependencies {
    std::shared_ptr<MeasurementArchivePageCubit> forceArchive;
    std::shared_ptr<MeasurementArchivePageCubit> pressureArchive;
    std::shared_ptr<ArchiveIndexerBloc> indexer;  // none: no search, no identification
    FileStorageRepository storage;
    std::shared_ptr<PendingArchiveOpenCubit> pendingOpen;  // optional
    OpenMeasurement openMeasurement;
    OpenUrl openUrl;  // default: QDesktopServices
    std::shared_ptr<PersistedStateStore> store;
    Clock* clock = nullptr;  // default: the system clock
    std::shared_ptr<DisplaySettingsCubit> displaySettings;  // optional: the MPP icons' borders
    std::shared_ptr<GoogleDrive> drive;                    // none: the Drive action is disabled
    std::shared_ptr<GoogleDriveAuthBloc> driveAuth;        // optional: the browser's sign-in line
    std::shared_ptr<LoadConverterCubit> converter;         // none: drevix files do not open
    // The text of one measurement file, or none when it cannot be made; none here: the selection
    // offers no ASCII export.
    using ExportAscii = std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::filesystem::path file, QWidget* place)>;
    ExportAscii exportAscii;
    // Opens the page that converts raw recordings into a container; none: the action is disabled.
    std::function<void(QWidget* from)> openRawConversion;
    // Opens the page that converts memory clones of force devices into .load files; none: the
    // action is left out.
    std::function<void(QWidget* from)> openDumpConversion;
  };

  explicit LocalArchivePage(Dependencies dependencies, QWidget* parent = nullptr);
  ~LocalArchivePage() override;

  ArchiveGroupingCubit& grouping() { return *_grouping; }
  ArchiveSelectionCubit& selection() { return *_selection; }
  ArchiveFilter filter() const { return _filter; }
  void setFilter(ArchiveFilter filter);
  // As typed into the search field.
  void setSearchText(const QString& text);
  void collapseAll();
  const std::optional<ArchivePageData>& pageData() const { return _data; }

  // Refuses files that are not measurements ("Unexpected extension: ...") and those it cannot
  // read (the catalogue's reason). A drevix file is converted first and its .load file opened;
  // a failed conversion is shown.
  Result<std::string> openMeasurementPreview(const LocalUlmeraxFile& file);
  // Asks for files or a folder and imports the measurements; the summary is shown, and a single
  // imported file opens.
  QCoro::Task<> importMeasurements();
  // Exports every selected measurement as text, one after the other, and tells how many made it.
  QCoro::Task<> exportSelectedAsAscii();
  // After the user confirms: deletes the selected measurement files (nothing else of theirs), reads
  // both folders again and tells how many went and how many could not be deleted.
  QCoro::Task<> deleteSelected();
  bool busy() const { return _busy; }
  // Opens the storage root in the file manager; "Could not launch URL" when the platform cannot.
  Result<std::string> openArchiveFolder();
  // The Drive browser over the page; null without the Drive store.
  QDialog* openDriveBrowser();

  QLineEdit* searchField() const { return _search; }
  QToolButton* groupingToggle() const { return _groupingToggle; }
  QToolButton* filterToggle() const { return _filterToggle; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void buildControls();
  void recompute();
  void rebuildList();
  void refreshBars();
  void requestCatalog();
  void takePendingOpen(const std::optional<std::string>& path);
  QCoro::Task<> openConverted(std::filesystem::path source);
  enum class ImportSource { files, directory };
  QCoro::Task<std::optional<ImportSource>> askImportSource();
  QCoro::Task<bool> confirmDelete(qint64 count);
  void setBusy(bool busy);
  ArchiveListInputs listInputs();
  std::map<std::string, MetadataState> metadataMap() const;
  void showMessage(const QString& message);

  Dependencies _deps;
  std::unique_ptr<ArchiveGroupingCubit> _grouping;
  std::unique_ptr<ArchiveSelectionCubit> _selection;
  std::shared_ptr<ArchiveSearch> _searchHolder;
  std::shared_ptr<MppPreviewPainter> _previews;  // one picture cache for every list the page builds
  ArchiveFilter _filter = ArchiveFilter::all;
  int _collapseGeneration = 0;
  std::shared_ptr<std::set<QString>> _expanded = std::make_shared<std::set<QString>>();
  std::optional<ArchivePageData> _data;
  std::optional<std::map<std::string, ArchiveCatalogEntry>> _catalog;
  std::size_t _catalogSignature = 0;
  ArchiveGroupingMode _catalogMode = ArchiveGroupingMode::date;
  int _catalogRequests = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QWidget* _browseBar = nullptr;
  QWidget* _selectionBar = nullptr;
  QWidget* _controls = nullptr;
  QLabel* _selectedCount = nullptr;
  QPushButton* _selectAll = nullptr;
  QPushButton* _removeSelected = nullptr;
  QPushButton* _clearSelections = nullptr;
  QPushButton* _exportAscii = nullptr;  // only with Dependencies::exportAscii
  bool _busy = false;  // an import, delete or export runs
  QPushButton* _import = nullptr;
  QToolButton* _groupingToggle = nullptr;
  QToolButton* _filterToggle = nullptr;
  QLineEdit* _search = nullptr;
  QScrollArea* _scroll = nullptr;
  std::vector<Subscription> _subscriptions;
};

}  // namespace quantorium
