#pragma once
// The playback buttons below the chart page's pictures and charts: First, Prev, Play, Stop, Next,
// Last and the loop switch, in one centred line that wraps when narrow. Every control only adds
// an event to the playback state holder; holding Prev or Next steps frame by frame until released.

#include <QWidget>

#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "foundation/stream.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QToolButton;

namespace quantorium {

class PlaybackBloc;

class TesmarChartPlaybackControls : public QWidget {
 public:
  static constexpr Duration kLongPress = std::chrono::milliseconds(500);
  static constexpr int kItemGap = 4;
  static constexpr int kLineGap = 8;

  // The long press is timed on `clock`.
  TesmarChartPlaybackControls(std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr,
                              Clock& clock = Clock::system());
  ~TesmarChartPlaybackControls() override;

  // By its label: "First", "Prev", "Play", "Stop", "Next", "Last"; null for another text.
  QToolButton* button(const QString& label) const;
  QCheckBox* loopSwitch() const { return _loop; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Hold {
    QToolButton* button = nullptr;
    bool forward = true;
    Timer timer;
    bool stepping = false;
  };
  QToolButton* addButton(const QString& label, int icon);
  // Lays the items out in centred lines within `width`; returns the height used.
  int arrange(int width, bool place);
  void pressed(Hold& hold);
  void released(Hold& hold);

  std::shared_ptr<PlaybackBloc> _playback;
  Clock& _clock;
  std::vector<QWidget*> _items;
  std::vector<QToolButton*> _buttons;
  Hold _previous;
  Hold _next;
  QCheckBox* _loop = nullptr;
  Subscription _states;
};

}  // namespace quantorium
