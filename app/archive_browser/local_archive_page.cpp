/*
 * Shows the measurement files of the local archive as a searchable, filterable list and runs the
 * actions on them: open, import, export as text, delete. Changes in the folder, selection,
 * grouping, search and index cubits arrive through stream subscriptions. Their handlers go through
 * recompute(), which derives _data, then refreshBars() and rebuildList(), which draw from _data
 * and the cubits' current states; recompute() has to come first wherever its inputs changed. Long
 * work runs in detached coroutines that check a QPointer to the page after waiting, and _busy
 * keeps import, export and delete from overlapping.
 */
#include "archive_browser/local_archive_page.h"

#include "archive_browser/drive_browser.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "archive_browser/archive_import.h"
#include "archive_browser/mpp_preview_icons.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "widgets/file_picker.h"
#include "hub/ui/flow_layout.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The indexer and the text are taken by value, so the coroutine frame keeps both alive while it is
// suspended, even if the page goes away. Without an indexer the search finds no paths.
QCoro::Task<std::vector<std::string>> searchThrough(std::shared_ptr<ArchiveIndexerBloc> indexer, std::string text) {
  if (!indexer) co_return std::vector<std::string>{};
  co_return co_await indexer->searchIndexedPaths(std::move(text));
}

// Takes everything by value for the same reason as searchThrough. It knows nothing of the page, so
// done has to check for itself whether the page still exists.
QCoro::Task<> loadCatalog(std::shared_ptr<ArchiveIndexerBloc> indexer, std::vector<std::string> paths,
                          std::function<void(std::map<std::string, ArchiveCatalogEntry>)> done) {
  auto catalog = co_await indexer->catalogEntries(std::move(paths));
  done(std::move(catalog));
}

// Looks at the disk in a worker so that a slow drive does not hold up the UI. A missing path, a
// directory or a read error all give false, and then open is not called and nothing is reported.
QCoro::Task<> openIfPresent(std::string path, std::function<void(const std::string&)> open) {
  const bool exists = co_await runInWorker("archive-pending-open", [path](const auto&) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
  });
  if (exists) open(path);
}

// The button owns its menu, which stays empty here; fillMenu relies on it being there. The button
// itself has no parent until a layout takes it in.
QToolButton* menuToggle(const QString& key, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(key);
  button->setToolTip(tooltip);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setMaximumWidth(180);
  button->setMenu(new QMenu(button));
  return button;
}

// Empties the menu and fills it again, so it can be called on each refresh without doubling
// entries. The entry equal to current gets the check mark, and its label becomes the button's
// text. Each action holds its own copy of chosen and value, as the arguments are gone by the time
// it is clicked.
template <class Value>
void fillMenu(QToolButton* button, const std::vector<Value>& values, Value current, std::function<void(Value)> chosen) {
  QMenu* menu = button->menu();
  menu->clear();
  for (Value value : values) {
    QAction* action = menu->addAction(qText(labelOf(value)), [chosen, value] { chosen(value); });
    action->setCheckable(true);
    action->setChecked(value == current);
  }
  button->setText(qText(labelOf(current)));
}

}  // namespace

