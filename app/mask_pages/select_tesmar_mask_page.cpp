/*
 * Draws the mask library and the active mask from the cubit's state, and turns clicks into changes
 * of that state or into a closing result. A click starts a coroutine, which changes the cubit or
 * awaits a callback; rebuild() then redraws bar, list and viewer from what the cubit, the library
 * and the target configurations hold. _busy shuts out a second action while one is awaited, and
 * _rows must stay index for index with the list's items. After an await the coroutines check a
 * QPointer before they touch the page, since it may have been deleted meanwhile.
 */
#include "mask_pages/select_tesmar_mask_page.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "mask_model/mask_area_names.h"
#include "mask_model/mask_for_measurement.h"
#include "mask_pages/mask_page_host.h"
#include "mask_pages/tesmar_mask_page.h"
#include "mask_results/mask_geometry_preview.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// A part counts by its device id even when it has no active cells. The set drops repeats and
// sorts: areas with parts for A, B and for B, C give A, B, C.
std::set<std::string> deviceIdsOf(const TesmarMask& mask) {
  std::set<std::string> ids;
  for (const auto& area : mask.areas()) {
    for (const auto& part : area.areasForDevices()) ids.insert(part.deviceId());
  }
  return ids;
}

// False for an area without parts as well, since any_of over nothing is false.
bool selectsCells(const TesmarArea& area) {
  const auto& parts = area.areasForDevices();
  return std::any_of(parts.begin(), parts.end(), [](const auto& part) { return !part.activeCells().empty(); });
}

// Last-modified times, read in a worker.
std::map<std::string, QString> modifiedTexts(std::vector<std::filesystem::path> files) {
  // Keyed by the same path string that rebuildList looks up. A file that has gone has no valid
  // time, and its text is empty.
  std::map<std::string, QString> texts;
  for (const auto& file : files) {
    const QFileInfo info(QString::fromStdString(file.string()));
    texts[file.string()] = info.lastModified().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  }
  return texts;
}

}  // namespace

int maskCompatibleDeviceCount(const TesmarMask& fitted, std::size_t targetCount) {
  // With two targets, a mask without areas gives 2, while a mask whose areas hold parts for one
  // device gives 1.
  if (fitted.areas().empty()) return static_cast<int>(targetCount);
  return static_cast<int>(deviceIdsOf(fitted).size());
}

SelectTesmarMaskPage::SelectTesmarMaskPage(MaskPagesContext context, std::shared_ptr<TesmarMaskRepository> library,
                                           std::shared_ptr<TesmarMaskCubit> cubit, SelectTesmarMaskPageInputs inputs,
                                           QWidget* parent)
    : QWidget(parent), _context(std::move(context)), _library(std::move(library)), _cubit(std::move(cubit)),
      _inputs(std::move(inputs)) {
  setObjectName("select-tesmar-mask-page");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(0, 0, 0, 0);
  auto* back = maskBarItem(bar, style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), "select-mask-back");
  // Leaving by this button, as by the continue button, closes with a null result, so chosen()
  // stays empty.
  connect(back, &QToolButton::clicked, this, [this] { close(nullptr); });
  barRow->addWidget(back);
  if (_inputs.onCreateNewMask) {
    _create = maskBarItem(bar, style()->standardIcon(QStyle::SP_FileDialogNewFolder), texts.createNewMask(), "select-mask-create");
    connect(_create, &QToolButton::clicked, this, [this] { runDetached(runMaskAction(_inputs.onCreateNewMask)); });
    barRow->addWidget(_create);
  }
  if (_inputs.onResetMask) {
    _reset = maskBarItem(bar, style()->standardIcon(QStyle::SP_DialogDiscardButton), texts.reset(), "select-mask-reset");
    connect(_reset, &QToolButton::clicked, this, [this] { runDetached(runMaskAction(_inputs.onResetMask)); });
    barRow->addWidget(_reset);
  }
  // Left out only for a chooser that brings no edit callback of its own. Without the callback the
  // page opens its own editor.
  if (!_inputs.returnSelection || _inputs.onEditMask) {
    _edit = maskBarItem(bar, style()->standardIcon(QStyle::SP_FileDialogDetailedView), texts.editMask(), "select-mask-edit");
    connect(_edit, &QToolButton::clicked, this, [this] {
      // The active mask is read at the click, not when the button is built. This copy of the
      // reference goes into the action, so a later change of the cubit does not swap the mask
      // being edited.
      const auto active = _cubit->state().stored();
      if (!active) return;
      if (_inputs.onEditMask) {
        auto edit = _inputs.onEditMask;
        runDetached(runMaskAction([edit, active]() { return edit(active); }));
      } else {
        runDetached(openMaskEditor(active->mask));
      }
    });
    barRow->addWidget(_edit);
  }
  barRow->addStretch();
  column->addWidget(bar);

  auto* halves = new QHBoxLayout;
  halves->setSpacing(16);
  auto* left = new QVBoxLayout;
  auto* heading = new QLabel(texts.maskFilesOnComputer(), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  left->addWidget(heading);
  _list = new QListWidget(this);
  _list->setObjectName("select-mask-list");
  _list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const auto row = _list->row(item);
    // The row number serves as the index into _rows, which rebuildList fills in step with the
    // items. Greyed-out rows have an entry too, so they are refused by their flag and not by their
    // index.
    if (row >= 0 && static_cast<std::size_t>(row) < _rows.size() && (item->flags() & Qt::ItemIsEnabled)) {
      runDetached(selectOrClearMask(_rows[static_cast<std::size_t>(row)]));
    }
  });
  left->addWidget(_list, 1);
  halves->addLayout(left, 1);
  _viewerHost = new QWidget(this);
  _viewerLayout = new QVBoxLayout(_viewerHost);
  _viewerLayout->setContentsMargins(0, 0, 0, 0);
  halves->addWidget(_viewerHost, 1);
  column->addLayout(halves, 1);
  if (!_inputs.hideContinue) {
    column->addSpacing(16);
    auto* next = new QPushButton(texts.continueText(), this);
    next->setObjectName("select-mask-continue");
    connect(next, &QPushButton::clicked, this, [this] { close(nullptr); });
    column->addWidget(next, 0, Qt::AlignRight);
  }
  _cubitChanges = _cubit->stream().listen([this](const TesmarMaskState&) { rebuild(); });
  // Fitted to the connected devices: a device that connects or changes its configuration rebuilds.
  if (!_inputs.configurations && !_inputs.hideContinue && _context.listenToConnectedConfigurations) {
    _deviceChanges = _context.listenToConnectedConfigurations([this] { rebuild(); });
  }
  // Draws at once what the library already holds; the refresh then runs on its own and rebuilds
  // when it has the files and their times.
  rebuild();
  runDetached(refreshMasks());
}

