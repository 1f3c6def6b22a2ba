/*
 * Runs ArchiveSearch on a virtual clock against an index that answers when the test says so. A
 * change to non-blank text starts a 250 ms wait; when it runs out, the index gets one question and
 * suspends, polling its answer slot on 1 ms timers until the test fills it. The tests therefore
 * advance the clock twice: past the wait, then a few milliseconds more for the answer to reach the
 * state.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <vector>

#include "archive_browser/archive_search.h"
#include "foundation/clock.h"

namespace quantorium {
namespace {

// An index whose answers the test releases one by one, in any order.
struct ScriptedIndex {
  struct Pending {
    std::string text;
    // Shared by the suspended query and the test. The outer optional tells "not answered yet" from
    // an answer with no paths.
    std::shared_ptr<std::optional<std::vector<std::string>>> answer;
  };
  std::vector<Pending> asked;

  ArchiveSearch::Query query(VirtualClock& clock) {
    return [this, &clock](std::string text) -> QCoro::Task<std::vector<std::string>> {
      auto answer = std::make_shared<std::optional<std::vector<std::string>>>();
      asked.push_back({text, answer});
      while (!*answer) co_await sleepOn(clock);
      co_return **answer;
    };
  }
  static QCoro::Task<> sleepOn(VirtualClock& clock);
};

// Resumes on the next firing of a short virtual timer.
QCoro::Task<> ScriptedIndex::sleepOn(VirtualClock& clock) {
  struct Awaiter {
    VirtualClock& clock;
    // Resuming destroys the Awaiter while the timer callback still runs; the copy held by the
    // callback keeps the timer from going with it.
    std::shared_ptr<Timer> timer = std::make_shared<Timer>();
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      *timer = clock.singleShot(std::chrono::milliseconds(1), [handle, keep = timer] { handle.resume(); });
    }
    void await_resume() {}
  };
  co_await Awaiter{clock};
}

class ArchiveSearchTest : public ::testing::Test {
 protected:
  void TearDown() override { search->close(); }
  VirtualClock clock;
  ScriptedIndex index;
  // Declared last because its initialiser uses clock and index, which must also outlive it.
  std::shared_ptr<ArchiveSearch> search = ArchiveSearch::create(index.query(clock), clock);
};

TEST_F(ArchiveSearchTest, AsksTheIndexOnceAfterTypingPauses) {
  search->textChanged("w");
  clock.advance(std::chrono::milliseconds(200));
  search->textChanged("wa");
  clock.advance(std::chrono::milliseconds(200));
  search->textChanged(" walk ");
  clock.advance(std::chrono::milliseconds(249));
  EXPECT_TRUE(index.asked.empty());
  // The trimmed text is published at once. The empty set means no match so far, while nullopt
  // stands for no filter.
  EXPECT_EQ(search->state(), (ArchiveSearchState{"walk", std::set<std::string>()}));
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(index.asked.size(), 1u);
  EXPECT_EQ(index.asked[0].text, "walk");
  *index.asked[0].answer = std::vector<std::string>{"/a/walk.tesmar", "/a/walk.tesmar"};
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(search->state(), (ArchiveSearchState{"walk", std::set<std::string>{"/a/walk.tesmar"}}));
}

TEST_F(ArchiveSearchTest, DropsTheAnswerForAnOlderText) {
  search->textChanged("run");
  clock.advance(ArchiveSearch::kDebounce);
  search->textChanged("runs");
  clock.advance(ArchiveSearch::kDebounce);
  ASSERT_EQ(index.asked.size(), 2u);
  *index.asked[1].answer = std::vector<std::string>{"/a/runs.tesmar"};
  clock.advance(std::chrono::milliseconds(5));
  *index.asked[0].answer = std::vector<std::string>{"/a/run.tesmar"};
  // The newer question was answered first, so the late answer for "run" arrives on a state already
  // filled for "runs".
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(search->state(), (ArchiveSearchState{"runs", std::set<std::string>{"/a/runs.tesmar"}}));
}

TEST_F(ArchiveSearchTest, BlankOrClearedTextShowsEverythingWithoutAsking) {
  search->textChanged("   ");
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(index.asked.empty());
  EXPECT_EQ(search->state(), (ArchiveSearchState{"", std::nullopt}));

  search->textChanged("walk");
  // Clearing inside the 250 ms cancels the question for "walk" that was still waiting.
  search->textChanged("");
  EXPECT_EQ(search->state(), (ArchiveSearchState{"", std::nullopt}));
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(index.asked.empty());
}

TEST_F(ArchiveSearchTest, AnAnswerAfterCloseIsIgnored) {
  search->textChanged("walk");
  clock.advance(ArchiveSearch::kDebounce);
  ASSERT_EQ(index.asked.size(), 1u);
  search->close();
  *index.asked[0].answer = std::vector<std::string>{"/a/walk.tesmar"};
  std::weak_ptr<ArchiveSearch> weak = search;
  search.reset();
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_TRUE(weak.expired());
  // TearDown calls close() through search, so the pointer must not stay null.
  search = ArchiveSearch::create(index.query(clock), clock);
}

}  // namespace
}  // namespace quantorium
