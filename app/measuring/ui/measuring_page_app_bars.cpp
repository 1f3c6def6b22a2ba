/*
 * Builds the wide and the phone app bar of the measuring page, with the actions behind their
 * buttons. Both bars work on the holders and callbacks bundled in MeasuringViews, and each owns a
 * driver that steers the common stopwatch. The wide bar also listens to two streams: mask states
 * refresh the mask label and the area menu, while measuring states set the dimming of the settings
 * row and rebuild the mask entry when running begins or ends. Dialogs and file checks are
 * coroutines, so widgets are checked for destruction after a wait before they are used again.
 */
#include "measuring/ui/measuring_page_app_bars.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "hub/ui/flow_layout.h"
#include "mask_editor/active_mask_areas_menu.h"
#include "widgets/disable_widget.h"
#include "widgets/two_line_label.h"
#include "measuring/ui/live_mask_actions.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_settings_row.h"
#include "measuring/ui/measurement_timer.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring/ui/measuring_icons.h"
#include "widgets/screen_locker.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Any other kind, such as Stopping, makes the wide bar dim its sample-rate selector.
bool settingsRowActive(const TesmarMeasuringState& state) {
  return state.is<TesmarMeasuringStateIdle>() || state.is<TesmarMeasuringStateDone>() ||
         state.is<TesmarMeasuringStateError>();
}

// Shows or hides the shell's left sidebar; the sidebar starts shown.
QToolButton* leftSidebarToggle() {
  auto* toggle = new QToolButton;
  toggle->setObjectName("leftSidebarToggle");
  toggle->setText("☰");
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  QObject::connect(toggle, &QToolButton::toggled, toggle, [toggle](bool hidden) {
    // The button has no parent yet when it is made, so the sidebar is looked up at each toggle. If
    // none is found, only the button's checked look changes.
    if (auto* sidebar = LeftSidebarControl::of(toggle)) hidden ? sidebar->hide() : sidebar->show();
  });
  return toggle;
}

QToolButton* iconButton(MeasuringIcon icon, const QString& tooltip, const char* name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(measuringIcon(icon, measuringPrimaryColour(), 24));
  button->setIconSize({24, 24});
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// With no enabled slot it says so and can lead to the settings; otherwise it asks for values and
// sends them on. The views are taken by value, because the coroutine is suspended while a dialog
// is open and the caller's copy may be gone by then.
QCoro::Task<> runIdentificationAction(QWidget* bar, MeasuringViews views) {
  // A copy, so the dialog works with the slots as they were at the click even if the settings
  // change meanwhile.
  const auto settings = views.identificationSettings->state();
  const bool anyEnabled =
      std::any_of(settings.slots.begin(), settings.slots.end(), [](const auto& slot) { return slot.isEnabled; });
  // Becomes null when the bar is destroyed, which the raw pointer would not show after a wait.
  QPointer<QWidget> self = bar;
  if (!anyEnabled) {
    // Nothing to ask for: say so, and offer the way to the fields.
    const auto& texts = uiTexts(bar);
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information, texts.measurementIdentification(),
                                                texts.noIdentificationFieldDefined(), QMessageBox::NoButton,
                                                bar->window());
    box->setObjectName("noIdentificationFieldDialog");
    QAbstractButton* open = nullptr;
    if (views.openIdentificationSettings) {
      open = box->addButton(texts.openIdentificationSettings(), QMessageBox::AcceptRole);
      open->setObjectName("openIdentificationSettings");
    }
    box->addButton(texts.ok(), QMessageBox::RejectRole)->setObjectName("ok");
    box->setWindowModality(Qt::WindowModal);
    // Taken when pressed: the box may be gone by the time the wait ends.
    auto leads = std::make_shared<bool>(false);
    if (open) QObject::connect(box, &QMessageBox::buttonClicked, box, [leads, open](QAbstractButton* pressed) { *leads = pressed == open; });
    // open() returns at once, unlike exec(), so the coroutine can suspend and the event loop goes
    // on serving the running measurement.
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    if (box) box->deleteLater();
    if (!self) co_return;
    // The flag can be true only if the open button was made, which requires the callback, so the
    // callback needs no second check.
    if (*leads) views.openIdentificationSettings();
    co_return;
  }
  const auto result =
      co_await promptMeasurementIdentification(bar, settings, views.measuring->state().measurementIdentification());
  if (!self) co_return;
  // No result, or one without a value, sends nothing, so an identification set earlier is left as
  // it is.
  if (!result || !hasAnyValue(result)) co_return;
  views.send(SetMeasurementIdentification{result, false});
}

