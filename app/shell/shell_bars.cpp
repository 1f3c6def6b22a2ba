/*
 * Draws the frame around the main page: the bottom bar with its console text, archive status and
 * timer, the two sliding sidebars, a row of toggle buttons and a header. The widgets keep little
 * state of their own. They show a holder's present state when they are made, then follow its
 * stream through subscriptions kept as members. User actions go the other way, into the cubit or a
 * callback, and the look changes when the new state comes back. Holders passed by reference must
 * outlive the widget that listens to them.
 */
#include "shell/shell_bars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

#include "archive_catalog/archive_indexer_bloc.h"
#include "measuring/tesmar_measuring_state.h"
#include "measuring/ui/measurement_timer.h"
#include "shell/left_navigation_menu.h"
#include "shell/shell_bar_cubits.h"
#include "shell_interface/shell_icons.h"
#include "shell_interface/zelvo_branding.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// Gives no text while nothing runs or while the total is still 0, and ArchiveIndexingStatus hides
// itself on that answer.
std::optional<QString> archiveIndexStatusText(const AppLocalizations& texts, const ArchiveIndexProgress& progress) {
  if (!progress.isRunning || progress.total == 0) return std::nullopt;
  const QString name = progress.operation == ArchiveIndexOperation::indexing ? texts.archiveIndexingFiles()
                                                                             : texts.archiveIndexSaving();
  QString line = texts.archiveIndexProgress(name, progress.processed, progress.total);
  // An estimate that is missing, zero or negative leaves the line with its counts alone.
  if (!progress.remaining || progress.remaining->count() <= 0) return line;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*progress.remaining).count();
  // Whole units are cut, not rounded: 5400 seconds gives 1 hour and 30 minutes (1800 / 60), 3599
  // gives 59 minutes and 59 stays in seconds.
  if (seconds >= 3600) {
    line += texts.archiveIndexRemainingHours(seconds / 3600, (seconds % 3600) / 60);
  } else if (seconds < 60) {
    line += texts.archiveIndexRemainingSeconds(seconds);
  } else {
    line += texts.archiveIndexRemainingMinutes(seconds / 60);
  }
  return line;
}

// --- AnimatedText ---------------------------------------------------------------------------------

