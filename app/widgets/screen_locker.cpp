/*
 * Looks up the sidebar and the snack bar messenger from a widget's place in the tree, and asks
 * guards before a page is left. The locker is itself such a guard: pageAllowsLeaving reaches it by
 * dynamic_cast.
 */
#include "widgets/screen_locker.h"

#include <QVBoxLayout>

#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"

namespace quantorium {

LeftSidebarControl* LeftSidebarControl::of(const QObject* place) { return findInTree<LeftSidebarControl>(place); }

void LeftSidebarControl::provide(QObject* at, LeftSidebarControl* sidebar) { provideInTree(at, sidebar); }

bool pageAllowsLeaving(QWidget* page) {
  if (auto* guard = dynamic_cast<BackNavigationGuard*>(page); guard && !guard->allowsLeaving()) return false;
  // findChildren covers the whole subtree but not the page itself, hence the separate test above.
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    if (auto* guard = dynamic_cast<BackNavigationGuard*>(widget); guard && !guard->allowsLeaving()) return false;
  }
  return true;
}

ZelvoScreenLocker::ZelvoScreenLocker(QWidget* child, bool locked, QString message, bool hidesSidebar, QWidget* parent)
    : QWidget(parent), _child(child), _locked(locked), _message(std::move(message)), _hidesSidebar(hidesSidebar) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void ZelvoScreenLocker::setChild(QWidget* child) {
  // removeWidget keeps the old child's parent, so hiding or deleting that child is left to the
  // caller.
  if (_child) layout()->removeWidget(_child);
  _child = child;
  if (child) layout()->addWidget(child);
}

void ZelvoScreenLocker::setLocked(bool locked) {
  // Repeating the current state ends here, so the sidebar is told only about real changes.
  if (locked == _locked) return;
  _locked = locked;
  if (!_hidesSidebar) return;
  if (LeftSidebarControl* sidebar = LeftSidebarControl::of(this)) {
    if (locked) {
      sidebar->hide();
    } else {
      sidebar->show();
    }
  }
}

bool ZelvoScreenLocker::allowsLeaving() {
  if (!_locked) return true;
  if (SnackBarMessenger* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(_message);
  return false;
}

}  // namespace quantorium