// Falls back in steps: no stored mask gives the "none active" text, a missing file the general
// word for a mask, and otherwise the file name without folder and last extension, so
// "masks/knee.left.dat" gives "knee.left".
QString maskItemLabel(const TesmarMaskState& state, const AppLocalizations& texts, bool fileExists) {
  const auto& stored = state.stored();
  if (!stored) return texts.noActiveTesmarMask();
  if (!fileExists) return texts.mask();
  return QString::fromStdString(stored->file.stem().string());
}

MeasuringPageAppBar::MeasuringPageAppBar(MeasuringViews views, QWidget* parent) : QWidget(parent), _views(std::move(views)) {
  setObjectName("measuringPageAppBar");
  const auto& texts = uiTexts(this);
  // Narrower than its groups, the bar wraps them onto another line: every control stays in view.
  auto* row = new FlowLayout(this, 8);
  row->setContentsMargins(8, 4, 8, 4);

  row->addWidget(new MeasuringBarGroup({leftSidebarToggle()}));

  _timer = new MeasurementTimer(_views.timer, MeasurementTimer::Size::large);
  row->addWidget(new MeasuringBarGroup({_timer}, QString("Timer"), true));
  // The driver keeps a plain reference to the clock, so the clock must outlive the bar.
  _driver = std::make_unique<MeasurementTimerDriver>(*_views.measuring, _views.timer, *_views.clock);

  _controls = new MeasurementControls(_views);
  row->addWidget(_controls);

  _identification = new MeasuringBarItem(measuringIcon(MeasuringIcon::person, measuringPrimaryColour(), 26),
                                         twoLineLabel(texts.measurementIdentification()),
                                         [this] { runDetached(runIdentificationAction(this, _views)); });
  _identification->setObjectName("identificationItem");
  row->addWidget(new MeasuringBarGroup({_identification}, QString("Data Indexing"), true));

  // The label starts empty; rebuildMask() fills it at the end of the constructor.
  _maskItem = new MeasuringBarItem(measuringIcon(MeasuringIcon::grid, measuringPrimaryColour(), 26), {},
                                   [this] { runDetached(openLiveMaskSelection(this, _views)); });
  _maskItem->setObjectName("maskItem");
  // A container of its own lets rebuildMask() add the area menu beside the button and remove it
  // again without touching the group.
  _maskItems = new QWidget;
  auto* maskRow = new QHBoxLayout(_maskItems);
  maskRow->setContentsMargins(0, 0, 0, 0);
  maskRow->addWidget(_maskItem);
  row->addWidget(new MeasuringBarGroup({_maskItems}, texts.mask(), true));

  _settingsRow = new MeasurementSettingsRow(_views.devices, _views.samplingRates, _views.openFirmwarePage);
  // This frame dims the row for the measuring state; the row dims itself separately while a rate
  // is being applied.
  _settingsFrame = new DisableWidget(_settingsRow);
  row->addWidget(_settingsFrame);

  _subscriptions.push_back(_views.mask->stream().listen([this](const TesmarMaskState&) { rebuildMask(); }));
  _subscriptions.push_back(
      _views.measuring->stream().listen([this](const TesmarMeasuringState& state) { followMeasuring(state); }));
  // Set first so that followMeasuring() sees no change and does not call rebuildMask() in addition
  // to the call below.
  _running = _views.measuring->state().isRunning();
  followMeasuring(_views.measuring->state());
  rebuildMask();
}

// Defined where MeasurementTimerDriver is a complete type, which destroying the unique_ptr to it
// needs.
MeasuringPageAppBar::~MeasuringPageAppBar() = default;

// Looks for the file on a worker so that a slow disk does not stall the UI. The bar comes as a
// QPointer because it may be destroyed before the answer arrives.
QCoro::Task<> MeasuringPageAppBar::checkMaskFile(QPointer<MeasuringPageAppBar> self, std::filesystem::path file) {
  const bool exists = co_await runInWorker("mask-file-check", [file](const CancellationToken&) {
    std::error_code error;
    // The overload with an error code does not throw for file system errors; a check that fails
    // returns false and counts as a missing file.
    return std::filesystem::exists(file, error);
  });
  // The answer is dropped if the bar is gone, if another file has taken over meanwhile, or if
  // nothing has changed.
  if (!self || self->_maskFile != file || self->_maskFileExists == exists) co_return;
  self->_maskFileExists = exists;
  const auto& state = self->_views.mask->state();
  self->_maskItem->setLabel(maskItemLabel(state, uiTexts(self), exists));
}

void MeasuringPageAppBar::followMeasuring(const TesmarMeasuringState& state) {
  _settingsFrame->setDisabledLook(!settingsRowActive(state));
  // The area menu depends on whether a measurement runs, so only a flip rebuilds it. Other state
  // changes cost no new file check.
  if (state.isRunning() != _running) {
    _running = state.isRunning();
    rebuildMask();
  }
}

