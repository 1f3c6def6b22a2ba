// The stored grid translations: what is written, what is restored and what is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording/lst_matrix_translation_cubit.h"

namespace quantorium {
namespace {

using json = nlohmann::ordered_json;

// Restores LstMatrixTranslationCubit from hand-built json and compares both its state and what it
// writes back. The mapping helper builds one stored cell mapping with a single cell; its arguments
// are json rather than numbers so that a case can put 3.9 or the text "tall" where an integer
// belongs. The cases share one in-memory store, so each writes its entry, constructs a cubit,
// checks it and closes it before the next.
json mapping(json cell, double fraction, json height = 2, json width = 1) {
  return {{"cellMapping", {{{{{"cellNumber", cell}, {"fraction", fraction}}}}}},
          {"gridSize", {{"height", height}, {"width", width}}}};
}

TEST(LstMatrixTranslationCubit, RestoresTheLastValidElementAndWritesItBack) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    LstMatrixTranslationCubit fresh(store);
    // The empty list is in the store right after construction, before any change of state.
    EXPECT_EQ(*store->read("lstMatrixTranslation"), (json{{"sensor_cell_mappings", json::array()}}));
    fresh.close();
  }
  struct Case {
    const char* what;
    json stored;
    std::optional<SensorCellMapping> restored;  // none: the empty state
  };
  const SensorCellMapping second{{{{{3, 0.25}}}}, 2, 1};
  const std::vector<Case> cases{
      {"two valid elements: the second", {{"sensor_cell_mappings", {{{"sensor_information", json::object()}, {"cell_mapping", mapping(1, 1.0)}},
                                                                    {{"sensor_information", json::object()}, {"cell_mapping", mapping(3, 0.25)}}}}},
       second},
      {"numbers truncated", {{"sensor_cell_mappings", {{{"sensor_information", json::object()}, {"cell_mapping", mapping(3.9, 0.25, 2.0)}}}}},
       second},
      {"no sensor information: skipped", {{"sensor_cell_mappings", {{{"cell_mapping", mapping(1, 1.0)}}, 5,
                                                                    {{"sensor_information", json::object()}, {"cell_mapping", mapping(3, 0.25)}}}}},
       second},
      {"no list", {{"other", 1}}, std::nullopt},
      {"a wrong shape fails the restore", {{"sensor_cell_mappings", {{{"sensor_information", json::object()}, {"cell_mapping", mapping(3, 0.25, "tall")}}}}},
       std::nullopt},
      {"a missing size fails the restore", {{"sensor_cell_mappings", {{{"sensor_information", json::object()}, {"cell_mapping", {{"cellMapping", json::array()}}}}}}},
       std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Has to come before the constructor, which reads the stored entry and leaves its own in
    // place.
    store->write("lstMatrixTranslation", test.stored);
    LstMatrixTranslationCubit cubit(store);
    if (test.restored) {
      ASSERT_EQ(cubit.state().mappings.size(), 1u);
      // The empty sensor_information object reads back as a default configuration.
      EXPECT_EQ(cubit.state().mappings[0].first, TesmarConfiguration());
      EXPECT_EQ(cubit.state().mappings[0].second, *test.restored);
      // Only the restored element remains of a longer list, and a cell number stored as 3.9 is now
      // 3.
      EXPECT_EQ(*store->read("lstMatrixTranslation"),
                (json{{"sensor_cell_mappings", {{{"sensor_information", json::object()}, {"cell_mapping", mapping(3, 0.25)}}}}}));
    } else {
      EXPECT_TRUE(cubit.state().mappings.empty());
    }
    cubit.close();
  }
}

}  // namespace
}  // namespace quantorium
