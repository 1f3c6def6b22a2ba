/*
 * Shows the current playback frame and turns pointer and keyboard input into seek requests.
 * Control runs in a loop: a drag on the slider or a number typed in the field becomes a GoToFrame
 * event for the PlaybackBloc, and the state that comes back through its stream reaches showFrame,
 * which moves the thumb and rewrites the texts. The slider therefore doesn't move its own thumb
 * during a drag. Frames are zero-based in the code and one-based in the texts, so the conversion
 * belongs only where text is read or written.
 */
#include "chart_views/bottom_slider.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/formatting.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_views/chart_load_interaction.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// Digits only; anything else typed or pasted is refused as it comes.
class DigitsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Empty text is Acceptable too, so Enter in an empty field still emits returnPressed and reaches
  // submit, which then ends editing without a seek. The accepted characters are the same ones
  // parseTypedFrameNumber takes.
  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (c < u'0' || c > u'9') return Invalid;
    }
    return Acceptable;
  }
};

struct Unit {
  std::int64_t micros;
  const char* name;
};
// Largest first, because unitParts takes each unit out of what the bigger ones left. Callers pass
// a prefix length: 3 stops after seconds, 4 after milliseconds.
constexpr Unit kUnits[] = {{3'600'000'000, "h"}, {60'000'000, "min"}, {1'000'000, "s"}, {1'000, "ms"}};

// The non-zero amounts of the units from the first to `last` (exclusive end), largest first.
std::vector<std::string> unitParts(Duration duration, std::size_t end) {
  // Negative durations count as zero. 3,723,004,000 µs leaves 123,004,000 after 1h, 3,004,000
  // after 2min and 4,000 after 3s, which is 4ms. What is left below the last unit is dropped.
  std::int64_t rest = std::max<std::int64_t>(0, duration.count());
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < end; ++i) {
    const auto amount = rest / kUnits[i].micros;
    rest %= kUnits[i].micros;
    if (amount > 0) parts.push_back(std::to_string(amount) + kUnits[i].name);
  }
  return parts;
}

QFont compactTextFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setWeight(QFont::DemiBold);
  // pixelSize() is −1 for a font sized in points, which then gets 16. A pixel size is only ever
  // raised: 12 becomes 16, 20 stays 20.
  font.setPixelSize(std::max(16, font.pixelSize() > 0 ? font.pixelSize() : 16));
  return font;
}

}  // namespace

std::optional<std::int64_t> parseTypedFrameNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow is checked at each digit: 9223372036854775807 is accepted, while
    // 9223372036854775808 gives none because the final + 8 no longer fits.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return std::nullopt;
  }
  return value;
}

// With 200 frames, "1" gives 0, "500" gives 199, and "0" becomes −1 and is raised to 0. A frame
// count of 0 gives an upper bound of 0, since std::clamp needs its bounds in order.
std::optional<std::int64_t> typedFrameTarget(std::string_view text, std::int64_t frameCount) {
  const auto typed = parseTypedFrameNumber(text);
  if (!typed) return std::nullopt;
  // One-based to zero-based; n ≥ 0, so n − 1 cannot overflow.
  return std::clamp<std::int64_t>(*typed - 1, 0, std::max<std::int64_t>(0, frameCount - 1));
}

// Zero units are skipped, so the three kept needn't be adjacent. 1 h 2 min 3 s 4 ms becomes "1h,
// 2min\n3s" and 1 h 5 ms becomes "1h\n5ms". Less than a millisecond reads "0ms".
std::string longDurationText(Duration duration) {
  auto parts = unitParts(duration, 4);
  if (parts.empty()) return "0ms";
  if (parts.size() > 3) parts.resize(3);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? "\n" : ", ";
    out += parts[i];
  }
  return out;
}

