#pragma once
// The frame around the main page's tab content: the bottom status bar (measurement timer, Wi-Fi
// name, console text, archive index status, connected devices), the left sidebar that holds the
// navigation menu with its toggle, and the right sidebar (an empty column). Also two small views
// that pages of other rooms place: QuantoriumToggleButtons and WorkspaceHeader.
//
// Thread contract: the UI thread. The holders a view follows outlive it.

#include <QFrame>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "widgets/screen_locker.h"

class QLabel;
class QVariantAnimation;

namespace quantorium {

class AppLocalizations;
class BottomBarCubit;
class LeftNavigationMenu;
class LeftNavigationMenuCubit;
class LeftSidebarCubit;
class MeasurementTimer;
class MeasurementTimerCubit;
class MeasurementTimerDriver;
class RightSidebarCubit;
class TesmarMeasuringState;
struct ArchiveIndexProgress;
template <class S>
class StateHolder;

// The text of the archive index status, or nothing to show: "Indexing files 12 of 40 (~3m
// remaining)"; the remaining time in whole hours and minutes from one hour, seconds below one
// minute, whole minutes otherwise, nothing without an estimate. Nothing while the index is idle or
// has no file to do.
std::optional<QString> archiveIndexStatusText(const AppLocalizations& texts, const ArchiveIndexProgress& progress);

// A text that slides in from one own height above and fades in whenever it changes, while the
// previous one slides down and fades out (300 ms, ease in and out). It starts empty.
class AnimatedText : public QWidget {
 public:
  static constexpr int kDurationMs = 300;

  explicit AnimatedText(QWidget* parent = nullptr);
  // A text equal to the current one changes nothing.
  void setText(const QString& text);
  const QString& text() const { return _text; }
  const QString& previousText() const { return _previous; }
  // 0 at the start of a change, 1 once it has played.
  double progress() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _text;
  QString _previous;
  QVariantAnimation* _animation;
};

// The latest console text of the bottom bar, empty before the first.
class ConsoleInformation final : public AnimatedText {
 public:
  explicit ConsoleInformation(BottomBarCubit& bar, QWidget* parent = nullptr);

 private:
  Subscription _texts;
};

// The archive index's progress (a small busy circle and the status text), or its warning when the
// index is unavailable; nothing while there is nothing to say.
class ArchiveIndexingStatus final : public QWidget {
 public:
  // Follows the index's progress stream, which gives its latest value at once.
  explicit ArchiveIndexingStatus(Stream<ArchiveIndexProgress> progress, QWidget* parent = nullptr);
  // The shown text, empty while nothing shows.
  QString text() const;
  bool showsWarning() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void show(const ArchiveIndexProgress& progress);

  QLabel* _icon;
  QWidget* _busy;
  QLabel* _text;
  std::shared_ptr<ArchiveIndexProgress> _last;
  Subscription _progress;
};

// What the bottom bar follows. The views at the right edge (and the Wi-Fi name) come from the
// rooms that have them; none leaves their place empty.
struct BottomBarLinks {
  std::shared_ptr<BottomBarCubit> bar;
  std::shared_ptr<StateHolder<TesmarMeasuringState>> measuring;
  std::shared_ptr<MeasurementTimerCubit> timer;
  Stream<ArchiveIndexProgress> archiveProgress;
  std::function<QWidget*(QWidget* parent)> wifiName;
  std::function<QWidget*(QWidget* parent)> tesmarDevices;
  std::function<QWidget*(QWidget* parent)> usbDevices;
  // Drives the timer from the measuring states (as every view that shows it does); none: not driven here.
  Clock* clock = nullptr;
};

// The status bar at the bottom of the main page, at most `height` tall; hidden it takes no room.
// Deep orange while a measurement runs, the primary colour otherwise.
class BottomBar final : public QFrame {
 public:
  static const QColor kMeasuringColor;

  BottomBar(BottomBarLinks links, int height, QWidget* parent = nullptr);
  ~BottomBar() override;

  QColor barColor() const { return _color; }
  // Null while the timer is not running.
  MeasurementTimer* timerView() const { return _timerView; }
  ConsoleInformation* console() const { return _console; }
  ArchiveIndexingStatus* archiveStatus() const { return _archiveStatus; }

 private:
  void paintColor(const TesmarMeasuringState& state);
  void followTimer(bool running);

  BottomBarLinks _links;
  QColor _color;
  QWidget* _timerPlace;
  MeasurementTimer* _timerView = nullptr;
  ConsoleInformation* _console;
  ArchiveIndexingStatus* _archiveStatus;
  std::unique_ptr<MeasurementTimerDriver> _driver;
  Subscription _hidden;
  Subscription _measuring;
  Subscription _timer;
};

// A column whose width follows a holder, animated over 150 ms, clipping (not squeezing) its
// content, which keeps the full width.
class AnimatedSidebar : public QWidget {
 public:
  static constexpr int kDurationMs = 150;

  AnimatedSidebar(int fullWidth, QWidget* content, QWidget* parent = nullptr);
  int targetWidth() const { return _target; }
  QWidget* content() const { return _content; }
  const QVariantAnimation* animation() const { return _animation; }

 protected:
  void animateTo(int width);
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _fullWidth;
  int _target;
  QWidget* _content;
  QVariantAnimation* _animation;
};

// The navigation menu, 270 wide when shown and 0 when hidden. It is the sidebar the pages below
// it hide and show (LeftSidebarControl, provided at the main page).
class LeftSidebar final : public AnimatedSidebar, public LeftSidebarControl {
 public:
  static constexpr int kWidth = 270;

  LeftSidebar(LeftSidebarCubit& sidebar, LeftNavigationMenuCubit& tabs, QWidget* parent = nullptr);
  LeftNavigationMenu* navigation() const { return _navigation; }
  void hide() override;
  void show() override;

 private:
  LeftSidebarCubit& _sidebar;
  LeftNavigationMenu* _navigation;
  Subscription _states;
};

// Shows and hides the left sidebar; it stays reachable while the sidebar is hidden.
class LeftSidebarBottomToggle final : public QToolButton {
 public:
  static constexpr int kSize = 40;
  // From the left edge of what it lies over.
  static constexpr int kLeft = 8;
  // What a bar along the bottom of the tabs leaves free on its left for the toggle.
  static constexpr int kReserve = kLeft + kSize + 8;

  explicit LeftSidebarBottomToggle(LeftSidebarCubit& sidebar, QWidget* parent = nullptr);
};

// An empty column of width 0 for now, at most `maximumWidth` wide.
class RightSidebar final : public AnimatedSidebar {
 public:
  RightSidebar(RightSidebarCubit& sidebar, int maximumWidth, QWidget* parent = nullptr);

 private:
  Subscription _states;
};

// One toggle button per child, in order; the flags say which are selected, and a press reports the
// pressed position (the owner changes the flags).
class QuantoriumToggleButtons final : public QWidget {
 public:
  using PressAction = std::function<void(int position)>;
  static constexpr int kMinimumButtonSize = 44;

  QuantoriumToggleButtons(std::vector<bool> selection, PressAction onPressed, std::vector<QWidget*> children,
                          QWidget* parent = nullptr);
  void setSelection(std::vector<bool> selection);
  QToolButton* button(int position) const { return _buttons.at(static_cast<std::size_t>(position)); }
  int count() const { return static_cast<int>(_buttons.size()); }

 private:
  void restyle();

  std::vector<bool> _selection;
  std::vector<QToolButton*> _buttons;
};

// The framed header card at the top of the AI page.
class WorkspaceHeader final : public QWidget {
 public:
  explicit WorkspaceHeader(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace quantorium
