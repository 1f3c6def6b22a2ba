/*
 * Shows a mask page either on the navigator found from the context or, without one, in a window of
 * its own, and suspends the caller until the page is closed or destroyed. The caller receives a
 * closer function before the page appears, and both routes finish through the same completer.
 */
#include "mask_pages/mask_page_host.h"

#include <QDialog>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/completer.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {

QCoro::Task<> presentMaskPage(QWidget* context, QWidget* page, std::function<void(std::function<void()>)> giveCloser) {
  // Done once the page is closed or gone; its release may come a turn later.
  Completer<bool> gone;
  // Covers a page that is deleted without its closer being called.
  QObject::connect(page, &QObject::destroyed, [gone]() mutable { gone.complete(true); });
  QPointer<QWidget> guard(page);
  if (auto* navigator = context ? findInTree<PageNavigator>(context) : nullptr) {
    giveCloser([navigator, guard, gone]() mutable {
      // Only the top page leaves; the navigator releases it.
      if (guard) navigator->pop();
      gone.complete(true);
    });
    navigator->push(page);
  } else {
    auto* window = new QDialog(context);
    window->setObjectName("mask-page-window");
    window->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the page from here on, so its deferred deletion releases the page too.
    page->setParent(window);
    layout->addWidget(page);
    QPointer<QDialog> windowGuard(window);
    QObject::connect(window, &QDialog::finished, window, [window, gone]() mutable {
      window->deleteLater();
      gone.complete(true);
    });
    // The guard makes a late call harmless once the window is deleted.
    giveCloser([windowGuard] {
      if (windowGuard) windowGuard->accept();
    });
    if (context) window->resize(context->window()->size() * 0.9);
    window->open();
  }
  co_await gone.outcome();
}

QToolButton* maskBarItem(QWidget* bar, const QIcon& icon, const QString& text, const char* name) {
  auto* item = new QToolButton(bar);
  item->setObjectName(name);
  item->setIcon(icon);
  item->setText(text);
  item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  item->setAutoRaise(true);
  item->setMinimumWidth(72);
  return item;
}

}  // namespace quantorium
