#pragma once
// Keeps the user on a page while a long operation runs: while locked, a back navigation out of
// the page is refused and the locker's message shows as a snack bar. A locker that hides the
// sidebar hides the left sidebar when it becomes locked and shows it when it becomes unlocked.

#include <QString>
#include <QWidget>

namespace quantorium {

// The shell's left sidebar, as the pages below it see it.
class LeftSidebarControl {
 public:
  virtual ~LeftSidebarControl() = default;
  virtual void hide() = 0;
  virtual void show() = 0;

  static LeftSidebarControl* of(const QObject* place);
  static void provide(QObject* at, LeftSidebarControl* sidebar);
};

// Asked by the page navigation before a back navigation leaves a page.
class BackNavigationGuard {
 public:
  virtual ~BackNavigationGuard() = default;
  // False refuses the navigation; the guard tells the user why.
  virtual bool allowsLeaving() = 0;
};

// Whether every guard on `page` and inside it lets the back navigation leave it. Each guard is
// asked until one refuses.
bool pageAllowsLeaving(QWidget* page);

class ZelvoScreenLocker : public QWidget, public BackNavigationGuard {
 public:
  // Nothing happens to the sidebar here, so a page locked from the start leaves it as it is.
  ZelvoScreenLocker(QWidget* child, bool locked, QString message, bool hidesSidebar = false, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }
  // For a child made with this locker as its parent (nullptr to the constructor): a child made
  // elsewhere and moved in here is polished again under the application's style sheet, its whole
  // tree, at every such move.
  void setChild(QWidget* child);
  bool locked() const { return _locked; }
  const QString& message() const { return _message; }
  bool hidesSidebar() const { return _hidesSidebar; }

  void setLocked(bool locked);
  void setMessage(QString message) { _message = std::move(message); }
  void setHidesSidebar(bool hidesSidebar) { _hidesSidebar = hidesSidebar; }

  bool allowsLeaving() override;

 private:
  QWidget* _child;
  bool _locked;
  QString _message;
  bool _hidesSidebar;
};

}  // namespace quantorium