// fromLocalFile makes a file URL and takes care of characters that have a meaning in URLs:
// "/data/a#b" stays one path instead of being cut at the "#".
QUrl parsePath(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

ConverterLoadingIndicator::ConverterLoadingIndicator(std::shared_ptr<LoadConverterCubit> converter, QWidget* parent)
    : QProgressBar(parent), _converter(std::move(converter)) {
  setObjectName("archive-converter-indicator");
  // An equal minimum and maximum turns a QProgressBar into a moving busy bar without a percentage,
  // since only "busy or not" is known.
  setRange(0, 0);
  setTextVisible(false);
  setMaximumHeight(4);
  if (_converter) {
    _subscription = _converter->stream().listen([this](LoadConverterState state) { show(state); });
    // The subscription reports changes; this call applies the state that holds now, so a
    // conversion already running shows at once.
    show(_converter->state());
  } else {
    // Hides the bar explicitly. Otherwise it would appear together with its parent and keep moving
    // although there is no converter.
    show(LoadConverterState::idle);
  }
}

void ConverterLoadingIndicator::show(LoadConverterState state) { setVisible(state == LoadConverterState::busy); }

// The indexer, clock and pendingOpen may be null; forceArchive and pressureArchive are
// dereferenced unchecked and must be set. The controls are built before the first subscription
// because the handlers write to them.
LocalArchivePage::LocalArchivePage(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), _deps(std::move(dependencies)), _previews(MppPreviewPainter::create()) {
  setObjectName("local-archive-page");
  _grouping = std::make_unique<ArchiveGroupingCubit>(_deps.store);
  _selection = std::make_unique<ArchiveSelectionCubit>();
  Clock& clock = _deps.clock ? *_deps.clock : Clock::system();
  _searchHolder = ArchiveSearch::create(
      [indexer = _deps.indexer](std::string text) { return searchThrough(indexer, std::move(text)); }, clock);
  buildControls();

  // Shared by both archive streams. The selection is pruned against the data just recomputed, so
  // it must come after recompute(); pruning against the old _data would keep files that have left
  // the folder.
  const auto onFolder = [this](const MeasurementArchivePageState&) {
    recompute();
    pruneSelectionIfNecessary(_data, *_selection);
    rebuildList();
  };
  _subscriptions.push_back(_deps.forceArchive->stream().listen(onFolder));
  _subscriptions.push_back(_deps.pressureArchive->stream().listen(onFolder));
  // Grouping changes how the files are arranged, not which ones are shown, so _data is left as it
  // is.
  _subscriptions.push_back(_grouping->stream().listen([this](ArchiveGroupingMode) {
    refreshBars();
    rebuildList();
  }));
  _subscriptions.push_back(_selection->stream().listen([this](const ArchiveSelectionState&) {
    refreshBars();
    rebuildList();
  }));
  _subscriptions.push_back(_searchHolder->stream().listen([this](const ArchiveSearchState&) {
    recompute();
    rebuildList();
  }));
  if (_deps.indexer) {
    // Rows follow their own record; the whole list only where the index decides what it shows.
    _subscriptions.push_back(_deps.indexer->stream().listen([this](const ArchiveIndexerState&) {
      if (_searchHolder->state().text.empty() && _grouping->state() == ArchiveGroupingMode::date) return;
      recompute();
      rebuildList();
    }));
  }
  // A path may have been set before the page existed, so the present value is handled as well as
  // later ones. The timer puts that off until the constructor has returned and the event loop
  // runs; with the page as its context it does not fire once the page is destroyed.
  if (_deps.pendingOpen) {
    _subscriptions.push_back(_deps.pendingOpen->stream().listen(
        [this](const std::optional<std::string>& path) { takePendingOpen(path); }));
    const auto waiting = _deps.pendingOpen->state();
    QTimer::singleShot(0, this, [this, waiting] { takePendingOpen(waiting); });
  }
  recompute();
  refreshBars();
  rebuildList();
}

// Subscriptions are cancelled before the cubits are closed, so that nothing sent while closing can
// call back into a page that is being destroyed.
LocalArchivePage::~LocalArchivePage() {
  *_alive = false;
  for (auto& subscription : _subscriptions) subscription.cancel();
  _searchHolder->close();
  _selection->close();
  _grouping->close();
}

void LocalArchivePage::buildControls() {
  const auto& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new ConverterLoadingIndicator(_deps.converter));

  _browseBar = new QWidget;
  // Where the page is narrow the buttons wrap onto another line, each kept whole.
  auto* browse = new FlowLayout(_browseBar, 6);
  // Adds the button to the row, whose layout gives it its parent, and returns it for connecting.
  // The key becomes the object name by which the widget can be found, independent of the
  // translated text.
  const auto addButton = [](QLayout* row, const QString& key, const QString& text, bool enabled) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setEnabled(enabled);
    row->addWidget(button);
    return button;
  };
  // Left out altogether when there is no handler, whereas the next button stays visible and is
  // merely disabled without one.
  if (_deps.openDumpConversion) {
    connect(addButton(browse, "archive-sync-trevanis-button", texts.syncTrevanisFiles(), true), &QPushButton::clicked,
            this, [this] { _deps.openDumpConversion(this); });
  }
  connect(addButton(browse, "archive-sync-hulva-button", texts.syncHulvaFiles(), bool(_deps.openRawConversion)),
          &QPushButton::clicked, this, [this] {
            if (_deps.openRawConversion) _deps.openRawConversion(this);
          });
  _import = addButton(browse, "archive-import-button", texts.importMeasurement(), true);
  connect(_import, &QPushButton::clicked, this, [this] { runDetached(importMeasurements()); });
  connect(addButton(browse, "archive-collapse-all-button", texts.collapseAll(), true), &QPushButton::clicked, this,
          [this] { collapseAll(); });
  connect(addButton(browse, "archive-open-folder-button", texts.openArchiveFolder(), true), &QPushButton::clicked,
          this, [this] {
            const auto opened = openArchiveFolder();
            if (opened.isFailure()) showMessage(qText(opened.failure().value_or("Could not launch URL")));
          });
  connect(addButton(browse, "archive-drive-files-button", texts.driveFiles(), _deps.drive != nullptr),
          &QPushButton::clicked, this, [this] { openDriveBrowser(); });
  connect(addButton(browse, "archive-select-mode-button", texts.selectMeasurements(), true), &QPushButton::clicked,
          this, [this] { _selection->enterSelectionMode(); });
  // Both bars sit in one column and swap places: refreshBars() shows the browse bar outside
  // selection mode and the selection bar inside it.
  auto* bars = new QWidget;
  auto* barsColumn = new QVBoxLayout(bars);
  barsColumn->setContentsMargins(0, 0, 0, 0);
  barsColumn->addWidget(_browseBar);
  layout->addWidget(bars);

  _selectionBar = new QWidget;
  auto* select = new FlowLayout(_selectionBar, 6);
  _selectedCount = new QLabel;
  _selectedCount->setObjectName("archive-selected-count-button");
  select->addWidget(_selectedCount);
  _selectAll = addButton(select, "archive-select-all-button", texts.selectAll(), true);
  // Reads _data at the time of the click, so it selects the files that pass the current filter and
  // search, not those shown when the button was made.
  connect(_selectAll, &QPushButton::clicked, this,
          [this] { _selection->selectMany(pathsOf(visibleLocalFilesForSelection(_data))); });
  // Starts disabled; refreshBars() enables it once something is selected and no operation is
  // running.
  _removeSelected = addButton(select, "archive-delete-selected-button", texts.removeSelected(), false);
  connect(_removeSelected, &QPushButton::clicked, this, [this] { runDetached(deleteSelected()); });
  if (_deps.exportAscii) {
    // Pressure files become the in-shoe text (.asc) or the mat text (.txt), force files a .txt.
    _exportAscii = addButton(select, "archive-export-ascii-button", texts.exportSelectedToAscii(), true);
    connect(_exportAscii, &QPushButton::clicked, this, [this] { runDetached(exportSelectedAsAscii()); });
  }
  _clearSelections = addButton(select, "archive-clear-selections-button", texts.clearAllSelections(), true);
  connect(_clearSelections, &QPushButton::clicked, this, [this] { _selection->clear(); });
  connect(addButton(select, "archive-cancel-selection-button", texts.cancel(), true), &QPushButton::clicked, this,
          [this] { _selection->exitSelectionMode(); });
  barsColumn->addWidget(_selectionBar);

  _controls = new QWidget;
  auto* controls = new QHBoxLayout(_controls);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(12);
  _groupingToggle = menuToggle("archive-grouping-toggle", "Group by");
  controls->addWidget(_groupingToggle);
  _search = new QLineEdit;
  _search->setObjectName("archive-search-field");
  _search->setPlaceholderText("Search archive");
  _search->setMaximumWidth(320);
  QAction* clear = _search->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
  clear->setObjectName("archive-search-clear");
  clear->setToolTip("Clear search");
  clear->setVisible(false);
  connect(clear, &QAction::triggered, this, [this] { setSearchText({}); });
  // textEdited fires for the user's typing but not for setText(), so text set by setSearchText()
  // does not reach the search holder twice.
  connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) {
    _searchHolder->textChanged(text.toStdString());
  });
  controls->addWidget(_search);
  _filterToggle = menuToggle("archive-filter-toggle", "Filter type");
  controls->addWidget(_filterToggle);
  controls->addStretch(1);
  layout->addWidget(_controls);

  _scroll = new QScrollArea;
  _scroll->setObjectName("archive-list");
  _scroll->setWidgetResizable(true);
  layout->addWidget(_scroll, 1);
}

