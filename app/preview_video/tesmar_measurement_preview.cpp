/*
 * Shows one measurement file as a page: it reads the file's summary in the background, then swaps
 * the page content whole for a loading, error or loaded view. What the user sees is the stored
 * summary, with a mask applied on the page laid over it in memory until leaving asks whether to
 * store it. Edits rewrite the file, drop the reader's cached data, tell the archive index and then
 * read the summary again. The work runs in coroutines, so after a wait a guarded pointer tells
 * whether the page still lives and a generation number tells whether a newer read has overtaken
 * this one. A busy flag locks the page during rewrites and is applied again whenever the content
 * is rebuilt.
 */
#include "preview_video/tesmar_measurement_preview.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "archive_catalog/archive_indexer_bloc.h"
#include "chart_views/archive_chart_views.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_model/mask_for_measurement.h"
#include "recording/live_recording_cumulative_results.h"
#include "device_config/edit_configuration_page.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "mask_editor/active_mask_areas_menu.h"
#include "mask_pages/mask_page_host.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_mask_page.h"
#include "preview_video/preview_chart_items.h"
#include "preview_video/preview_edits.h"
#include "preview_video/preview_videos.h"
#include "widgets/palette_editor.h"
#include "preview_video/tesmar_timeshift_screen.h"
#include "preview_video/video_sync_overview_dialog.h"
#include "pressure_views/chart_load_overlay.h"
#include "widgets/two_line_label.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "chart_views/tesmar_visualization_tile.h"
#include "widgets/dialog_answer.h"
#include "widgets/file_picker.h"
#include "widgets/fitted_label.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

using namespace std::chrono_literals;

// How long leaving waits for the chart's own write of the results before storing them itself; the
// write's claim ends on every way out, so this bounds only a writer that hangs.
constexpr auto kPersistedResultsTimeout = 30s;

// Builds one app bar button. An empty action gives a disabled button with no connection, which is
// how callers show an entry that is not available. The name is also the key by which setBusy and
// others find the button again later.
QToolButton* appBarItem(const QIcon& icon, const QString& label, const char* name, std::function<void()> action,
                        QWidget* parent) {
  auto* item = new QToolButton(parent);
  item->setObjectName(name);
  item->setIcon(icon);
  item->setText(label);
  item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  item->setMinimumWidth(70);
  // Has to come before the action is moved into the connection below, because a moved-from
  // function no longer tells whether it held anything.
  item->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(item, &QToolButton::clicked, item, std::move(action));
  return item;
}

// The bar used when the host supplies none. Entries arrive without a parent; adding them to the
// row's layout makes them children of the bar, which then owns them.
QWidget* plainAppBar(std::vector<QWidget*> entries, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("previewAppBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  for (auto* entry : entries) row->addWidget(entry);
  row->addStretch(1);
  return bar;
}

// An empty colour leaves the palette's own text colour. The error view casts the result back to
// QLabel, so the widget made here has to stay a label.
QWidget* centredText(const QString& text, const QString& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  if (!colour.isEmpty()) label->setStyleSheet("color: " + colour + ";");
  return label;
}

}  // namespace

// Turns a failure kind into the sentence shown to the user. A missing kind and a kind not listed
// both read as a corrupted file; a file that cannot be opened and a wrong magic number have texts
// of their own.
QString measurementFailureReason(const AppLocalizations& texts, std::optional<MeasurementIoMagicianFailure> failure) {
  using F = MeasurementIoMagicianFailure;
  if (!failure) return texts.measurementFileCorrupted();
  switch (*failure) {
    case F::fileOpenFailure: return texts.measurementFileCannotBeOpened();
    case F::magicNumberMismatch: return texts.notAMeasurementFile();
    default: return texts.measurementFileCorrupted();
  }
}

// Wraps the indexer's event in something a coroutine can wait for: the event carries a completer,
// and the wait lasts until that has an outcome. Without an indexer the result is an empty
// function, so callers test it before the call. The captured indexer is used before the wait and
// not after it, so nothing is read from the closure once the coroutine has been suspended.
TesmarMeasurementPreview::IndexRefresh TesmarMeasurementPreview::indexRefreshOf(
    std::shared_ptr<ArchiveIndexerBloc> indexer) {
  if (!indexer) return {};
  return [indexer](std::string path) -> QCoro::Task<> {
    Completer<bool> done;
    indexer->add(UpsertMetadataInCacheForSingleFile{std::move(path), done});
    co_await done.outcome();
  };
}

// The first read starts last, because show() already needs the layout and read() the display file.
// Neither a missing nor a damaged file fails here; both turn up later as the error view.
TesmarMeasurementPreview::TesmarMeasurementPreview(std::filesystem::path file, Dependencies dependencies,
                                                   QWidget* parent)
    : QWidget(parent),
      _file(std::move(file)),
      _deps(std::move(dependencies)),
      _ioMagician(TesmarIoMagician::create()),
      _chartView(std::make_shared<ArchiveChartViewSelection>()),
      _maskChartControls(std::make_shared<MaskChartControls>()) {
  setObjectName("tesmarMeasurementPreview");
  // Provided on the page itself before any content exists, since the mask selectors built further
  // down look these settings up through their parents.
  if (_deps.maskCalculationSettings) provideMaskCalculationSettings(this, _deps.maskCalculationSettings.get());
  _displayFile = _file;
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  startRead();
}

TesmarMeasurementPreview::~TesmarMeasurementPreview() = default;

// The summary as the page presents it: the stored one, with the page's own mask in place of the
// file's once one has been applied. Empty while a read is running or after it failed.
std::optional<RawTesmarMeasurementInformation> TesmarMeasurementPreview::info() const {
  // The flag, not the pointer, decides: a null mask with the flag set means the user cleared the
  // mask, and then the summary has to appear without the one stored in the file.
  if (!_rawInfo || !_archiveMaskApplied) return _rawInfo;
  auto shown = *_rawInfo;
  shown.metadata = shown.metadata.withMask(_archiveMask);
  return shown;
}

// Empties the summary before the loading view goes up, so nothing acts on old data meanwhile, and
// starts a read under a new number.
void TesmarMeasurementPreview::startRead() {
  _rawInfo.reset();
  show(View::loading);
  // The raised number retires the reads before it. If read 3 is still waiting when this starts
  // read 4, read 3 finds 3 != 4 on resuming and ends without touching the page.
  runDetached(read(++_readGeneration));
}

// Reads the summary, binds the mask and only then shows the loaded view. The reader is held in a
// local because refresh() may replace the member during the wait. After a wait that is followed by
// work on the page, both the page's life and the generation are checked.
QCoro::Task<> TesmarMeasurementPreview::read(int generation) {
  QPointer<TesmarMeasurementPreview> self = this;
  auto magician = _ioMagician;
  auto summary = co_await magician->rawInfo(_displayFile);
  if (!self || generation != _readGeneration) co_return;
  if (summary.isFailure()) {
    zelvoLog()->warning("Cannot read the measurement summary of " + _displayFile.string() + ": " + summary.toString());
    _failure = summary.failure();
    if (!_failure) {
      // The reader names no kind for a file that is not there: tell it apart from a damaged one.
      const auto exists = co_await runInWorker("preview", [file = _displayFile](const CancellationToken&) {
        // The overload with an error code does not throw; a file whose state cannot be determined
        // counts as absent and is reported as one that cannot be opened.
        std::error_code error;
        return std::filesystem::is_regular_file(file, error);
      });
      if (!self || generation != _readGeneration) co_return;
      if (!exists) _failure = MeasurementIoMagicianFailure::fileOpenFailure;
    }
    show(View::error);
    // The archive reads the file again, finds it unreadable and marks it in its list.
    if (_deps.refreshIndex) co_await _deps.refreshIndex(_displayFile.string());
    // The page may have gone during the wait for the index, so nothing of it may be used from here
    // on.
    co_return;
  }
  // Set before the mask is bound, because bindShownMask takes the mask and the device
  // configurations from info().
  _rawInfo = summary.value();
  // False means a newer read or a newer mask has taken over. The areas have to be known before the
  // loaded view is built, since its app bar and chart tile are filled from them.
  if (!co_await bindShownMask(generation) || !self) co_return;
  _videoPaths = storedVideoPaths();
  show(View::loaded);
  runDetached(completeVideoPaths(generation));
}

