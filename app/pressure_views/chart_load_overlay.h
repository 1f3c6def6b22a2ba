#pragma once
// The card of a chart load over the chart: the load text, a progress bar and a Cancel button (Back
// for a failure). The card shows only once a load has lasted 3 s while the user is not working
// with the chart (ChartLoadInteractionScope), and at once for a failure. A foreground load blocks
// the chart behind a translucent barrier and centres the card; a background load leaves the chart
// usable and sits at the bottom, `backgroundBottomInset` above the edge. Cancelling a load that
// opens its view (initial) also leaves the page through the PageNavigator in the tree.
//
//   auto* overlay = new ChartLoadOverlay(chartWidget, &cubit->navigationLoadController(), 0, parent);
//
// The controller must outlive the overlay or be disposed before it goes (the overlay then forgets
// it). Thread contract: UI thread only; timers run on the given clock.

#include <QWidget>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "pressure_charts/chart_load_status.h"
#include "widgets/after_paint_scheduler.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quantorium {

class ChartLoadInteractionController;

class ChartLoadOverlay : public QWidget {
 public:
  static constexpr std::chrono::seconds kShowDelay{3};
  static constexpr int kCardMaxWidth = 440;
  static constexpr int kCardMargin = 16;

  ChartLoadOverlay(QWidget* child, ChartLoadController* controller, double backgroundBottomInset,
                   QWidget* parent = nullptr, Clock& clock = Clock::system());
  ~ChartLoadOverlay() override;

  QWidget* child() const { return _child; }
  ChartLoadController* controller() const { return _controller; }
  // Another controller starts over: no card until its status has lasted 3 s (or failed).
  void setController(ChartLoadController* controller);
  // Looks the interaction scope up again (after the overlay moved to another parent).
  void refreshScope();

  // Whether the card is (to be) shown; the widgets follow after the next paint.
  bool cardShown() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void listenTo(ChartLoadController* controller);
  void setInteraction(ChartLoadInteractionController* interaction);
  void resetVisibility();
  void syncVisibility();
  void notified();
  void scheduleRebuild();
  void rebuild();
  void layoutCard();
  void pressButton();

  QWidget* _child;
  ChartLoadController* _controller = nullptr;
  double _backgroundBottomInset;
  Clock& _clock;
  Subscription _statusChanges;
  ChartLoadInteractionController* _interaction = nullptr;
  Subscription _interactionChanges;
  Timer _showTimer;
  Timer _hideTimer;
  bool _active = false;
  bool _visible = false;
  bool _lastInteracting = false;
  bool _rebuildScheduled = false;
  EventLoopAfterPaintScheduler _ownPaints;  // when no scheduler is offered above the overlay

  QWidget* _barrier;
  QFrame* _card;
  QLabel* _text;
  QProgressBar* _progress;
  QLabel* _percent;
  QPushButton* _button;
};

// Stands in for a chart without data: a load of its own ("Reading measurement metadata", opening
// the view) shown over an empty area.
class ChartLoadPlaceholder : public QWidget {
 public:
  explicit ChartLoadPlaceholder(QWidget* parent = nullptr, Clock& clock = Clock::system());
  ~ChartLoadPlaceholder() override;

  ChartLoadController& controller() { return _controller; }
  ChartLoadOverlay* overlay() const { return _overlay; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ChartLoadController _controller;
  int _loadId;
  ChartLoadOverlay* _overlay;
};

}  // namespace quantorium
