/*
 * Covers selecting cells with a mouse-drawn band, from the gesture down to the hit test.
 * MarqueeGesture drives a MarqueeController from press, move and release, and that controller
 * holds the band and its drag type and notifies listeners. GeometrySelectorController takes a band
 * with the cell paths and updates one flag per cell, while PathIntersection decides whether a band
 * or a click hits an outline. The tests hand bands to the selector directly, and one marquee lasts
 * until endMarquee is called.
 */
#include "pressure_views/geometry_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quantorium {
namespace {

// Three 10 x 10 cells in a row.
std::vector<QPainterPath> rowOfThree() {
  std::vector<QPainterPath> paths(3);
  // Cell i covers x from 10i to 10i + 10, so neighbours share an edge. The bands and clicks in the
  // tests keep their corners off those shared edges.
  for (int i = 0; i < 3; ++i) paths[static_cast<std::size_t>(i)].addRect(QRectF(10.0 * i, 0, 10, 10));
  return paths;
}

TEST(MarqueeControllerTest, SpansTheBandFromTheStartAndNotifiesEachStep) {
  MarqueeController marquee;
  int changes = 0;
  const auto subscription = marquee.changes().listen([&](const int&) { ++changes; });
  EXPECT_FALSE(marquee.rect());
  EXPECT_EQ(marquee.dragType(), MarqueeDragType::replace);
  marquee.startSelection({40, 30}, MarqueeDragType::invert);
  EXPECT_EQ(marquee.rect(), QRectF(40, 30, 0, 0));
  EXPECT_EQ(marquee.dragType(), MarqueeDragType::invert);
  // The current point comes first, the start second. Dragging left and down from (40, 30) to (10,
  // 50) gives a band 30 wide and 20 high, not one with a negative width.
  marquee.updateSelection({10, 50}, {40, 30});
  EXPECT_EQ(marquee.rect(), QRectF(QPointF(10, 30), QPointF(40, 50))) << "left and top are the smaller coordinates";
  marquee.endSelection();
  EXPECT_FALSE(marquee.rect());
  EXPECT_EQ(changes, 3);

  // Control or Meta takes precedence over Shift, and Alt alone counts as no key.
  const std::pair<Qt::KeyboardModifiers, MarqueeDragType> keys[] = {
      {Qt::NoModifier, MarqueeDragType::replace},
      {Qt::ShiftModifier, MarqueeDragType::additive},
      {Qt::ControlModifier, MarqueeDragType::invert},
      {Qt::MetaModifier, MarqueeDragType::invert},
      {Qt::ControlModifier | Qt::ShiftModifier, MarqueeDragType::invert},
      {Qt::AltModifier, MarqueeDragType::replace},
  };
  for (const auto& [held, type] : keys) EXPECT_EQ(MarqueeController::dragTypeFor(held), type) << held.toInt();
}

TEST(GeometrySelectorControllerTest, MarqueesWorkFromTheirStartingSelection) {
  struct Case {
    const char* name;
    std::vector<bool> before;
    MarqueeDragType type;
    std::vector<QRectF> moves;  // the band at each step of one drag
    std::vector<bool> after;
  };
  const QRectF overFirstTwo(QPointF(5, 2), QPointF(12, 4));  // partly over cell 0 and cell 1
  const Case cases[] = {
      {"a click selects the cell under it alone", {true, false, true}, MarqueeDragType::replace, {QRectF(15, 5, 0, 0)},
       {false, true, false}},
      {"a click on nothing clears", {true, true, false}, MarqueeDragType::replace, {QRectF(50, 50, 0, 0)},
       {false, false, false}},
      {"a band hits cells it partly covers", {false, false, true}, MarqueeDragType::replace, {overFirstTwo},
       {true, true, false}},
      {"a zero-height band hits what holds its corner", {false, false, false}, MarqueeDragType::replace,
       {QRectF(QPointF(21, 5), QPointF(29, 5))}, {false, false, true}},
      {"adding keeps the selection", {false, false, true}, MarqueeDragType::additive, {overFirstTwo},
       {true, true, true}},
      {"shrinking an added band gives back what it left", {false, false, true}, MarqueeDragType::additive,
       {overFirstTwo, QRectF(QPointF(5, 2), QPointF(8, 4))}, {true, false, true}},
      {"invert toggles against the start", {true, false, true}, MarqueeDragType::invert,
       {overFirstTwo, QRectF(QPointF(5, 2), QPointF(25, 4)), overFirstTwo}, {false, true, true}},
  };
  for (const auto& c : cases) {
    GeometrySelectorController controller(c.before);
    // Each step is worked out from the flags at the start of the drag, not from the previous step.
    // In the last case {1,0,1} becomes {0,1,1}, then {0,1,0} with the band over all three cells,
    // then {0,1,1} again; toggling on from step to step would end at {0,1,0}.
    for (const auto& band : c.moves) controller.applyMarquee(band, c.type, rowOfThree());
    controller.endMarquee();
    EXPECT_EQ(controller.selected(), c.after) << c.name;
  }
}

TEST(GeometrySelectorControllerTest, ReportsRealChangesAndStartsEachMarqueeAfresh) {
  GeometrySelectorController controller({false, false, false, true});
  int changes = 0;
  const auto subscription = controller.changes().listen([&](const int&) { ++changes; });
  const auto paths = rowOfThree();  // the fourth cell has no path: never hit, kept
  controller.applyMarquee(QRectF(QPointF(1, 1), QPointF(2, 2)), MarqueeDragType::additive, paths);
  controller.applyMarquee(QRectF(QPointF(1, 1), QPointF(3, 3)), MarqueeDragType::additive, paths);
  EXPECT_EQ(changes, 1) << "a move that changes no flag is no change";
  controller.endMarquee();
  // The next marquee starts from the selection the last one left.
  controller.applyMarquee(QRectF(25, 5, 0, 0), MarqueeDragType::invert, paths);
  controller.endMarquee();
  EXPECT_EQ(controller.selected(), (std::vector<bool>{true, false, true, true}));
  controller.deselectAll();
  EXPECT_EQ(controller.selected(), (std::vector<bool>{false, false, false, false}));
  controller.deselectAll();
  controller.updateSelected({true, true, false, false});
  // The four are the first additive move, the invert click, the first deselectAll and
  // updateSelected. endMarquee and the second deselectAll report nothing.
  EXPECT_EQ(changes, 4);
  // A replace click keeps the clicked cell alone, the pathless one included.
  controller.applyMarquee(QRectF(5, 5, 0, 0), MarqueeDragType::replace, paths);
  EXPECT_EQ(controller.selected(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(changes, 5);
}

TEST(MarqueeGestureTest, DragsSpanFromThePressAndClicksStartAndEnd) {
  MarqueeController marquee;
  std::vector<std::string> seen;
  const auto subscription = marquee.changes().listen([&](const int&) {
    // The band is read inside the callback, so the controller must have its new state before it
    // notifies. std::to_string writes six decimals, as in "band 20.000000".
    seen.push_back(marquee.rect() ? "band " + std::to_string(marquee.rect()->width()) : "none");
  });
  MarqueeGesture gesture(marquee);
  gesture.move({5, 5}, Qt::NoModifier);
  EXPECT_TRUE(seen.empty()) << "moves without a press do nothing";
  // A press carries no modifier keys, so the drag type is settled by the first move or, for a
  // click without moves, by the release. The band starts at the press point, which makes it 30 -
  // 10 = 20 wide after the first move.
  gesture.press({10, 10});
  gesture.move({30, 10}, Qt::ShiftModifier);
  EXPECT_EQ(marquee.dragType(), MarqueeDragType::additive);
  gesture.move({40, 10}, Qt::ControlModifier);
  EXPECT_EQ(marquee.dragType(), MarqueeDragType::additive) << "the keys at the start count";
  gesture.release({40, 10}, Qt::NoModifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"band 0.000000", "band 20.000000", "band 30.000000", "none"}));
  seen.clear();
  gesture.press({7, 7});
  gesture.release({7, 7}, Qt::ControlModifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"band 0.000000", "none"}));
  EXPECT_EQ(marquee.dragType(), MarqueeDragType::invert);
}

