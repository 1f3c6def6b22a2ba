/*
 * Checks that a strip too narrow for its row scrolls sideways and leaves the buttons at full
 * width, also after a label grows.
 */
#include "widgets/sideways_strip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "test_support.h"

namespace quantorium {
namespace {

// A bar that, like an app bar, reports no preferred width of its own.
class NoWidthBar final : public QWidget {
 public:
  // A width of 0 means that a strip relying on this hint alone would give the row no room. The
  // height stays as usual.
  QSize sizeHint() const override { return {0, QWidget::sizeHint().height()}; }
};

TEST(SidewaysStripTest, ANarrowPlaceScrollsTheRowInsteadOfSqueezingItsButtonsAlsoAfterALabelGrows) {
  for (const bool reportsNoWidth : {false, true}) {
    SCOPED_TRACE(reportsNoWidth ? "a bar without a width of its own" : "a plain row");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QWidget* bar = reportsNoWidth ? new NoWidthBar : new QWidget;
    auto* row = new QHBoxLayout(bar);
    std::vector<QPushButton*> buttons;
    for (const char* text : {"Measurement identification", "No active TESMAR mask", "Start measurement"}) {
      buttons.push_back(new QPushButton(text));
      buttons.back()->setMinimumWidth(20);  // free to be squeezed
      buttons.back()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      row->addWidget(buttons.back());
    }
    auto* strip = new SidewaysStrip(bar);
    column->addWidget(strip);
    column->addStretch(1);
    window.resize(200, 200);
    window.show();
    // Both widths are read again on each poll. The size hint follows the text, so after the label
    // grows the same check asks for more room.
    const auto whole = [&] {
      return std::all_of(buttons.begin(), buttons.end(), [](auto* b) { return b->width() >= b->sizeHint().width(); });
    };
    ASSERT_TRUE(testing::pumpUntil(whole));
    // A scroll bar maximum above 0 means that the row is wider than the visible part.
    EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0) << "the rest is reached by scrolling";
    EXPECT_LE(strip->width(), 200);

    buttons[1]->setText("A much longer label than the one before it");
    // Pumped again, because the new text changes the layout only once events are processed.
    EXPECT_TRUE(testing::pumpUntil(whole)) << "the row widens with its label";
  }
}

}  // namespace
}  // namespace quantorium