AnimatedText::AnimatedText(QWidget* parent) : QWidget(parent), _animation(new QVariantAnimation(this)) {
  _animation->setStartValue(0.0);
  _animation->setEndValue(1.0);
  _animation->setDuration(kDurationMs);
  _animation->setEasingCurve(QEasingCurve::InOutCubic);
  // The animated value is not used here; the signal just asks for a repaint, and paintEvent()
  // reads the value through progress().
  connect(_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AnimatedText::setText(const QString& text) {
  // The same text again must not restart the slide, or a repeated console message would keep
  // moving.
  if (text == _text) return;
  // The old text is kept for sliding out. If a change comes in the middle of a slide, the text
  // that was coming in becomes the outgoing one and the older one is dropped.
  _previous = _text;
  _text = text;
  // start() has no effect on a running animation, so it is stopped first to begin again from 0.
  _animation->stop();
  _animation->start();
  updateGeometry();
  update();
}

// After a finished run the animation's time stays at its end, so this returns 1: the new text
// stands in place and the previous one is drawn with no opacity.
double AnimatedText::progress() const {
  // Before the first change the animation stands at its beginning.
  if (_animation->state() != QAbstractAnimation::Running && _animation->currentTime() == 0) return 0;
  return _animation->currentValue().toDouble();
}

QSize AnimatedText::sizeHint() const {
  const QFontMetrics metrics(font());
  // Allows for the wider of the two texts, so a long old text is not cut off while a short new one
  // slides in.
  return {std::max(metrics.horizontalAdvance(_text), metrics.horizontalAdvance(_previous)) + 8, metrics.height() + 4};
}

// A minimum width of 0 lets the layout squeeze the text instead of forcing the window wider.
QSize AnimatedText::minimumSizeHint() const { return {0, QFontMetrics(font()).height() + 4}; }

void AnimatedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const double t = progress();
  const int h = height();
  const QRect place = rect();
  painter.setOpacity(t);
  // The new text comes down from above while the old one sinks below. With a height of 20 and t =
  // 0.25, the new one stands 15 pixels above its place at a quarter of its opacity, and the old
  // one 5 pixels below at three quarters.
  painter.drawText(place.translated(0, static_cast<int>(-h * (1 - t))), Qt::AlignLeft | Qt::AlignVCenter, _text);
  if (!_previous.isEmpty()) {
    painter.setOpacity(1 - t);
    painter.drawText(place.translated(0, static_cast<int>(h * t)), Qt::AlignLeft | Qt::AlignVCenter, _previous);
  }
}

ConsoleInformation::ConsoleInformation(BottomBarCubit& bar, QWidget* parent) : AnimatedText(parent) {
  setObjectName("consoleInformation");
  // The stream hands its latest text to a new listener, so a text set before this widget existed
  // still appears. The empty text that clears the console slides the old one out.
  _texts = bar.consoleInfoStream().listen([this](const std::string& text) { setText(QString::fromStdString(text)); });
}

// --- ArchiveIndexingStatus ------------------------------------------------------------------------

namespace {

// A small indeterminate circle that turns while it is shown.
class BusyCircle final : public QWidget {
 public:
  explicit BusyCircle(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    _turn.setInterval(50);
    QObject::connect(&_turn, &QTimer::timeout, this, [this] {
      // 30 degrees every 50 ms makes a full turn in 12 steps, or 600 ms; the remainder keeps the
      // angle below 360.
      _angle = (_angle + 30) % 360;
      update();
    });
  }

 protected:
  // Ticks between show and hide alone, so a hidden circle causes no repaints.
  void showEvent(QShowEvent*) override { _turn.start(); }
  void hideEvent(QHideEvent*) override { _turn.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The negated angle therefore
    // turns the circle clockwise, and 270 * 16 draws three quarters of it.
    painter.drawArc(rect().adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
  }

 private:
  QTimer _turn;
  int _angle = 0;
};

}  // namespace

ArchiveIndexingStatus::ArchiveIndexingStatus(Stream<ArchiveIndexProgress> progress, QWidget* parent)
    : QWidget(parent), _icon(new QLabel(this)), _busy(new BusyCircle(this)), _text(new QLabel(this)) {
  setObjectName("archiveIndexingStatus");
  _text->setObjectName("archiveIndexingStatusText");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(6);
  row->addWidget(_icon);
  row->addWidget(_busy);
  row->addWidget(_text);
  _icon->setPixmap(shellIcon("error_outline", colorSchemeOf(this).error, 16).pixmap(16, 16));
  // Before the index says anything: nothing done of nothing, idle, indexing, available.
  show(ArchiveIndexProgress{});
  _progress = progress.listen([this](const ArchiveIndexProgress& progress) { show(progress); });
}

void ArchiveIndexingStatus::show(const ArchiveIndexProgress& progress) {
  // Kept so that a change of language can draw the same progress again and showsWarning() can
  // answer later.
  _last = std::make_shared<ArchiveIndexProgress>(progress);
  const auto& texts = uiTexts(this);
  // An unavailable index outranks any progress: the warning is shown even if the same state also
  // says that indexing is running.
  if (progress.cacheUnavailable) {
    _icon->setVisible(true);
    _busy->setVisible(false);
    _text->setText(texts.archiveIndexUnavailable());
    _text->setStyleSheet(QString("color: %1;").arg(colorSchemeOf(this).error.name()));
    setToolTip(texts.archiveIndexUnavailableTooltip());
    setVisible(true);
    return;
  }
  // Takes back the warning's colour and tooltip, which would otherwise stay on the normal line
  // once the index is available again.
  _text->setStyleSheet({});
  setToolTip({});
  const auto line = archiveIndexStatusText(texts, progress);
  _icon->setVisible(false);
  _busy->setVisible(line.has_value());
  _text->setText(line.value_or(QString()));
  setVisible(line.has_value());
}

// Asks whether the widget would show if its parent did, so the answer also holds before the window
// is open.
QString ArchiveIndexingStatus::text() const { return isVisibleTo(parentWidget()) ? _text->text() : QString(); }

bool ArchiveIndexingStatus::showsWarning() const { return _last && _last->cacheUnavailable; }

void ArchiveIndexingStatus::changeEvent(QEvent* event) {
  // The texts are fetched again inside show(), so repeating the last progress is enough to
  // translate the line.
  if (event->type() == QEvent::LanguageChange && _last) show(*_last);
  QWidget::changeEvent(event);
}

// --- BottomBar ------------------------------------------------------------------------------------

const QColor BottomBar::kMeasuringColor(0xff, 0x6e, 0x40);  // deep orange accent

BottomBar::BottomBar(BottomBarLinks links, int height, QWidget* parent)
    : QFrame(parent), _links(std::move(links)), _timerPlace(new QWidget(this)) {
  setObjectName("bottomBar");
  setMaximumHeight(height);
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);

  auto* timerRow = new QHBoxLayout(_timerPlace);
  timerRow->setContentsMargins(0, 0, 0, 0);
  row->addWidget(_timerPlace);
  // Adds an optional part to the row. An empty function, or one that returns null, leaves no gap;
  // the order of these calls is the order from left to right.
  auto place = [row, this](const std::function<QWidget*(QWidget*)>& view) {
    if (QWidget* made = view ? view(this) : nullptr) row->addWidget(made);
  };
  place(_links.wifiName);
  _console = new ConsoleInformation(*_links.bar, this);
  row->addWidget(_console, 0);
  _archiveStatus = new ArchiveIndexingStatus(_links.archiveProgress, this);
  row->addWidget(_archiveStatus);
  // Everything added after this stretch sits at the right edge.
  row->addStretch(1);
  place(_links.tesmarDevices);
  place(_links.usbDevices);

  // The present state is applied before listening, here and for the colour below, because the
  // stream tells of later changes.
  setVisible(!_links.bar->state().hidden);
  _hidden = _links.bar->stream().listen([this](const BottomBarState& state) { setVisible(!state.hidden); });
  paintColor(_links.measuring->state());
  _measuring = _links.measuring->stream().listen([this](const TesmarMeasuringState& state) { paintColor(state); });
  if (_links.timer) {
    // The bar drives the timer itself when it is given a clock; without one it just shows the
    // state the timer already has.
    if (_links.clock) _driver = std::make_unique<MeasurementTimerDriver>(*_links.measuring, _links.timer, *_links.clock);
    followTimer(_links.timer->state() == MeasurementTimerState::running);
    _timer = _links.timer->stream().listen(
        [this](MeasurementTimerState state) { followTimer(state == MeasurementTimerState::running); });
  } else {
    _timerPlace->setVisible(false);
  }
}

BottomBar::~BottomBar() = default;

void BottomBar::paintColor(const TesmarMeasuringState& state) {
  _color = state.isRunning() ? kMeasuringColor : colorSchemeOf(this).primary;
  // The window colour fills the bar, which paints its own background. The white text colour passes
  // down to the child widgets, and the console text draws with exactly that palette entry.
  QPalette colors = palette();
  colors.setColor(QPalette::Window, _color);
  colors.setColor(QPalette::WindowText, Qt::white);
  setPalette(colors);
}

void BottomBar::followTimer(bool running) {
  // `_timerView` doubles as the record of whether the timer is shown. A repeated state returns
  // here, so a second view or divider is never added.
  if (running == (_timerView != nullptr)) return;
  auto* layout = _timerPlace->layout();
  if (running) {
    _timerView = new MeasurementTimer(_links.timer, MeasurementTimer::Size::small, _timerPlace);
    _timerView->setObjectName("bottomBarTimer");
    auto* divider = new QFrame(_timerPlace);
    divider->setObjectName("bottomBarTimerDivider");
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet("color: white;");
    layout->addWidget(_timerView);
    layout->addWidget(divider);
  } else {
    // A layout item does not own its widget, so both are deleted. Taking items from the front
    // until none is left removes the view and its divider together.
    while (auto* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // Must be cleared with the deletion: the test at the top would otherwise take the timer for
    // shown and ignore the next start.
    _timerView = nullptr;
  }
  _timerPlace->setVisible(running);
}

// --- Sidebars -------------------------------------------------------------------------------------

AnimatedSidebar::AnimatedSidebar(int fullWidth, QWidget* content, QWidget* parent)
    : QWidget(parent), _fullWidth(fullWidth), _target(fullWidth), _content(content), _animation(new QVariantAnimation(this)) {
  _animation->setDuration(kDurationMs);
  connect(_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedWidth(value.toInt()); });
  setFixedWidth(fullWidth);
  if (_content) {
    // The sidebar takes ownership here; LeftSidebar passes its menu without a parent. The content
    // is placed by hand, not by a layout, so that it can stay wider than the sidebar.
    _content->setParent(this);
    _content->setGeometry(0, 0, fullWidth, height());
  }
}

void AnimatedSidebar::animateTo(int width) {
  width = std::clamp(width, 0, _fullWidth);
  // Compares with the target, not the present width, so repeating a state during the slide does
  // not restart it.
  if (width == _target) return;
  _target = width;
  _animation->stop();
  // Starts from the width reached so far. A sidebar closed halfway through opening turns back from
  // there without a jump.
  _animation->setStartValue(this->width());
  _animation->setEndValue(width);
  _animation->start();
}

void AnimatedSidebar::resizeEvent(QResizeEvent* event) {
  // The content keeps its full width; the sidebar's edge cuts it off.
  if (_content) _content->setGeometry(0, 0, _fullWidth, event->size().height());
  QWidget::resizeEvent(event);
}

LeftSidebar::LeftSidebar(LeftSidebarCubit& sidebar, LeftNavigationMenuCubit& tabs, QWidget* parent)
    : AnimatedSidebar(kWidth, new LeftNavigationMenu(tabs), parent), _sidebar(sidebar) {
  setObjectName("leftSidebar");
  // The content is the menu made in the initializer list above, so the cast needs no check.
  _navigation = static_cast<LeftNavigationMenu*>(content());
  if (sidebar.state().hidden) {
    // Sets the target to 0 as well as the width. With the target still at kWidth, the first show()
    // would look like no change to animateTo() and the sidebar would stay shut.
    animateTo(0);
    setFixedWidth(0);
  }
  _states = sidebar.stream().listen([this](const LeftSidebarState& state) { animateTo(state.hidden ? 0 : kWidth); });
}

// Goes through the cubit, so the sidebar moves when the new state arrives and other listeners of
// the cubit see the change too.
void LeftSidebar::hide() { _sidebar.hide(); }
void LeftSidebar::show() { _sidebar.show(); }

LeftSidebarBottomToggle::LeftSidebarBottomToggle(LeftSidebarCubit& sidebar, QWidget* parent) : QToolButton(parent) {
  setObjectName("leftSidebarToggle");
  // The sidebar icon drawn right to left and turned by half a turn.
  const QImage drawn = shellIcon("view_sidebar_outlined", Qt::white, 24).pixmap(24, 24).toImage();
  // The mirroring and the half turn together flip the icon top to bottom: in a 24 by 24 image the
  // corner (0, 0) goes to (23, 0), then to (0, 23).
  setIcon(QIcon(QPixmap::fromImage(drawn.mirrored(true, false).transformed(QTransform().rotate(180)))));
  setIconSize({24, 24});
  setFixedSize(kSize, kSize);
  const auto& scheme = colorSchemeOf(this);
  setStyleSheet(QString("QToolButton { background: %1; border: none; border-radius: 10px; }")
                    .arg(scheme.surfaceContainerHigh.value_or(scheme.surface).name()));
  connect(this, &QToolButton::clicked, this, [&sidebar] { sidebar.toggle(); });
}

RightSidebar::RightSidebar(RightSidebarCubit& sidebar, int maximumWidth, QWidget* parent)
    : AnimatedSidebar(maximumWidth, nullptr, parent) {
  setObjectName("rightSidebar");
  // It has nothing to show yet: whatever its state, it stays closed.
  setFixedWidth(0);
  // The width is already 0, so this run goes from 0 to 0 and nothing moves. It sets the target to
  // 0, and the later calls from the stream then return at once.
  animateTo(0);
  _states = sidebar.stream().listen([this](const RightSidebarState&) { animateTo(0); });
}

// --- QuantoriumToggleButtons ----------------------------------------------------------------------

QuantoriumToggleButtons::QuantoriumToggleButtons(std::vector<bool> selection, PressAction onPressed,
                                                 std::vector<QWidget*> children, QWidget* parent)
    : QWidget(parent), _selection(std::move(selection)) {
  setObjectName("quantoriumToggleButtons");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The buttons follow the number of `children`, not the length of the selection. Each child must
  // be non-null and becomes owned by its button.
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString("toggleButton%1").arg(i));
    button->setMinimumSize(kMinimumButtonSize, kMinimumButtonSize);
    auto* inner = new QHBoxLayout(button);
    inner->setContentsMargins(8, 4, 8, 4);
    children[i]->setParent(button);
    // Lets clicks on the child fall through to the button, which would otherwise miss them.
    children[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(children[i], 0, Qt::AlignCenter);
    // A tool button's size hint counts its own icon and text, not a layout inside it, so the width
    // is set by hand. A child 100 wide asks for 116, the 16 being the two side margins of 8.
    button->setMinimumWidth(std::max(kMinimumButtonSize, children[i]->sizeHint().width() + 16));
    connect(button, &QToolButton::clicked, this, [onPressed, i] {
      // A press just reports the index. The highlight stays as it is until the owner calls
      // setSelection().
      if (onPressed) onPressed(static_cast<int>(i));
    });
    row->addWidget(button);
    _buttons.push_back(button);
  }
  restyle();
}