TEST(PathIntersectionTest, ABandHitsWhatItOverlapsAClickWhatHoldsIt) {
  QPainterPath cell;
  cell.addRect(QRectF(10, 10, 10, 10));
  QPainterPath triangle;  // the band's corner over the bounding box alone must not count
  triangle.moveTo(0, 0);
  triangle.lineTo(10, 0);
  triangle.lineTo(0, 10);
  triangle.closeSubpath();
  const struct {
    const char* name;
    // The reference can bind to the temporary empty path below because aggregate initialisation
    // keeps that path alive as long as the array. Giving this struct a constructor would end that.
    const QPainterPath& path;
    QRectF rect;
    bool hit;
  } cases[] = {
      {"a small corner", cell, QRectF(QPointF(0, 0), QPointF(11, 11)), true},
      {"the band inside the cell", cell, QRectF(12, 12, 2, 2), true},
      {"the cell inside the band", cell, QRectF(0, 0, 50, 50), true},
      {"beside it", cell, QRectF(21, 10, 5, 5), false},
      {"a click inside", cell, QRectF(15, 15, 0, 0), true},
      {"a click outside", cell, QRectF(5, 15, 0, 0), false},
      {"zero width counts its top-left corner only", cell, QRectF(5, 15, 0, 20), false},
      {"zero height inside", cell, QRectF(15, 15, 30, 0), true},
      {"within the bounding box, off the outline", triangle, QRectF(8, 8, 2, 2), false},
      {"over the outline", triangle, QRectF(1, 1, 2, 2), true},
      {"an empty path", QPainterPath(), QRectF(0, 0, 100, 100), false},
  };
  // With no width or no height only the top-left corner is tested: (15, 15, 30, 0) hits because
  // (15, 15) is inside the cell. The triangle's long side runs along x + y = 10, so a band
  // starting at (8, 8) misses it although the bounding box reaches (10, 10).
  for (const auto& c : cases) EXPECT_EQ(PathIntersection::intersectWithPath(c.path, c.rect), c.hit) << c.name;
}

TEST(GeometrySelectorControllerTest, TwoInvertMarqueesRestoreTheSelection) {
  const std::vector<bool> start{true, false, true};
  GeometrySelectorController controller(start);
  const QRectF band(QPointF(5, 2), QPointF(25, 4));
  for (int k = 0; k < 2; ++k) {
    controller.applyMarquee(band, MarqueeDragType::invert, rowOfThree());
    // Ending the first marquee makes its result the start of the second. Without this call the
    // second pass would invert the original flags again and give {0,1,0}.
    controller.endMarquee();
    EXPECT_EQ(controller.selected(), (k == 0 ? std::vector<bool>{false, true, false} : start));
  }
}

}  // namespace
}  // namespace quantorium
