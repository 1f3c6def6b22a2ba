/*
 * Checks how long stream subscriptions last and who receives the values. The plain listener
 * subscribes for its own lifetime and can swap its callback, the single-child one also gets the
 * value the stream already holds, and the stateful one decides on rebuild whether to keep or renew
 * its subscription. Recorded sequences show which callback got which value, so a lost, doubled or
 * misdirected delivery changes the expected vector.
 */
#include "widgets/stream_listener.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <string>
#include <vector>

#include "foundation/state_holder.h"
#include "widgets/stateful_stream_listener.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

struct Status {
  std::string text;
};

TEST(StreamListenerTest, ListensWhileItExistsAndShowsItsChildUnchanged) {
  StreamController<int> values;
  std::vector<int> seen;
  QWidget* contextSeen = nullptr;
  auto* child = new QLabel("page");
  {
    // The inner scope ends the listener while the stream lives on. The child is parented to the
    // listener, so Qt deletes it too and it must not be touched after the scope.
    StreamListener<int> listener(
        values.stream(),
        [&](QWidget* context, const int& v) {
          contextSeen = context;
          seen.push_back(v);
        },
        child);
    EXPECT_EQ(listener.child(), child);
    EXPECT_EQ(child->parentWidget(), &listener);
    values.add(1);
    EXPECT_EQ(contextSeen, &listener);
    // A later listener replaces the first; the subscription stays the same.
    listener.setListener([&](QWidget*, const int& v) { seen.push_back(v * 10); });
    // The replaced callback multiplies by ten, so 20 in the result shows that the new one ran, and
    // the missing 2 that the old one did not.
    values.add(2);
    EXPECT_TRUE(values.hasListener());
  }
  // Gone with the widget.
  EXPECT_FALSE(values.hasListener());
  values.add(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 20}));
}

TEST(StreamListenerTest, TheListenerFindsWhatTheTreeProvides) {
  StreamController<int> values;
  QWidget window;
  Status status{"ready"};
  // Provided on the window, not on the listener, so the lookup from the listener's context has to
  // climb to the parent.
  provideInTree(&window, &status);
  std::string found;
  auto* listener = new StreamListener<int>(
      values.stream(), [&](QWidget* context, const int&) { found = findInTree<Status>(context)->text; },
      new QLabel("child"), &window);
  values.add(0);
  EXPECT_EQ(found, "ready");
  // Deleting the listener also takes it out of the window's children, so the window's destructor
  // does not delete it a second time.
  delete listener;
}

TEST(SingleChildStreamListenerTest, GetsTheLatestValueAtOnce) {
  ValueStreamController<std::string> states(std::string("connected"));
  std::vector<std::string> seen;
  // "connected" was there before the listener and is handed over during construction; only "stale"
  // arrives through add.
  SingleChildStreamListener<std::string> listener(
      states, [&](QWidget*, const std::string& s) { seen.push_back(s); }, new QLabel("child"));
  states.add("stale");
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "stale"}));
}

class Recorder {
 public:
  void onValue(const int& v) { values.push_back(v); }
  // The negative sign tells in the record which of the two methods was called.
  void onOther(const int& v) { values.push_back(-v); }
  std::vector<int> values;
};

// Opens the cubit's emit to the tests, as a source that has a state without being a value stream
// controller.
class Counter : public Cubit<int> {
 public:
  Counter() : Cubit(0) {}
  void set(int v) { emit(v); }
};

TEST(StatefulStreamListenerTest, RebuiltWithTheSameStreamAndMethodKeepsItsSubscription) {
  // A value stream tells a kept subscription from a new one: a new one is handed the latest again.
  ValueStreamController<int> values;
  Recorder recorder;
  stateful::StreamListener<int> listener(
      StreamSource<int>::of(values), DataCallback<int>::method(&recorder, &Recorder::onValue), new QLabel("mask view"));
  values.add(1);
  // A renewed subscription would be handed the latest value again and record 1, 1, 2 instead of 1,
  // 2.
  listener.rebuild(StreamSource<int>::of(values), DataCallback<int>::method(&recorder, &Recorder::onValue));
  values.add(2);
  EXPECT_EQ(recorder.values, (std::vector<int>{1, 2}));

  // Another method of the same object is another callback.
  listener.rebuild(StreamSource<int>::of(values), DataCallback<int>::method(&recorder, &Recorder::onOther));
  // Nothing was added since 2: the -2 is the latest value, handed to the new subscription on
  // rebuild.
  EXPECT_EQ(recorder.values, (std::vector<int>{1, 2, -2}));
  // The same method of another object too.
  Recorder second;
  listener.rebuild(StreamSource<int>::of(values), DataCallback<int>::method(&second, &Recorder::onOther));
  // The second recorder got -2 on subscribing and now gets -3; the first stays at three entries,
  // so its subscription has ended.
  values.add(3);
  EXPECT_EQ(recorder.values, (std::vector<int>{1, 2, -2}));
  EXPECT_EQ(second.values, (std::vector<int>{-2, -3}));
}

TEST(StatefulStreamListenerTest, RebuiltWithANewFunctionOrStreamResubscribes) {
  Counter first;
  Counter other;
  std::vector<std::string> seen;
  // Kept in a variable because a function callback is recognised by its copies: a second call of
  // function() with the same lambda text makes a different callback.
  auto callback = DataCallback<int>::function([&](const int& v) { seen.push_back("a" + std::to_string(v)); });
  {
    stateful::StreamListener<int> listener(StreamSource<int>::of(first), callback, nullptr);
    first.set(1);
    // A copy of the same function is the same callback.
    listener.rebuild(StreamSource<int>::of(first), callback);
    first.set(2);
    // A new function, even one doing the same, is not.
    listener.rebuild(StreamSource<int>::of(first),
                     DataCallback<int>::function([&](const int& v) { seen.push_back("b" + std::to_string(v)); }));
    // Only "b3" follows: the old callback adds no "a3", and resubscribing to a cubit's stream
    // replays no "b2".
    first.set(3);
    // Another stream: the old one is left.
    listener.rebuild(StreamSource<int>::of(other),
                     DataCallback<int>::function([&](const int& v) { seen.push_back("c" + std::to_string(v)); }));
    // The 4 goes to the stream that was left and is not recorded, the 5 gives "c5". After the
    // scope, 6 and 7 find no listener.
    first.set(4);
    other.set(5);
  }
  first.set(6);
  other.set(7);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "b3", "c5"}));
  first.close();
  other.close();
}

}  // namespace
}  // namespace quantorium
