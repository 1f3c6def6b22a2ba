/*
 * Switches an archived measurement between its total charts and its mask charts, driven by one
 * shared selection value. A click on a toggle sets the selection, and its listeners then switch
 * the stacked view and swap the control in the header. Ranges reported by the total charts enter a
 * viewport as mask metric ranges, and the drawer's undo, fit and set-range actions work on that
 * same viewport. Scopes are provided on a widget before the children that look them up are built,
 * and subscriptions and children go before the holders they watch.
 */
#include "chart_views/archive_chart_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "chart_views/tesmar_chart_toolbar_views.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "pressure_views/chart_load_interaction.h"
#include "widgets/ui_texts.h"

namespace quantorium {

void ArchiveChartViewSelection::set(int value) {
  // Setting the current value again notifies nobody, so a listener that writes the same value back
  // cannot start a loop.
  if (value == _value) return;
  _value = value;
  notify();
}

int maskMetricOfParameter(PhysicalParameter parameter) {
  switch (parameter) {
    case PhysicalParameter::force: return kMaskMetricForce;
    case PhysicalParameter::pressure: return kMaskMetricPeakPressure;
    case PhysicalParameter::meanPressure: return kMaskMetricMeanPressureLoadedCells;
    case PhysicalParameter::area: return kMaskMetricArea;
  }
  // Reached only by a value outside the four enumerators; it then counts as force.
  return kMaskMetricForce;
}

ArchiveChartViews::ArchiveChartViews(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName("archiveChartViews");
  // Must precede the mask builder: MaskArchiveChartControls throws when it finds no viewport scope
  // above its parent.
  MaskChartViewportScope::provide(this, &_viewport);
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  _total = _config.totalBuilder ? _config.totalBuilder(this) : new QWidget(this);
  _stack->addWidget(_total);
  // Holds index 1 of the stack until the mask view is first selected, when build() puts the real
  // view there.
  _maskPlaceholder = new QWidget(this);
  _stack->addWidget(_maskPlaceholder);
  if (_config.selection) _selectionChanges = _config.selection->addListener([this] { build(); });
  build();
}

ArchiveChartViews::~ArchiveChartViews() {
  // Unsubscribed first, so that a selection change during teardown cannot run build() on
  // half-destroyed views.
  _selectionChanges = {};
  // The mask charts listen to the viewport: they go first.
  delete _mask;
  _mask = nullptr;
  // As a member, _viewport is destroyed before the QWidget base deletes the remaining children,
  // which is why the mask view is deleted by hand above.
  _viewport.dispose();
}

void ArchiveChartViews::setLinkCharts(bool linked) {
  // Kept in _config too, because build() copies it into the viewport at every selection change and
  // would otherwise bring the old value back.
  _config.linkCharts = linked;
  _viewport.linked = linked;
}

// Runs once at construction and again at every selection change. Without a selection the total
// view is shown and the mask view is never built.
void ArchiveChartViews::build() {
  const int selected = _config.selection ? _config.selection->value() : 0;
  _viewport.baseRanges = _config.initialRanges;
  _viewport.linked = _config.linkCharts;
  if (selected == 1 && !_maskBuilt) {
    // Set before the builder runs, so a nested build() cannot create a second mask view.
    _maskBuilt = true;
    _mask = _config.maskBuilder ? _config.maskBuilder(this) : new QWidget(this);
    // Inserting at 1 moves the placeholder to 2, from where it is removed; the total view stays at
    // 0 throughout.
    _stack->insertWidget(1, _mask);
    _stack->removeWidget(_maskPlaceholder);
    delete _maskPlaceholder;
    _maskPlaceholder = nullptr;
  }
  _stack->setCurrentIndex(selected == 1 ? 1 : 0);
}

bool ArchiveChartViews::onChartAxisRange(const TesmarChartAxisRangeNotification& notification) {
  // Total charts may still report while hidden; taking that over would overwrite the zoom the user
  // has set in the mask view. Ignored reports return true just like accepted ones.
  if (_config.selection && _config.selection->value() != 0) return true;
  // Microseconds to milliseconds: a period of 10000 gives 10, so a time range from 0 to 5 is
  // dropped and one from 0 to 10 is taken over.
  const double framePeriodMs = static_cast<double>(_config.framePeriod.count()) / 1000;
  if (notification.isXAxis && notification.max - notification.min < framePeriodMs) return true;
  // The maximum goes before the minimum here.
  _viewport.update(notification.isXAxis, maskMetricOfParameter(notification.parameter), notification.max, notification.min);
  return true;
}

ArchiveChartViewSelector::ArchiveChartViewSelector(ArchiveChartViewSelection* selection, QWidget* parent)
    : QWidget(parent), _selection(selection) {
  setObjectName("archiveChartViewSelector");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  _buttons = new MaskToggleButtons({texts.archiveChartTotal(), texts.mask()}, [this](int i) { _selection->set(i); }, this);
  _buttons->button(1)->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  _buttons->button(1)->setIconSize(QSize(20, 20));
  _buttons->button(1)->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  row->addWidget(_buttons);
  // The toggles are always set from the selection, so they also follow changes made elsewhere,
  // such as a cancelled mask panel that sets it to 0.
  const auto show = [this] { _buttons->setSelection({_selection->value() == 0, _selection->value() == 1}); };
  _changes = _selection->addListener(show);
  // The listener reports changes only, so the starting state has to be shown by hand.
  show();
}

namespace {

// Text that is only drawn: screen readers get nothing from it.
class DecorativeText : public QWidget {
 public:
  DecorativeText(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The fixed size policy makes this the final size; the extra 2 px leave a little room around the
  // text.
  QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, _text) + QSize(2, 2); }
  const QString& text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, _text);
  }

 private:
  QString _text;
};

}  // namespace