// Replaces the whole content. Pointers into the old content are cleared first, then the view is
// built and sets the ones it has; a member left null makes setBusy, updateChartHeader and
// setChartControlsOpen skip that part.
void TesmarMeasurementPreview::show(View view) {
  _view = view;
  if (_content) {
    _layout->removeWidget(_content);
    _content->hide();
    // Deleted later rather than at once, because the call may come from a button inside this very
    // content: switching the filter off reaches this point from the filter button's own click
    // handler.
    _content->deleteLater();
  }
  _locker = nullptr;
  _appBar = nullptr;
  _chartTile = nullptr;
  _chartHeader = nullptr;
  // Emptied so that updateChartHeader fills the next, new header row even when the masked state is
  // the same as before.
  _chartHeaderMasked.reset();
  _header = nullptr;
  _progress = nullptr;
  _busyRow = nullptr;
  const auto& texts = uiTexts(this);
  switch (view) {
    case View::loading:
      _content = new ChartLoadPlaceholder(this, clock());
      break;
    case View::error: {
      _content = new QWidget(this);
      auto* column = new QVBoxLayout(_content);
      column->addStretch(1);
      auto* title = centredText(texts.error(), "red", _content);
      QFont bold = title->font();
      bold.setBold(true);
      title->setFont(bold);
      column->addWidget(title);
      auto* reason = static_cast<QLabel*>(centredText(measurementFailureReason(texts, _failure), {}, _content));
      reason->setObjectName(kErrorReason);
      reason->setWordWrap(true);
      column->addWidget(reason);
      column->addStretch(1);
      break;
    }
    case View::unexpected:
      _content = centredText(texts.unexpectedErrorOccurred(), {}, this);
      break;
    case View::loaded:
      _content = buildLoaded();
      break;
  }
  // A summary that could not be read still has its way back.
  if (view == View::error || view == View::unexpected) _content = withBackRow(_content);
  _layout->addWidget(_content, 1);
  _content->show();
}

// Puts a plain back row above a view that has no app bar of its own. Its item pops the page
// directly, without the questions leavePreview asks, matching allowsLeaving, which lets any view
// but the loaded one go. The content is moved under the new page.
QWidget* TesmarMeasurementPreview::withBackRow(QWidget* content) {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<TesmarMeasurementPreview> self = this;
  column->addWidget(plainAppBar({appBarItem(style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(this).back(), kBackItem,
                                            [self] {
                                              if (self) self->pop();
                                            },
                                            nullptr)},
                                page));
  content->setParent(page);
  column->addWidget(content, 1);
  return page;
}

// Builds the loaded view from top to bottom: app bar, busy row, header, chart tile, all wrapped in
// the screen locker that is returned. Needs _rawInfo to be set. It also runs when only the filter
// or the list of videos changed, so the present busy state and drawer state are applied to the new
// widgets.
QWidget* TesmarMeasurementPreview::buildLoaded() {
  const auto& texts = uiTexts(this);
  // Worked out from the summary in hand; leaving the page later consults it to decide whether
  // totals must be stored first.
  _missingCumulativeResults = tesmarInfoHasMissingCumulativeResults(*_rawInfo);

  auto* scaffold = new QWidget;
  auto* column = new QVBoxLayout(scaffold);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _appBar = buildAppBar();
  column->addWidget(_appBar);

  _busyRow = new QWidget(scaffold);
  _busyRow->setObjectName("previewBusy");
  auto* busyLine = new QHBoxLayout(_busyRow);
  busyLine->setContentsMargins(12, 4, 12, 4);
  busyLine->addWidget(new QLabel(texts.converting(), _busyRow));
  _progress = new QProgressBar(_busyRow);
  // Equal bounds make Qt show a moving bar without a percentage, as the length of the work is not
  // known.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  busyLine->addWidget(_progress, 1);
  _busyRow->setVisible(_busy);
  column->addWidget(_busyRow);

  const QString folder = QString::fromStdString(_file.parent_path().string());
  const QString headerText = QString::fromStdString(_file.filename().string()) + "  •  " + folder;
  _header = new FittedLabel(headerText, scaffold);
  _header->setToolTip(headerText);
  _header->setObjectName("previewHeader");
  QFont small = _header->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  _header->setFont(small);
  _header->setForegroundRole(QPalette::PlaceholderText);
  _header->setContentsMargins(12, 6, 12, 6);
  column->addWidget(_header);

  // Has to run before the tile is made, which is handed the players collected here.
  syncVideoControllers(_videoPaths);
  if (_deps.chartTile) {
    // The tile gets a filter only while it is switched on. The values in _filter outlive switching
    // off, so the next settings dialog starts from them.
    std::optional<TesmarPressureHysteresisFilter> filter;
    if (_filterEnabled) filter = _filter;
    // Made under the page, so its selectors find the mask calculation settings.
    _chartHeader = new QWidget(this);
    _chartHeader->setObjectName("previewChartHeader");
    auto* headerRow = new QHBoxLayout(_chartHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    // Fills the row while it still hangs under the page; the tile made next takes the finished row
    // by giving it another parent.
    updateChartHeader();
    _chartTile = _deps.chartTile(
        {_displayFile, texts.preview(), _ioMagician, _videoControllers, nullptr, nullptr, filter, _chartHeader}, scaffold);
    // A tile without a header row leaves it.
    if (_chartHeader->parent() == this) {
      // Not taken by the tile, it would stay behind as a stray child of the page. With the member
      // null, updateChartHeader does nothing later.
      delete _chartHeader;
      _chartHeader = nullptr;
    }
  } else {
    _chartTile = new QWidget(scaffold);
  }
  column->addWidget(_chartTile, 1);
  // Called with the unchanged state for its side effect: it hands the new tile the mask, the
  // active areas and the drawer state.
  setChartControlsOpen(_chartControlsOpen);

  // Created locked when work is under way, so a rebuild in the middle of a rewrite does not open
  // the page to input.
  _locker = new ZelvoScreenLocker(scaffold, _busy, texts.converting(), false, this);
  return _locker;
}

// Collects the entries in display order and hands them, still without a parent, to the host's bar
// or the plain one. The click handlers hold a guarded pointer and do nothing once the page has
// gone. Entries for videos, gait and export appear only when the page has videos or the host
// supplies the function.
QWidget* TesmarMeasurementPreview::buildAppBar() {
  const auto& texts = uiTexts(this);
  std::vector<QWidget*> entries;
  QPointer<TesmarMeasurementPreview> self = this;
  entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_ArrowBack), {}, kBackItem,
                               [self] {
                                 if (self) self->leavePreview();
                               },
                               nullptr));
  entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_FileDialogDetailedView), texts.mask(), kMaskItem,
                               [self] {
                                 if (self) runDetached(self->openArchiveMaskSelection());
                               },
                               nullptr));
  entries.back()->setEnabled(maskSelectionAvailable());
  _areasMenu = new ActiveMaskAreasMenu(nullptr, [self](const std::string& id) {
    if (self) self->toggleArea(id);
  });
  _areasMenu->setObjectName(kMaskAreasItem);
  _areasMenu->setAreas(_maskAreas,
                       _areaSelection ? std::set<std::string>(_areaSelection->activeAreaIds().begin(),
                                                              _areaSelection->activeAreaIds().end())
                                      : std::set<std::string>{},
                       !_busy);
  _areasMenu->setVisible(!_maskAreas.empty());
  entries.push_back(_areasMenu);
  // Shared recipe for the edit entries, each given as a pointer to a member coroutine. An
  // unavailable edit gets an empty action. The raw pointer is fetched from the guarded one because
  // QPointer offers no operator for member pointers.
  const auto editItem = [&](QStyle::StandardPixmap icon, QString label, const char* name, auto edit, bool available) {
    entries.push_back(appBarItem(style()->standardIcon(icon), std::move(label), name,
                                 available ? std::function<void()>([self, edit] {
                                   if (self) runDetached((self.data()->*edit)());
                                 })
                                           : std::function<void()>(),
                                 nullptr));
    // Set again after construction because the bar can be rebuilt while the page is busy, and
    // appBarItem knows nothing of that.
    entries.back()->setEnabled(available && !_busy);
  };
  editItem(QStyle::SP_FileDialogContentsView, texts.editNote(), kEditNoteItem, &TesmarMeasurementPreview::editNote, true);
  editItem(QStyle::SP_FileDialogInfoView, twoLineLabel(texts.measurementIdentification()), kIdentificationItem,
           &TesmarMeasurementPreview::editIdentification, bool(_deps.identificationSettings));
  editItem(QStyle::SP_DialogApplyButton, texts.editActiveSensorCells(), kActiveCellsItem,
           &TesmarMeasurementPreview::editActiveSensorCells, true);
  editItem(QStyle::SP_DesktopIcon, texts.configurePaletteAndPose(), kPaletteItem, &TesmarMeasurementPreview::editPalette,
           true);
  // The one way to the chart's switches (the time controls among them) and its modes.
  auto* controls = appBarItem(style()->standardIcon(QStyle::SP_FileDialogListView), texts.chartControls(),
                              kChartControlsItem,
                              [self] {
                                // Toggles the page's state and not the button's check mark, since
                                // the drawer can also close itself; setChartControlsOpen then
                                // brings the mark in line.
                                if (self) self->setChartControlsOpen(!self->_chartControlsOpen);
                              },
                              nullptr);
  controls->setCheckable(true);
  controls->setChecked(_chartControlsOpen);
  entries.push_back(controls);
  auto* filter = appBarItem(style()->standardIcon(_filterEnabled ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogResetButton),
                            _filterEnabled ? QStringLiteral("Filtered TESMAR") : QStringLiteral("Filter TESMAR"), kFilterItem,
                            [self] {
                              if (self) runDetached(self->toggleFilter());
                            },
                            nullptr);
  // The bar may be rebuilt while the filter dialog is open, for instance when recovered videos
  // arrive; the new button then has to stay off as well.
  filter->setEnabled(!_filterBusy);
  entries.push_back(filter);
  if (_deps.openGaitAnalysis) {
    entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Basic gait"), kGaitItem,
                                 [self] {
                                   if (self) runDetached(self->openBasicGait());
                                 },
                                 nullptr));
  }
  if (!_videoPaths.empty()) {
    entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_MediaPlay), twoLineLabel(texts.exportTesmarVideo()),
                                 kExportVideoItem,
                                 [self] {
                                   if (self) self->exportVideo();
                                 },
                                 nullptr));
    entries.back()->setEnabled(!_busy);
    entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_BrowserReload), texts.sync(), kSyncVideoItem,
                                 [self] {
                                   if (self) runDetached(self->syncVideo());
                                 },
                                 nullptr));
    entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_FileIcon), texts.removeVideo(), kRemoveVideoItem,
                                 [self] {
                                   if (self) runDetached(self->removeVideos());
                                 },
                                 nullptr));
  }
  entries.push_back(appBarItem(style()->standardIcon(QStyle::SP_FileDialogNewFolder), texts.addVideo(), kAddVideoItem,
                               [self] {
                                 if (self) runDetached(self->addVideos());
                               },
                               nullptr));
  if (_deps.exportAs) {
    // The menu opens at the item itself, so the item is connected once it exists.
    QToolButton* item = appBarItem(style()->standardIcon(QStyle::SP_DialogSaveButton), texts.exportAs(), kExportAsItem,
                                   [] {}, nullptr);
    entries.push_back(item);
    // The empty action given at creation merely keeps the item enabled. The item is also the
    // context of this connection, so the handler goes with it and the captured pointer is not used
    // after the item's end.
    QObject::connect(item, &QToolButton::clicked, item, [self, item] {
      if (!self || self->_busy) return;
      const auto shown = self->info();
      // The exporter receives the file on disk together with the metadata as shown, which may
      // carry an applied mask that the file does not hold yet.
      self->_deps.exportAs(
          item, self->_file,
          [self](bool busy) {
            if (self) self->setBusy(busy);
          },
          shown ? std::optional<TesmarMetadata>(shown->metadata) : std::nullopt);
    });
  }
  return _deps.appBar ? _deps.appBar(std::move(entries), nullptr) : plainAppBar(std::move(entries), nullptr);
}

