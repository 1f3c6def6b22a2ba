#pragma once
// The window's question whether to quit, told to every widget of the window: a page that drives
// the bench holds it while the question is open, and ends what it runs once the user quits, before
// the window's release of the pressure.
//
//   tellQuitQuestion(window, QuitQuestionEvent::Phase::asked);
//   bool MyPage::event(QEvent* e) { if (e->type() == QuitQuestionEvent::type()) ...; }
//
// Thread contract: the UI thread.

#include <QEvent>

class QWidget;

namespace quantorium {

class QuitQuestionEvent final : public QEvent {
 public:
  enum class Phase { asked, declined, quitting };
  explicit QuitQuestionEvent(Phase phase) : QEvent(type()), _phase(phase) {}
  static constexpr QEvent::Type type() { return static_cast<QEvent::Type>(QEvent::User + 71); }
  Phase phase() const { return _phase; }

 private:
  Phase _phase;
};

// Sends the phase to the window and every widget in it.
void tellQuitQuestion(QWidget* window, QuitQuestionEvent::Phase phase);

}  // namespace quantorium
