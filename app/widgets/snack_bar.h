#pragma once
// Transient messages at the bottom of a page. Widgets find the messenger that the page (or the
// window) provides with SnackBarMessenger::of(widget).

#include <QLabel>
#include <QString>

#include "foundation/clock.h"

namespace quantorium {

class SnackBarMessenger {
 public:
  virtual ~SnackBarMessenger() = default;
  virtual void showSnackBar(const QString& message) = 0;

  // The messenger provided nearest above `place`, or null.
  static SnackBarMessenger* of(const QObject* place);
  // Makes `messenger` the one of `at` and everything below it.
  static void provide(QObject* at, SnackBarMessenger* messenger);
};

// Marks a control no snack bar may cover (a page's way on): a snack bar over it moves above it.
void keepClearOfSnackBars(QWidget* control);

// A label along the bottom edge of a host widget; each message replaces the one showing and shows
// long enough to be read: 4 s, and for a long text 70 ms per character, at most 15 s. While it
// shows it keeps above the controls marked by keepClearOfSnackBars, also those a page shown
// meanwhile brings.
class SnackBarOverlay final : public SnackBarMessenger {
 public:
  static constexpr Duration shortestShowing = std::chrono::seconds(4);
  static constexpr Duration longestShowing = std::chrono::seconds(15);
  static Duration showingFor(const QString& message);

  // The label becomes a child of `host`; the overlay must not outlive the clock.
  explicit SnackBarOverlay(QWidget* host, Clock& clock = Clock::system());
  void showSnackBar(const QString& message) override;
  // Keeps the text clear of the first `pixels` of the host's width, where something lies over it.
  void setLeftInset(int pixels);

  // The label, for looking at what shows.
  const QLabel* label() const { return _label; }

 private:
  void place();

  QLabel* _label;
  Clock& _clock;
  Timer _hide;
  Timer _follow;
};

}  // namespace quantorium