// Opens or closes the chart's drawer and hands the tile a complete new set of parameters. Since
// mask, areas and drawer state travel together, applyAreasToPage and buildLoaded call it with the
// unchanged drawer state to pass on the rest.
void TesmarMeasurementPreview::setChartControlsOpen(bool open) {
  _chartControlsOpen = open;
  if (_appBar) {
    if (auto* item = _appBar->findChild<QToolButton*>(kChartControlsItem)) {
      // The mark merely follows the state here, so the button must not report the change as a
      // toggle.
      const QSignalBlocker quiet(item);
      item->setChecked(open);
    }
  }
  auto* tile = dynamic_cast<TesmarVisualizationTile*>(_chartTile);
  if (!tile) return;
  TesmarChartPageParameters parameters;
  parameters.isToolbarDrawerOpen = open;
  // Before a selection exists, all areas count as active.
  const auto active = _areaSelection ? _areaSelection->activeAreas(_maskAreas) : _maskAreas;
  for (const auto& area : active) parameters.activeAreas.push_back(area.withColorAsArgb(std::nullopt));
  // Border colours come from the full list, including areas switched off. With areas A and B and B
  // off, the active list holds A without a colour, while this one holds A and B with theirs.
  if (_hasMetadataMask) parameters.areasForBorderColor = _maskAreas;
  parameters.archiveCharts = ArchiveChartsHosting{shownMask(), _chartView, _maskChartControls, previewChartValueRanges};
  // The drawer closes itself from its own tap catcher: the change lands after that event.
  parameters.onToolbarDrawerChanged = [self = QPointer<TesmarMeasurementPreview>(this)](bool now) {
    QTimer::singleShot(0, self, [self, now] {
      // A report that matches the page's state is dropped, which ends the round trip when the page
      // itself moved the drawer. The state is compared again here because it may have changed
      // before the timer ran.
      if (self && self->_chartControlsOpen != now) self->setChartControlsOpen(now);
    });
  };
  tile->setParameters(std::move(parameters));
}

// Goes through info(), so a mask applied on the page takes precedence over the stored one. Null
// stands for both no mask and no summary.
std::shared_ptr<const TesmarMask> TesmarMeasurementPreview::shownMask() const {
  const auto shown = info();
  return shown ? shown->metadata.mask() : nullptr;
}

