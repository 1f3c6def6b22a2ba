/*
 * Builds the widgets that show one force recording: a chart with summary, notes and time slider, a
 * settings drawer, and a preview that sets both under a row of file actions. The slider and the
 * drawer do not touch the chart; they change the viewport or the toolbar cubit, and the page
 * reacts to the states these send back. Loads and file work run as detached coroutines, so no
 * widget waits for them. The page cancels its subscriptions before closing its cubit, and the
 * preview deletes drawer and page before the toolbar cubit they refer to.
 */
#include "force_charts/one_source_chart_page.h"

#include "shell_interface/shell_pages.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "archive_browser/upload_to_drive_button.h"
#include "core/atomic_file.h"
#include "force_files/ombrilex_file_transformer.h"
#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "widgets/ui_texts.h"
#include "foundation/named_loggers.h"
#include "pressure_views/chart_load_interaction.h"
#include "pressure_views/chart_load_overlay.h"
#include "pressure_views/edit_borders_dialog.h"
#include "texts/visualization_formatting.h"
#include "texts/visualization_localizations.h"
#include "widgets/disable_widget.h"
#include "hub/ui/flow_layout.h"
#include "widgets/snack_bar.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// Limit on the text lines of a note shown in the notes list.
constexpr int kNoteLines = 5;

// Falls back to the English texts when there is no widget or no localizations are found for it, so
// callers always get a usable reference.
const VisualizationLocalizations& textsAt(const QWidget* place) {
  const auto* texts = place ? VisualizationLocalizations::of(place) : nullptr;
  return texts ? *texts : englishVisualizationTexts();
}

QString labelOf(const VisualizationLocalizations& t, ChartToolbarType type) {
  switch (type) {
    case ChartToolbarType::trackball: return t.forceToolbarPointPopup();
    case ChartToolbarType::legend: return t.forceToolbarLegend();
    case ChartToolbarType::slider: return t.forceToolbarSlider();
    case ChartToolbarType::notes: return t.forceToolbarNotes();
    case ChartToolbarType::summaryInfo: return t.forceToolbarInfo();
    case ChartToolbarType::zoomY: return t.forceToolbarZoomY();
    case ChartToolbarType::showAsPressure: return t.forceToolbarShowAsPressure();
    case ChartToolbarType::videoBackground: return t.forceToolbarVideoBackground();
  }
  // Reached only by a value outside the enum; the label is then empty.
  return {};
}

// Writes six decimals and strips trailing zeros, but keeps one digit after the point: 2.5 goes
// from "2.500000" to "2.5", and 1000 becomes "1000.0".
QString decimalText(double value) {
  QString text = QString::number(value, 'f', 6);
  while (text.endsWith('0') && !text.endsWith(".0")) text.chop(1);
  return text;
}

// Runs f only while the flag object behind alive still exists. Listeners hold it weakly, so that
// they do not prolong its life themselves.
template <class F>
void guarded(const std::weak_ptr<bool>& alive, F&& f) {
  if (!alive.expired()) f();
}

}  // namespace

// Shows at most the two largest units that are not zero. 3,725,000 ms is 1 h, 2 min and 5 s and
// gives "1h, 2min"; 3,605,000 ms has no minutes and gives "1h, 5s".
std::string sliderTimeText(double ms) {
  // Rounding to microseconds first keeps floating point noise from costing a millisecond:
  // 1.9999999 becomes 2000 us and shows as 2ms, where plain truncation would show 1ms.
  const auto us = std::llround(ms * 1000.0);
  const std::int64_t totalMs = us / 1000;
  const std::int64_t parts[4] = {totalMs / 3'600'000, (totalMs / 60'000) % 60, (totalMs / 1000) % 60, totalMs % 1000};
  const char* units[4] = {"h", "min", "s", "ms"};
  std::string text;
  int shown = 0;
  for (int i = 0; i < 4 && shown < 2; ++i) {
    if (parts[i] == 0) continue;
    if (shown > 0) text += ", ";
    text += std::to_string(parts[i]) + units[i];
    ++shown;
  }
  // Every part was zero, so nothing was appended; an empty label would look like a missing time.
  return text.empty() ? "0ms" : text;
}

// --- slider ------------------------------------------------------------------------------------

ZelvoSlider::ZelvoSlider(std::shared_ptr<OneSourceCubit> cubit, ChartToolbarCubit& toolbar, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)), _toolbar(toolbar) {
  setObjectName("ZelvoSlider");
  auto* inner = new QWidget;
  inner->setStyleSheet("background: rgba(66, 66, 66, 128); color: white;");
  auto* row = new QHBoxLayout(inner);
  _start = new QLabel;
  _end = new QLabel;
  _slider = new QSlider(Qt::Horizontal);
  _slider->setObjectName("ZelvoSliderTrack");
  // A child of the slider widget but in no layout, so it can be moved freely above the row.
  _tooltip = new QLabel(this);
  _tooltip->setObjectName("ZelvoSliderTooltip");
  _tooltip->hide();
  QFont small = _start->font();
  small.setPixelSize(10);
  _start->setFont(small);
  _end->setFont(small);
  row->addWidget(_start);
  row->addWidget(_slider, 1);
  row->addWidget(_end);
  _disable = new DisableWidget(inner);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_disable);
  // sliderMoved comes only from the user's dragging, not from the setValue in refresh. During the
  // drag only the tooltip follows; the viewport is left alone until release, so no load starts for
  // the positions in between.
  QObject::connect(_slider, &QSlider::sliderMoved, this, [this](int value) {
    _dragged = value;
    _tooltip->setText(tooltipText());
    _tooltip->adjustSize();
    _tooltip->move(std::clamp(_slider->x() + value * std::max(1, _slider->width()) / std::max(1, _slider->maximum()), 0,
                              std::max(0, width() - _tooltip->width())),
                   0);
    _tooltip->show();
    _tooltip->raise();
  });
  QObject::connect(_slider, &QSlider::sliderReleased, this, [this] {
    // A release without a preceding move has no dragged value, so the track's own position is
    // used.
    const double value = _dragged.value_or(_slider->value());
    // Cleared before the cursor move is started, so that refresh may again set the track from the
    // viewport's state.
    _dragged.reset();
    _tooltip->hide();
    const auto us = std::llround(value * 1000.0);
    vizLog()->info("[LoadViewport][Slider][cursor-drag-end] cursor=" + std::to_string(us) + "us");
    const auto unit = _toolbar.state().isPressureOn() ? DisplayUnitFormat::kPa : DisplayUnitFormat::newton;
    // The task is handed over as a parameter and so lives in the coroutine's own frame. The lambda
    // captures nothing, because the lambda object itself is gone once this statement ends while
    // the coroutine may still be suspended.
    runDetached([](QCoro::Task<ForceChartSeriesList> move) -> QCoro::Task<> {
      try {
        co_await std::move(move);
      } catch (...) {  // the viewport records a failed window
      }
    }(_cubit->viewportController().moveCursor(microseconds{us}, unit)));
  });
  // Takes over the current viewport state at once; later refreshes are called by the page when the
  // viewport changes.
  refresh();
}

