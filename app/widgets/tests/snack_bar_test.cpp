// The snack bar goes after its seconds, and never lies over a page's way on, also one a page
// shown while it shows brings.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "foundation/clock.h"
#include "test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// A page with its way on along the bottom edge, as the adjustment steps have it.
QWidget* pageWithItsWayOn(QPushButton*& wayOn) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  wayOn = new QPushButton("Finish adding reference points", page);
  wayOn->setMinimumHeight(40);
  keepClearOfSnackBars(wayOn);
  column->addWidget(wayOn);
  return page;
}

QRect inHost(const QWidget* widget, const QWidget* host) { return {widget->mapTo(host, QPoint(0, 0)), widget->size()}; }

TEST(SnackBarOverlay, ItGoesAfterItsSecondsAndKeepsAboveThePagesWayOn) {
  QWidget host;
  host.resize(1100, 720);
  auto* pages = new QStackedLayout(&host);
  auto* first = new QWidget;
  pages->addWidget(first);
  host.show();
  VirtualClock clock;
  SnackBarOverlay snackBar(&host, clock);

  snackBar.showSnackBar("Found 2 devices");
  testing::drainEvents();
  const QLabel* label = snackBar.label();
  ASSERT_TRUE(label->isVisible());
  EXPECT_EQ(inHost(label, &host).bottom(), host.height() - 1) << "along the bottom edge while nothing is in its way";

  // The next page comes while the snack bar shows: it moves above the page's way on.
  QPushButton* wayOn = nullptr;
  pages->addWidget(pageWithItsWayOn(wayOn));
  pages->setCurrentIndex(1);
  testing::drainEvents();
  clock.advance(250ms);
  EXPECT_TRUE(label->isVisible());
  EXPECT_FALSE(inHost(label, &host).intersects(inHost(wayOn, &host)));
  EXPECT_LT(inHost(label, &host).bottom(), inHost(wayOn, &host).top());

  // Shown again over that page: placed above it at once.
  snackBar.showSnackBar("Could not connect to TM-5. Check that it is switched on and in the same network.");
  EXPECT_FALSE(inHost(label, &host).intersects(inHost(wayOn, &host)));

  clock.advance(SnackBarOverlay::showingFor(label->text()));
  EXPECT_FALSE(label->isVisible()) << "gone after its seconds";
}

}  // namespace
}  // namespace quantorium
