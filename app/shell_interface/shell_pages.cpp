/*
 * Puts a page under a Back button in a common frame that the caller shows in the page's place, and
 * looks up the shell's page table from a place in the tree.
 */
#include "shell_interface/shell_pages.h"

#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

QWidget* withBackButton(QWidget* page, QWidget* parent) {
  auto* frame = new QWidget(parent);
  frame->setObjectName("pageWithBack");
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  auto* back = new QPushButton(frame->style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(parent).back(), frame);
  back->setObjectName("backButton");
  QObject::connect(back, &QPushButton::clicked, frame, [frame] {
    // Looked up at the click and not while building, since the frame may be pushed on its
    // navigator only later; without a navigator the click does nothing.
    if (auto* navigator = findInTree<PageNavigator>(frame)) navigator->pop();
  });
  column->addWidget(back, 0, Qt::AlignLeft);
  page->setParent(frame);
  column->addWidget(page, 1);
  return frame;
}

const ShellPages* shellPagesOf(const QObject* place) { return findInTree<ShellPages>(place); }

}  // namespace quantorium