QString ZelvoSlider::tooltipText() const {
  return QString::fromStdString(sliderTimeText(_dragged.value_or(_slider->value())));
}

// Brings range, position and labels in line with the viewport. Until the viewport is configured
// and has a positive end there is nothing to slide over, and the row is hidden.
void ZelvoSlider::refresh() {
  const auto& state = _cubit->viewportController().state();
  const bool shown = state.isConfigured && state.processEnd > microseconds{0};
  _disable->setVisible(shown);
  if (!shown) return;
  // The track counts whole milliseconds while the viewport counts microseconds: an end of
  // 12,345,678 us gives a maximum of 12,345.
  const int end = static_cast<int>(state.processEnd.count() / 1000);
  _slider->setRange(0, end);
  // While the user drags, the handle belongs to the user; a viewport change arriving then must not
  // pull it back to the old cursor.
  if (!_dragged) {
    _slider->setValue(std::clamp(static_cast<int>(state.cursorTime.count() / 1000), 0, end));
  }
  _start->setText(QString::fromStdString(sliderTimeText(0)));
  _end->setText(QString::fromStdString(sliderTimeText(end)));
  // The row stays visible during a load but takes on the disabled look.
  _disable->setDisabledLook(state.isLoading);
}

// --- toolbar drawer ----------------------------------------------------------------------------

ChartToolbarDrawer::ChartToolbarDrawer(ChartToolbarCubit& toolbar, QWidget* parent) : QWidget(parent), _toolbar(toolbar) {
  setObjectName("ChartToolbarDrawer");
  setMinimumWidth(260);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* content = new QWidget;
  _rows = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // Any toolbar change rebuilds all rows, so checks, availability and the shown maximum need no
  // separate updating.
  _states = _toolbar.stream().listen([this](const ChartToolbarState&) { rebuild(); });
  rebuild();
}

void ChartToolbarDrawer::rebuild() {
  while (auto* item = _rows->takeAt(0)) {
    // The widgets go later, from the event loop: a rebuild may have been caused by the toggled
    // signal of one of these checkboxes, and deleting it at once would destroy the sender inside
    // its own signal.
    if (auto* w = item->widget()) w->deleteLater();
    // takeAt hands over the layout item, which is separate from the widget and has to be deleted
    // as well.
    delete item;
  }
  const auto& t = textsAt(this);
  const auto& state = _toolbar.state();
  for (const auto& [type, on] : state.toolbarItems) {
    auto* box = new QCheckBox(labelOf(t, type));
    // Passed with its length, so the key needs no terminating zero. The object name is thus the
    // key itself and does not change with the language.
    box->setObjectName(QString::fromUtf8(jsonKeyOf(type).data(), static_cast<qsizetype>(jsonKeyOf(type).size())));
    // Set before toggled is connected; otherwise building a checked row would itself toggle the
    // toolbar, which would cause another rebuild.
    box->setChecked(on);
    // The lambda gets its own copy, as type is bound to an entry of the state and the click comes
    // long after this loop.
    const auto item = type;
    QObject::connect(box, &QCheckBox::toggled, this, [this, item](bool) { _toolbar.toggle(item); });
    // Slider and pressure rows depend on what the toolbar says is available; the video background
    // row is always disabled. Disabled rows stay in the list instead of vanishing.
    const bool disabled = (type == ChartToolbarType::slider && !_toolbar.sliderAvailable()) ||
                          (type == ChartToolbarType::showAsPressure && !_toolbar.pressureAvailable()) ||
                          type == ChartToolbarType::videoBackground;
    _rows->addWidget(new DisableWidget(box, disabled));
  }
  auto* fit = new QPushButton(t.forceToolbarFitAll() + "\n" + t.forceToolbarFitAllSubtitle());
  fit->setObjectName("fitAllData");
  // The drawer does not know the chart. The request goes through the toolbar's stream, on which
  // the page listens and calls showAll.
  QObject::connect(fit, &QPushButton::clicked, this, [this] { _toolbar.requestFitAllData(); });
  _rows->addWidget(fit);
  const bool pressure = state.isPressureOn();
  // Force and pressure have separate maxima; the button shows and edits the one for the unit now
  // on display.
  auto* maximum = new QPushButton((pressure ? t.forceToolbarMaxYPressure() : t.forceToolbarMaxYForce()) + ": " +
                                  decimalText(pressure ? state.maxYPressure : state.maxYForce));
  maximum->setObjectName("maxY");
  QObject::connect(maximum, &QPushButton::clicked, this, [this] { editMaximum(); });
  _rows->addWidget(maximum);
  _rows->addStretch(1);
}

