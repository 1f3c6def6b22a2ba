/*
 * Checks the archive's selection state and the cubit that changes it. A table brings a fresh cubit
 * into a start state, attaches a Recorder to its stream, runs one operation and compares the
 * resulting state and whether anything was published. Operations that leave the state equal must
 * stay silent. Two further tests cover the status of a group and deselecting a group beside other
 * paths.
 */
#include <gtest/gtest.h>

#include <vector>

#include "archive_browser/archive_selection.h"

namespace quantorium {
namespace {

// Counts what the cubit publishes.
struct Recorder {
  // The listener holds this, so a Recorder must not be copied or moved.
  explicit Recorder(ArchiveSelectionCubit& cubit)
      : subscription(cubit.stream().listen([this](const ArchiveSelectionState& state) { states.push_back(state); })) {}
  // Declared before subscription, so the list exists before the listener is attached and is
  // destroyed after the subscription.
  std::vector<ArchiveSelectionState> states;
  Subscription subscription;
};

TEST(ArchiveSelectionStateTest, StatusOfAGroup) {
  // With a and c selected, a repeated path still counts as all, {a, b} is partial, and an empty
  // group is none rather than all.
  const ArchiveSelectionState state(true, {"a", "c"});
  struct Case {
    std::vector<std::string> paths;
    ArchiveSelectionScopeStatus status;
  };
  const Case cases[] = {
      {{}, ArchiveSelectionScopeStatus::none},
      {{"a", "a"}, ArchiveSelectionScopeStatus::all},
      {{"a", "b"}, ArchiveSelectionScopeStatus::partial},
      {{"b", "d"}, ArchiveSelectionScopeStatus::none},
      {{"c", "a"}, ArchiveSelectionScopeStatus::all},
  };
  for (const auto& c : cases) EXPECT_EQ(state.statusFor(c.paths), c.status);
  EXPECT_EQ(ArchiveSelectionState(true, {"b", "a"}), ArchiveSelectionState(true, {"a", "b"}));
  EXPECT_NE(ArchiveSelectionState(false, {"a"}), ArchiveSelectionState(true, {"a"}));
}

TEST(ArchiveSelectionCubitTest, OperationsAndWhatTheyPublish) {
  using Op = std::function<void(ArchiveSelectionCubit&)>;
  struct Case {
    const char* what;
    ArchiveSelectionState start;
    Op op;
    ArchiveSelectionState expected;
    bool publishes;
  };
  const Case cases[] = {
      {"toggle twice turns the mode on", {false, {}}, [](auto& c) { c.toggle("a"), c.toggle("a"); }, {true, {}}, true},
      {"select nothing turns the mode on", {false, {}}, [](auto& c) { c.selectMany({}); }, {true, {}}, true},
      {"deselect an unselected path", {true, {"a"}}, [](auto& c) { c.deselectMany({"b"}); }, {true, {"a"}}, false},
      {"select adds to the selection", {true, {"a"}}, [](auto& c) { c.selectMany({"b", "a"}); }, {true, {"a", "b"}},
       true},
      {"clear with nothing selected", {true, {}}, [](auto& c) { c.clear(); }, {true, {}}, false},
      {"clear keeps the mode", {true, {"a"}}, [](auto& c) { c.clear(); }, {true, {}}, true},
      {"enter while in the mode", {true, {"a"}}, [](auto& c) { c.enterSelectionMode(); }, {true, {"a"}}, false},
      {"exit drops the selection", {true, {"a"}}, [](auto& c) { c.exitSelectionMode(); }, {}, true},
      {"prune with every path present", {true, {"a", "b"}}, [](auto& c) { c.pruneMissing({"b", "a", "z"}); },
       {true, {"a", "b"}}, false},
      {"prune drops the missing path", {true, {"a", "b"}}, [](auto& c) { c.pruneMissing({"b"}); },
       {true, {"b"}}, true},
      {"prune with nothing selected", {true, {}}, [](auto& c) { c.pruneMissing({}); }, {true, {}}, false},
  };
  for (const auto& c : cases) {
    ArchiveSelectionCubit cubit;
    // Reach the start state through the public operations.
    if (c.start.selectionMode()) cubit.enterSelectionMode();
    // selectMany turns the mode on even for an empty list, so calling it here would spoil the
    // starts that have the mode off.
    if (c.start.selectedCount() > 0) {
      cubit.selectMany(std::vector<std::string>(c.start.selectedPaths().begin(), c.start.selectedPaths().end()));
    }
    ASSERT_EQ(cubit.state(), c.start) << c.what;
    // Attached after the setup, so the publications that led to the start state are not counted.
    Recorder recorder(cubit);
    c.op(cubit);
    EXPECT_EQ(cubit.state(), c.expected) << c.what;
    // Looks at whether something was published, not how often: toggling twice may publish more
    // than once.
    EXPECT_EQ(!recorder.states.empty(), c.publishes) << c.what;
    cubit.close();
  }
}

TEST(ArchiveSelectionCubitTest, ScopeActionsLeaveOtherPathsSelected) {
  ArchiveSelectionCubit cubit;
  cubit.selectMany({"/day1/a", "/day1/b", "/day2/c"});
  const std::vector<std::string> day1{"/day1/a", "/day1/b"};
  EXPECT_EQ(cubit.state().statusFor(day1), ArchiveSelectionScopeStatus::all);
  cubit.deselectMany(day1);
  // The mode is on though enterSelectionMode() was never called: selectMany switched it on, and
  // deselecting does not switch it off.
  EXPECT_EQ(cubit.state(), ArchiveSelectionState(true, {"/day2/c"}));
  cubit.close();
}

}  // namespace
}  // namespace quantorium