// Returns null when there is no drive. open() shows the dialog and returns at once, and the dialog
// deletes itself on closing, so a caller must not keep the plain pointer beyond that.
QDialog* LocalArchivePage::openDriveBrowser() {
  if (!_deps.drive) return nullptr;
  auto* dialog = new DriveBrowserDialog({_deps.drive, _deps.driveAuth, _deps.storage, _deps.store}, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

// The filter is an input of recompute(), and refreshBars() needs the new _data to decide whether
// "select all" has anything to select.
void LocalArchivePage::setFilter(ArchiveFilter filter) {
  _filter = filter;
  recompute();
  refreshBars();
  rebuildList();
}

// For changes made by code, such as the clear button. The text is compared first because setText()
// with the same text would still move the cursor to the end. The holder is told directly, since
// setText() does not emit textEdited.
void LocalArchivePage::setSearchText(const QString& text) {
  if (_search->text() != text) _search->setText(text);
  _searchHolder->textChanged(text.toStdString());
}

// Clearing the shared record of open cards is joined by a new generation number that becomes part
// of card keys: the sample card goes from "archive-sample-data-0" to "archive-sample-data-1" and
// so counts as a new card.
void LocalArchivePage::collapseAll() {
  _expanded->clear();
  ++_collapseGeneration;
  rebuildList();
}

// Gives a copy of the index state as it is now, empty without an indexer. Later changes in the
// index do not show in it, so callers ask for it anew.
std::map<std::string, MetadataState> LocalArchivePage::metadataMap() const {
  std::map<std::string, MetadataState> out;
  if (!_deps.indexer) return out;
  for (const auto& [path, state] : _deps.indexer->state().pathToMetadata()) out.emplace(path, state);
  return out;
}

// Derives _data from both folder states, the metadata, the filter and the search result. The
// result can be empty, which rebuildList() shows as loading. It draws nothing; the caller does
// that afterwards.
void LocalArchivePage::recompute() {
  const auto& search = _searchHolder->state();
  _data = archivePageDataFromStates(_deps.forceArchive->state(), _deps.pressureArchive->state(), metadataMap(),
                                    _filter, search.matches, search.text);
}

// Sets the controls from the current state without relying on what they showed before, so it may
// be called at any time after buildControls() and as often as needed.
void LocalArchivePage::refreshBars() {
  const auto& state = _selection->state();
  const bool selecting = state.selectionMode();
  _browseBar->setVisible(!selecting);
  _selectionBar->setVisible(selecting);
  _groupingToggle->setVisible(!selecting);
  _search->setVisible(!selecting);
  _selectedCount->setText(uiTexts(this).selectedMeasurementsCount(static_cast<qint64>(state.selectedCount())));
  _selectAll->setEnabled(!_busy && !visibleLocalFilesForSelection(_data).empty());
  _clearSelections->setEnabled(!_busy && state.selectedCount() > 0);
  _removeSelected->setEnabled(!_busy && state.selectedCount() > 0);
  // The button exists only if an export function was supplied.
  if (_exportAscii) _exportAscii->setEnabled(!_busy && state.selectedCount() > 0);
  _import->setEnabled(!_busy);
  // Disables the whole list while an operation runs, so rows can be neither opened nor toggled
  // while their files are being deleted or exported.
  _scroll->setEnabled(!_busy);
  fillMenu<ArchiveGroupingMode>(_groupingToggle, allArchiveGroupingModes(), _grouping->state(),
                                [this](ArchiveGroupingMode mode) { _grouping->setMode(mode); });
  fillMenu<ArchiveFilter>(_filterToggle, allArchiveFilters(), _filter, [this](ArchiveFilter f) { setFilter(f); });
  for (QAction* action : _search->actions()) {
    if (action->objectName() == "archive-search-clear") action->setVisible(!_searchHolder->state().text.empty());
  }
}

// Collects what the list widgets need as a snapshot: the closures hold copies of the selection,
// months and filter. A widget therefore shows the state it was built with, and a change becomes
// visible through the next rebuildList().
ArchiveListInputs LocalArchivePage::listInputs() {
  ArchiveListInputs inputs;
  inputs.texts = &uiTexts(this);
  // The callbacks are handed to widgets and timers, so they hold a guarded pointer and do nothing
  // once the page is gone.
  QPointer<LocalArchivePage> self(this);
  inputs.onTap = [self](const LocalUlmeraxFile& file) {
    if (!self) return;
    // In selection mode a tap marks or unmarks the file; otherwise it opens it.
    if (self->_selection->state().selectionMode()) {
      self->_selection->toggle(file.path());
      return;
    }
    const auto opened = self->openMeasurementPreview(file);
    if (opened.isFailure()) self->showMessage(qText(opened.failure().value_or("")));
  };
  inputs.filter = _filter;
  inputs.collapseGeneration = _collapseGeneration;
  inputs.metadata = metadataMap();
  inputs.indexer = _deps.indexer;
  inputs.previews = _previews;
  inputs.displaySettings = _deps.displaySettings;
  inputs.expanded = _expanded;
  const auto selection = _selection->state();
  inputs.selectionMode = selection.selectionMode();
  inputs.isSelected = [selection](const LocalUlmeraxFile& file) { return selection.isSelected(file.path()); };
  inputs.statusFor = [selection](const std::vector<std::string>& paths) { return selection.statusFor(paths); };
  // Weeks get all months because a week can run across a month's end: one holding 31 March and 1
  // April has files in two of them.
  const auto months = _data ? _data->months : std::vector<LocalMonth>{};
  const auto filter = _filter;
  inputs.weekStatus = [selection, months, filter](const LocalDay& day) {
    return selection.statusFor(pathsOf(visibleFilesForWeek(day, filter, months)));
  };
  // Turns the files into paths at once, as the reference to them need not outlive the click. The
  // filter held by the callers below limits a month, day or week to the files that are visible, so
  // hidden ones are not selected along with it.
  const auto scope = [self](const std::vector<LocalUlmeraxFile>& files, bool select) {
    if (!self) return;
    // After the click has been handled: the action rebuilds the list that holds the control.
    QTimer::singleShot(0, self, [self, paths = pathsOf(files), select] {
      if (!self) return;
      if (select) self->_selection->selectMany(paths);
      else self->_selection->deselectMany(paths);
    });
  };
  inputs.onMonth = [scope, filter](const LocalMonth& month, bool select) {
    scope(visibleFilesForMonth(month, filter), select);
  };
  inputs.onDay = [scope, filter](const LocalDay& day, bool select) { scope(visibleFilesForDay(day, filter), select); };
  inputs.onWeek = [scope, filter, months](const LocalDay& day, bool select) {
    scope(visibleFilesForWeek(day, filter, months), select);
  };
  return inputs;
}

// Replaces the whole content with one of four views: loading while _data is empty, a note for an
// archive without files, the months, or groups by identifier. The note is kept for an empty search
// field, so a search without hits does not claim that the archive is empty.
void LocalArchivePage::rebuildList() {
  const auto& texts = uiTexts(this);
  QWidget* content = nullptr;
  if (!_data) {
    auto* loading = new QLabel(texts.loadingEllipsis());
    loading->setObjectName("archive-loading");
    loading->setAlignment(Qt::AlignCenter);
    content = loading;
  } else if (_data->allFiles.empty() && _searchHolder->state().text.empty()) {
    auto* empty = new QLabel(texts.noFilesFound());
    empty->setObjectName("archive-empty");
    empty->setAlignment(Qt::AlignCenter);
    content = empty;
  } else if (_grouping->state() == ArchiveGroupingMode::date) {
    auto inputs = listInputs();
    content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(monthlyFiles(_data->months, inputs));
    if (!_data->sampleFiles.empty()) {
      // The card receives a function that builds its rows, with its own copies of the files and
      // inputs, because the local variables here end before the card does.
      auto* sample = new ArchiveExpansionCard(
          "archive-sample-data-" + QString::number(_collapseGeneration), "Sample data",
          [files = _data->sampleFiles, inputs] { return dayListTiles(files, inputs); }, _expanded);
      column->addWidget(sample);
    }
    column->addStretch(1);
  } else {
    const auto files = visibleLocalFilesForSelection(_data);
    // The signature ties the catalogue to the list of files it was requested for, so an import or
    // a delete that changes the list leads to a new request.
    const auto signature = pathSignature(files);
    if (!_catalog || signature != _catalogSignature || _grouping->state() != _catalogMode ||
        !_searchHolder->state().text.empty()) {
      requestCatalog();
    }
    // Checked after the request, because without an indexer requestCatalog() fills _catalog at
    // once and the groups can be drawn in this same pass. With one, an earlier catalogue stays in
    // use until the answer comes, so the loading text appears only before the first.
    if (!_catalog) {
      auto* loading = new QLabel(texts.loadingEllipsis());
      loading->setObjectName("archive-loading");
      loading->setAlignment(Qt::AlignCenter);
      content = loading;
    } else {
      content = identifierGroupedFiles(groupByIdentificationMode(files, *_catalog, _grouping->state()), listInputs());
    }
  }
  // takeWidget() hands the old content back; setWidget() alone would delete it immediately. The
  // rebuild may have been started by a click inside that content, so it is deleted later, after
  // its handler has returned.
  QWidget* old = _scroll->takeWidget();
  _scroll->setWidget(content);
  if (old) old->deleteLater();
}

// Notes signature and mode when asking, not when the answer arrives; until then _catalog can still
// belong to an earlier list.
void LocalArchivePage::requestCatalog() {
  const auto files = visibleLocalFilesForSelection(_data);
  _catalogSignature = pathSignature(files);
  _catalogMode = _grouping->state();
  if (!_deps.indexer) {
    // An empty catalogue, unlike none, counts as loaded, so the files can be grouped without any
    // index data.
    _catalog = std::map<std::string, ArchiveCatalogEntry>{};
    return;
  }
  // Numbers the requests: if 4 and 5 are both under way, the answer to 4 finds the counter at 5
  // and is dropped, whichever of them arrives first.
  const int request = ++_catalogRequests;
  QPointer<LocalArchivePage> self(this);
  runDetached(loadCatalog(_deps.indexer, pathsOf(files), [self, request](std::map<std::string, ArchiveCatalogEntry> catalog) {
    // Only the newest answer counts, and only while the page is shown.
    if (!self || request != self->_catalogRequests) return;
    self->_catalog = std::move(catalog);
    self->rebuildList();
  }));
}

// Consumes the path before checking the file, so one request is not opened again by a later page,
// and a path that does not exist is used up too. The opening itself runs from the event loop,
// outside the coroutine that made the check.
void LocalArchivePage::takePendingOpen(const std::optional<std::string>& pendingPath) {
  if (!pendingPath || pendingPath->empty()) return;
  const std::string path = *pendingPath;  // the holder's value goes with clear()
  _deps.pendingOpen->clear();
  QPointer<LocalArchivePage> self(this);
  runDetached(openIfPresent(path, [self](const std::string& existing) {
    QTimer::singleShot(0, self, [self, existing] {
      if (!self) return;
      const auto opened = self->openMeasurementPreview(LocalUlmeraxFile::fromFile(existing));
      if (opened.isFailure()) self->showMessage(qText(opened.failure().value_or("")));
    });
  }));
}

// Returns a failure with a text for the user, which the callers show. Success means that the file
// was handed on: for a drevix file only that its conversion has started, and a later problem is
// reported by openConverted() itself.
Result<std::string> LocalArchivePage::openMeasurementPreview(const LocalUlmeraxFile& file) {
  const auto kind = binaryFileExtensionFromFilePath(file.path());
  if (kind.isFailure()) return Failure(kind.failure().value_or(std::string("Unexpected extension")));
  using K = BinaryFileExtensions;
  switch (kind.value()) {
    case K::load:
    case K::pdo:  // the force page's gate opens it through its conversion
    case K::tesmar: break;
    case K::drevix: {
      // All three are needed: a converter, one that can run here, and a handler to open its
      // result. This is checked first so that no conversion starts whose result could not be
      // shown.
      if (!_deps.converter || !_deps.converter->isAvailable() || !_deps.openMeasurement) {
        return Failure(uiTexts(this).measurementFileCannotBeOpened().toStdString());
      }
      runDetached(openConverted(file.file()));
      return Success<>::empty();
    }
    default: return Failure("Unexpected extension: " + file.extension());
  }
  if (!_deps.openMeasurement) return Failure(std::string("No preview for ") + file.filename());
  _deps.openMeasurement(file);
  return Success<>::empty();
}

// Takes the path by value and copies the converter pointer, as both must last across the wait even
// if the page is closed meanwhile.
QCoro::Task<> LocalArchivePage::openConverted(std::filesystem::path source) {
  QPointer<LocalArchivePage> self(this);
  auto converter = _deps.converter;
  std::optional<std::filesystem::path> converted;
  try {
    converted = co_await converter->convert(source);
  } catch (const std::exception& error) {
    // An exception leaves converted empty, so it ends in the same message as a conversion that
    // returned nothing; the details go to the log.
    zelvoLog()->warning("Could not open " + source.string() + ": " + error.what());
  }
  if (!self) co_return;
  if (!converted) {
    showMessage(uiTexts(this).measurementFileCannotBeOpened());
    co_return;
  }
  if (_deps.openMeasurement) _deps.openMeasurement(LocalUlmeraxFile::fromFile(converted->string()));
}

// Shows the question without blocking the event loop and gives the chosen source, or nothing if
// the dialog was closed without a choice.
QCoro::Task<std::optional<LocalArchivePage::ImportSource>> LocalArchivePage::askImportSource() {
  QPointer<QDialog> dialog = new QDialog(this);
  dialog->setObjectName("archive-import-source-dialog");
  dialog->setWindowTitle("Import measurement");
  dialog->setMinimumWidth(320);
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel("Import measurement");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  // Shared between the buttons' closures and the coroutine, so the answer can still be read when
  // the dialog no longer exists.
  auto chosen = std::make_shared<std::optional<ImportSource>>();
  for (const auto& [key, text, source] : {std::tuple{"archive-import-files", "Select files", ImportSource::files},
                                          std::tuple{"archive-import-folder", "Select folder", ImportSource::directory}}) {
    auto* option = new QPushButton(text);
    option->setObjectName(key);
    layout->addWidget(option);
    connect(option, &QPushButton::clicked, dialog, [dialog, chosen, source] {
      *chosen = source;
      dialog->accept();
    });
  }
  // Blocks input to the page's window but not to other windows of the application.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog is a child of the page and may have been destroyed with it, hence the check.
  // deleteLater() is used because the coroutine can resume while the dialog is still emitting
  // finished.
  if (dialog) dialog->deleteLater();
  co_return *chosen;
}

// A plain flag, not a counter: the operations check _busy before they set it, so one at a time
// holds it.
void LocalArchivePage::setBusy(bool busy) {
  _busy = busy;
  refreshBars();
}

// Asks for files or a folder, imports one file after another and reports a single total. A file
// that fails is logged and counted, and the rest go on.
QCoro::Task<> LocalArchivePage::importMeasurements() {
  if (_busy) co_return;
  QPointer<LocalArchivePage> self(this);
  // Held from the question on, so a second press cannot start another import meanwhile.
  setBusy(true);
  // Releases the page on each way out: cancelled, nothing found, finished or exception.
  const auto release = qScopeGuard([self] {
    if (self) self->setBusy(false);
  });
  try {
    const auto source = co_await askImportSource();
    if (!source || !self) co_return;
    std::vector<std::filesystem::path> files;
    if (*source == ImportSource::files) {
      QStringList extensions;
      for (const auto& extension : importedMeasurementExtensions()) extensions << QString::fromStdString(extension);
      const auto picked = co_await filePickerOf(this).pickFiles(QString("importMeasurementButton"), {.allowedExtensions = extensions});
      if (picked) for (const auto& path : *picked) files.emplace_back(path.toStdString());
    } else {
      const auto folder = co_await filePickerOf(this).getDirectoryPath("Select folder with measurements",
                                                                 {.buttonId = QString("importMeasurementButton")});
      if (folder) {
        // Searching a folder can take long, so it runs in a worker, which gets its own copy of the
        // path.
        files = co_await runInWorker("import-scan", [folder = folder->toStdString()](const auto&) {
          return measurementFilesIn(folder);
        });
      }
    }
    // A cancelled picker and a folder without measurement files both end here without a message.
    if (files.empty() || !self) co_return;
    std::vector<std::filesystem::path> imported;
    std::size_t failed = 0;
    for (const auto& file : files) {
      auto result = co_await importMeasurementFile(file, _deps.storage, _deps.converter);
      if (!self) co_return;
      if (result.isSuccess()) imported.push_back(result.value());
      else {
        zelvoLog()->warning("Not imported: " + result.failure().value_or(file.string()));
        ++failed;
      }
    }
    showMessage(QString::fromStdString(importSummary(imported.size(), failed)));
    // A single result is opened straight away. It is the number of successes that counts: of three
    // files with two failures, the one imported is opened.
    if (imported.size() == 1) {
      const auto opened = openMeasurementPreview(LocalUlmeraxFile::fromFile(imported.front()));
      if (opened.isFailure()) showMessage(qText(opened.failure().value_or("")));
    }
  } catch (const std::exception& error) {
    if (self) self->showMessage(QString("Could not Import measurement: Exception: ") + QString::fromUtf8(error.what()));
  }
}

// A supplied openUrl takes the place of the desktop service. The failure is returned, not shown,
// so the caller decides how to report it.
Result<std::string> LocalArchivePage::openArchiveFolder() {
  const QUrl url = parsePath(_deps.storage.rootDirPath());
  const bool opened = _deps.openUrl ? _deps.openUrl(url) : QDesktopServices::openUrl(url);
  if (!opened) return Failure(std::string("Could not launch URL"));
  return Success<>::empty();
}

// Exports the selected files one by one; the selection itself is left unchanged.
QCoro::Task<> LocalArchivePage::exportSelectedAsAscii() {
  if (_busy || !_deps.exportAscii) co_return;
  QPointer<LocalArchivePage> self = this;
  // Copied, as the selection can change while the export is waiting.
  const auto paths = _selection->state().selectedPaths();
  if (paths.empty()) co_return;
  auto exportAscii = _deps.exportAscii;
  setBusy(true);
  const auto release = qScopeGuard([self] {
    if (self) self->setBusy(false);
  });
  qint64 exported = 0, failed = 0;
  // A set, so a folder is named once however many texts went into it: three files exported to two
  // folders give two lines.
  std::set<std::string> folders;
  for (const auto& path : paths) {
    // The result is the path of the text that was written, or empty if there is none, which counts
    // as failed.
    const auto text = co_await exportAscii(path, self);
    if (!self) co_return;
    if (text) {
      ++exported;
      folders.insert(text->parent_path().string());
    } else {
      ++failed;
    }
  }
  // Frees the controls before the message appears. The guard calls setBusy(false) again on
  // leaving, which changes nothing.
  setBusy(false);
  const auto& texts = uiTexts(this);
  QString message = failed == 0 ? texts.selectedMeasurementsExportedToAscii(exported)
                                : texts.selectedMeasurementsExportedToAsciiPartialFailure(exported, failed);
  QStringList stored;
  for (const auto& folder : folders) stored << QString::fromStdString(folder);
  if (!stored.isEmpty()) message += "\n" + texts.selectedMeasurementsAsciiStoredIn(stored.join("\n"));
  showMessage(message);
}

// True only if the confirm button was pressed; cancelling, Escape and closing the window all
// finish with Rejected.
QCoro::Task<bool> LocalArchivePage::confirmDelete(qint64 count) {
  const auto& texts = uiTexts(this);
  QPointer<QDialog> dialog = new QDialog(this);
  dialog->setObjectName("archive-delete-confirm-dialog");
  dialog->setWindowTitle(texts.areYouSure());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.areYouSure());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(new QLabel(texts.confirmDeleteSelectedMeasurements(count)));
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("archive-delete-cancel");
  auto* confirm = new QPushButton(texts.deleteMeasurements());
  confirm->setObjectName("archive-delete-confirm");
  confirm->setStyleSheet("color: #d32f2f;");
  actions->addWidget(cancel);
  actions->addWidget(confirm);
  layout->addLayout(actions);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return answer == QDialog::Accepted;
}

// Puts each path into exactly one of the two lists and carries on after a failure. It uses nothing
// of the page, so it can run in a worker.
DeleteOutcome deleteMeasurementFiles(const std::vector<std::string>& paths) {
  DeleteOutcome outcome;
  for (const auto& path : paths) {
    std::error_code error;
    // symlink_status looks at a link itself, not at its target, so a link to a directory is not
    // taken for a directory and the link is what gets removed.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) {
      // A file that is already gone counts as deleted, so the caller drops it from the selection
      // too.
      outcome.deleted.push_back(path);
      continue;
    }
    // remove() would also delete an empty directory, so directories are turned away here and
    // reported as failed.
    if (std::filesystem::is_directory(status)) {
      outcome.failed.emplace_back(path, std::make_error_code(std::errc::is_a_directory).message());
      continue;
    }
    // remove() also returns false, without an error, when the file vanished after the check above;
    // that counts as deleted. Only a real error makes it a failure.
    if (!std::filesystem::remove(path, error) && error) outcome.failed.emplace_back(path, error.message());
    else outcome.deleted.push_back(path);
  }
  return outcome;
}