void ChartToolbarDrawer::editMaximum() {
  const auto& t = textsAt(this);
  // Fixed when the dialog opens and captured below, so the value is stored for the axis named in
  // the title even if the unit changes while the dialog is open.
  const bool pressure = _toolbar.state().isPressureOn();
  auto* dialog = new QDialog(this);
  dialog->setObjectName("editMaxYDialog");
  // The dialog deletes itself on closing, and its fields with it, so no pointer to it is kept in
  // the drawer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(pressure ? t.forceToolbarEditMaxYPressure() : t.forceToolbarEditMaxYForce());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(dialog->windowTitle());
  auto* field = new QLineEdit(decimalText(pressure ? _toolbar.state().maxYPressure : _toolbar.state().maxYForce));
  field->setObjectName("maxYField");
  field->setPlaceholderText(t.forceToolbarEnterValue());
  auto* note = new QLabel(t.forceToolbarEditNote());
  note->setWordWrap(true);
  QFont italic = note->font();
  italic.setItalic(true);
  note->setFont(italic);
  auto* error = new QLabel;
  error->setObjectName("maxYError");
  error->setStyleSheet("color: #d32f2f;");
  error->hide();
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(textsAt(this).chartCancel(), QDialogButtonBox::RejectRole);
  auto* ok = buttons->addButton(t.forceToolbarOk(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("maxYOk");
  cancel->setObjectName("maxYCancel");
  layout->addWidget(title);
  layout->addWidget(field);
  layout->addWidget(note);
  layout->addWidget(error);
  layout->addWidget(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, [this, dialog, field, error, pressure] {
    const auto value = EditBordersDialog::parse(field->text());
    // An axis ending at zero, below it or at infinity shows nothing; such a value is refused.
    if (!value || !isValidAxisMaximum(*value)) {
      error->setText(textsAt(this).forceToolbarMaxYInvalid());
      error->show();
      // Leaves the dialog open with the typed text in place, so the user can correct it.
      return;
    }
    if (pressure) {
      _toolbar.changeMaxYPressure(*value);
    } else {
      _toolbar.changeMaxYForce(*value);
    }
    dialog->accept();
  });
  // Returns at once; the result is handled in the click handlers above.
  dialog->open();
}

// --- page --------------------------------------------------------------------------------------

ZelvoOneSourceChart::ZelvoOneSourceChart(std::filesystem::path file, ChartInput input,
                                         OneSourceDependencies dependencies, ChartToolbarCubit& toolbar,
                                         std::shared_ptr<PersistentVisibleSeriesCubit> visibleSeries, Clock& clock,
                                         QWidget* parent)
    : QWidget(parent),
      _cubit(OneSourceCubit::create(file, std::move(dependencies))),
      _toolbar(toolbar),
      _visibleSeries(std::move(visibleSeries)),
      _input(input),
      _xRange(static_cast<double>(input.maxVisibleDuration.count() / 1000)) {
  setObjectName("ZelvoOneSourceChart");
  // Without this the widget would not paint the window colour set in the palette below.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, input.darkMode ? QColor(0x30, 0x30, 0x30) : Qt::white);
  palette.setColor(QPalette::WindowText, input.darkMode ? Qt::white : Qt::black);
  setPalette(palette);

  auto* scope = new ChartLoadInteractionScope(this, clock);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  _chart = new FenwaraChartWidget(_cubit, _toolbar, _xRange, clock);
  // Stores the choice under the file's path and the series' name. The constructor reads it back by
  // the same path and gives it to the initial load.
  _chart->setLegendTapped([this](const std::string& name, bool visible) {
    if (_visibleSeries) _visibleSeries->onLegendTapped(_cubit->file().string(), name, visible);
  });
  layout->addWidget(new ChartLoadGestureRegion(_chart), 1);

  _summary = new QWidget;
  _summary->setObjectName("SummarySection");
  auto* form = new QFormLayout(_summary);
  const auto& t = textsAt(parent);
  const QString titles[5] = {t.forceSummaryFile(), t.forceSummaryDuration(), t.forceSummarySampleRate(),
                             t.forceSummaryDevices(), t.forceSummaryFinalNote()};
  for (int i = 0; i < 5; ++i) {
    _summaryValues[i] = new QLabel;
    // Only the final note, the last of the five rows, may run over several lines.
    _summaryValues[i]->setWordWrap(i == 4);
    form->addRow(titles[i], _summaryValues[i]);
  }
  _summary->hide();
  layout->addWidget(_summary);

  _notesBox = new QWidget;
  _notesBox->setObjectName("ZelvoNotesWidget");
  _notesBox->setFixedHeight(180);
  auto* notesLayout = new QVBoxLayout(_notesBox);
  _noNotes = new QLabel(t.forceNotesEmpty());
  _noNotes->setAlignment(Qt::AlignCenter);
  _notes = new QListWidget;
  _notes->setObjectName("ZelvoNotesList");
  notesLayout->addWidget(_noNotes);
  notesLayout->addWidget(_notes);
  _notesBox->hide();
  layout->addWidget(_notesBox);
  std::weak_ptr<bool> alive = _alive;
  // The item carries the note's time in milliseconds, put there by fillPanels; the cursor wants
  // microseconds. A note at 1500 ms moves it to 1,500,000 us. The move is marked as coming from a
  // note.
  QObject::connect(_notes, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const auto ms = item->data(Qt::UserRole).toLongLong();
    runDetached([](QCoro::Task<ForceChartSeriesList> move) -> QCoro::Task<> {
      try {
        co_await std::move(move);
      } catch (...) {
      }
    }(_cubit->viewportController().moveCursor(microseconds{ms * 1000}, unit(), LoadViewportChangeSource::note)));
  });

  _slider = new ZelvoSlider(_cubit, _toolbar);
  _sliderRegion = new ChartLoadGestureRegion(_slider);
  // Hidden until onToolbar finds a loaded recording that is long enough and the slider switched
  // on.
  _sliderRegion->hide();
  layout->addWidget(_sliderRegion);

  // Two overlays lie around the same column, one for each load controller: the inner one follows
  // background loads, the outer one the other loads.
  auto* inner = new ChartLoadOverlay(column, &_cubit->backgroundLoadController(), 0, nullptr, clock);
  auto* outer = new ChartLoadOverlay(inner, &_cubit->loadController(), 0, nullptr, clock);
  auto* scopeLayout = new QVBoxLayout(scope);
  scopeLayout->setContentsMargins(0, 0, 0, 0);
  scopeLayout->addWidget(outer);
  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(scope);

  // Recorded before the toolbar is listened to, so onToolbar takes only a real switch of unit for
  // a change; the initial load below already uses this unit.
  _pressureShown = _toolbar.state().isPressureOn();
  _states = _cubit->stream().listen([this, alive](const OneSourceChartState& s) { guarded(alive, [&] { onState(s); }); });
  _toolbarStates =
      _toolbar.stream().listen([this, alive](const ChartToolbarState& s) { guarded(alive, [&] { onToolbar(s); }); });
  _viewport = _cubit->viewportController().changes().listen(
      [this, alive](const LoadViewportState& s) { guarded(alive, [&] { viewportChanged(s); }); });
  _fitAll = _toolbar.fitAllDataStream().listen([this, alive](bool) { guarded(alive, [&] { showAll(); }); });
  // Without a stored choice holder the load gets no selection at all, which is different from an
  // empty one.
  const auto visible = _visibleSeries ? _visibleSeries->visibleSeriesFor(file.string()) : std::nullopt;
  // Started last, when the panels exist and the listeners are in place, so that even a state sent
  // right away finds a finished page.
  runDetached(_cubit->initialLoadFile(_pressureShown ? DisplayUnitFormat::kPa : DisplayUnitFormat::newton, visible));
}

ZelvoOneSourceChart::~ZelvoOneSourceChart() {
  *_alive = false;
  // The subscriptions end first, so that states sent while the cubit closes do not reach a page
  // that is being torn down.
  _states.cancel();
  _toolbarStates.cancel();
  _viewport.cancel();
  _fitAll.cancel();
  // The holder keeps itself alive until its file work has ended.
  runDetached(_cubit->closeAndWait());
  if (_visibleSeries) _visibleSeries->close();
}

namespace {

// The viewport records a failed window and the load overlay shows it.
QCoro::Task<> awaitWindow(QCoro::Task<ForceChartSeriesList> load) {
  try {
    co_await std::move(load);
  } catch (...) {
  }
}

}  // namespace

void ZelvoOneSourceChart::setWindow(microseconds start, microseconds end) {
  // The viewport takes the end before the start. The move is marked as initialization, so it does
  // not count as the user's own; fitFirstWindow relies on that mark.
  runDetached(awaitWindow(_cubit->viewportController().setWindow(unit(), end, LoadViewportChangeSource::initialization,
                                                                 start, _chart->targetPointCount())));
}

void ZelvoOneSourceChart::showAll() {
  // Before a recording is loaded there is no range to show, so the request is dropped and not kept
  // for later.
  if (!std::holds_alternative<OneSourceLoaded>(_cubit->state())) return;
  runDetached(awaitWindow(_cubit->viewportController().showAll(unit())));
}

// Read from the toolbar on each call, so a move always loads in the unit selected at that moment.
DisplayUnitFormat ZelvoOneSourceChart::unit() const {
  return _toolbar.state().isPressureOn() ? DisplayUnitFormat::kPa : DisplayUnitFormat::newton;
}

// Handles two things that happen at different rates: _wasLoaded marks each change into the loaded
// state, while _configured lets the viewport be set up only once in the page's life.
void ZelvoOneSourceChart::onState(const OneSourceChartState& state) {
  const auto* loaded = std::get_if<OneSourceLoaded>(&state);
  if (!loaded) {
    // A later return to loaded sets up the toolbar again, while the viewport keeps the window the
    // user had.
    _wasLoaded = false;
    if (std::holds_alternative<OneSourceError>(state)) {
      if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(textsAt(this).forceChartUnexpectedError());
    }
    return;
  }
  if (!_wasLoaded) {
    _wasLoaded = true;
    if (!_configured) {
      _configured = true;
      const auto length = loaded->measurementLength;
      // The first two limits are capped by the recording's length, so neither can exceed it. A
      // recording of 0.4 s gives 0.4 s for all three values; one of 30 min with a 10 min limit
      // gives 1 s, 10 min and 30 min.
      _cubit->viewportController().configure(std::min<microseconds>(std::chrono::seconds(1), length),
                                             std::min(length, _input.maxVisibleDuration), length);
    }
    // Runs on each change into loaded, not on each loaded state. A recording of exactly one second
    // does not pass the length test.
    _toolbar.init(loaded->canShowPressure, loaded->measurementLength > std::chrono::seconds(1));
  }
  // Done for every loaded state, so changed notes or a changed comment appear without a new load
  // of the page.
  fillPanels(*loaded);
}

void ZelvoOneSourceChart::fillPanels(const OneSourceLoaded& loaded) {
  const auto& t = textsAt(this);
  const auto path = _cubit->file().string();
  // Only the part after the last slash is shown; a path without one is shown whole.
  const auto slash = path.rfind('/');
  _summaryValues[0]->setText(QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
  _summaryValues[1]->setText(QString::fromStdString(viz::formatDuration(loaded.measurementLength)));
  _summaryValues[2]->setText(QString::fromStdString(viz::inHertz(loaded.sampleRate)));
  _summaryValues[3]->setText(QString::number(loaded.sensorsCount));
  _summaryValues[4]->setText(QString::fromStdString(loaded.report.comment));
  // The list is built anew each time, so rows of an earlier report cannot remain.
  _notes->clear();
  int i = 0;
  for (const auto& [time, text] : loaded.report.notes) {
    ++i;
    auto* item = new QListWidgetItem;
    // Kept in milliseconds, as the click handler expects. The title multiplies by 1000 because the
    // formatter is given microseconds.
    item->setData(Qt::UserRole, static_cast<qlonglong>(time));
    // The row's widget lets clicks through, so a tap anywhere on it, icon included, is the item's.
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(6, 4, 6, 4);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(t.forceNoteTitle(i, QString::fromStdString(viz::formatDuration(microseconds{time * 1000}))));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* body = new QLabel(QString::fromStdString(text));
    body->setWordWrap(true);
    // Caps the height instead of cutting the text: at a line spacing of 16 px the body gets at
    // most 80 px.
    body->setMaximumHeight(body->fontMetrics().lineSpacing() * kNoteLines);
    texts->addWidget(title);
    texts->addWidget(body);
    rowLayout->addLayout(texts, 1);
    auto* inspect = new QLabel;
    inspect->setObjectName("noteInspectIcon");
    inspect->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(18, 18));
    rowLayout->addWidget(inspect, 0, Qt::AlignVCenter);
    // A list widget does not size an item after the widget laid on it, so the height is taken from
    // the row once all its content is in.
    item->setSizeHint(row->sizeHint());
    _notes->addItem(item);
    // Works only after the item has been added to the list, which from here on owns the row.
    _notes->setItemWidget(item, row);
  }
  _noNotes->setVisible(loaded.report.notes.empty());
  _notes->setVisible(!loaded.report.notes.empty());
  // The panels' visibility depends on the loaded state too, so it is worked out again although the
  // toolbar has not changed.
  onToolbar(_toolbar.state());
}

void ZelvoOneSourceChart::onToolbar(const ChartToolbarState& state) {
  // Other toolbar changes arrive here as well; only a switch between force and pressure may start
  // the costly change of unit. The new value is stored first, so a repeated state does not start
  // it twice.
  if (state.isPressureOn() != _pressureShown) {
    _pressureShown = state.isPressureOn();
    runDetached(_cubit->changeDisplayUnitFormat(_pressureShown ? DisplayUnitFormat::kPa : DisplayUnitFormat::newton));
  }
  const bool loaded = std::holds_alternative<OneSourceLoaded>(_cubit->state());
  // A panel needs both its switch and a loaded recording, as its contents are filled only then.
  _summary->setVisible(loaded && state.isSummaryOn());
  _notesBox->setVisible(loaded && state.isNotesOn());
  const auto* l = std::get_if<OneSourceLoaded>(&_cubit->state());
  // The division drops part milliseconds, so a recording of 900 us counts as 0 and gets no slider:
  // its track would run from 0 to 0.
  _sliderRegion->setVisible(loaded && state.isSliderOn() && l && l->measurementLength.count() / 1000 != 0);
}

void ZelvoOneSourceChart::viewportChanged(const LoadViewportState& state) {
  // Comes before the returns below because cursor and loading changes matter to the slider even
  // when the window has stayed the same.
  _slider->refresh();
  if (!state.isConfigured) return;
  const auto window = std::make_pair(state.windowStart, state.windowEnd);
  // Cursor moves and load changes send a state with an unchanged window; these must not set the
  // chart's range again.
  if (_lastWindow == window) return;
  _lastWindow = window;
  const double s = static_cast<double>(state.windowStart.count()) / 1000.0;
  const double e = static_cast<double>(state.windowEnd.count()) / 1000.0;
  // The range is in milliseconds, so 0.001 is one microsecond, the viewport's smallest step.
  // Anything closer is rounding and would only cause a needless update.
  if (std::abs(s - _xRange.start()) < 0.001 && std::abs(e - _xRange.end()) < 0.001) return;
  // Start never passes end during the update.
  if (s >= _xRange.start()) {
    // Going from 0–1000 to 2000–3000, the end moves to 3000 first; setting the start first would
    // put 2000 beyond the old end of 1000. Going back, the start has to move first for the same
    // reason.
    _xRange.setEnd(e);
    _xRange.setStart(s);
  } else {
    _xRange.setStart(s);
    _xRange.setEnd(e);
  }
}

// --- archive preview ---------------------------------------------------------------------------

QCoro::Task<std::string> forceFileNote(std::shared_ptr<OmbrilexIoMagician> io, std::filesystem::path file) {
  try {
    // The report is tried first; the whole measurement is read only if that fails. io must not be
    // null, which editNote checks beforehand.
    auto report = co_await io->getMeasurementReport(file, true);
    if (report.isSuccess()) co_return report.value().comment;
    auto whole = co_await io->readMeasurementFromFile(file);
    if (whole.isSuccess()) co_return whole.value().mainHeader().comment;
  } catch (const std::exception& error) {
    zelvoLog()->warning("Could not read the note of " + file.string() + ": " + error.what());
  }
  // A failed read and a file without a note both give an empty text; the caller cannot tell them
  // apart, and only a thrown exception is logged.
  co_return std::string();
}

QCoro::Task<bool> rewriteForceFileNote(std::shared_ptr<OmbrilexIoMagician> io, std::filesystem::path file,
                                       std::string note) {
  // File and note are copied into the job because it runs on another thread, with the awaiting
  // coroutine suspended meanwhile.
  const bool written = co_await runInWorker("force-note", [file, note](const CancellationToken& token) {
    // The transformer never writes over its source: the new file is made beside it and renamed in.
    const auto beside = temporaryPathBeside(file);
    const auto done = transformOmbrilexFile(
        beside, file,
        [note](OmbrilexMeasurementMainHeader header) {
          // Only the comment in the main header changes; the next function passes each part of the
          // measurement on as it is.
          header.comment = note;
          return header;
        },
        [](OmbrilexMeasurement part, bool) { return Result<std::string, OmbrilexMeasurement>(Success(std::move(part))); },
        {}, token);
    if (done.isFailure()) {
      // The error of the removal is ignored: the new file may never have been made, and the result
      // is a failure in any case. The source has not been touched at this point.
      std::error_code ignored;
      std::filesystem::remove(beside, ignored);
      return false;
    }
    // Reached only when the transformation has succeeded, so a half-written file never takes the
    // place of the recording.
    const auto committed = commitTemporaryFile(beside, file);
    if (committed.isFailure()) zelvoLog()->warning("Could not replace " + file.string() + ": " + committed.failure().value_or(""));
    return committed.isSuccess();
  });
  // Without this the front end could answer the next read from its cache with the old note. After
  // a failure the cache is left as it is.
  if (written && io) io->invalidateCache(file.string());
  co_return written;
}

ForceMeasurementPreview::ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies,
                                                 std::function<void()> back, QWidget* parent)
    : ForceMeasurementPreview(std::move(file), std::move(dependencies), std::move(back), ForcePreviewActions{}, parent) {}

