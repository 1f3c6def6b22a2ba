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

// A label along the bottom edge of a host widget; each message shows for 4 s and replaces the one
// showing.
class SnackBarOverlay final : public SnackBarMessenger {
 public:
  static constexpr Duration showFor = std::chrono::seconds(4);

  // The label becomes a child of `host`; the overlay must not outlive the clock.
  explicit SnackBarOverlay(QWidget* host, Clock& clock = Clock::system());
  void showSnackBar(const QString& message) override;

  // The label, for looking at what shows.
  const QLabel* label() const { return _label; }

 private:
  QLabel* _label;
  Clock& _clock;
  Timer _hide;
};

}  // namespace quantorium