ArchiveChartHeaderControls::ArchiveChartHeaderControls(std::shared_ptr<ArchiveChartViewSelection> selection,
                                                       std::shared_ptr<MaskChartControls> controls, QWidget* parent)
    : QWidget(parent), _selection(std::move(selection)), _controls(std::move(controls)) {
  setObjectName("archiveChartHeaderControls");
  // What is shown later finds them here, wherever the header is placed by then.
  if (auto* settings = maskCalculationSettingsOf(parent)) provideMaskCalculationSettings(this, settings);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the row grow to the width of the scroll area, which gives the stretch factors set in
  // showView() space to share out.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _row = new QWidget(scroll);
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  _selector = new ArchiveChartViewSelector(_selection.get(), _row);
  row->addWidget(_selector, 0, Qt::AlignVCenter);
  auto* separator = new DecorativeText(QStringLiteral("\u2014"), _row);
  separator->setObjectName("archiveChartHeaderSeparator");
  row->addWidget(separator, 0, Qt::AlignVCenter);
  // The stretch sits at index 2 for now; showView() inserts the view's control there and so pushes
  // it to 3.
  row->addStretch(1);
  scroll->setWidget(_row);
  outer->addWidget(scroll);
  _scroll = scroll;
  _changes = _selection->addListener([this] { showView(); });
  showView();
}

ArchiveChartHeaderControls::~ArchiveChartHeaderControls() {
  // The selector's and toolbar's subscriptions go before the holders they watch could.
  _changes = {};
  delete _row;
}

void ArchiveChartHeaderControls::showView() {
  // Deleting the old control also takes it out of the layout, so the stretch is back at index 2
  // before the next insert. On the first call the pointer is null and nothing happens. The
  // selector is never replaced here, so a click on it cannot destroy the widget being clicked.
  delete _viewControls;
  _meanPressure = nullptr;
  _maskToolbar = nullptr;
  auto* row = static_cast<QHBoxLayout*>(_row->layout());
  if (_selection->value() == 1) {
    _viewControls = _maskToolbar = new MaskChartToolbar(_controls.get(), true, this);
  } else {
    _viewControls = _meanPressure = new MaskMeanPressureSelector(false, this);
  }
  _viewControls->setParent(_row);
  // The toolbar scrolls its own buttons: it takes the row's width; the selector keeps its size.
  const bool toolbar = _maskToolbar != nullptr;
  row->insertWidget(2, _viewControls, toolbar ? 1 : 0, Qt::AlignVCenter);
  // Exactly one of the two items stretches: 1 and 0 with the toolbar, 0 and 1 with the selector.
  row->setStretch(3, toolbar ? 0 : 1);
  // setParent() hides a widget, so it must be shown again.
  _viewControls->show();
  // The row and, below it, room for the scroll bar it may need: the bar never covers the row.
  _scroll->setFixedHeight(_row->sizeHint().height() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);
}

ArchiveMeanPressureSettings::ArchiveMeanPressureSettings(std::shared_ptr<TesmarChartToolbarCubit> toolbar,
                                                         MaskCalculationSettingsCubit* settings) {
  if (!settings || !toolbar) return;
  // The weak pointer keeps the listener from extending the toolbar's life. The settings are held
  // as a plain pointer and must outlive this object.
  std::weak_ptr<TesmarChartToolbarCubit> weakToolbar = toolbar;
  const auto toToolbar = [weakToolbar](MeanPressureMode mode) {
    auto holder = weakToolbar.lock();
    if (holder && holder->state().meanPressureMode != mode) holder->setToolbarState(holder->state().withMeanPressureMode(mode));
  };
  // At the start the settings win: their mode is pushed to the toolbar before either side is
  // listened to.
  toToolbar(settings->state());
  _fromSettings = settings->stream().listen(toToolbar);
  // Remembers the last mode seen, because the toolbar's stream also reports changes that have
  // nothing to do with the mode. When the settings change to a new mode, the toolbar takes it and
  // reports it, but the settings already hold it, so nothing is emitted back.
  auto last = std::make_shared<MeanPressureMode>(toolbar->state().meanPressureMode);
  _fromToolbar = toolbar->stream().listen([settings, last](const TesmarChartToolbarState& state) {
    if (state.meanPressureMode == *last) return;
    *last = state.meanPressureMode;
    if (settings->state() != state.meanPressureMode) settings->emit(state.meanPressureMode);
  });
}