// Takes a function that makes the actions from the finished widget. It is stored after the
// delegated constructor has run with empty actions, and showEvent calls it on the first show.
ForceMeasurementPreview::ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies,
                                                 std::function<void()> back, ActionsSource actions, QWidget* parent)
    : ForceMeasurementPreview(std::move(file), std::move(dependencies), std::move(back), ForcePreviewActions{}, parent) {
  // Until then the page offers its folder and the chart settings only.
  _actionsSource = std::move(actions);
}

// Keeps two paths apart: _file is the user's file, to which title, folder and actions refer, and
// _readFrom is what the chart reads. They differ when the chart shows a conversion of the file.
ForceMeasurementPreview::ForceMeasurementPreview(ForcePreviewFile file, OneSourceDependencies dependencies,
                                                 std::function<void()> back, ForcePreviewActions actions,
                                                 QWidget* parent)
    : QWidget(parent),
      _file(std::move(file.file)),
      _readFrom(std::move(file.readFrom)),
      _actions(std::move(actions)),
      _toolbar(std::make_unique<ChartToolbarCubit>(dependencies.store)) {
  setObjectName("ForceMeasurementPreview");
  const auto& t = textsAt(parent);
  const auto& ui = uiTexts(parent);
  auto* bar = new QWidget;
  bar->setObjectName("ForcePreviewAppBar");
  auto* barLayout = new QHBoxLayout(bar);
  auto* backButton = new QToolButton;
  backButton->setObjectName("forcePreviewBack");
  backButton->setText(t.chartBack());
  backButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  backButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QObject::connect(backButton, &QToolButton::clicked, this, [back] {
    if (back) back();
  });
  auto* title = new QLabel(QString::fromStdString(_file.filename().string()));
  title->setObjectName("forcePreviewTitle");
  title->setWordWrap(true);
  barLayout->addWidget(backButton);
  barLayout->addSpacing(8);
  auto* fileIcon = new QLabel;
  fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(18, 18));
  barLayout->addWidget(fileIcon);
  barLayout->addWidget(title, 1);
  auto* group = new QLabel(ui.preview());
  group->setObjectName("forcePreviewGroupTitle");
  barLayout->addWidget(group);
  // Where the bar is narrow the actions wrap onto more lines, each kept whole.
  auto* actionItems = new QWidget;
  actionItems->setObjectName("forcePreviewActions");
  _actionRow = new FlowLayout(actionItems, 4, FlowLayout::RowAlignment::end);
  barLayout->addWidget(actionItems, 3);
  // Made once and kept as a member, because addActions clears the row and must put this same
  // button back.
  auto* drawerButton = _drawerButton = new QToolButton;
  drawerButton->setObjectName("forcePreviewToolbar");
  drawerButton->setText(QStringLiteral("Chart settings"));
  drawerButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  drawerButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  drawerButton->setCheckable(true);
  _actionRow->addWidget(drawerButton);
  if (!_actionsSource) addActions();

  ChartInput input;
  // Lightness runs from 0 to 255, so a window colour in the darker half selects the dark chart.
  input.darkMode = palette().color(QPalette::Window).lightness() < 128;
  // With an actions source the actions are still empty here, so the limit is ten minutes;
  // fitFirstWindow runs later and uses the initial window the source may have supplied.
  input.maxVisibleDuration = _actions.initialWindow.value_or(std::chrono::seconds(600));
  // Made before the next statement moves dependencies away, since it needs their store.
  auto visibleSeries = std::make_shared<PersistentVisibleSeriesCubit>(dependencies.store);
  _page = new ZelvoOneSourceChart(_readFrom, input, std::move(dependencies), *_toolbar, std::move(visibleSeries),
                                  Clock::system());
  // Subscribed after the page's own listener, which configures the viewport on the first load.
  _firstWindow = _page->cubit()->stream().listen([this](const OneSourceChartState& state) {
    if (_fitted || !std::holds_alternative<OneSourceLoaded>(state)) return;
    // Set along with the cancelling, so a further loaded state cannot schedule a second fit.
    _fitted = true;
    _firstWindow.cancel();
    // After the current frame: the chart has laid itself out, and a move the user made by then wins.
    QPointer<ForceMeasurementPreview> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->fitFirstWindow();
    });
  });
  _drawer = new ChartToolbarDrawer(*_toolbar);
  _drawer->hide();
  // The button starts unchecked and the drawer hidden, so from here on the two always agree.
  QObject::connect(drawerButton, &QToolButton::toggled, _drawer, &QWidget::setVisible);
  auto* body = new QHBoxLayout;
  body->addWidget(_page, 1);
  body->addWidget(_drawer);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar);
  layout->addLayout(body, 1);
}

