// The element that shows content in the layer above the page while it is visible.

#include "chart_views/overlay_widget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include <memory>

namespace quantorium {
namespace {

// Checks when an overlay element puts its content above the page and when it takes it away. Page
// supplies a shown window and a builder that counts its calls, and the tests find the content by
// its object name. Inserting waits for an event turn while removing does not, so the places where
// oneEventTurn() runs decide what each check proves.
void oneEventTurn() { QCoreApplication::processEvents(); }

struct Page {
  Page() {
    window.resize(400, 300);
    window.show();
  }
  OverlayWidget* make(bool visible) {
    // The builder captures this, so the Page must outlive its elements; the count shows whether
    // content was rebuilt.
    return new OverlayWidget(new QLabel("child"), [this](QWidget* layer) {
      ++builds;
      auto* drawer = new QLabel("drawer");
      drawer->setObjectName("drawer");
      drawer->setGeometry(layer->width() - 100, 0, 100, layer->height());
      return drawer;
    }, visible, &window);
  }
  // Searches the window's whole tree, and is null while no content is inserted.
  QWidget* drawer() const { return window.findChild<QWidget*>("drawer"); }
  QWidget window;
  int builds = 0;
};

TEST(OverlayWidgetTest, ContentFollowsTheFlagFromTheNextTurnAndGoesAtOnce) {
  Page page;
  auto* element = page.make(false);
  oneEventTurn();
  EXPECT_EQ(page.drawer(), nullptr) << "only the child";
  element->setOverlayVisible(true);
  EXPECT_EQ(page.drawer(), nullptr) << "inserted after the turn";
  oneEventTurn();
  ASSERT_NE(page.drawer(), nullptr);
  EXPECT_EQ(page.drawer()->parentWidget(), &page.window) << "in the layer above the page";
  element->setOverlayVisible(true);  // the same flag: neither re-inserted nor rebuilt
  oneEventTurn();
  EXPECT_EQ(page.builds, 1);
  element->setOverlayVisible(false);
  EXPECT_EQ(page.drawer(), nullptr) << "removed at once";
}

TEST(OverlayWidgetTest, HiddenOrDestroyedWithinTheTurnInsertsNothing) {
  Page page;
  auto* shown = page.make(true);
  shown->setOverlayVisible(false);
  auto* destroyed = page.make(true);
  delete destroyed;
  oneEventTurn();
  // A second turn catches an insertion that the first one might only have queued.
  oneEventTurn();
  EXPECT_EQ(page.drawer(), nullptr);
  EXPECT_EQ(page.builds, 0);
}

TEST(OverlayWidgetTest, DestroyingWhileShownRemovesTheContent) {
  Page page;
  auto* element = page.make(true);
  oneEventTurn();
  ASSERT_NE(page.drawer(), nullptr);
  delete element;
  EXPECT_EQ(page.drawer(), nullptr);
}

}  // namespace
}  // namespace quantorium