// Configurations given by the caller win, even an empty set. The connected devices come next,
// unless the continue button is hidden. No value means that masks are not fitted at all, which
// differs from a mask that fits nothing.
std::optional<MaskEditorConfigurations> SelectTesmarMaskPage::targetConfigurations() const {
  if (_inputs.configurations) return _inputs.configurations;
  if (_inputs.hideContinue || !_context.connectedConfigurations) return std::nullopt;
  // No connected device with a configuration: nothing to fit to, every mask is shown as it is.
  auto connected = _context.connectedConfigurations();
  if (connected.empty()) return std::nullopt;
  return connected;
}

// Without targets the mask passes through as it is. With targets, a null result is what the
// callers read as "cannot be used here", so it has to be checked before use.
std::shared_ptr<const TesmarMask> SelectTesmarMaskPage::fitted(const std::shared_ptr<const TesmarMask>& mask) const {
  const auto targets = targetConfigurations();
  if (!targets || !mask) return mask;
  return maskForMeasurement(mask, *targets);
}

// Activates the fitted mask under the library entry's file. An entry that no longer fits the
// targets clears the active mask instead of leaving an earlier fit in place.
void SelectTesmarMaskPage::selectMask(const StoredTesmarMaskRef& entry) {
  const auto mask = fitted(entry->mask);
  if (!mask) {
    _cubit->clear();
  } else {
    _cubit->setMask(mask, entry->file);
  }
}

// Reads the library and the file times, then brings the active mask in line with both. The file
// access runs in workers, so the page may be deleted at each await and is checked after it.
QCoro::Task<> SelectTesmarMaskPage::refreshMasks() {
  QPointer<SelectTesmarMaskPage> self(this);
  co_await _library->initialize();
  if (!self) co_return;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : _library->masks()) files.push_back(entry->file);
  auto times = co_await runInWorker("mask-file-times", [files](const CancellationToken&) { return modifiedTexts(files); });
  if (!self) co_return;
  _modified = std::move(times);
  _refreshed = true;
  const auto& state = _cubit->state();
  // A caller's wish to keep the active mask, or a pending measurement, leaves the cubit untouched;
  // just the list and the times are renewed.
  const bool keep = _inputs.keepActiveMask || state.pendingMeasurementId().has_value();
  if (!keep) {
    bool activeFileMissing = false;
    if (const auto& active = state.stored()) {
      // Copied before the await: the state and the mask behind it may change while the worker
      // looks for the file.
      const auto file = active->file;
      activeFileMissing = !(co_await runInWorker("mask-file-check", [file](const CancellationToken&) {
        std::error_code error;
        // With the error code, exists() reports a failure as false instead of throwing, so an
        // unreadable path counts as a missing file. A missing file leaves the active mask as it
        // is.
        return std::filesystem::exists(file, error);
      }));
      if (!self) co_return;
    }
    if (!activeFileMissing) {
      StoredTesmarMaskRef match;
      // Read afresh from the cubit after the await. The first library entry with the same uuid is
      // taken, so a file that was renamed still matches. Choosing it again fits it anew to the
      // present targets; no match clears the active mask.
      if (const auto& active = _cubit->state().stored()) {
        for (const auto& entry : _library->masks()) {
          if (!match && entry->mask->uuid() == active->mask->uuid()) match = entry;
        }
      }
      if (match) {
        selectMask(match);
      } else {
        _cubit->clear();
      }
    }
  }
  rebuild();
}