// A widget can be shown many times, but the source is used up by the first show; later ones return
// early and keep the actions and their state.
void ForceMeasurementPreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_actionsSource) return;
  // Moved out and cleared before the call, so a show event that arrives while the source is
  // running does not run it again.
  const auto source = std::move(_actionsSource);
  _actionsSource = nullptr;
  _actions = source(this);
  addActions();
}

// Can run twice, first in the constructor with empty actions and again once the source has
// supplied them, so it clears the row before filling it.
void ForceMeasurementPreview::addActions() {
  const auto& ui = uiTexts(this);
  // The subscription ends before its button is deleted, because showAscii uses _ascii without a
  // null test.
  _asciiStates.cancel();
  _ascii = nullptr;
  // The chart settings stay, last in the row.
  while (QLayoutItem* old = _actionRow->takeAt(0)) {
    // Layout items are always deleted, but the settings button survives and is added again at the
    // end.
    if (old->widget() != _drawerButton) delete old->widget();
    delete old;
  }
  const auto action = [&](const char* name, const QString& text, QStyle::StandardPixmap icon) {
    auto* item = new QToolButton;
    item->setObjectName(name);
    item->setText(text);
    item->setIcon(style()->standardIcon(icon));
    item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    _actionRow->addWidget(item);
    return item;
  };
  if (_actions.ascii) {
    _ascii = action("forcePreviewAscii", QString(), QStyle::SP_DialogSaveButton);
    // The state is read at the click, so one button serves two purposes: it starts the conversion,
    // or opens the folder once the ASCII file exists. In other states showAscii has disabled it.
    QObject::connect(_ascii, &QToolButton::clicked, this, [this] {
      const auto state = _actions.ascii->state();
      using K = OmbrilexAsciiConverterState::Kind;
      if (state.kind == K::initial) {
        runDetached(_actions.ascii->convertMeasurementFileToAsciiFile(_file));
      } else if (state.kind == K::fileExists) {
        // Shared by revealing it: the platform has no share sheet here.
        const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(state.file.parent_path().string()));
        if (!(_actions.openUrl ? _actions.openUrl(folder) : QDesktopServices::openUrl(folder))) message("Could not launch URL");
      }
    });
    // Listens first and then checks for the file, so a state sent by the check is not missed; the
    // direct call after it gives the button its text and icon even if no state was sent.
    _asciiStates = _actions.ascii->stream().listen([this](const OmbrilexAsciiConverterState& state) { showAscii(state); });
    _actions.ascii->checkAsciiFileExists(_file);
    showAscii(_actions.ascii->state());
  }
  if (_actions.drive) {
    _actionRow->addWidget(new UploadToDriveButton(_file, _actions.drive, _actions.driveAuth));
  }
  if (_actions.openGaitAnalysis) {
    QObject::connect(action("forcePreviewGaitAnalysis", QStringLiteral("Basic gait"), QStyle::SP_FileDialogInfoView),
                     &QToolButton::clicked, this, [this] { _actions.openGaitAnalysis(this, _file); });
  }
  if (_actions.io) {
    auto* note = action("forcePreviewEditNote", ui.editNote(), QStyle::SP_FileDialogDetailedView);
    if (_readFrom != _file) {
      // A note written into the conversion would go with it, and the user's file has no room for one.
      note->setEnabled(false);
      note->setToolTip(ui.noteOfReadOnlyFile());
      note->setAccessibleDescription(ui.noteOfReadOnlyFile());
    } else {
      QObject::connect(note, &QToolButton::clicked, this, [this] { runDetached(editNote()); });
    }
  }
  QObject::connect(action("forcePreviewOpenFolder", ui.openFolder(), QStyle::SP_DirOpenIcon), &QToolButton::clicked, this,
                   [this] {
                     const auto opened = openFolder();
                     if (opened.isFailure()) message(QString::fromStdString(opened.failure().value_or("")));
                   });
  // Goes back in after the others, which makes it last in the row again.
  if (_drawerButton) _actionRow->addWidget(_drawerButton);
}

