#pragma once
// Showing a mask page above another: pushed onto the tab's navigator when there is one, otherwise
// in a window-modal window. The page asks to be closed through the closer it is given.
//
//   co_await presentMaskPage(this, page, [&](std::function<void()> close) { page->onClose = close; });

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QIcon;
class QToolButton;

namespace quantorium {

// Completes when the page is gone.
QCoro::Task<> presentMaskPage(QWidget* context, QWidget* page, std::function<void(std::function<void()>)> giveCloser);

// Icon-above-text items of a page's bar.
QToolButton* maskBarItem(QWidget* bar, const QIcon& icon, const QString& text, const char* name);

}  // namespace quantorium
