/*
 * Runs the mask wizard as one page whose body is rebuilt for the step the cubit is at:
 * configuration choice, editor, save form or end screen. User actions either move the cubit, whose
 * stream leads to showState(), or run as detached coroutines that ask, save, apply and close.
 * Unsaved work is measured against _referenceMask and _maskFile, so both are set before a mask is
 * loaded and cleared before the wizard is reset. The flags _saving, _applying and _leaving keep an
 * action from starting twice while it waits; _closing lets the page go without another question.
 */
#include "mask_pages/tesmar_mask_page.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_model/mask_for_measurement.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_pages/mask_page_host.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The size is scaled from the label's own font, so it follows the application's: 10 points become
// 13.
QLabel* centredText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  label->setFont(font);
  return label;
}

// Suspends until the event loop comes round again. The timer is a local of the coroutine and lives
// in its frame, so it stays valid for the whole wait.
QCoro::Task<> nextTurn(QObject* context) {
  QTimer turn;
  turn.setSingleShot(true);
  turn.start(0);
  co_await qCoro(&turn, &QTimer::timeout);
  (void)context;
}

}  // namespace

TesmarMaskPage::TesmarMaskPage(MaskPagesContext context, TesmarMaskPageInputs inputs, QWidget* parent)
    : QWidget(parent), _context(std::move(context)), _inputs(std::move(inputs)),
      _cubit(std::make_unique<TesmarMaskCreationCubit>(_context.storage)) {
  setObjectName("tesmar-mask-page");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget(this);
  bar->setObjectName("mask-page-bar");
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 4, 8, 4);
  _back = maskBarItem(bar, style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), "mask-page-back");
  // In measurement mode this button creates a new mask, and the reset text moves to the extra
  // clear button, which runs onClearMask instead of restarting the wizard.
  _reset = maskBarItem(bar, style()->standardIcon(isMeasurementMode() ? QStyle::SP_FileDialogNewFolder : QStyle::SP_BrowserReload),
                       isMeasurementMode() ? texts.createNewMask() : texts.reset(), "mask-page-reset");
  _open = maskBarItem(bar, style()->standardIcon(QStyle::SP_DialogOpenButton), texts.openMaskFile(), "mask-page-open");
  barRow->addWidget(_back);
  barRow->addWidget(_reset);
  barRow->addWidget(_open);
  if (isMeasurementMode()) {
    _clear = maskBarItem(bar, style()->standardIcon(QStyle::SP_DialogDiscardButton), texts.reset(), "mask-page-clear");
    barRow->addWidget(_clear);
    connect(_clear, &QToolButton::clicked, this, [this] { runDetached(clearMask()); });
  }
  barRow->addStretch();
  column->addWidget(bar);
  _body = new QVBoxLayout;
  column->addLayout(_body, 1);
  connect(_back, &QToolButton::clicked, this, [this] { runDetached(leave()); });
  connect(_reset, &QToolButton::clicked, this, [this] { runDetached(reset()); });
  connect(_open, &QToolButton::clicked, this, [this] { runDetached(openMaskFile()); });

  // Once a file exists the mask is applied without a further click. runChange() redraws by calling
  // showState() directly, not by publishing, so one attempt to apply does not set off another one
  // here.
  _states = _cubit->stream().listen([this](const TesmarMaskCreationState& state) {
    showState();
    if (state->step == TesmarMaskCreationStep::fileCreated && _inputs.onApplyMask) {
      runDetached(applyWithFile(state->mask, state->file));
    }
  });
  _errors = _cubit->errorStream().listen([this](TesmarMaskSelectionError) {
    showSnackBar(uiTexts(this).failedToDeserializeConfiguration());
  });
  // The first step is drawn before startUp(), because buildInitial() can empty _liveDeviceIds,
  // which startUp() fills.
  showState();
  startUp();
}

// The subscriptions end first, so that nothing the cubit sends while closing reaches a page that
// is being destroyed.
TesmarMaskPage::~TesmarMaskPage() {
  _states.cancel();
  _errors.cancel();
  _cubit->close();
}

