/*
 * Builds the controls above the mask charts and keeps them in step with two sources of state: the
 * chart options held by the controls object and the mean-pressure mode held by the settings cubit.
 * A press changes the source, whose notification then calls show() to set the buttons from it, so
 * the widgets hold no state of their own. The settings are found through the widget tree, and
 * without them the mode is loadedCells.
 */
#include "mask_results/mask_chart_toolbar.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include "mask_results/mask_calculation_settings_cubit.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

void provideMaskCalculationSettings(QObject* at, MaskCalculationSettingsCubit* settings) { provideInTree(at, settings); }

MaskCalculationSettingsCubit* maskCalculationSettingsOf(const QObject* place) {
  return findInTree<MaskCalculationSettingsCubit>(place);
}

MeanPressureMode maskMeanPressureModeOf(const QObject* place) {
  auto* settings = maskCalculationSettingsOf(place);
  return settings ? settings->state() : MeanPressureMode::loadedCells;
}

// Where no settings are provided there is nothing to listen to, and the caller gets an empty
// Subscription. Otherwise the listener lasts as long as the returned one is kept.
Subscription watchMaskMeanPressureMode(const QObject* place, std::function<void(MeanPressureMode)> changed) {
  auto* settings = maskCalculationSettingsOf(place);
  if (!settings) return {};
  return settings->stream().listen(std::move(changed));
}

MaskToggleButtons::MaskToggleButtons(const QStringList& texts, std::function<void(int)> onPressed, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString("toggle%1").arg(i));
    button->setText(texts[i]);
    button->setCheckable(true);
    button->setAutoRaise(false);
    // The owner decides the selection: a press only reports.
    connect(button, &QToolButton::clicked, this, [this, onPressed, i] {
      // Qt has already flipped the button when clicked arrives, so the flip is undone before
      // reporting. If the owner accepts the press, it calls setSelection; if not, the old
      // selection still shows. setChecked does not emit clicked, so this can't call itself.
      const bool wanted = _buttons[static_cast<std::size_t>(i)]->isChecked();
      _buttons[static_cast<std::size_t>(i)]->setChecked(!wanted);
      if (onPressed) onPressed(i);
    });
    row->addWidget(button);
    _buttons.push_back(button);
  }
}

// Buttons beyond the end of a shorter selection are unchecked.
void MaskToggleButtons::setSelection(const std::vector<bool>& selection) {
  for (std::size_t i = 0; i < _buttons.size(); ++i) _buttons[i]->setChecked(i < selection.size() && selection[i]);
}

// Settings passed in win over those found from the parent. They are looked up once here, before
// the widgets are built, so the parent must already stand where the settings can be found.
MaskMeanPressureSelector::MaskMeanPressureSelector(bool showToggleButtons, QWidget* parent,
                                                   MaskCalculationSettingsCubit* settings)
    : QWidget(parent), _settings(settings ? settings : maskCalculationSettingsOf(parent)) {
  setObjectName("maskMeanPressureSelector");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  if (showToggleButtons) {
    // Index 0 is all cells and 1 loaded cells. show() sets the selection in the same order, so
    // change both together.
    _toggles = new MaskToggleButtons({texts.maskMeanPressureAllCells(), texts.maskMeanPressureLoadedCells()},
                                     [this](int i) { choose(i == 0 ? MeanPressureMode::allCells : MeanPressureMode::loadedCells); },
                                     this);
    _toggles->button(1)->setToolTip(texts.maskMeanPressureLoadedCellsTooltip());
    row->addWidget(_toggles);
  } else {
    _menuButton = new QToolButton(this);
    _menuButton->setObjectName("meanPressureMode");
    _menuButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(_menuButton);
    auto* group = new QActionGroup(menu);
    auto* all = menu->addAction(texts.maskMeanPressureAllCells(), this, [this] { choose(MeanPressureMode::allCells); });
    auto* loaded =
        menu->addAction(texts.maskMeanPressureLoadedCells(), this, [this] { choose(MeanPressureMode::loadedCells); });
    // The group lets only one action be checked at a time. show() reaches them by position, so all
    // cells must stay the first action in the menu and loaded cells the second.
    for (auto* action : {all, loaded}) {
      action->setCheckable(true);
      group->addAction(action);
    }
    _menuButton->setMenu(menu);
    row->addWidget(_menuButton);
  }
  if (_settings) _modes = _settings->stream().listen([this](MeanPressureMode mode) { show(mode); });
  show(mode());
}

MeanPressureMode MaskMeanPressureSelector::mode() const {
  return _settings ? _settings->state() : MeanPressureMode::loadedCells;
}

// Emits only on a real change, but refreshes in either case, because the press may have altered
// the check marks already. Without settings, choosing all cells therefore jumps back to loaded
// cells. this->mode() is needed since the parameter hides the method.
void MaskMeanPressureSelector::choose(MeanPressureMode mode) {
  if (_settings && _settings->state() != mode) _settings->emit(mode);
  show(this->mode());
}

