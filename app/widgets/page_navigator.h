#pragma once
// The navigator of a tab: pages are pushed onto it and popped off again. The application shell
// provides one per tab in the widget tree (provideInTree); StackedPageNavigator serves tools and
// tests.

#include <QStackedWidget>

namespace quantorium {

class PageNavigator {
 public:
  virtual ~PageNavigator() = default;
  // Takes ownership of the page and shows it on top.
  virtual void push(QWidget* page) = 0;
  // Removes the top page, unless it is the first.
  virtual void pop() = 0;
};

class StackedPageNavigator final : public PageNavigator {
 public:
  explicit StackedPageNavigator(QStackedWidget* stack) : _stack(stack) {}
  void push(QWidget* page) override {
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
  }
  void pop() override {
    if (_stack->count() <= 1) return;
    QWidget* top = _stack->widget(_stack->count() - 1);
    _stack->removeWidget(top);
    top->deleteLater();
  }

 private:
  QStackedWidget* _stack;
};

}  // namespace quantorium