// Fills the header row with either the mask controls or the plain pressure selector. It rebuilds
// only when the page changes between masked and unmasked; exchanging one mask for another keeps
// the controls and their state.
void TesmarMeasurementPreview::updateChartHeader() {
  if (!_chartHeader) return;
  const bool masked = shownMask() != nullptr;
  // An empty optional equals neither true nor false, so the first call after show() gets past this
  // test.
  if (_chartHeaderMasked == masked) return;
  _chartHeaderMasked = masked;
  auto* row = _chartHeader->layout();
  // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
  // here. A stretch has no widget, and deleting null does nothing.
  while (auto* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Built under the page's header holder, which is under the page until the tile takes it.
  if (masked) {
    row->addWidget(new ArchiveChartHeaderControls(_chartView, _maskChartControls, _chartHeader));
  } else {
    // The control that changes the view goes away with the mask, so the shared selection returns
    // to 0 instead of staying on a view the user could no longer leave.
    _chartView->set(0);
    row->addWidget(new MaskMeanPressureSelector(false, _chartHeader));
    static_cast<QHBoxLayout*>(row)->addStretch(1);
  }
}

// Puts a mask, or none when null, over the stored one. Nothing is written: the flag set here makes
// leavePreviewOnce ask whether to save, and makes directPopAllowed refuse until that is settled.
void TesmarMeasurementPreview::applyArchiveMask(std::shared_ptr<const TesmarMask> mask,
                                                std::optional<std::filesystem::path> maskFile) {
  _archiveMaskApplied = true;
  _archiveMask = std::move(mask);
  _archiveMaskFile = std::move(maskFile);
  // Every area of the new mask starts on.
  _areaSelection = ArchiveTesmarAreaSelection::initial(_archiveMask ? _archiveMask->areas() : std::vector<TesmarArea>{});
  // Runs after the members are set, since it reads the new mask back through info().
  runDetached(rebindShownMask());
}

// Reads the file afresh with a new reader, while reads still running keep the old one alive. A
// mask applied but not yet saved survives, because info() lays it over the new summary too.
void TesmarMeasurementPreview::refresh() {
  // A refresh shows the file as stored; the filter's values stay for the next time.
  _filterEnabled = false;
  _ioMagician = TesmarIoMagician::create();
  _displayFile = _file;
  startRead();
}

// Leaving at once needs both an unchanged mask and totals that are in the file, whether they were
// there when it was read or this page has stored them since.
bool TesmarMeasurementPreview::directPopAllowed() const {
  return !_archiveMaskApplied && (_cumulativeResultsEnsured || !_missingCumulativeResults);
}

// Answers whether the caller may close the page now. False can also mean that leaving has just
// been started: leavePreview then asks, stores and pops by itself.
bool TesmarMeasurementPreview::allowsLeaving() {
  // A summary that could not be read builds no guard.
  if (_view != View::loaded) return true;
  if (_busy) return _locker ? _locker->allowsLeaving() : false;
  if (directPopAllowed()) return true;
  leavePreview();
  return false;
}

// Starts the leaving procedure at most once at a time, so a second press of the back item does not
// open a second question. The flag is cleared again after success, cancel or an exception, as long
// as the page lives.
void TesmarMeasurementPreview::leavePreview() {
  if (_leaving) return;
  _leaving = true;
  // The page comes in as a parameter rather than a capture: parameters are copied into the
  // coroutine's frame, while the lambda object is a temporary that is gone after the first
  // suspension.
  runDetached([](QPointer<TesmarMeasurementPreview> self) -> QCoro::Task<> {
    try {
      co_await self->leavePreviewOnce();
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("Leaving the measurement preview failed: ") + error.what());
    }
    if (self) self->_leaving = false;
  }(this));
}

// Leaves in a fixed order: first the question about an applied mask, then the missing totals, then
// the pop. Cancelling or a failed save ends it with the page open and the mask still applied, so
// the user can try again.
QCoro::Task<> TesmarMeasurementPreview::leavePreviewOnce() {
  QPointer<TesmarMeasurementPreview> self = this;
  if (_busy) co_return;
  if (_archiveMaskApplied) {
    const auto decision = co_await askToSaveMeasurementMask(this);
    if (!self || decision == MaskSaveDecision::cancel) co_return;
    if (decision == MaskSaveDecision::save) {
      const bool saved = co_await saveMaskToMeasurement(_archiveMask);
      if (!self) co_return;
      if (!saved) {
        showSnackBar(uiTexts(this).error());
        co_return;
      }
    }
    // Reached after saving and after discarding alike. Dropping the overlay settles the question,
    // so directPopAllowed no longer holds the page back because of the mask.
    _archiveMaskApplied = false;
    _archiveMask.reset();
  }
  if (!self) co_return;
  if (!_missingCumulativeResults) {
    pop();
    co_return;
  }

  // File, index function and turns are copied because the page may go during the waits below,
  // while storing the totals still has to finish.
  const auto file = _file;
  auto refreshIndex = _deps.refreshIndex;
  const auto turns = _deps.turns;
  setBusy(true);
  bool stored = false;
  try {
    co_await waitForPersistedCumulativeResults(file);
    // The cached reader would keep the old sections; the rewrite must not race it either.
    if (self) _ioMagician->invalidateCache(file.string());
    const auto ensured = co_await ensureTesmarCumulativeResults(turns, file);
    if (ensured.isSuccess()) {
      if (refreshIndex) co_await refreshIndex(file.string());
      if (!self) co_return;
      _missingCumulativeResults = false;
      _cumulativeResultsEnsured = true;
      // Set directly instead of through setBusy, because startRead replaces the content anyway and
      // the new widgets take the flag when they are built.
      _busy = false;
      stored = true;
      _ioMagician->invalidateCache(file.string());
      startRead();
      // Put off to the next turn of the event loop, so this coroutine and its caller can finish
      // before the page is popped. With the page as context the timer is dropped if the page goes
      // first.
      QTimer::singleShot(0, this, [this] { pop(); });
    } else if (self) {
      showSnackBar(uiTexts(this).failed());
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Storing the cumulative results failed: ") + error.what());
  }
  // Unlocks the page after a failure so it can be used and left again by another attempt. On
  // success the flag has already been cleared above.
  if (self && !stored && !_cumulativeResultsEnsured) setBusy(false);
}

QCoro::Task<> TesmarMeasurementPreview::waitForPersistedCumulativeResults(std::filesystem::path file) {
  // The chart tile computes and stores the results through the page's front end and holds a claim
  // until then; its write is awaited rather than done twice. The store that follows finds them.
  const auto claims = _ioMagician->cumulativeResultsClaims();
  const bool ended = co_await claims->ended(file, clock(), kPersistedResultsTimeout);
  // A timeout is logged and no more: the caller goes on and stores the results itself.
  if (!ended) zelvoLog()->warning("The chart did not store the cumulative results of " + file.string() + " in time");
}

// Writes the mask, limited to the device configurations found in the file, and reads the page
// anew. The answer tells about the file, not the page: it is true as soon as the write succeeded,
// even if the page has gone since.
QCoro::Task<bool> TesmarMeasurementPreview::saveMaskToMeasurement(std::shared_ptr<const TesmarMask> mask) {
  QPointer<TesmarMeasurementPreview> self = this;
  const auto file = _file;
  const auto saved = co_await saveMaskToTesmarFile(
      _deps.turns, file, std::move(mask),
      [](const std::shared_ptr<const TesmarMask>& m, const MeasurementConfigurations& configurations) {
        return maskForMeasurement(m, configurations);
      });
  if (saved.isFailure()) {
    zelvoLog()->warning("Cannot save the mask into " + file.string() + ": " + saved.failure()->message);
    co_return false;
  }
  if (!self) co_return true;
  _ioMagician->invalidateCache(file.string());
  if (_deps.refreshIndex) _deps.refreshIndex(file.string());
  refresh();
  co_return true;
}

// Does nothing while busy, without a summary or without videos. The display settings are asked for
// at this moment, so the export follows their present values; without a provider the defaults
// apply.
void TesmarMeasurementPreview::exportVideo() {
  if (_busy || !_rawInfo || _videoPaths.empty()) return;
  const auto display = _deps.exportDisplay ? _deps.exportDisplay() : VideoExportDisplaySettings{};
  runDetached(startTesmarVideoExportFlow(this, display.fractionDigitsForce, display.fractionDigitsPressure, _displayFile,
                                         *_rawInfo, _ioMagician, std::nullopt, display.smoothedPressureColors,
                                         display.swapLeftRightColors, _videoPaths));
}

std::vector<std::string> TesmarMeasurementPreview::storedVideoPaths() const {
  if (!_rawInfo || !_deps.videoPaths) return {};
  return _deps.videoPaths(*_rawInfo);
}

// An unchanged list returns early, because showing the loaded view again builds a new chart tile
// with new players. In other views the list is merely kept.
void TesmarMeasurementPreview::setVideoPaths(std::vector<std::string> paths) {
  if (paths == _videoPaths) return;
  _videoPaths = std::move(paths);
  // The app bar's items and the pressure view's players follow the list.
  if (_view == View::loaded) show(View::loaded);
}

void TesmarMeasurementPreview::syncVideoControllers(const std::vector<std::string>& paths) {
  // Each chart tile gets players of its own: the one it replaces still holds the old ones.
  _videoControllers.clear();
  if (!_deps.videoPlayers) return;
  for (const auto& path : paths) {
    // A path for which no player is made is left out, so the list can be shorter than the paths.
    // The path is stored beside its player for that reason and must not be inferred from the
    // position.
    if (auto player = _deps.videoPlayers(path)) _videoControllers.push_back({player, path});
  }
}

namespace {

// Works on its arguments alone, so it can run on a worker thread. The conversions back and forth
// are there because the page keeps paths as strings and the recovery works with file system paths.
std::vector<std::string> recoveredPaths(const std::vector<std::string>& stored, const RawTesmarMeasurementInformation& info,
                                        const FileStorageRepository& storage) {
  const std::vector<std::filesystem::path> known(stored.begin(), stored.end());
  std::vector<std::string> paths;
  for (const auto& path : recoverVideoPathsFromTesmarMetadata(known, info, storage)) paths.push_back(path.string());
  return paths;
}

}  // namespace

// Looks for videos that the measurement's metadata name but the program's list lacks. What is
// found is shown at once and then stored in the list. Nothing happens without metadata about
// videos or without storage.
QCoro::Task<> TesmarMeasurementPreview::completeVideoPaths(int generation) {
  QPointer<TesmarMeasurementPreview> self = this;
  if (!_rawInfo || !_deps.storage || _rawInfo->metadata.videoMetadata().empty()) co_return;
  // Copies for the worker, which must not reach into the page: the summary can be emptied by a new
  // read while the search is running.
  const auto info = *_rawInfo;
  const auto storage = *_deps.storage;
  const auto stored = storedVideoPaths();
  const auto completed = co_await runInWorker("recover videos", [stored, info, storage](const CancellationToken&) {
    return recoveredPaths(stored, info, storage);
  });
  if (!self || generation != _readGeneration) co_return;
  if (completed == stored) co_return;
  setVideoPaths(completed);
  // Storing is done once per measurement during the page's life; later runs for the same id still
  // update the display.
  if (!_deps.saveVideoPaths || _recoveredVideoIds.contains(info.id)) co_return;
  _recoveredVideoIds.insert(info.id);
  // The list may have changed while the files were looked for: complete the current one.
  const auto storedNow = storedVideoPaths();
  auto toStore = completed;
  // Writing the earlier result would undo a change made meanwhile. If the list was {a} and became
  // {a, c} while b was being found, storing {a, b} would lose c, so the search is repeated from
  // {a, c}.
  if (storedNow != stored) {
    toStore = co_await runInWorker("recover videos", [storedNow, info, storage](const CancellationToken&) {
      return recoveredPaths(storedNow, info, storage);
    });
    if (!self) co_return;
  }
  // Already stored in this form: neither the list nor the page needs a change.
  if (toStore == storedVideoPaths()) co_return;
  _deps.saveVideoPaths(info.id, toStore);
  setVideoPaths(toStore);
}

namespace {

// The ticked paths, or none when cancelled.
QCoro::Task<std::optional<std::set<std::string>>> askVideosToRemove(QWidget* context,
                                                                    const std::vector<std::string>& stored) {
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(TesmarMeasurementPreview::kRemoveVideosDialog);
  dialog->setWindowTitle(texts.removeVideos());
  auto* layout = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setFixedSize(420, 320);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  std::vector<std::pair<QCheckBox*, std::string>> boxes;
  for (const auto& path : stored) {
    // The box shows the name after the last slash, so "videos/run1.mp4" reads "run1.mp4", and a
    // path without a slash is shown whole. The tooltip has the full path to tell equal names
    // apart.
    const auto slash = path.find_last_of('/');
    auto* box = new QCheckBox(QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)), list);
    box->setToolTip(QString::fromStdString(path));
    rows->addWidget(box);
    boxes.emplace_back(box, path);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  layout->addWidget(scroll);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  auto* remove = buttons->addButton(texts.removeSelected(), QDialogButtonBox::AcceptRole);
  remove->setObjectName(TesmarMeasurementPreview::kRemoveSelectedButton);
  std::set<std::string> ticked;
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // The references point to locals in the coroutine's frame. They stay valid because the coroutine
  // is suspended at the wait below until the dialog has its answer.
  QObject::connect(remove, &QPushButton::clicked, dialog, [dialog, &boxes, &ticked] {
    for (const auto& [box, path] : boxes) {
      if (box->isChecked()) ticked.insert(path);
    }
    dialog->accept();
  });
  layout->addWidget(buttons);
  const auto answer = co_await answerOf(dialog);
  // Closing the dialog counts as cancelling and gives no set. Accepting with nothing ticked gives
  // an empty set, which the caller has to treat as nothing to do.
  if (!answer || *answer != QDialog::Accepted) co_return std::nullopt;
  co_return ticked;
}

}  // namespace

