/*
 * Builds the toolbar's controls from tables and puts them in a panel at the right edge of an
 * overlay. A click makes a changed copy of the held state and passes it to a callback; the cubit
 * view stores it in the cubit, whose stream brings the resulting state back through setState() to
 * the controls. The drawer does not hide itself: a press outside the panel or on the close button
 * reports false through a callback, and visibility is set from outside.
 */
#include "chart_views/tesmar_chart_toolbar_views.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quantorium {

namespace {

// Scales the label's own font, so a 10 point default gives a 9 point bold title. The label has no
// parent until a layout takes it.
QLabel* sectionTitle(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The layer of the open drawer: a tap outside the panel closes it.
class DrawerLayer : public QWidget {
 public:
  DrawerLayer(QWidget* layer, std::function<void(bool)> onToolbarDrawerChanged, QWidget* content)
      : QWidget(layer), _onToolbarDrawerChanged(std::move(onToolbarDrawerChanged)) {
    setObjectName("toolbarDrawerLayer");
    _panel = new QFrame(this);
    _panel->setObjectName("toolbarDrawerPanel");
    _panel->setAutoFillBackground(true);
    _panel->setFrameShape(QFrame::StyledPanel);
    // Raised above the page by a raised frame; a blur effect would render the page beneath again.
    _panel->setFrameShadow(QFrame::Raised);
    _panel->setLineWidth(2);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QFrame;
    header->setFixedHeight(TesmarToolbarCubitOverlayDrawer::kHeaderHeight);
    header->setStyleSheet("background-color: rgba(20, 24, 28, 220);");
    auto* close = new QToolButton(header);
    close->setObjectName("toolbarDrawerClose");
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip("Hide chart navigation");
    close->setAutoRaise(true);
    close->move(4, 4);
    QObject::connect(close, &QToolButton::clicked, this, [this] { closeDrawer(); });
    layout->addWidget(header);
    // Adding the content to the layout makes it a child of the panel, so it is deleted with the
    // drawer. The stretch gives it the height left below the fixed header.
    layout->addWidget(content, 1);
    // A child is not told when its parent changes size, so the layer's resize events are watched;
    // the fit() below covers the size it has now.
    layer->installEventFilter(this);
    fit();
  }

  QWidget* panel() const { return _panel; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Presses that the panel's own widgets ignore travel up to this layer, so the position must be
    // tested or a press on an empty part of the panel would close the drawer.
    if (!_panel->geometry().contains(event->position().toPoint())) closeDrawer();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fit();
    // Returning false lets the layer handle its own events as usual.
    return false;
  }

 private:
  void fit() {
    const QWidget* layer = parentWidget();
    setGeometry(0, 0, layer->width(), layer->height());
    // A layer 1000 wide puts the panel at x = 640 with its full 360; a layer 300 wide gets a panel
    // of 300 at x = 0.
    const int w = std::min(TesmarToolbarCubitOverlayDrawer::kPanelWidth, layer->width());
    _panel->setGeometry(layer->width() - w, 0, w, layer->height());
  }
  void closeDrawer() {
    // Just reports the wish to close; without a callback the drawer stays open.
    if (_onToolbarDrawerChanged) _onToolbarDrawerChanged(false);
  }

  std::function<void(bool)> _onToolbarDrawerChanged;
  QFrame* _panel;
};

}  // namespace

TesmarToolbarScrollView::TesmarToolbarScrollView(TesmarChartToolbarState state, OnChanged onChanged,
                                                 TesmarToolbarActions actions, QWidget* parent)
    : QScrollArea(parent), _state(state), _onChanged(std::move(onChanged)), _actions(std::move(actions)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  _list = new QWidget;
  auto* layout = new QVBoxLayout(_list);
  using S = TesmarChartToolbarState;
  // flag() and invert() build the function that turns a click into the next state. Both copy
  // _state when the click happens, not when the switch is made, so changes that arrived in between
  // are kept.
  const auto flag = [this](bool S::*field) {
    return [this, field](bool on) {
      auto copy = _state;
      copy.*field = on;
      return copy;
    };
  };
  // Ignores the box's new value and flips the field in the held state. As show() keeps the boxes
  // equal to _state, a click gives the same result as with flag().
  const auto invert = [this](bool S::*field) {
    return [this, field](bool) {
      auto copy = _state;
      copy.*field = !(_state.*field);
      return copy;
    };
  };
  const auto reads = [](bool S::*field) { return [field](const S& s) { return s.*field; }; };
  // One member pointer per row serves both the writer and the reader, so a switch shows the same
  // field it changes.
  const std::tuple<const char*, const char*, bool S::*> shows[] = {
      {"showTimeControls", "Show time control buttons", &S::isShowTimeControlsEnabled},
      {"showTimeSlider", "Show time slider", &S::isShowTimeSliderEnabled},
      {"showForceChart", "Show force chart", &S::isShowForceChartEnabled},
      {"showPressureChart", "Show peak pressure chart", &S::isShowPressureChartEnabled},
      {"showMeanPressureChart", "Show mean pressure chart", &S::isShowMeanPressureChartEnabled},
      {"showAreaChart", "Show area chart", &S::isShowAreaChartEnabled},
  };
  for (const auto& [name, text, field] : shows) {
    auto* box = addSwitch(name, text, {}, flag(field));
    _switches.emplace_back(box, reads(field));
    layout->addWidget(box);
  }
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  layout->addWidget(divider);
  layout->addWidget(sectionTitle("Mode"));
  _modes = new QButtonGroup(this);
  _modes->setExclusive(true);
  const std::tuple<const char*, const char*, const char*, ChartWorkMode> modes[] = {
      {"modePosition", "Frame Cursor", "Frame cursor mode: move to a frame by clicking or dragging in a chart.", ChartWorkMode::position},
      {"modeZoomIn", "Zoom In", "Zoom mode: drag across a time range to zoom into it.", ChartWorkMode::zoomIn},
      {"modePan", "Pan View", "Pan mode: drag left or right to move through time.", ChartWorkMode::pan},
  };
  for (const auto& [name, text, tooltip, mode] : modes) {
    auto* choice = new QRadioButton(text);
    choice->setObjectName(name);
    choice->setToolTip(tooltip);
    // The enum value is the button's id: idClicked hands it back as the mode, and show() uses it
    // to find the button for a state.
    _modes->addButton(choice, static_cast<int>(mode));
    layout->addWidget(choice);
  }
  connect(_modes, &QButtonGroup::idClicked, this, [this](int id) {
    if (_onChanged) _onChanged(_state.withWorkMode(static_cast<ChartWorkMode>(id)));
  });
  layout->addWidget(sectionTitle("Actions"));
  const std::tuple<const char*, const char*, const char*, std::function<void()> TesmarToolbarActions::*> buttons[] = {
      {"actionUndo", "Undo", "Undo the latest zoom step.", &TesmarToolbarActions::onUndoZoom},
      {"actionSetRange", "Set Range", "Set exact X/Y bounds for force, pressure, and area charts.", &TesmarToolbarActions::onSetRange},
      {"actionFitAll", "Fit All Data", "Reset view to show the full available measurement range.", &TesmarToolbarActions::onFitAllData},
  };
  for (const auto& [name, text, tooltip, action] : buttons) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setMinimumWidth(200);
    connect(button, &QPushButton::clicked, this, [this, action] {
      // The action is looked up at click time, and an empty one makes the button do nothing.
      if (const auto& f = _actions.*action) f();
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
  }
  layout->addWidget(sectionTitle("Options"));
  const std::tuple<const char*, const char*, const char*, bool S::*> options[] = {
      {"yZoom", "Y-Axis Zoom", "Enable zooming and panning on the Y axis in addition to time.", &S::isYZoomEnabled},
      {"linkCharts", "Link Charts", "Keep all line charts synchronized when zooming or panning.", &S::isLinkChartsEnabled},
      {"showLegend", "Show Legend", "Show or hide the device legend table below charts.", &S::isShowLegendEnabled},
  };
  for (const auto& [name, text, tooltip, field] : options) {
    auto* box = addSwitch(name, text, tooltip, invert(field));
    _switches.emplace_back(box, reads(field));
    layout->addWidget(box);
  }
  layout->addStretch(1);
  // The scroll area takes ownership of the list here, after its layout has been filled.
  setWidget(_list);
  // Needs both _switches and _modes filled, so it comes last.
  show(_state);
}

// Creates a box whose click proposes a state and does not apply it. For a box that is off, a click
// gives on = true and a next state with the field set; the box then goes back to off and turns on
// when setState() brings that state. If the holder keeps the old state, the box already shows it.
QCheckBox* TesmarToolbarScrollView::addSwitch(const char* name, const QString& text, const QString& tooltip,
                                              std::function<TesmarChartToolbarState(bool)> change) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  if (!tooltip.isEmpty()) box->setToolTip(tooltip);
  connect(box, &QCheckBox::clicked, this, [this, box, change = std::move(change)](bool on) {
    const auto next = change(on);
    show(_state);  // the box shows the state until the holder answers
    (void)box;
    if (_onChanged) _onChanged(next);
  });
  return box;
}

// Does not call _onChanged, so a state coming from the holder is not sent back to it.
void TesmarToolbarScrollView::setState(const TesmarChartToolbarState& state) {
  _state = state;
  show(state);
}

// Puts the controls in line with a state, with their signals blocked so that this does not look
// like user input. In this class the name hides QWidget::show().
void TesmarToolbarScrollView::show(const TesmarChartToolbarState& state) {
  for (auto& [box, read] : _switches) {
    const QSignalBlocker block(box);
    box->setChecked(read(state));
  }
  // Checking one button unchecks the others through the exclusive group. A mode without a button
  // leaves the choice as it is.
  if (auto* button = _modes->button(static_cast<int>(state.workMode))) {
    const QSignalBlocker block(button);
    button->setChecked(true);
  }
}

TesmarChartToolbarCubitScrollView::TesmarChartToolbarCubitScrollView(
    std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit, TesmarToolbarActions actions,
    std::function<void(const TesmarChartToolbarState&)> onToolbarStateChanged, QWidget* parent)
    : QWidget(parent), _toolbarCubit(std::move(toolbarCubit)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _view = new TesmarToolbarScrollView(
      _toolbarCubit->state(),
      [this, onToolbarStateChanged = std::move(onToolbarStateChanged)](const TesmarChartToolbarState& next) {
        _toolbarCubit->setToolbarState(next);
        // Passes on the state the cubit holds after the call, not the requested one, so the
        // listener learns what was really stored.
        if (onToolbarStateChanged) onToolbarStateChanged(_toolbarCubit->state());
      },
      std::move(actions));
  layout->addWidget(_view);
  // Also brings in changes made to the cubit elsewhere, so the controls follow those as well.
  _states = _toolbarCubit->stream().listen([this](const TesmarChartToolbarState& state) { _view->setState(state); });
}

TesmarToolbarCubitOverlayDrawer::TesmarToolbarCubitOverlayDrawer(
    TesmarToolbarActions actions, QWidget* child, std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit,
    std::function<void(bool)> onToolbarDrawerChanged,
    std::function<void(const TesmarChartToolbarState&)> onToolbarStateChanged, bool isToolbarDrawerOpen, QWidget* parent)
    : OverlayWidget(
          child,
          [actions, toolbarCubit, onToolbarDrawerChanged, onToolbarStateChanged](QWidget* layer) -> QWidget* {
            // The builder works on its own copies of the callbacks and of the shared cubit
            // pointer, so it can run after this constructor has returned. The new view starts from
            // the cubit's state at that moment.
            auto* content = new TesmarChartToolbarCubitScrollView(toolbarCubit, actions, onToolbarStateChanged);
            return new DrawerLayer(layer, onToolbarDrawerChanged, content);
          },
          isToolbarDrawerOpen, parent) {}

QWidget* TesmarToolbarCubitOverlayDrawer::panel() const {
  // Finds the panel by the object name that DrawerLayer gives it, so the two strings must stay
  // equal.
  return overlayContent() ? overlayContent()->findChild<QWidget*>("toolbarDrawerPanel") : nullptr;
}

}  // namespace quantorium