void MaskMeanPressureSelector::show(MeanPressureMode mode) {
  const auto& texts = uiTexts(this);
  const bool all = mode == MeanPressureMode::allCells;
  if (_toggles) _toggles->setSelection({all, !all});
  if (_menuButton) {
    _menuButton->setToolTip(all ? texts.maskMeanPressureAllCells() : texts.maskMeanPressureLoadedCellsTooltip());
    const auto actions = _menuButton->menu()->actions();
    actions[0]->setChecked(all);
    actions[1]->setChecked(!all);
  }
}

MaskChartToolbar::MaskChartToolbar(MaskChartControls* controls, bool hideChartChips, QWidget* parent)
    : QWidget(parent), _controls(controls) {
  setObjectName("maskChartToolbar");
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // A narrow window scrolls the row sideways instead of squeezing the charts' layout; the height
  // is fixed further down, so no vertical bar is needed.
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  _linesBars = new MaskToggleButtons({texts.maskChartLines(), texts.maskChartBars()}, [this](int i) {
    _controls->update([i](MaskChartControls::Options& o) { o.showBars = i == 1; });
  }, content);
  _linesBars->setObjectName("maskLinesBars");
  row->addWidget(_linesBars, 0, Qt::AlignVCenter);
  // Makes a checkable button tied to one bool of the options through a member pointer, so each
  // chip needs only its text, name and flag.
  const auto chip = [&](const QString& text, const char* name, bool MaskChartControls::Options::*flag) {
    auto* button = new QToolButton(content);
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    connect(button, &QToolButton::toggled, this, [this, flag](bool on) {
      // toggled also fires when code changes the check mark, so an option that already has the
      // value is not updated again.
      if (_controls->options().*flag != on) _controls->update([&](MaskChartControls::Options& o) { o.*flag = on; });
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
  };
  // With the chips hidden, show() finds no buttons for these two options and leaves them out.
  if (!hideChartChips) {
    _peakChip = chip(texts.maskMetricPeakPressure(), "maskPeakChip", &MaskChartControls::Options::showPeakPressure);
    _meanChip = chip(texts.maskMetricMeanPressure(), "maskMeanChip", &MaskChartControls::Options::showMeanPressure);
  }
  // Looked up from the toolbar's parent and passed on; if that finds nothing, the selector
  // searches again from its own parent.
  _meanPressure = new MaskMeanPressureSelector(true, content, maskCalculationSettingsOf(parent));
  row->addWidget(_meanPressure, 0, Qt::AlignVCenter);
  _statistics = new QToolButton(content);
  _statistics->setObjectName("maskStatistics");
  _statistics->setText(texts.maskChartStatistics());
  _statistics->setToolTip(texts.maskChartStatistics());
  _statistics->setCheckable(true);
  // clicked, unlike toggled, comes only from a press and not from show() setting the check mark,
  // so flipping the option here can't set off a loop.
  connect(_statistics, &QToolButton::clicked, this, [this] {
    _controls->update([](MaskChartControls::Options& o) { o.showStatistics = !o.showStatistics; });
  });
  row->addWidget(_statistics, 0, Qt::AlignVCenter);
  _metric = new QComboBox(content);
  _metric->setObjectName("maskStatisticsMetric");
  // Metrics are added from 0 up without a gap, so an item's index equals its metric. The handler
  // below stores the index directly, and show() selects by it.
  for (int metric = 0; metric <= kMaskMetricArea; ++metric) _metric->addItem(maskMetricTitle(this, metric), metric);
  // activated reports only the user's choice; setCurrentIndex in show() does not trigger it.
  connect(_metric, &QComboBox::activated, this, [this](int index) {
    _controls->update([index](MaskChartControls::Options& o) { o.statisticsMetric = index; });
  });
  row->addWidget(_metric, 0, Qt::AlignVCenter);
  row->addStretch(1);
  scroll->setWidget(content);
  // Measured once the row is full and before show() may hide the metric box, so the height has
  // room for it when statistics are switched on later.
  scroll->setFixedHeight(content->sizeHint().height() + 4);
  outer->addWidget(scroll);
  // Registered last because show() uses the line and bar buttons and the metric box without a null
  // test. The call after it sets the first state, with no change needed.
  _changes = _controls->addListener([this] { show(); });
  show();
}

void MaskChartToolbar::show() {
  const auto& o = _controls->options();
  _linesBars->setSelection({!o.showBars, o.showBars});
  const auto setChecked = [](QToolButton* button, bool on) {
    if (!button) return;
    // Blocks toggled while the state is copied in, so a refresh does not write back to the options
    // it is reading.
    const QSignalBlocker blocker(button);
    button->setChecked(on);
  };
  setChecked(_peakChip, o.showPeakPressure);
  setChecked(_meanChip, o.showMeanPressure);
  setChecked(_statistics, o.showStatistics);
  _metric->setVisible(o.showStatistics);
  // Clamped to the items that exist: a stored -1 selects the first one, and anything above
  // kMaskMetricArea the last.
  _metric->setCurrentIndex(std::clamp(o.statisticsMetric, 0, kMaskMetricArea));
}

}  // namespace quantorium