// Copies the chosen videos into the storage on a worker, adds the copies to the measurement's list
// and shows them. Cancelling, or copying nothing, leaves the list as it was.
QCoro::Task<> TesmarMeasurementPreview::addVideos() {
  QPointer<TesmarMeasurementPreview> self = this;
  if (!_rawInfo || !_deps.storage || !_deps.saveVideoPaths || !_deps.videoPaths) co_return;
  // Never the program's working folder: the videos folder of the user's measurements, else their root.
  std::error_code noFolder;
  const auto videos = _deps.storage->videoDirPath();
  // The error code keeps a missing or unreadable folder from throwing; it counts as no folder, and
  // the picker starts at the storage root.
  const auto start = std::filesystem::is_directory(videos, noFolder) ? videos : _deps.storage->rootDirPath();
  const auto picked = co_await filePickerOf(this).pickFiles(
      QStringLiteral("addVideosToMeasurement"),
      PickFilesOptions{{"mp4", "mov", "avi", "mkv"}, uiTexts(this).selectVideos(), QString::fromStdString(start.string())});
  if (!self || !picked || picked->isEmpty()) co_return;
  std::vector<std::filesystem::path> files;
  for (const auto& file : *picked) files.emplace_back(file.toStdString());
  const auto measurementFile = _file;
  const auto storage = *_deps.storage;
  const auto info = *_rawInfo;
  // The list functions are copied out of the page, because the new list is stored after the
  // copying even if the page has gone. The stored list is also asked for again at that point, so
  // changes made during the copying are kept.
  auto stored = _deps.videoPaths;
  auto save = _deps.saveVideoPaths;
  const auto copied = co_await runInWorker("add videos", [measurementFile, files, storage](const CancellationToken&) {
    return copyVideosIntoStorage(measurementFile, files, storage);
  });
  if (copied.empty()) co_return;
  // Stored even when the page went meanwhile: a copy is never left on disk unlisted.
  save(info.id, withAddedVideos(stored(info), copied));
  if (!self) co_return;
  setVideoPaths(storedVideoPaths());
  runDetached(completeVideoPaths(_readGeneration));
}

// Removes the ticked videos from the file's metadata first and from the program's list second. The
// order matters: completeVideoPaths brings back videos the metadata still name, so if the rewrite
// fails the list is left untouched as well.
QCoro::Task<> TesmarMeasurementPreview::removeVideos() {
  QPointer<TesmarMeasurementPreview> self = this;
  if (!_rawInfo || !_deps.saveVideoPaths || _busy) co_return;
  const auto stored = storedVideoPaths();
  if (stored.empty()) co_return;
  const auto chosen = co_await askVideosToRemove(this, stored);
  // Busy is tested a second time because other work may have started while the dialog was open.
  if (!self || !chosen || chosen->empty() || _busy) co_return;
  const auto file = _file;
  // Taken now, since a new read would empty the summary during the rewrite.
  const auto id = _rawInfo->id;
  auto save = _deps.saveVideoPaths;
  setBusy(true);
  _ioMagician->invalidateCache(file.string());
  const auto rewritten = co_await removeVideoMetadataFromTesmarFile(_deps.turns, file, videoSyncEntriesToDrop(stored, *chosen));
  if (rewritten.isFailure()) {
    zelvoLog()->warning("Cannot remove videos from " + file.string() + ": " + rewritten.toString());
    if (!self) co_return;
    setBusy(false);
    showSnackBar(uiTexts(this).failed());
    co_return;
  }
  // The file no longer names them: the list follows even when the page went meanwhile.
  save(id, withoutVideos(stored, *chosen));
  if (!self) co_return;
  setBusy(false);
  if (_deps.refreshIndex) runDetached(_deps.refreshIndex(file.string()));
  refresh();
}