MaskArchiveChartControls::MaskArchiveChartControls(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _viewport(MaskChartViewportScope::of(parent)) {
  setObjectName("maskArchiveChartControls");
  if (!_viewport) throw std::logic_error("MaskArchiveChartControls needs a MaskChartViewportScope above it");
  // Provided before the panel is built, so that it can find the settings above it.
  MaskArchiveChartSettingsScope::provide(this, &_settings);
  if (_config.controls) MaskChartControlsScope::provide(this, _config.controls);
  const auto settingsOf = [this](const TesmarChartToolbarState& state) {
    return MaskArchiveChartSettings{state, _config.sampleRate, _config.minimumMeasurementLengthInFrames};
  };
  if (_config.toolbar) {
    // The present state is taken over first, so the panel is built with filled settings.
    _settings.set(settingsOf(_config.toolbar->state()));
    _toolbarStates = _config.toolbar->stream().listen([this, settingsOf](const TesmarChartToolbarState& state) {
      _settings.set(settingsOf(state));
    });
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  _panel = new ArchiveMaskResultsPanel(_config.panel, body);
  bodyLayout->addWidget(_panel);
  TesmarToolbarActions actions;
  actions.onUndoZoom = [this] { undo(); };
  actions.onSetRange = [this] { setRange(); };
  actions.onFitAllData = [this] { fitAllData(); };
  _drawer = new TesmarToolbarCubitOverlayDrawer(actions, body, _config.toolbar, _config.onToolbarOpenChanged,
                                                [](const TesmarChartToolbarState&) {}, _config.isToolbarOpen, this);
  column->addWidget(_drawer);
}

MaskArchiveChartControls::~MaskArchiveChartControls() {
  _toolbarStates = {};
  // The drawer's actions call into this object, so it is deleted while _viewport and _settings can
  // still be used; the settings are disposed of last.
  delete _drawer;
  _drawer = nullptr;
  _settings.dispose();
}

void MaskArchiveChartControls::setToolbarOpen(bool open) {
  _config.isToolbarOpen = open;
  if (_drawer) _drawer->setToolbarDrawerOpen(open);
}

void MaskArchiveChartControls::pulse() {
  if (auto* interaction = ChartLoadInteractionScope::maybeOf(this)) interaction->pulse();
}

void MaskArchiveChartControls::undo() {
  pulse();
  _viewport->undo();
}

void MaskArchiveChartControls::fitAllData() {
  pulse();
  // The time of the last frame in seconds, counted from 0: 501 frames at 10000 µs give 500 * 10000
  // / 1e6 = 5.
  const double end = static_cast<double>(_config.minimumMeasurementLengthInFrames - 1) *
                     static_cast<double>(_config.sampleRate.count()) / 1e6;
  std::map<int, MaskChartRange> ranges;
  // Value limits go back to the base ranges, and a metric without a base range gets no window.
  for (const auto& [metric, base] : _viewport->baseRanges) ranges[metric] = {0, end, base.valueMinimum, base.valueMaximum};
  _viewport->setRanges(ranges);
}

void MaskArchiveChartControls::setRange() {
  const auto force = _viewport->forMetric(kMaskMetricForce);
  const auto pressure = _viewport->forMetric(kMaskMetricPeakPressure);
  const auto area = _viewport->forMetric(kMaskMetricArea);
  // Nothing to fill the dialog with before the viewport knows these windows.
  if (!force || !pressure || !area) return;
  EditBordersDialog::Config config;
  // The time limits come from the force window alone, even if the charts are not linked and show
  // different times.
  config.start.xMin = force->timeMinimum;
  config.start.xMax = force->timeMaximum;
  config.start.forceRange = {force->valueMinimum, force->valueMaximum};
  config.start.pressureRange = {pressure->valueMinimum, pressure->valueMaximum};
  config.start.areaRange = {area->valueMinimum, area->valueMaximum};
  // The callback needs the dialog, which exists only after the config has been moved into it. The
  // shared holder is filled afterwards, outlives this function and turns null when the dialog is
  // destroyed.
  auto holder = std::make_shared<QPointer<EditBordersDialog>>();
  config.onApply = [this, holder](const EditBordersResult& result) {
    applyBorders(result);
    if (*holder) (*holder)->accept();
  };
  auto* opened = new EditBordersDialog(std::move(config), this);
  *holder = opened;
  opened->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the result arrives later through onApply.
  opened->open();
}

void MaskArchiveChartControls::applyBorders(const EditBordersResult& result) {
  pulse();
  const auto windowOf = [&](const AxisBounds& values) {
    return MaskChartRange{result.xMin, result.xMax, values.min, values.max};
  };
  // The dialog has one pressure range, which serves both peak and mean pressure; all four metrics
  // get the same time limits.
  _viewport->setRanges({{kMaskMetricForce, windowOf(result.forceRange)},
                        {kMaskMetricPeakPressure, windowOf(result.pressureRange)},
                        {kMaskMetricMeanPressureLoadedCells, windowOf(result.pressureRange)},
                        {kMaskMetricArea, windowOf(result.areaRange)}});
}

}  // namespace quantorium