QCoro::Task<> SelectTesmarMaskPage::selectOrClearMask(StoredTesmarMaskRef entry) {
  if (_busy || !entry) co_return;
  QPointer<SelectTesmarMaskPage> self(this);
  const auto active = _cubit->state().stored();
  const auto mask = fitted(entry->mask);
  if (!mask) {
    showSnackBar(uiTexts(this).maskNotCompatibleWithMeasurement());
    co_return;
  }
  // Pairs the library's file with the fitted mask, so that whoever receives it gets the fit and
  // not the mask as stored.
  auto choice = std::make_shared<const StoredTesmarMask>(StoredTesmarMask{entry->file, mask});
  if (_inputs.returnSelection) {
    close(choice);
    co_return;
  }
  // A click on the mask that is already active means "switch off". The comparison is by file, and
  // a null choice carries the wish on, also to onMaskChosen.
  if (active && active->file == choice->file) choice = nullptr;
  if (!_inputs.onMaskChosen) {
    if (!choice) {
      _cubit->clear();
    } else {
      _cubit->setMask(choice->mask, choice->file);
    }
    co_return;
  }
  // Set before the await, so further row clicks and bar actions are turned away until the callback
  // has answered.
  _busy = true;
  rebuildBar();
  const bool done = co_await _inputs.onMaskChosen(choice);
  if (!self) co_return;
  _busy = false;
  // Redraws the ticks from the cubit, so a tick that the click itself set does not outlast a
  // choice that was turned down.
  rebuild();
  if (!done) showSnackBar(uiTexts(this).error());
}