// Lets the user pick one video, then opens the time shift screen for it with its stored
// synchronisation. The screen works on the measurement file itself; the page reads again only when
// the screen reports that something was saved.
QCoro::Task<> TesmarMeasurementPreview::syncVideo() {
  QPointer<TesmarMeasurementPreview> self = this;
  if (!_rawInfo) co_return;
  const auto stored = _videoPaths;
  if (stored.empty()) co_return;
  const auto metadata = _rawInfo->metadata;
  const auto chosen = co_await chooseVideoToSync(this, videoSyncOverview(stored, metadata));
  if (!self || !chosen) co_return;
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) {
    zelvoLog()->warning("The measurement preview has no navigator for the time shift");
    co_return;
  }
  TesmarTimeshiftScreenInputs inputs{
      .measurementFile = _file,
      .video = VideoData{*chosen, storedSyncForVideo(metadata, *chosen), VideoOrientation::landscape},
      .ioMagician = _ioMagician,
      .inputs = defaultTimeShiftInputs(),
      .turns = _deps.turns,
  };
  auto* screen = new TesmarTimeshiftScreen(std::move(inputs), {.players = _deps.videoPlayers,
                                                               .chartPage = _deps.timeshiftChartPage,
                                                               .clock = _deps.clock});
  // Set before the screen is pushed, so its close cannot be missed. The cached summary is dropped
  // before the refresh because the file has changed underneath it.
  screen->onClosed = [self](bool saved) {
    if (!saved || !self) return;
    if (self->_deps.refreshIndex) runDetached(self->_deps.refreshIndex(self->_file.string()));
    self->_ioMagician->invalidateCache(self->_file.string());
    self->refresh();
  };
  navigator->push(screen);
}

// Brings the existing widgets in line with the flag without rebuilding anything. App bar items are
// looked up by name because the bar may be the host's own; an item that is absent is skipped.
void TesmarMeasurementPreview::setBusy(bool busy) {
  // Has to be set first: maskSelectionAvailable and applyAreasToPage below read the flag.
  _busy = busy;
  if (_locker) _locker->setLocked(busy);
  if (_appBar) {
    if (auto* item = _appBar->findChild<QToolButton*>(kExportVideoItem)) item->setEnabled(!busy);
    if (auto* item = _appBar->findChild<QToolButton*>(kMaskItem)) item->setEnabled(maskSelectionAvailable());
    if (_areasMenu) applyAreasToPage();
    if (auto* item = _appBar->findChild<QToolButton*>(kExportAsItem)) item->setEnabled(!busy);
    for (const char* name : {kEditNoteItem, kIdentificationItem, kActiveCellsItem, kPaletteItem}) {
      if (auto* item = _appBar->findChild<QToolButton*>(name)) {
        // Compared as text, not as pointers. The identification item stays off after the work ends
        // if the host supplies no settings for it.
        item->setEnabled(!busy && (name != std::string_view(kIdentificationItem) || _deps.identificationSettings));
      }
    }
  }
  if (_busyRow) _busyRow->setVisible(busy);
}

void TesmarMeasurementPreview::pop() {
  if (auto* navigator = findInTree<PageNavigator>(this)) {
    navigator->pop();
  } else {
    zelvoLog()->warning("The measurement preview has no navigator to leave through");
  }
}

void TesmarMeasurementPreview::showSnackBar(const QString& message) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(message);
}

// Common frame for edits: runs the given rewrite on the measurement file, then drops the cached
// summary and waits for the index. True means the file was written, even if the page has gone, so
// callers check the page separately before touching it. A failure is logged here and left to the
// caller to show.
QCoro::Task<bool> TesmarMeasurementPreview::rewriteFile(FileRewrite rewrite) {
  QPointer<TesmarMeasurementPreview> self = this;
  const auto file = _file;
  const auto outcome = co_await rewrite(file);
  if (outcome.isFailure()) {
    zelvoLog()->warning("Rewriting " + file.string() + " failed: " +
                        std::string(outcome.failure() ? nameOf(*outcome.failure()) : std::string_view("no reason")));
    co_return false;
  }
  if (!self) co_return true;
  _ioMagician->invalidateCache(file.string());
  if (_deps.refreshIndex) co_await _deps.refreshIndex(file.string());
  co_return true;
}

// One path for two edits: the flag selects the editor for the sensor geometry or the one for
// palette and pose, and with it the transformation used on saving. The user first picks the
// device, whose header identifies the part to change.
QCoro::Task<> TesmarMeasurementPreview::editDeviceConfiguration(bool wholeConfiguration) {
  QPointer<TesmarMeasurementPreview> self = this;
  const auto shown = info();
  if (!shown || _busy) co_return;
  const auto& texts = uiTexts(this);
  const QString title = wholeConfiguration ? texts.editActiveSensorCells() : texts.configurePaletteAndPose();
  const auto chosen = co_await chooseDeviceToEdit(this, title, *shown);
  if (!self || !chosen) co_return;
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) co_return;
  const auto header = *chosen;
  // Saves into the file, then closes the editor over the page read again; a failed rewrite keeps
  // the editor open and the former summary, and says so.
  const auto save = [self, header, wholeConfiguration](QWidget* context, TesmarConfiguration,
                                                       TesmarConfiguration edited) -> QCoro::Task<> {
    // The editor is watched apart from the page, since the user may close it while the file is
    // being rewritten; then there is nothing left to pop.
    QPointer<QWidget> editor = context;
    if (!self) co_return;
    const bool saved = co_await self->rewriteFile([turns = self->_deps.turns, header, edited,
                                                   wholeConfiguration](std::filesystem::path file) {
      return TesmarFileTransformer::transform(
          turns, file, file, [header, edited, wholeConfiguration](TesmarMeasurement part, bool) -> QCoro::Task<TesmarMeasurement> {
            co_return wholeConfiguration ? transformSensorGeometry(header, edited, part) : transformPalette(header, edited, part);
          });
    });
    if (!self) co_return;
    if (!saved) {
      self->showSnackBar(uiTexts(self).failed());
      co_return;
    }
    // The page below starts reading before the editor closes, so the user does not come back to
    // the former summary.
    self->refresh();
    if (editor) {
      if (auto* navigator = findInTree<PageNavigator>(editor)) navigator->pop();
    }
  };
  const auto configuration = header.offlineInformation().configuration();
  if (wholeConfiguration) {
    navigator->push(new EditConfigurationPage(
        {.configuration = configuration,
         .onSaved = save,
         .title = std::nullopt,
         .display = _deps.displaySettings ? _deps.displaySettings() : DisplaySettingsState{}},
        this));
  } else {
    // The editor under a row with the way back; its save label is not translated.
    auto* page = new QWidget(this);
    page->setObjectName("previewPaletteEditorPage");
    auto* column = new QVBoxLayout(page);
    auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), page);
    back->setObjectName("backButton");
    connect(back, &QPushButton::clicked, page, [page] {
      if (auto* navigator = findInTree<PageNavigator>(page)) navigator->pop();
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(new PaletteEditorPage(configuration, QStringLiteral("Save"), title,
                                            [save](QWidget* context, const TesmarConfiguration& original,
                                                   const TesmarConfiguration& edited) { return save(context, original, edited); },
                                            page),
                      1);
    navigator->push(page);
  }
}

