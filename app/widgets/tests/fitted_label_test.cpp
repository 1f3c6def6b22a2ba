#include "widgets/fitted_label.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHBoxLayout>

#include <cmath>
#include <string>

namespace quantorium {
namespace {

const QChar kEllipsis(0x2026);

// The whole pixels the text takes at that size.
int advanceAt(const QLabel& label, const QString& text, double pointSize) {
  QFont font = label.font();
  font.setPointSizeF(pointSize);
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Given the width the text needs at each size, the label keeps the largest size at which it fits,
// from its full size down to its smallest, and cuts it with an ellipsis only below that; a label
// without sizes keeps its font and cuts at once.
TEST(FittedLabelTest, ShrinksInWholePointsDownToItsSmallestSizeThenCuts) {
  const QString text = "sim-tesmar-left-mat-01";
  struct Case {
    const char* what;
    bool sized;
    double at;    // the width the text needs at this point size ...
    int less;     // ... less this many pixels
    double shownPointSize;
    bool cut;
  };
  const Case cases[] = {
      {"room for the full size", true, 14, 0, 14, false},
      {"a pixel short of it", true, 14, 1, 13, false},
      {"room for the smallest size", true, 12, 0, 12, false},
      {"a pixel short of that", true, 12, 1, 12, true},
      {"no sizes, room for the text", false, 0, 0, 0, false},
      {"no sizes, a pixel short", false, 0, 1, 0, true},
  };
  for (const auto& c : cases) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new FittedLabel(text);
    if (c.sized) label->setPointSizes(14, 12);
    layout->addWidget(label);
    const double ownSize = label->font().pointSizeF();
    const double needAt = c.sized ? c.at : ownSize;
    row.resize(advanceAt(*label, text, needAt) - c.less, 40);
    row.show();
    const std::string which = c.what;
    EXPECT_EQ(label->shownPointSize(), c.sized ? c.shownPointSize : ownSize) << which;
    EXPECT_EQ(label->isCut(), c.cut) << which;
    EXPECT_EQ(label->fullText(), text) << which;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << which;
    if (c.cut) {
      EXPECT_TRUE(label->text().endsWith(kEllipsis)) << which;
      EXPECT_TRUE(text.startsWith(label->text().chopped(1))) << which;
    } else {
      EXPECT_EQ(label->text(), text) << which;
    }
  }
}

// The layout sees the whole text at the full size as the label's preferred width and an ellipsis
// at the smallest size as its least, at the height of the full size however far it shrinks; a new
// text is fitted at once.
TEST(FittedLabelTest, PrefersTheWholeTextAndGivesWayToAnEllipsis) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* label = new FittedLabel("Unavailable | Unavailable");
  label->setPointSizes(14, 12);
  auto* neighbour = new QWidget;
  neighbour->setFixedSize(50, 10);
  layout->addWidget(neighbour);
  layout->addWidget(label, 1);
  const int whole = advanceAt(*label, label->fullText(), 14);
  EXPECT_EQ(label->sizeHint().width(), whole);
  EXPECT_EQ(label->minimumSizeHint().width(), advanceAt(*label, QString(kEllipsis), 12));
  EXPECT_EQ(label->minimumSizeHint().height(), label->sizeHint().height());
  EXPECT_EQ(row.minimumSizeHint().width(), 50 + label->minimumSizeHint().width());
  EXPECT_EQ(row.sizeHint().width(), 50 + whole);
  // Before a layout gives it a width it shows the whole text.
  EXPECT_EQ(label->text(), label->fullText());

  row.resize(50 + whole / 2, 40);
  row.show();
  EXPECT_TRUE(label->isCut());
  EXPECT_EQ(label->shownPointSize(), 12);
  label->setFullText("87%");
  EXPECT_FALSE(label->isCut());
  EXPECT_EQ(label->text(), "87%");
  EXPECT_EQ(label->shownPointSize(), 14);
}

// A font from outside, here the parent's, is measured anew at once: a text that fitted in the
// old font is cut in a larger one, and shows whole again when the font goes back.
TEST(FittedLabelTest, ARowsNewFontIsMeasuredAnew) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new FittedLabel("Loaded area");
  layout->addWidget(label);
  row.resize(advanceAt(*label, label->fullText(), label->font().pointSizeF()) + 2, 40);
  row.show();
  ASSERT_FALSE(label->isCut());
  const QFont normal = row.font();
  QFont larger = normal;
  larger.setPointSizeF(normal.pointSizeF() * 2);
  row.setFont(larger);
  EXPECT_EQ(label->shownPointSize(), larger.pointSizeF());
  EXPECT_TRUE(label->isCut());
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  row.setFont(normal);
  EXPECT_FALSE(label->isCut());
}

}  // namespace
}  // namespace quantorium