void MeasuringPageAppBar::rebuildMask() {
  const auto& state = _views.mask->state();
  if (state.stored()) {
    if (state.stored()->file != _maskFile) {
      _maskFile = state.stored()->file;
      // A new file counts as present until the check ends, so its name shows at once. For an
      // unchanged file the last answer stays, which keeps the label from flickering between
      // rebuilds.
      _maskFileExists = true;
    }
    // Repeated on every rebuild, since the file can disappear while its mask is still in use.
    runDetached(checkMaskFile(this, _maskFile));
  }
  _maskItem->setLabel(maskItemLabel(state, uiTexts(this), _maskFileExists));
  const bool menu = _running && state.stored() && !state.stored()->mask->areas().empty();
  if (!menu) {
    // Deleting the widget also takes it out of the layout, and deleting null does nothing. The
    // pointer is cleared so that a later call builds a new menu.
    delete _areas;
    _areas = nullptr;
    return;
  }
  if (!_areas) {
    auto mask = _views.mask;
    _areas = new ActiveMaskAreasMenu(_maskItems, [mask](const std::string& id) { mask->toggleArea(id); });
    _areas->setObjectName("activeMaskAreasMenu");
    _maskItems->layout()->addWidget(_areas);
    _areas->show();
  }
  // An existing menu is kept and only refilled, so toggling an area does not recreate it.
  _areas->setAreas(state.stored()->mask->areas(), state.activeAreaIds(), true);
}

PhoneMeasuringPageAppBar::PhoneMeasuringPageAppBar(MeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)) {
  setObjectName("phoneMeasuringPageAppBar");
  setFixedHeight(kPreferredHeight);
  const auto& texts = uiTexts(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(4);
  auto* title = new QLabel(texts.measure());
  title->setObjectName("title");
  QFont bigger = title->font();
  bigger.setPointSizeF(bigger.pointSizeF() * 1.4);
  title->setFont(bigger);
  // An ignored width lets the title shrink below its text, so the timer and the buttons keep their
  // room on a narrow screen.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title, 1);

  _mask = iconButton(MeasuringIcon::grid, texts.mask(), "maskButton");
  connect(_mask, &QToolButton::clicked, this, [this] { runDetached(openLiveMaskSelection(this, _views)); });
  row->addWidget(_mask);

  _timer = new MeasurementTimer(_views.timer, MeasurementTimer::Size::large);
  _timer->setFixedWidth(kTimerBoxWidth);
  QFont fitted = _timer->font();
  // The large text scaled down to fit the box.
  while (fitted.pointSizeF() > 6 && QFontMetrics(fitted).horizontalAdvance("00:00:00.00") > kTimerBoxWidth) {
    // Goes down from 16 in half points and ends at 6 even if the text is still too wide.
    fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
  }
  _timer->setFont(fitted);
  row->addWidget(_timer);
  _driver = std::make_unique<MeasurementTimerDriver>(*_views.measuring, _views.timer, *_views.clock);

  _identification = iconButton(MeasuringIcon::person, texts.measurementIdentification(), "identificationButton");
  connect(_identification, &QToolButton::clicked, this, [this] { runDetached(runIdentificationAction(this, _views)); });
  row->addWidget(_identification);

  _sampleRate = iconButton(MeasuringIcon::sliders, texts.sampleRate(), "sampleRateButton");
  // The coroutine runs as soon as it is called, and dropping its task at the end of the lambda
  // does not cancel it.
  connect(_sampleRate, &QToolButton::clicked, this, [this] { auto sheet = openSampleRateSheet(); });
  row->addWidget(_sampleRate);
}

PhoneMeasuringPageAppBar::~PhoneMeasuringPageAppBar() = default;

// After the wait only the sheet is touched, so the bar itself may be destroyed while the sheet is
// open.
QCoro::Task<> PhoneMeasuringPageAppBar::openSampleRateSheet() {
  QPointer<QDialog> sheet = new QDialog(window());
  sheet->setObjectName("sampleRateSheet");
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(12, 0, 12, 16);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(96);
  // The scroll area owns the row, which goes away with the sheet. Each opening builds a new row,
  // so its record of firmware questions starts empty.
  scroll->setWidget(new MeasurementSettingsRow(_views.devices, _views.samplingRates, _views.openFirmwarePage));
  layout->addWidget(scroll);
  // A bottom sheet: the width of the window, along its bottom edge.
  const QRect frame = window()->geometry();
  // The height of 112 is the scroll area's 96 plus the bottom margin of 16. For a window 800 high
  // at the top of the screen, bottom() is 799 and the sheet starts at 687.
  sheet->setGeometry(frame.left(), frame.bottom() - 112, frame.width(), 112);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  co_await qCoro(sheet.data(), &QDialog::finished);
  if (sheet) sheet->deleteLater();
}

}  // namespace quantorium