// Picks the first step from the inputs. An initial mask wins over configurations; configurations
// without one open a new mask, in measurement mode only if createNew is set. Otherwise the page
// stays at its initial step.
void TesmarMaskPage::startUp() {
  if (_inputs.measurementId && _inputs.configurations) {
    for (const auto& [id, unused] : *_inputs.configurations) _liveDeviceIds.insert(id);
  }
  if (_inputs.initialMask) {
    auto mask = _inputs.initialMask;
    if (_inputs.configurations) mask = maskForMeasurement(mask, *_inputs.configurations);
    if (!mask) {
      QPointer<TesmarMaskPage> self(this);
      // This runs inside the constructor, before the caller has the page in hand, so the message
      // waits for the next turn of the event loop.
      QTimer::singleShot(0, this, [self] {
        if (self) self->showSnackBar(uiTexts(self).maskNotCompatibleWithMeasurement());
      });
      return;
    }
    _maskFile = _inputs.initialMaskFile;
    _referenceMask = mask;
    _cubit->loadExistingMask(mask);
  } else if (_inputs.configurations && (!isMeasurementMode() || _inputs.createNew)) {
    _cubit->loadConfigurations(*_inputs.configurations);
  }
}

// The old content goes by deleteLater(), because the call can stem from one of its own signals,
// such as the click on Save, and an immediate delete would destroy the sender while it is still
// emitting.
void TesmarMaskPage::setContent(QWidget* content) {
  if (_content) {
    _body->removeWidget(_content);
    _content->deleteLater();
  }
  // _editor may point to the old content and would dangle. showState() sets it again after this
  // call; set earlier, it would be lost here.
  _editor = nullptr;
  _content = content;
  _body->addWidget(_content, 1);
  _content->show();
}

// Builds new widgets on every call, so whatever was typed or chosen in the old ones is gone unless
// the state or a member holds it.
void TesmarMaskPage::showState() {
  const auto& state = _cubit->state();
  switch (state->step) {
    case TesmarMaskCreationStep::initial:
      setContent(buildInitial());
      break;
    case TesmarMaskCreationStep::loaded: {
      // Every loaded state starts a fresh editor with an empty history.
      QPointer<TesmarMaskPage> self(this);
      auto* editor = new TesmarAreaSelectCells({.configurations = state->configurations,
                                                .initialMask = state->mask,
                                                .measurementFile = _inputs.measurementFile,
                                                .measurementId = _inputs.measurementId,
                                                .liveDeviceIds = _liveDeviceIds,
                                                .live = _context.live,
                                                .displaySettings = _context.displaySettings,
                                                .onDone =
                                                    [self](std::shared_ptr<const TesmarMask> mask) {
                                                      if (self) self->_cubit->cellSelectionDone(std::move(mask));
                                                    },
                                                .turns = _context.turns},
                                               this);
      setContent(editor);
      _editor = editor;
      editor->setFocus();
      break;
    }
    case TesmarMaskCreationStep::areaSelectionDone:
      setContent(buildSavePage(state->mask));
      break;
    case TesmarMaskCreationStep::fileCreated:
      setContent(buildFileCreated());
      break;
  }
}