std::string compactDurationText(Duration duration) {
  // From one hour on the hour part is never zero, so parts[0] exists. Exactly 1 h gives "1h", and
  // 1 h 0 min 5 s gives "1h, 5s".
  if (duration >= std::chrono::hours(1)) {
    auto parts = unitParts(duration, 3);
    if (parts.size() > 2) parts.resize(2);
    return parts.size() == 2 ? parts[0] + ", " + parts[1] : parts[0];
  }
  const double seconds = static_cast<double>(std::max<std::int64_t>(0, duration.count())) / 1e6;
  return formatFixed(seconds, seconds >= 10 ? 1 : 2) + " s";
}

Duration totalPlaybackTime(Duration frameInterval, std::int64_t frameCount) {
  std::int64_t total = 0;
  // An overflowing product has two non-zero factors, so their signs alone pick the limit: unlike
  // signs give the minimum, like signs the maximum.
  if (__builtin_mul_overflow(frameInterval.count(), frameCount, &total)) {
    total = (frameInterval.count() < 0) != (frameCount < 0) ? std::numeric_limits<std::int64_t>::min()
                                                           : std::numeric_limits<std::int64_t>::max();
  }
  return Duration(total);
}

// ---------------------------------------------------------------------------------------------

FrameSlider::FrameSlider(bool compact, QWidget* parent) : QWidget(parent), _compact(compact) {
  setObjectName("frameSlider");
  setMouseTracking(false);
  setCursor(Qt::PointingHandCursor);
}

QSize FrameSlider::sizeHint() const { return {300, _compact ? 28 : kThumbHeight + 6}; }

// Keeps _maximum at 0 or more and _divisions, a divisor in valueAt, at 1 or more. Neither this nor
// setValue calls onChanged, so a playback update isn't sent back as another seek.
void FrameSlider::setRange(std::int64_t maximum, std::int64_t divisions) {
  _maximum = std::max<std::int64_t>(0, maximum);
  _divisions = std::max<std::int64_t>(1, divisions);
  _value = std::clamp<std::int64_t>(_value, 0, _maximum);
  update();
}

void FrameSlider::setValue(std::int64_t value) {
  value = std::clamp<std::int64_t>(value, 0, _maximum);
  if (value == _value) return;
  _value = value;
  update();
}

void FrameSlider::setThumbLabel(const QString& label) {
  if (label == _thumbLabel) return;
  _thumbLabel = label;
  update();
}

// Half a thumb at each end, so the thumb stays within the widget at both extremes; 10 is the
// radius paintEvent uses in the compact layout. A desktop slider 300 px wide has its track from 35
// to 265.
double FrameSlider::inset() const { return _compact ? 10.0 : kThumbWidth / 2.0; }

double FrameSlider::xOf(std::int64_t value) const {
  const double span = std::max(0.0, width() - 2 * inset());
  if (_maximum <= 0) return inset();
  return inset() + span * static_cast<double>(value) / static_cast<double>(_maximum);
}

std::int64_t FrameSlider::valueAt(double x) const {
  const double span = width() - 2 * inset();
  if (!(span > 0) || _maximum <= 0) return 0;
  const double t = std::clamp((x - inset()) / span, 0.0, 1.0);
  // Snapped to the nearest division, then truncated: the slider's value is a double.
  const double step = std::round(t * static_cast<double>(_divisions));
  // BottomSlider passes n − 1 as maximum and n as divisions, so steps needn't fall on whole
  // frames. For 5 frames, steps 0 to 5 give 0, 0.8, 1.6, 2.4, 3.2 and 4, truncated to 0, 0, 1, 2,
  // 3 and 4.
  const double value = step * static_cast<double>(_maximum) / static_cast<double>(_divisions);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(value), 0, _maximum);
}

// Reports the frame but leaves _value alone; the thumb follows when the owner calls setValue.
// _dragValue holds the last frame reported, for mouseMoveEvent to compare with.
void FrameSlider::moveTo(double x) {
  const auto next = valueAt(x);
  _dragValue = next;
  if (onChanged) onChanged(next);
}

void FrameSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _dragging = true;
  moveTo(event->position().x());
}

void FrameSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return QWidget::mouseMoveEvent(event);
  const auto next = valueAt(event->position().x());
  // Neighbouring pixels can select the same frame, and then no further event is sent.
  if (next != _dragValue) moveTo(event->position().x());
}

void FrameSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!_dragging || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _dragging = false;
  // Taken from the release position, not from the last move. onChangeEnd gets it even when
  // onChanged has already reported the same frame.
  _dragValue = valueAt(event->position().x());
  if (onChangeEnd) onChangeEnd(_dragValue);
}

void FrameSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double trackHeight = _compact ? 8 : 10;
  const double cy = height() / 2.0;
  const double x = xOf(_value);
  const QColor active = palette().color(QPalette::Highlight);
  const QRectF track(inset(), cy - trackHeight / 2, std::max(0.0, width() - 2 * inset()), trackHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xBD, 0xBD, 0xBD));
  painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
  painter.setBrush(active);
  // Ends at the thumb's centre, so the thumb painted afterwards covers the rounded end.
  painter.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), trackHeight), trackHeight / 2,
                          trackHeight / 2);
  if (_compact) {
    painter.drawEllipse(QPointF(x, cy), 10, 10);
    return;
  }
  const QRectF pill(x - kThumbWidth / 2.0, cy - kThumbHeight / 2.0, kThumbWidth, kThumbHeight);
  painter.drawRoundedRect(pill, kThumbHeight / 2.0, kThumbHeight / 2.0);
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  // The shapes were drawn without a pen, but drawText paints with it.
  painter.setPen(Qt::white);
  painter.drawText(pill, Qt::AlignCenter | Qt::TextWordWrap, _thumbLabel);
}

// ---------------------------------------------------------------------------------------------

FrameInfoTextField::FrameInfoTextField(std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _playback(std::move(playback)) {
  setObjectName("frameInfoTextField");
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  _button = new QPushButton(this);
  _button->setObjectName("frameText");
  _button->setFlat(true);
  _field = new QLineEdit(this);
  _field->setObjectName("frameInput");
  _field->setFixedWidth(kFieldWidth);
  _field->setValidator(new DigitsValidator(_field));
  _field->setInputMethodHints(Qt::ImhDigitsOnly);
  // Focus events of the field go to the field itself, so the filter is how this widget learns that
  // the user left it.
  _field->installEventFilter(this);
  _stack->addWidget(_button);
  _stack->addWidget(_field);
  setMinimumWidth(kFieldWidth);
  QObject::connect(_button, &QPushButton::clicked, this, [this] { startEditing(); });
  QObject::connect(_field, &QLineEdit::returnPressed, this, [this] { submit(); });
}

void FrameInfoTextField::setText(const QString& text) { _button->setText(text); }

void FrameInfoTextField::startEditing() {
  _field->clear();
  setEditing(true);
  _field->setFocus(Qt::OtherFocusReason);
}

void FrameInfoTextField::setEditing(bool editing) {
  // Set before the widgets are switched: if hiding the field raises FocusOut, eventFilter finds
  // editing already over and doesn't call back in here.
  _editing = editing;
  _stack->setCurrentWidget(editing ? static_cast<QWidget*>(_field) : _button);
}

void FrameInfoTextField::submit() {
  // The frame range is the playback's own; it clamps whatever we send, but the typed number
  // is bounded here already so no later narrowing can wrap it.
  const auto& measurement = _playback->state().measurementStreamSource;
  // maxFrameNumber() is zero-based, so + 1 makes it a count. Without a measurement the count is 1,
  // and any number that parses seeks to frame 0.
  const std::int64_t frames = measurement ? measurement->maxFrameNumber() + 1 : 1;
  if (const auto frame = typedFrameTarget(_field->text().toStdString(), frames)) {
    _playback->add(playback::GoToFrame{*frame});
  }
  // Losing focus already ends editing through eventFilter. The call below covers a field that had
  // no focus, and running it twice changes nothing.
  _field->clearFocus();
  setEditing(false);
}

bool FrameInfoTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _field && event->type() == QEvent::FocusOut && _editing) setEditing(false);
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

