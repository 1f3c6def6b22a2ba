#include "shell_interface/quit_question.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace quantorium {

void tellQuitQuestion(QWidget* window, QuitQuestionEvent::Phase phase) {
  if (!window) return;
  // A widget may go while an earlier one handles the event.
  std::vector<QPointer<QWidget>> widgets{window};
  for (QWidget* widget : window->findChildren<QWidget*>()) widgets.emplace_back(widget);
  for (const auto& widget : widgets) {
    if (!widget) continue;
    QuitQuestionEvent event(phase);
    QCoreApplication::sendEvent(widget.data(), &event);
  }
}

}  // namespace quantorium