QWidget* TesmarMaskPage::buildInitial() {
  const auto& texts = uiTexts(this);
  auto* page = new QWidget(this);
  page->setObjectName("mask-page-initial");
  auto* column = new QVBoxLayout(page);
  // A measurement brings its own devices, so there are no files to choose; masks come in through
  // the bar.
  if (isMeasurementMode()) {
    column->addWidget(centredText(texts.applyMask(), page), 1);
    return page;
  }
  auto* title = new QLabel(texts.selectConfigsForMaskCreation(), page);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  title->setFont(bold);
  column->addWidget(title);
  // Both members mirror the selection widget built below and are filled again by its onChanged.
  // Entries left from an earlier round would let Continue load files that were not chosen this
  // time.
  _selectedFiles.clear();
  _liveDeviceIds.clear();
  auto* selection = _context.configurationSelection ? _context.configurationSelection(page)
                                                    : folderConfigurationSelection(_context.storage.tesmarConfigDirPath(), page);
  QPointer<TesmarMaskPage> self(this);
  selection->onChanged = [self](std::map<std::string, std::filesystem::path> files, std::set<std::string> ids) {
    if (!self) return;
    self->_selectedFiles = std::move(files);
    self->_liveDeviceIds = std::move(ids);
  };
  column->addWidget(selection, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* next = new QPushButton(texts.continueText(), page);
  next->setObjectName("mask-page-continue");
  // The files are read at the click and passed by value, so changing the selection does not touch
  // a load already running.
  connect(next, &QPushButton::clicked, this, [this] { runDetached(_cubit->loadSelectedConfigurationFiles(_selectedFiles)); });
  row->addWidget(next);
  column->addLayout(row);
  return page;
}

// The field holds the bare name; the ending stands beside it as a label and is not part of the
// text given to save().
QWidget* TesmarMaskPage::buildSavePage(std::shared_ptr<const TesmarMask> mask) {
  const auto& texts = uiTexts(this);
  auto* page = new QWidget(this);
  page->setObjectName("mask-save-page");
  auto* column = new QVBoxLayout(page);
  column->addStretch();
  column->addWidget(new QLabel(texts.filenameLabel(), page));
  auto* line = new QHBoxLayout;
  auto* field = new QLineEdit(QString::fromStdString(defaultMaskFileName(*mask)), page);
  field->setObjectName("mask-save-name");
  field->setMinimumWidth(420);
  line->addWidget(field, 1);
  line->addWidget(new QLabel(QStringLiteral(".tesmarmask"), page));
  column->addLayout(line);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* button = new QPushButton(texts.save(), page);
  button->setObjectName("mask-save-button");
  row->addWidget(button);
  column->addLayout(row);
  column->addStretch();
  const auto refresh = [this, field, button] { button->setEnabled(!_saving && !field->text().trimmed().isEmpty()); };
  connect(field, &QLineEdit::textChanged, page, refresh);
  refresh();
  // save() may resume after the form has been replaced, so it gets guarded pointers. The raw ones
  // in refresh() are enough, as that connection ends with the page widget.
  QPointer<QLineEdit> fieldGuard(field);
  QPointer<QPushButton> buttonGuard(button);
  const auto start = [this, fieldGuard, buttonGuard, mask] {
    // The Return key gets here even while the button is disabled, so the conditions are checked
    // again.
    if (_saving || !fieldGuard || fieldGuard->text().trimmed().isEmpty()) return;
    runDetached(save(fieldGuard, buttonGuard, mask));
  };
  connect(button, &QPushButton::clicked, page, start);
  connect(field, &QLineEdit::returnPressed, page, start);
  return page;
}

// Locks the form, writes under the trimmed name and, on failure, opens the form again with its
// text kept. On success the fileCreated state replaces the form, so the old widgets are left
// alone.
QCoro::Task<> TesmarMaskPage::save(QPointer<QLineEdit> field, QPointer<QPushButton> button,
                                   std::shared_ptr<const TesmarMask> mask) {
  QPointer<TesmarMaskPage> self(this);
  _saving = true;
  field->setEnabled(false);
  button->setEnabled(false);
  button->setText(QStringLiteral("…"));
  const bool saved = co_await _cubit->saveMask(mask, field->text().trimmed().toStdString());
  if (!self) co_return;
  _saving = false;
  if (saved) co_return;
  // The name of an existing file, or a failed write: the page stays with its text.
  showSnackBar(uiTexts(this).error());
  // The form may have been replaced during the write although the page lived on, so each widget is
  // tested by itself.
  if (field) field->setEnabled(true);
  if (button) {
    button->setText(uiTexts(this).save());
    button->setEnabled(field && !field->text().trimmed().isEmpty());
  }
}

// With onApplyMask set this is a waiting screen: a busy bar while _applying is set, otherwise a
// button to try the apply again.
QWidget* TesmarMaskPage::buildFileCreated() {
  const auto& texts = uiTexts(this);
  auto* page = new QWidget(this);
  page->setObjectName("mask-created-page");
  auto* column = new QVBoxLayout(page);
  column->addStretch();
  if (_inputs.onApplyMask) {
    if (_applying) {
      auto* progress = new QProgressBar(page);
      // A range from 0 to 0 makes Qt show a busy bar without a percentage.
      progress->setRange(0, 0);
      column->addWidget(progress, 0, Qt::AlignCenter);
    } else {
      auto* again = new QPushButton(texts.save(), page);
      again->setObjectName("mask-apply-again");
      connect(again, &QPushButton::clicked, this, [this] {
        const auto& state = _cubit->state();
        runDetached(applyWithFile(state->mask, state->file));
      });
      column->addWidget(again, 0, Qt::AlignCenter);
    }
  } else {
    column->addWidget(centredText(texts.maskCreationDone(), page));
    auto* again = new QPushButton(texts.createNewMask(), page);
    again->setObjectName("mask-created-new");
    connect(again, &QPushButton::clicked, this, [this] { runDetached(reset()); });
    column->addWidget(again, 0, Qt::AlignCenter);
  }
  column->addStretch();
  return page;
}

void TesmarMaskPage::showSnackBar(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
  zelvoLog()->debug("Tesmar mask page: " + text.toStdString());
}

// While areas are being drawn only the editor has the present mask; state->mask is still the one
// it started from. At the first step the result is null.
std::shared_ptr<const TesmarMask> TesmarMaskPage::currentMask() const {
  const auto& state = _cubit->state();
  if (state->step == TesmarMaskCreationStep::areaSelectionDone || state->step == TesmarMaskCreationStep::fileCreated) {
    return state->mask;
  }
  return _editor ? _editor->mask() : nullptr;
}

// Only areas are compared: the editor hands its mask on under a new uuid, which is no change by
// itself. Without a reference a single area is enough, even one without cells.
bool TesmarMaskPage::hasChanges() const {
  if (_cubit->state()->step == TesmarMaskCreationStep::fileCreated) return false;
  const auto mask = currentMask();
  if (!mask) return false;
  if (!_referenceMask) return !mask->areas().empty();
  return mask->areas() != _referenceMask->areas();
}

// Tells whether the present mask may be given up. A reference mask without a file is replaced
// without a question, and a save that yields no path counts as a no.
QCoro::Task<bool> TesmarMaskPage::confirmReplace() {
  if (!hasChanges() || (_referenceMask && !_maskFile)) co_return true;
  QPointer<TesmarMaskPage> self(this);
  const auto decision = co_await askToSaveMask(this);
  if (!self || decision == MaskSaveDecision::cancel) co_return false;
  if (decision == MaskSaveDecision::dontSave) co_return true;
  // Read again after the dialog, as the mask may have changed during the wait.
  const auto mask = currentMask();
  if (!mask) co_return false;
  const auto written = co_await saveMaskFile(this, _context.storage, mask, _maskFile);
  co_return self && written.has_value();
}

QCoro::Task<> TesmarMaskPage::reset() {
  QPointer<TesmarMaskPage> self(this);
  const bool go = co_await confirmReplace();
  if (!self || !go) co_return;
  ++_editorKey;
  // File and reference go before the wizard restarts, so hasChanges() does not measure the new
  // mask against the old one.
  _maskFile.reset();
  _referenceMask.reset();
  if (!_inputs.configurations) {
    _selectedFiles.clear();
    _liveDeviceIds.clear();
  }
  _cubit->resetWizard();
  if (_inputs.configurations) _cubit->loadConfigurations(*_inputs.configurations);
}

// The question about unsaved areas comes last: without a choice, or with a mask that does not fit,
// the page stays as it was and nobody is asked.
QCoro::Task<> TesmarMaskPage::openMaskFile() {
  QPointer<TesmarMaskPage> self(this);
  std::optional<MaskEditorConfigurations> configurations = _inputs.configurations;
  if (!configurations && _editor) configurations = _editor->configurations();
  auto library = std::make_shared<TesmarMaskRepository>(_context.storage.tesmarMaskDirPath());
  auto cubit = std::make_shared<TesmarMaskCubit>();
  auto* chooser = new SelectTesmarMaskPage(_context, library, cubit,
                                           {.hideContinue = true, .returnSelection = true, .configurations = configurations});
  // The choice outlives the chooser, which goes as it closes.
  auto result = std::make_shared<StoredTesmarMaskRef>();
  co_await presentMaskPage(this, chooser, [chooser, result](std::function<void()> close) {
    chooser->onClose = [chooser, result, close] {
      *result = chooser->chosen();
      close();
    };
  });
  cubit->close();
  const StoredTesmarMaskRef chosen = *result;
  if (!self || !chosen) co_return;
  auto mask = chosen->mask;
  if (configurations) mask = maskForMeasurement(mask, *configurations);
  if (!mask) {
    showSnackBar(uiTexts(this).maskNotCompatibleWithMeasurement());
    co_return;
  }
  const bool go = co_await confirmReplace();
  if (!self || !go) co_return;
  _maskFile = chosen->file;
  _referenceMask = mask;
  ++_editorKey;
  _cubit->loadExistingMask(mask);
}

QCoro::Task<> TesmarMaskPage::applyWithFile(std::shared_ptr<const TesmarMask> mask,
                                            std::optional<std::filesystem::path> file) {
  if (!mask) co_return;
  if (_inputs.configurations) {
    mask = maskForMeasurement(mask, *_inputs.configurations);
    if (!mask) {
      showSnackBar(uiTexts(this).maskNotCompatibleWithMeasurement());
      co_return;
    }
  }
  if (!_inputs.onApplyMask || _applying) co_return;
  // The copy travels in the closure that runChange() keeps in its frame, so the callback stays
  // valid if the page and its _inputs go during the wait.
  auto apply = _inputs.onApplyMask;
  co_await runChange([apply, mask, file]() { return apply(mask, file); });
}

// Shared by apply and clear: locks the page, awaits the change and closes on true. False and a
// thrown std::exception end alike, with the page unlocked and an error message.
QCoro::Task<> TesmarMaskPage::runChange(std::function<QCoro::Task<bool>()> change) {
  QPointer<TesmarMaskPage> self(this);
  _applying = true;
  setEnabled(false);
  // _applying has to be set before this redraw, which reads it to choose the busy bar over the
  // button.
  if (_cubit->step() == TesmarMaskCreationStep::fileCreated) showState();
  bool done = false;
  try {
    done = co_await change();
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Failed to attach mask to measurement: ") + error.what());
  }
  if (!self) co_return;
  if (done) {
    _closing = true;
    // Waits a turn so that the page is not closed from inside the call chain that completed the
    // change. _applying stays set, which holds off leave() until then.
    co_await nextTurn(this);
    if (self) closePage();
    co_return;
  }
  _applying = false;
  setEnabled(true);
  if (_cubit->step() == TesmarMaskCreationStep::fileCreated) showState();
  showSnackBar(uiTexts(this).error());
}

QCoro::Task<> TesmarMaskPage::clearMask() {
  if (!_inputs.onClearMask || _applying) co_return;
  QPointer<TesmarMaskPage> self(this);
  const bool go = co_await confirmReplace();
  if (!self || !go) co_return;
  co_await runChange(_inputs.onClearMask);
}

QCoro::Task<> TesmarMaskPage::leave() {
  if (_applying || _leaving) co_return;
  QPointer<TesmarMaskPage> self(this);
  _leaving = true;
  const auto mask = currentMask();
  if (!mask || _cubit->step() == TesmarMaskCreationStep::fileCreated || !hasChanges()) {
    _leaving = false;
    closePage();
    co_return;
  }
  // A reference mask without a file goes straight back to the measurement, without a path and
  // without a question.
  if (_referenceMask && !_maskFile && _inputs.onApplyMask) {
    _leaving = false;
    co_await applyWithFile(mask, std::nullopt);
    co_return;
  }
  // _leaving covers the time the dialog is open: every refused attempt to leave starts leave()
  // again, and without the flag a second dialog would appear.
  const auto decision = co_await askToSaveMask(this);
  if (!self) co_return;
  _leaving = false;
  if (decision == MaskSaveDecision::cancel) co_return;
  if (decision == MaskSaveDecision::save) {
    const auto written = co_await saveMaskFile(this, _context.storage, mask, _maskFile);
    if (!self || !written) co_return;
    if (isMeasurementMode()) {
      co_await applyWithFile(mask, *written);
    } else {
      closePage();
    }
    co_return;
  }
  if (isMeasurementMode()) {
    co_await applyWithFile(mask, _maskFile);
  } else {
    closePage();
  }
}

void TesmarMaskPage::closePage() {
  if (onClose) {
    // Set before the call, because closing may ask allowsLeaving(), which must then agree instead
    // of starting leave() again.
    _closing = true;
    onClose();
    return;
  }
  // The root of its tab: back to the first step, without a question.
  _maskFile.reset();
  _referenceMask.reset();
  ++_editorKey;
  _cubit->resetWizard();
}

// The caller needs an answer at once, while leaving may need a dialog. So the answer is no, and
// leave() closes the page by itself later.
bool TesmarMaskPage::allowsLeaving() {
  if (_closing) return true;
  runDetached(leave());
  return false;
}

}  // namespace quantorium