QCoro::Task<> SelectTesmarMaskPage::runMaskAction(std::function<QCoro::Task<>()> action) {
  if (_busy || !action) co_return;
  QPointer<SelectTesmarMaskPage> self(this);
  _busy = true;
  rebuildBar();
  // The failure is held until the end because co_await is not allowed inside a catch block, and
  // because _busy has to be released first. A failed action skips the refresh, then the exception
  // goes on to whoever awaits or runs this task.
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    if (!failure) co_await refreshMasks();
    if (self) {
      _busy = false;
      rebuild();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> SelectTesmarMaskPage::openMaskEditor(std::shared_ptr<const TesmarMask> mask) {
  if (!mask) co_return;
  QPointer<SelectTesmarMaskPage> self(this);
  zelvoLog()->debug("Display tesmar mask: Opening mask editor for mask " + mask->uuid() + " with " +
                    std::to_string(mask->areas().size()) + " area(s)");
  auto* editor = new TesmarMaskPage(_context, {.initialMask = mask, .createNew = false});
  // Completes when the editor page is gone. The refresh after it takes up whatever the library
  // then holds.
  co_await presentMaskPage(this, editor, [editor](std::function<void()> close) { editor->onClose = close; });
  if (!self) co_return;
  co_await refreshMasks();
}

void SelectTesmarMaskPage::rebuild() {
  rebuildBar();
  rebuildList();
  rebuildViewer();
}

void SelectTesmarMaskPage::rebuildBar() {
  const bool active = _cubit->state().hasActiveMask();
  if (_create) _create->setEnabled(!_busy);
  if (_reset) _reset->setEnabled(!_busy && active);
  if (_edit) _edit->setEnabled(!_busy && active);
}

void SelectTesmarMaskPage::rebuildList() {
  const auto& texts = uiTexts(this);
  const auto targets = targetConfigurations();
  const auto& active = _cubit->state().stored();
  _list->clear();
  _rows.clear();
  for (const auto& entry : _library->masks()) {
    const auto mask = fitted(entry->mask);
    const bool usable = mask != nullptr;
    // With compatibleOnly, masks that do not fit, or fit without a single active cell, get no row.
    // The skip comes before both the item and the _rows entry are made, which keeps the two in
    // step.
    if (_inputs.compatibleOnly && targets) {
      if (!usable) continue;
      const auto& areas = mask->areas();
      if (!std::any_of(areas.begin(), areas.end(), selectsCells)) continue;
    }
    QString title = QString::fromStdString(entry->file.stem().string());
    QString subtitle = _modified.contains(entry->file.string()) ? _modified.at(entry->file.string()) : QString();
    if (targets) {
      subtitle += '\n';
      subtitle += usable ? texts.maskCompatibleWithDevices(maskCompatibleDeviceCount(*mask, targets->size()),
                                                           static_cast<std::int64_t>(targets->size()))
                         : texts.maskNotCompatibleWithMeasurement();
    }
    auto* item = new QListWidgetItem(title + '\n' + subtitle, _list);
    item->setData(Qt::UserRole, QString::fromStdString(entry->file.string()));
    if (usable) {
      // Enabled and checkable but not selectable: the tick alone marks the active mask, found by
      // its file.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(active && active->file == entry->file ? Qt::Checked : Qt::Unchecked);
      QStringList ids;
      for (const auto& id : deviceIdsOf(*mask)) ids << QString::fromStdString(id);
      item->setToolTip(ids.isEmpty() ? QStringLiteral("-") : ids.join('\n'));
    } else {
      item->setFlags(Qt::NoItemFlags);
      item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
      item->setToolTip(texts.maskNotCompatibleWithMeasurement());
    }
    _rows.push_back(entry);
  }
}

void SelectTesmarMaskPage::rebuildViewer() {
  const auto& texts = uiTexts(this);
  if (_viewer) {
    _viewerLayout->removeWidget(_viewer);
    // Deleted later and not here, since a rebuild can start from the click of an area button
    // inside this very viewer.
    _viewer->deleteLater();
  }
  _viewer = new QWidget(_viewerHost);
  _viewer->setObjectName("select-mask-viewer");
  auto* layout = new QHBoxLayout(_viewer);
  _viewerLayout->addWidget(_viewer);
  const auto targets = targetConfigurations();
  const auto& state = _cubit->state();
  const auto centred = [&](const QString& text) {
    auto* label = new QLabel(text, _viewer);
    label->setObjectName("select-mask-viewer-text");
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
  };
  if (!state.stored()) {
    // Without an active mask the bare target geometries are drawn, if there are any; otherwise a
    // text says that no mask is active.
    if (targets && !targets->empty()) {
      layout->addWidget(new AreaGeometryPreview({.configurations = *targets, .scope = false}, _context.displaySettings, _viewer), 1);
    } else {
      centred(texts.noActiveTesmarMask());
    }
    return;
  }
  const auto mask = fitted(state.stored()->mask);
  std::vector<TesmarArea> shown;
  if (mask) {
    for (const auto& area : mask->areas()) {
      if (selectsCells(area)) shown.push_back(area);
    }
  }
  if (shown.empty()) {
    centred(texts.noAreasInMask());
    return;
  }
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(8);
  int widest = 0;
  std::vector<TesmarArea> switchedOn;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& area = shown[i];
    const auto label = QString::fromStdString(
        MaskAreaNames().displayName(area, std::nullopt, texts.areaNumber(static_cast<std::int64_t>(i + 1)).toStdString()));
    const bool on = state.activeAreaIds().contains(area.uuid());
    if (on) switchedOn.push_back(area);
    auto* chip = new QPushButton(label, _viewer);
    chip->setObjectName(QString::fromStdString("mask-area-" + area.uuid()));
    chip->setCheckable(true);
    chip->setChecked(on);
    // The uuid is captured by value, because the area lives in a local vector that ends with this
    // method.
    connect(chip, &QPushButton::clicked, this, [this, uuid = area.uuid()] {
      _cubit->toggleArea(uuid);
      rebuild();
    });
    widest = std::max(widest, chip->fontMetrics().horizontalAdvance(label));
    buttons->addWidget(chip);
  }
  buttons->addStretch();
  auto* buttonsHost = new QWidget(_viewer);
  buttonsHost->setLayout(buttons);
  // Widest label plus 48 pixels, kept between 160 and 320: a label of 100 gives 160, one of 200
  // gives 248, one of 300 gives 320.
  buttonsHost->setFixedWidth(std::clamp(widest + 32 + 16, 160, 320));
  layout->addWidget(buttonsHost);
  auto* divider = new QFrame(_viewer);
  divider->setFrameShape(QFrame::VLine);
  layout->addWidget(divider);
  AreaGeometryPreviewInputs preview{.allAreas = shown, .areasToDraw = switchedOn, .scope = true};
  if (targets) preview.configurations = *targets;
  layout->addWidget(new AreaGeometryPreview(std::move(preview), _context.displaySettings, _viewer), 1);
}

void SelectTesmarMaskPage::showSnackBar(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
  zelvoLog()->debug("Mask selection page: " + text.toStdString());
}

void SelectTesmarMaskPage::close(StoredTesmarMaskRef result) {
  // Stored before onClose runs, so the callback can already read the result through chosen().
  _chosen = std::move(result);
  if (onClose) onClose();
}

}  // namespace quantorium