QCoro::Task<> TesmarMeasurementPreview::editPalette() { return editDeviceConfiguration(false); }

QCoro::Task<> TesmarMeasurementPreview::editActiveSensorCells() { return editDeviceConfiguration(true); }

// Runs an edit of the main header or the metadata with the page locked; the part that is not
// edited gets an identity transformation. Success, failure and an exception all come to the
// unlocking at the end, and the user is told the outcome in the first two by the rewrite's answer
// and in the last by the failure text.
QCoro::Task<> TesmarMeasurementPreview::rewriteMetadata(TesmarFileTransformer::MainHeaderTransformer mainHeaderTransformer,
                                                        TesmarFileTransformer::MetadataTransformer metadataTransformer) {
  QPointer<TesmarMeasurementPreview> self = this;
  setBusy(true);
  try {
    const bool saved = co_await rewriteFile([turns = _deps.turns, mainHeaderTransformer,
                                             metadataTransformer](std::filesystem::path file) {
      return TesmarFileTransformer::transformHeaders(turns, file, file, mainHeaderTransformer, metadataTransformer);
    });
    if (self) {
      if (saved) {
        // The page tells the edit done once it shows what the file holds now.
        co_await refreshMetadataOnly();
        if (self) showSnackBar(uiTexts(this).converted());
      } else {
        showSnackBar(uiTexts(this).failed());
      }
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Rewriting the measurement failed: ") + error.what());
    if (self) showSnackBar(uiTexts(this).failed());
  }
  if (self) setBusy(false);
}

// Reads the present identification from the file to fill the dialog. If that read fails the dialog
// still opens, just empty.
QCoro::Task<> TesmarMeasurementPreview::editIdentification() {
  if (_busy || !_deps.identificationSettings) co_return;
  QPointer<TesmarMeasurementPreview> self = this;
  std::optional<MeasurementIdentification> current;
  try {
    const auto read = co_await _ioMagician->rawInfo(_file);
    if (read.isSuccess()) current = read.value().metadata.measurementIdentification();
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Reading the identification failed: ") + error.what());
  }
  if (!self) co_return;
  const auto entered = co_await promptMeasurementIdentification(this, _deps.identificationSettings(), current);
  // An unchanged entry ends here, which spares rewriting the whole file for nothing.
  if (!self || !entered || *entered == current) co_return;
  const auto identification = *entered;
  co_await rewriteMetadata(TesmarFileTransformer::mainHeaderIdentity, [identification](const TesmarMetadata& metadata) {
    return metadata.withMeasurementIdentification(identification);
  });
}

QCoro::Task<> TesmarMeasurementPreview::editNote() {
  if (_busy) co_return;
  QPointer<TesmarMeasurementPreview> self = this;
  QString current;
  try {
    const auto read = co_await _ioMagician->rawInfo(_file);
    // A measurement without a note is treated as having an empty one. Confirming an empty dialog
    // then compares equal below and leaves the file alone.
    if (read.isSuccess()) current = QString::fromStdString(read.value().mainHeader.comment().value_or(""));
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Reading the note failed: ") + error.what());
  }
  if (!self) co_return;
  const auto typed = co_await promptNote(this, current);
  if (!self || !typed || *typed == current) co_return;
  const std::string note = typed->toStdString();
  co_await rewriteMetadata([note](const TesmarMeasurementMainHeader& header) { return header.withComment(note); },
                           TesmarFileTransformer::metadataIdentity);
}

QCoro::Task<> TesmarMeasurementPreview::refreshMetadataOnly() {
  // Nothing on the page draws the identification or the note: the summary is replaced in place,
  // without building the charts again.
  QPointer<TesmarMeasurementPreview> self = this;
  auto magician = _ioMagician;
  const auto file = _file;
  const auto read = co_await magician->rawInfo(file);
  if (!self) co_return;
  // The former summary stays on the page. The edit itself has been written by then, so the caller
  // still reports it as done.
  if (read.isFailure()) {
    zelvoLog()->warning("Cannot read the measurement summary of " + file.string() + " after the edit: " + read.toString());
    co_return;
  }
  auto fresh = read.value();
  // These edits leave the mask alone: the shown one stays the same object, so the mask views
  // are not built and read again.
  if (_rawInfo) fresh.metadata = fresh.metadata.withMask(_rawInfo->metadata.mask());
  _rawInfo = std::move(fresh);
}

namespace {

// Gives one configuration per device, in the order the devices first appear. Headers (7, c1), (9,
// c2), (7, c3) yield (7, c3), (9, c2).
MeasurementConfigurations previewMaskConfigurations(const RawTesmarMeasurementInformation& info) {
  MeasurementConfigurations configurations;
  for (const auto& [header, last] : info.deviceToLastFrameNumber) {
    const auto& configuration = header.offlineInformation().configuration();
    const auto id = configuration.hardwareIdentifiers().tesmarId();
    // A later header of the same device replaces the earlier one.
    const auto same = std::find_if(configurations.begin(), configurations.end(), [&](const auto& entry) { return entry.first == id; });
    if (same != configurations.end()) {
      same->second = configuration;
    } else {
      configurations.emplace_back(id, configuration);
    }
  }
  return configurations;
}

}  // namespace

// Choosing a mask needs a page that is not busy, a summary with at least one device, and the
// host's mask library and page context. openArchiveMaskSelection relies on this when it reads
// info() without a test.
bool TesmarMeasurementPreview::maskSelectionAvailable() const {
  return !_busy && _rawInfo && !_rawInfo->deviceToLastFrameNumber.empty() && _deps.maskLibrary &&
         _deps.maskPagesContext;
}

// Works out which areas of the shown mask fit the measured devices. Members are written only after
// the last check, so mask flag, areas and selection change together. False means the result was
// overtaken and nothing was changed.
QCoro::Task<bool> TesmarMeasurementPreview::bindShownMask(int generation) {
  QPointer<TesmarMeasurementPreview> self = this;
  // A second counter beside the read generation: two masks applied in quick succession belong to
  // the same read, and only the later one may deliver its areas.
  const int maskGeneration = ++_maskGeneration;
  const auto shown = info();
  std::vector<TesmarArea> areas;
  const auto mask = shown ? shown->metadata.mask() : nullptr;
  if (mask) {
    // Binding compares every cell's outline: not on the UI thread.
    auto bound = co_await runInWorker("preview mask", [mask, configurations = previewMaskConfigurations(*shown)](const CancellationToken&) {
      return maskForMeasurement(mask, configurations);
    });
    if (!self || generation != _readGeneration || maskGeneration != _maskGeneration) co_return false;
    if (bound) areas = bound->areas();
  }
  // Follows the mask itself, not its areas: a mask that does not fit the devices leaves the list
  // empty while this is true.
  _hasMetadataMask = mask != nullptr;
  _maskAreas = std::move(areas);
  // An existing selection is reconciled with the new areas rather than replaced, so choices the
  // user has made can carry over a new read.
  _areaSelection = (_areaSelection ? *_areaSelection : ArchiveTesmarAreaSelection::initial(_maskAreas)).reconcile(_maskAreas);
  co_return true;
}

// Binds under the present read generation. Without a summary there is nothing to do, because the
// read that is running binds the mask itself.
QCoro::Task<> TesmarMeasurementPreview::rebindShownMask() {
  QPointer<TesmarMeasurementPreview> self = this;
  if (!_rawInfo) co_return;
  if (co_await bindShownMask(_readGeneration) && self) applyAreasToPage();
}

// Passes the areas to the menu, the chart header and the tile. The header goes first, as it may
// set the chart view back to 0 before the tile receives its parameters.
void TesmarMeasurementPreview::applyAreasToPage() {
  if (_areasMenu) {
    std::set<std::string> active;
    if (_areaSelection) active.insert(_areaSelection->activeAreaIds().begin(), _areaSelection->activeAreaIds().end());
    _areasMenu->setAreas(_maskAreas, std::move(active), !_busy);
    _areasMenu->setVisible(!_maskAreas.empty());
  }
  updateChartHeader();
  setChartControlsOpen(_chartControlsOpen);
}

void TesmarMeasurementPreview::toggleArea(const std::string& areaId) {
  if (!_areaSelection || _busy) return;
  _areaSelection = _areaSelection->toggle(areaId, _maskAreas);
  applyAreasToPage();
}

// Only the page's own state changes here, so the answer is always true. Callers get false by
// another way, when the page no longer exists.
bool TesmarMeasurementPreview::applyMask(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> maskFile) {
  applyArchiveMask(std::move(mask), std::move(maskFile));
  return true;
}

// Opens the mask selection with the shown mask preset, and applies what the user picks. New, edit
// and reset run through callbacks that apply to the page themselves; a plain choice is collected
// when the selection closes and checked afterwards.
QCoro::Task<> TesmarMeasurementPreview::openArchiveMaskSelection() {
  if (!maskSelectionAvailable()) co_return;
  QPointer<TesmarMeasurementPreview> self = this;
  const auto shown = *info();
  const auto configurations = previewMaskConfigurations(shown);
  auto cubit = std::make_shared<TesmarMaskCubit>();
  // A mask without a file of its own is entered under the measurement's path. The edit callback
  // recognises it by that path and hands the editor no mask file to save into.
  if (const auto stored = shown.metadata.mask()) cubit->setMask(stored, _archiveMaskFile.value_or(_file));
  const auto file = _file;
  SelectTesmarMaskPageInputs inputs{.hideContinue = true,
                                    .returnSelection = true,
                                    .keepActiveMask = true,
                                    .compatibleOnly = false,
                                    .configurations = configurations};
  // The callbacks are made before the selection page exists, so they share this holder, which is
  // filled once the page has been constructed. It empties by itself when the page is destroyed.
  auto page = std::make_shared<QPointer<SelectTesmarMaskPage>>();
  inputs.onCreateNewMask = [self, page]() -> QCoro::Task<> {
    if (self && *page) co_await self->openArchiveMaskEditor(*page, nullptr, std::nullopt);
  };
  inputs.onResetMask = [self, page]() -> QCoro::Task<> {
    const bool applied = self && self->applyMask(nullptr, std::nullopt);
    if (!*page) co_return;
    if (applied) {
      if ((*page)->onClose) (*page)->onClose();
    } else if (auto* messenger = SnackBarMessenger::of(*page)) {
      messenger->showSnackBar(uiTexts(*page).error());
    }
  };
  inputs.onEditMask = [self, page, file](StoredTesmarMaskRef active) -> QCoro::Task<> {
    if (!self || !*page || !active) co_return;
    // The mask stored in the measurement has no file of its own to save back into.
    std::optional<std::filesystem::path> maskFile;
    if (active->file != file) maskFile = active->file;
    co_await self->openArchiveMaskEditor(*page, active->mask, maskFile);
  };
  auto* selection = new SelectTesmarMaskPage(_deps.maskPagesContext(), _deps.maskLibrary, cubit, std::move(inputs));
  *page = selection;
  // Filled just before the page closes, because the page may be gone when the wait below ends.
  auto chosen = std::make_shared<StoredTesmarMaskRef>();
  co_await presentMaskPage(this, selection, [selection, chosen](std::function<void()> close) {
    QPointer<SelectTesmarMaskPage> guarded = selection;
    selection->onClose = [guarded, chosen, close] {
      if (guarded) *chosen = guarded->chosen();
      close();
    };
  });
  if (!self || !*chosen) co_return;
  // The selection also offers masks that do not fit, so the choice is bound to the devices here.
  // No result means it is incompatible, and the mask shown so far stays.
  const auto limited = co_await runInWorker("preview mask", [mask = (*chosen)->mask, configurations](const CancellationToken&) {
    return maskForMeasurement(mask, configurations);
  });
  if (!self) co_return;
  if (!limited) {
    showSnackBar(uiTexts(this).maskNotCompatibleWithMeasurement());
    co_return;
  }
  applyMask(limited, (*chosen)->file);
}

// Opens the mask editor over the selection page. A null mask starts a new one. Applying or
// clearing changes the preview at once and is answered with whether the page was there to take it.
QCoro::Task<> TesmarMeasurementPreview::openArchiveMaskEditor(QWidget* context, std::shared_ptr<const TesmarMask> initialMask,
                                                             std::optional<std::filesystem::path> initialMaskFile) {
  QPointer<TesmarMeasurementPreview> self = this;
  QPointer<QWidget> origin = context;
  const auto shown = info();
  if (!shown || !_deps.maskPagesContext) co_return;
  auto applied = std::make_shared<bool>(false);
  // Read before the mask is moved into the editor's inputs, after which the pointer would be null
  // in any case.
  const bool createNew = initialMask == nullptr;
  auto* editor = new TesmarMaskPage(
      _deps.maskPagesContext(),
      {.initialMask = std::move(initialMask),
       .initialMaskFile = std::move(initialMaskFile),
       .measurementFile = _displayFile,
       .configurations = previewMaskConfigurations(*shown),
       .measurementId = shown->id,
       .createNew = createNew,
       .onApplyMask = [self, applied](std::shared_ptr<const TesmarMask> mask,
                                      std::optional<std::filesystem::path> file) -> QCoro::Task<bool> {
         *applied = self && self->applyMask(std::move(mask), std::move(file));
         co_return *applied;
       },
       .onClearMask = [self, applied]() -> QCoro::Task<bool> {
         *applied = self && self->applyMask(nullptr, std::nullopt);
         co_return *applied;
       }});
  co_await presentMaskPage(context, editor, [editor](std::function<void()> close) { editor->onClose = std::move(close); });
  // Applied from the editor: back past the selection page onto the preview.
  if (*applied && origin) {
    // Closes the selection through its own callback, so the coroutine waiting for it in
    // openArchiveMaskSelection goes on as after any other close.
    if (auto* selection = dynamic_cast<SelectTesmarMaskPage*>(origin.data()); selection && selection->onClose) selection->onClose();
  }
}

// Switching off takes effect at once; switching on asks for the settings first. Both rebuild the
// loaded view, because the chart tile receives its filter when it is made.
QCoro::Task<> TesmarMeasurementPreview::toggleFilter() {
  if (_filterBusy || !_rawInfo) co_return;
  QPointer<TesmarMeasurementPreview> self = this;
  if (_filterEnabled) {
    _filterEnabled = false;
    _displayFile = _file;
    show(View::loaded);
    co_return;
  }
  _filterBusy = true;
  if (auto* item = _appBar ? _appBar->findChild<QToolButton*>(kFilterItem) : nullptr) item->setEnabled(false);
  std::optional<TesmarPressureHysteresisFilter> chosen;
  try {
    chosen = co_await askFilterSettings(this, _filter);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("The filter settings failed: ") + error.what());
  }
  if (!self) co_return;
  // Cleared before the view is shown again, since the new filter button takes its enabled state
  // from this flag.
  _filterBusy = false;
  if (chosen) {
    _filter = *chosen;
    _filterEnabled = true;
    _displayFile = _file;
    show(View::loaded);
  } else if (auto* item = _appBar ? _appBar->findChild<QToolButton*>(kFilterItem) : nullptr) {
    // After a cancel nothing is rebuilt, so the button disabled above has to be enabled by hand.
    item->setEnabled(true);
  }
}

// Passes the measurement file and the chosen devices to the host's gait analysis. Cancelling and
// choosing no device both end without opening it.
QCoro::Task<> TesmarMeasurementPreview::openBasicGait() {
  const auto shown = info();
  if (!shown || !_deps.openGaitAnalysis) co_return;
  QPointer<TesmarMeasurementPreview> self = this;
  const auto devices = co_await chooseGaitDevices(this, *shown);
  if (!self || !devices || devices->empty()) co_return;
  _deps.openGaitAnalysis(this, _file, *devices);
}

}  // namespace quantorium