void QuantoriumToggleButtons::setSelection(std::vector<bool> selection) {
  _selection = std::move(selection);
  restyle();
}

void QuantoriumToggleButtons::restyle() {
  const auto& scheme = colorSchemeOf(this);
  const QString outline = scheme.outlineVariant.value_or(scheme.onBackground).name();
  for (std::size_t i = 0; i < _buttons.size(); ++i) {
    // A selection shorter than the row leaves the remaining buttons unselected: {true} over three
    // buttons marks the first alone. Surplus entries are ignored.
    const bool selected = i < _selection.size() && _selection[i];
    _buttons[i]->setProperty("selected", selected);
    const QString fill = selected ? scheme.primary.name() : QString("transparent");
    const QString text = selected ? QString("white") : QString("grey");
    const QString border = selected ? scheme.primary.name() : outline;
    // The text colour is set on QLabel because the visible content is a child of the button, not
    // the button's own text.
    _buttons[i]->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; } QLabel { color: %3; }")
                                   .arg(fill, border, text));
  }
}

// --- WorkspaceHeader ------------------------------------------------------------------------------

WorkspaceHeader::WorkspaceHeader(QWidget* parent) : QWidget(parent) {
  setObjectName("workspaceHeader");
  const auto& scheme = colorSchemeOf(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  auto* circle = new QLabel(this);
  circle->setFixedSize(44, 44);
  circle->setAlignment(Qt::AlignCenter);
  circle->setPixmap(shellIcon("insights_outlined", Qt::white, 24).pixmap(24, 24));
  // A radius of 22 is half the label's fixed 44, which makes the square a circle; the two have to
  // change together.
  circle->setStyleSheet(QString("background: %1; border-radius: 22px;").arg(scheme.primary.name()));
  row->addWidget(circle);
  auto* column = new QVBoxLayout;
  auto* title = new QLabel("AI biomechanics", this);
  title->setObjectName("workspaceHeaderTitle");
  QFont bold = title->font();
  bold.setPointSizeF(bold.pointSizeF() * 1.5);
  bold.setBold(true);
  title->setFont(bold);
  auto* body = new QLabel("Explore gait, asymmetry and plantar pressure in your measurements.", this);
  body->setObjectName("workspaceHeaderBody");
  body->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(body);
  row->addLayout(column, 1);
}

void WorkspaceHeader::paintEvent(QPaintEvent*) {
  const auto& scheme = colorSchemeOf(this);
  const double radius = brandingOf(this).radiusLarge;
  const QColor low = scheme.surfaceContainerLow.value_or(scheme.surface);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The inset of half a pixel puts the 1 pixel outline on pixel centres, inside the widget, so it
  // stays sharp and is not cut at the edge.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(frame, low);
  // The primary colour at 18 % over the low container, fading to the container itself.
  QLinearGradient wash(0, 0, width(), 0);
  wash.setColorAt(0, withOpacity(scheme.primary, 0.18));
  // Ends in the same colour at zero opacity, so the wash runs out into the fill drawn just before
  // it. The outline comes last, so neither fill covers it.
  wash.setColorAt(1, withOpacity(scheme.primary, 0));
  painter.fillPath(frame, wash);
  painter.setPen(QPen(scheme.outlineVariant.value_or(scheme.onBackground), 1));
  painter.drawPath(frame);
}

}  // namespace quantorium
