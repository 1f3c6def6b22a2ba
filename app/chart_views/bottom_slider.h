#pragma once
// The time control at the foot of the chart page: a frame slider, the frame field and the total
// time (or, in the compact layout, the frame and time texts below the slider). It shows the
// playback frame and seeks only through GoToFrame events; it keeps no frame of its own.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/stream.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace quantorium {

class PlaybackBloc;

// A one-based frame number typed by the user: digits only, at most a 64-bit value; none otherwise.
std::optional<std::int64_t> parseTypedFrameNumber(std::string_view text);
// The zero-based frame a typed number seeks to, clamped to 0 .. frameCount − 1 before it is
// narrowed anywhere, so a huge number goes to the last frame; none for text that is no number.
std::optional<std::int64_t> typedFrameTarget(std::string_view text, std::int64_t frameCount);

// "1s\n250ms": the first three non-zero units of h, min, s and ms, the last one on a new line; "0ms" for zero.
std::string longDurationText(Duration duration);
// "1h, 2min" from an hour on, else seconds with two decimals below 10 s and one from there: "9.87 s".
std::string compactDurationText(Duration duration);
// frameInterval × frameCount, held at the largest duration instead of overflowing.
Duration totalPlaybackTime(Duration frameInterval, std::int64_t frameCount);

// The slider proper: value 0 .. maximum in `divisions` steps, a pill thumb with a time label on the
// desktop, a round thumb in the compact layout. Pointer input only.
class FrameSlider : public QWidget {
 public:
  static constexpr int kThumbWidth = 70;
  static constexpr int kThumbHeight = 30;

  explicit FrameSlider(bool compact, QWidget* parent = nullptr);

  void setRange(std::int64_t maximum, std::int64_t divisions);
  void setValue(std::int64_t value);
  void setThumbLabel(const QString& label);
  std::int64_t value() const { return _value; }
  std::int64_t maximum() const { return _maximum; }
  // The value a pointer at x selects (snapped to the divisions, truncated to a frame).
  std::int64_t valueAt(double x) const;
  // The thumb's centre for a value.
  double xOf(std::int64_t value) const;

  std::function<void(std::int64_t)> onChanged;
  std::function<void(std::int64_t)> onChangeEnd;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {kThumbWidth * 2, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double inset() const;
  void moveTo(double x);

  bool _compact;
  std::int64_t _maximum = 0;
  std::int64_t _divisions = 1;
  std::int64_t _value = 0;
  std::int64_t _dragValue = 0;
  bool _dragging = false;
  QString _thumbLabel;
};

// The frame text as a button; pressing it turns it into a digits-only field. Enter seeks to the
// typed one-based frame; Enter or leaving the field ends editing.
class FrameInfoTextField : public QWidget {
 public:
  static constexpr int kFieldWidth = 180;

  FrameInfoTextField(std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);

  void setText(const QString& text);
  bool isEditing() const { return _editing; }
  QPushButton* button() const { return _button; }
  QLineEdit* field() const { return _field; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startEditing();
  void setEditing(bool editing);
  void submit();

  std::shared_ptr<PlaybackBloc> _playback;
  QStackedLayout* _stack;
  QPushButton* _button;
  QLineEdit* _field;
  bool _editing = false;
};

class BottomSlider : public QWidget {
 public:
  BottomSlider(std::int64_t frameCount, Duration frameInterval, bool compact, std::shared_ptr<PlaybackBloc> playback,
               QWidget* parent = nullptr);
  ~BottomSlider() override;

  void setMeasurement(std::int64_t frameCount, Duration frameInterval);

  FrameSlider* slider() const { return _slider; }
  FrameInfoTextField* frameField() const { return _frameField; }
  // Desktop: the total time; compact: the frame and the time line.
  QLabel* totalLabel() const { return _total; }
  QLabel* frameLabel() const { return _frameText; }
  QLabel* timeLabel() const { return _timeText; }
  QString valueLabel() const;

 private:
  void showFrame(std::int64_t frame);

  std::shared_ptr<PlaybackBloc> _playback;
  std::int64_t _frameCount;
  Duration _frameInterval;
  bool _compact;
  std::int64_t _frame = 0;
  FrameSlider* _slider;
  FrameInfoTextField* _frameField = nullptr;
  QLabel* _total = nullptr;
  QLabel* _frameText = nullptr;
  QLabel* _timeText = nullptr;
  Subscription _states;
};

}  // namespace quantorium