// Chooses the first visible window, once, after the first load. It runs from a timer, so the cubit
// may have closed or the user may have moved the view in the meantime.
void ForceMeasurementPreview::fitFirstWindow() {
  if (_page->cubit()->isClosed()) return;
  const auto& viewport = _page->cubit()->viewportController().state();
  // Any source other than initialization means the view has already been moved on purpose, and
  // that position is kept.
  if (!viewport.isConfigured || viewport.lastSource != LoadViewportChangeSource::initialization) return;
  const auto window = _actions.initialWindow;
  // An initial window of 10 s on a 60 s recording shows 0 to 10 s. Without such a window, or when
  // it is as long as the recording or longer, everything is shown.
  if (window && *window < viewport.processDuration()) _page->setWindow(std::chrono::microseconds(0), *window);
  else _page->showAll();
}

void ForceMeasurementPreview::showAscii(const OmbrilexAsciiConverterState& state) {
  using K = OmbrilexAsciiConverterState::Kind;
  const auto& ui = uiTexts(this);
  _ascii->setVisible(true);
  // During a conversion and after a failure a click would do nothing, so the button is greyed; it
  // comes back only with a new state.
  _ascii->setEnabled(state.kind == K::initial || state.kind == K::fileExists);
  switch (state.kind) {
    case K::initial:
      _ascii->setText(QStringLiteral("Save as ASCII"));
      _ascii->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
      break;
    case K::inProgress:
      _ascii->setText(ui.converting());
      _ascii->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
      break;
    case K::fileExists:
      _ascii->setText(QStringLiteral("Share ASCII"));
      _ascii->setIcon(style()->standardIcon(QStyle::SP_DirLinkIcon));
      break;
    case K::failure:
      _ascii->setText(QStringLiteral("Failure"));
      _ascii->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
      break;
  }
}