BottomSlider::BottomSlider(std::int64_t frameCount, Duration frameInterval, bool compact,
                           std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _playback(std::move(playback)), _frameCount(frameCount), _frameInterval(frameInterval),
      _compact(compact) {
  setObjectName("bottomSlider");
  auto* content = new QWidget;
  _slider = new FrameSlider(compact, content);
  _slider->onChanged = [this](std::int64_t v) { _playback->add(playback::GoToFrame{v}); };
  _slider->onChangeEnd = [this](std::int64_t v) { _playback->add(playback::GoToFrame{v}); };
  if (compact) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 4, 8, 4);
    column->addWidget(_slider);
    _frameText = new QLabel(content);
    _timeText = new QLabel(content);
    for (auto* label : {_frameText, _timeText}) {
      label->setAlignment(Qt::AlignCenter);
      label->setFont(compactTextFont(this));
      label->setWordWrap(false);
      column->addWidget(label);
    }
  } else {
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(_slider, 1);
    _frameField = new FrameInfoTextField(_playback, content);
    row->addWidget(_frameField);
    _total = new QLabel(content);
    _total->setObjectName("totalTime");
    row->addWidget(_total);
  }
  auto* region = new ChartLoadGestureRegion(content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(region);
  region->setMinimumHeight(content->sizeHint().height());
  setMinimumHeight(content->sizeHint().height());
  // Has to come after both layouts are built, because it ends in showFrame, which writes to the
  // labels or the frame field without a null check.
  setMeasurement(frameCount, frameInterval);
  // The listener handles state changes; the direct showFrame after it puts up the frame current at
  // construction without waiting for one.
  _states = _playback->stream().listen([this](const PlaybackState& state) { showFrame(state.frameNumber); });
  showFrame(_playback->state().frameNumber);
}

// Members are destroyed in reverse order, so _states goes before _playback, and before the QWidget
// base deletes the child widgets showFrame writes to.
BottomSlider::~BottomSlider() = default;

void BottomSlider::setMeasurement(std::int64_t frameCount, Duration frameInterval) {
  _frameCount = std::max<std::int64_t>(0, frameCount);
  _frameInterval = frameInterval;
  // An empty measurement passes −1 and 0, which setRange raises to 0 and 1. The range comes before
  // showFrame, whose setValue clamps against it.
  _slider->setRange(_frameCount - 1, _frameCount);
  if (_total) _total->setText(QString::fromStdString(formatDuration(totalPlaybackTime(_frameInterval, _frameCount))));
  showFrame(_frame);
}

QString BottomSlider::valueLabel() const { return QStringLiteral("Frame number: %1").arg(_frame + 1); }

void BottomSlider::showFrame(std::int64_t frame) {
  // Stored first, because valueLabel reads _frame for the tooltip. With 200 frames of 10 ms, frame
  // 150 shows as "151/200" and "1s\n500ms" on the desktop. The time is that of the frame's start,
  // so the last frame reads 1.99 s against a total of 2 s.
  _frame = frame;
  _slider->setValue(frame);
  _slider->setToolTip(valueLabel());
  const auto current = totalPlaybackTime(_frameInterval, frame);
  const auto total = totalPlaybackTime(_frameInterval, _frameCount);
  if (_compact) {
    _frameText->setText(QStringLiteral("Frame %1/%2").arg(frame + 1).arg(_frameCount));
    _timeText->setText(QStringLiteral("Time %1 / %2")
                           .arg(QString::fromStdString(compactDurationText(current)),
                                QString::fromStdString(compactDurationText(total))));
  } else {
    _slider->setThumbLabel(QString::fromStdString(longDurationText(current)));
    _frameField->setText(QStringLiteral("Frame: %1/%2 ").arg(frame + 1).arg(_frameCount));
  }
}

}  // namespace quantorium