// Deletes the selected files after a confirmation. The paths are copied first, so what is deleted
// is exactly the set whose number the question named.
QCoro::Task<> LocalArchivePage::deleteSelected() {
  if (_busy) co_return;
  QPointer<LocalArchivePage> self = this;
  const auto& selected = _selection->state().selectedPaths();
  const std::vector<std::string> paths(selected.begin(), selected.end());
  if (paths.empty()) co_return;
  // Busy while the question is open too: the bar cannot start a second delete or an export.
  setBusy(true);
  const auto release = qScopeGuard([self] {
    if (self) self->setBusy(false);
  });
  const bool confirmed = co_await confirmDelete(static_cast<qint64>(paths.size()));
  if (!self || !confirmed) co_return;
  const auto outcome = co_await runInWorker("archive-delete", [paths](const auto&) { return deleteMeasurementFiles(paths); });
  // Logged before the page is checked, so the reasons are kept even if the page was closed during
  // the deletion.
  for (const auto& [path, reason] : outcome.failed) zelvoLog()->warning("Failed to delete archive file " + path + ": " + reason);
  if (!self) co_return;
  if (!outcome.deleted.empty()) {
    // Files that could not be deleted stay selected, so the user can see them and try again.
    _selection->deselectMany(outcome.deleted);
    // Both archives are started again because a selection can hold force and pressure files
    // together. If nothing was deleted, neither has changed and this is skipped.
    _deps.forceArchive->init();
    _deps.pressureArchive->init();
  }
  setBusy(false);
  const auto& texts = uiTexts(this);
  const auto deleted = static_cast<qint64>(outcome.deleted.size());
  showMessage(outcome.failed.empty()
                  ? texts.selectedMeasurementsDeleted(deleted)
                  : texts.selectedMeasurementsDeletePartialFailure(deleted, static_cast<qint64>(outcome.failed.size())));
}

// Where no messenger is found for the page, the message is dropped silently.
void LocalArchivePage::showMessage(const QString& message) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(message);
}

void LocalArchivePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // refreshBars() takes the selected-count text from uiTexts afresh, so it follows the new
  // language.
  if (event->type() == QEvent::LanguageChange) refreshBars();
}

}  // namespace quantorium