// Opens the folder of the user's own file, not that of a conversion. A supplied openUrl takes the
// place of the desktop's service.
Result<std::string> ForceMeasurementPreview::openFolder() {
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(_file.parent_path().string()));
  const bool opened = _actions.openUrl ? _actions.openUrl(folder) : QDesktopServices::openUrl(folder);
  if (!opened) return Failure(std::string("Could not launch URL"));
  return Success<>::empty();
}

// Reads the note, lets the user edit it and writes it back. The page may be deleted during any of
// the waits, so self is tested after each one before a member is used.
QCoro::Task<> ForceMeasurementPreview::editNote() {
  if (!_actions.io || _readFrom != _file) co_return;
  QPointer<ForceMeasurementPreview> self(this);
  // Copies in the coroutine's frame, so the steps after a wait do not depend on the page's
  // members.
  auto io = _actions.io;
  const auto file = _file;
  const std::string note = co_await forceFileNote(io, file);
  if (!self) co_return;
  const auto& ui = uiTexts(this);
  // A child of the page, so it is destroyed with it; the guarded pointer then turns null.
  QPointer<QDialog> dialog = new QDialog(this);
  dialog->setObjectName("forcePreviewNoteDialog");
  dialog->setWindowTitle(ui.editNote());
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(ui.editNote());
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);
  auto* field = new QPlainTextEdit(QString::fromStdString(note));
  field->setObjectName("forcePreviewNoteField");
  field->setFixedHeight(field->fontMetrics().lineSpacing() * 5 + 12);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(ui.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("forcePreviewNoteCancel");
  auto* save = buttons->addButton(ui.save(), QDialogButtonBox::AcceptRole);
  save->setObjectName("forcePreviewNoteSave");
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  column->addWidget(buttons);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  // The dialog is opened without blocking, and the coroutine goes on here when it has finished,
  // with the button's result.
  const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
  // If the dialog is gone, its field is gone too; the old note is used instead, which the test
  // below treats as unchanged.
  const std::string text = dialog ? field->toPlainText().toStdString() : note;
  // Deleted from the event loop, since this code may be running inside the dialog's own finished
  // signal.
  if (dialog) dialog->deleteLater();
  // An unchanged text ends here as well, which spares rewriting the whole recording.
  if (!self || answer != QDialog::Accepted || text == note) co_return;
  const bool written = co_await rewriteForceFileNote(io, file, text);
  if (!self) co_return;
  if (!written) {
    message(uiTexts(this).failed());
    co_return;
  }
  // Only after a successful write. This is one more wait, hence the test of self that follows.
  if (_actions.refreshIndex) co_await _actions.refreshIndex(file.string());
  if (self) message(uiTexts(this).converted());
}

void ForceMeasurementPreview::message(const QString& text) {
  // Without a messenger for this widget the text is silently dropped.
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
}

ForceMeasurementPreview::~ForceMeasurementPreview() {
  // No state may arrive once deletion begins: the listeners use the page and the ASCII button.
  _firstWindow.cancel();
  _asciiStates.cancel();
  // Both read the toolbar holder, which goes with this object's members.
  delete _drawer;
  delete _page;
  // Closed last, when the drawer and the page that listened to it no longer exist.
  _toolbar->close();
}

}  // namespace quantorium
