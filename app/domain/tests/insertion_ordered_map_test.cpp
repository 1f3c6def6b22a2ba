#include "domain/insertion_ordered_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quantorium {
namespace {

using Map = SmallInsertionOrderedMap<int, std::string, 3>;

Map mapOf(int count) {
  Map map;
  for (int i = 0; i < count; ++i) map.emplace_back(i, "value " + std::to_string(i));
  return map;
}

InsertionOrderedMap<int, std::string> plainOf(int count) {
  InsertionOrderedMap<int, std::string> map;
  for (int i = 0; i < count; ++i) map.emplace_back(i, "value " + std::to_string(i));
  return map;
}

void expectSameEntries(const Map& map, const InsertionOrderedMap<int, std::string>& plain) {
  ASSERT_EQ(map.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(map[i], plain[i]) << i;
}

// Strings with heap text of their own: a move that copied bytes instead of moving elements, or a
// lost destructor, shows under the sanitizers and in the contents.
TEST(SmallInsertionOrderedMapTest, KeepsOrderAndContentsInsideAndPastItsInlineEntries) {
  for (int count : {0, 1, 3, 4, 9}) {
    SCOPED_TRACE(count);
    Map map = mapOf(count);
    expectSameEntries(map, plainOf(count));
    EXPECT_EQ(map.isInline(), count <= 3);

    Map copy = map;
    expectSameEntries(copy, plainOf(count));
    EXPECT_EQ(copy, map);

    Map moved = std::move(copy);
    expectSameEntries(moved, plainOf(count));
    EXPECT_TRUE(copy.empty());  // a moved-from map is empty and usable
    copy.emplace_back(7, "again");
    EXPECT_EQ(copy.size(), 1u);

    Map assigned = mapOf(5);
    assigned = std::move(moved);
    expectSameEntries(assigned, plainOf(count));
    assigned = map;
    EXPECT_EQ(assigned, map);
  }
}

TEST(SmallInsertionOrderedMapTest, ComparesEntriesInOrder) {
  EXPECT_EQ(mapOf(4), mapOf(4));
  EXPECT_NE(mapOf(3), mapOf(4));
  Map swapped = mapOf(2);
  std::swap(swapped[0], swapped[1]);
  EXPECT_NE(swapped, mapOf(2));
  Map changed = mapOf(4);
  changed.back().second = "other";
  EXPECT_NE(changed, mapOf(4));
}

TEST(SmallInsertionOrderedMapTest, AnEntryAddedFromItselfSurvivesTheMoveToTheHeap) {
  Map map = mapOf(3);
  map.push_back(map[0]);
  map.push_back(map[3]);
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[3], (std::pair<int, std::string>(0, "value 0")));
  EXPECT_EQ(map[4], map[3]);
}

TEST(SmallInsertionOrderedMapTest, InsertsAndErasesLikeTheVector) {
  for (int count : {2, 3, 6}) {
    SCOPED_TRACE(count);
    Map map = mapOf(count);
    auto plain = plainOf(count);
    map.insert(map.begin() + 1, {42, "inserted"});
    plain.insert(plain.begin() + 1, {42, "inserted"});
    expectSameEntries(map, plain);
    map.erase(map.begin());
    plain.erase(plain.begin());
    expectSameEntries(map, plain);
    map.erase(map.begin() + 1, map.end());
    plain.erase(plain.begin() + 1, plain.end());
    expectSameEntries(map, plain);
    map.resize(4);
    plain.resize(4);
    expectSameEntries(map, plain);
    map.clear();
    EXPECT_TRUE(map.empty());
  }
  const Map listed{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
  EXPECT_EQ(listed.back().second, "d");
  EXPECT_THROW((void)listed.at(4), std::out_of_range);
}

// Appended behind entries already there, inside and past the inline room; a maker that throws
// leaves the map as it was and destroys what it had made (the sanitizers see a leak otherwise).
TEST(SmallInsertionOrderedMapTest, AppendsEachMadeEntryLikeEmplaceBackDoes) {
  for (int before : {0, 2}) {
    for (int count : {0, 1, 4}) {
      SCOPED_TRACE(std::to_string(before) + " + " + std::to_string(count));
      Map map = mapOf(before);
      auto plain = plainOf(before);
      map.appendEach(static_cast<std::size_t>(count), [&](std::size_t i) {
        return Map::value_type(before + static_cast<int>(i), "value " + std::to_string(before + static_cast<int>(i)));
      });
      expectSameEntries(map, plainOf(before + count));
    }
  }
  Map map = mapOf(1);
  EXPECT_THROW(map.appendEach(4, [](std::size_t i) {
    if (i == 2) throw std::runtime_error("no third");
    return Map::value_type(9, "a text too long to stay inside the string " + std::to_string(i));
  }), std::runtime_error);
  expectSameEntries(map, plainOf(1));
}

}  // namespace
}  // namespace quantorium
