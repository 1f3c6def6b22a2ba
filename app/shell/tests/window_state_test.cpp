/*
 * Checks how the window's size and maximized flag are turned into text, saved after window events
 * and applied to a window again. The fixture chains a fake window, the persistence, the store and
 * a file in a temporary folder, while the last test uses real widgets. The save delay runs on a
 * virtual clock, but the write itself finishes in real time. Tests therefore advance the clock
 * first and then pump events until the file has caught up.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>
#include <limits>
#include <sstream>

#include "shell/window_state.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which parseWindowState() turns into no
// state.
std::string fileContentOf(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowStateTest, OnlyAWholeUsableStateIsRead) {
  struct Case {
    const char* text;
    std::optional<WindowState> expected;
  };
  // The smallest size accepted is 1100 by 720, limits included: 1100 passes and 1099.9 does not.
  // Fractions and unknown keys are fine, but a missing key or a quoted number or flag rejects the
  // whole text. 1e400 is valid JSON syntax yet too large for a double.
  const Case cases[] = {
      {R"({"width": 1400, "height": 900, "isMaximized": false})", WindowState{{1400, 900}, false}},
      {R"({"width": 1280.5, "height": 800.0, "isMaximized": true, "x": 3})", WindowState{{1280.5, 800}, true}},
      {R"({"width": 1100, "height": 720, "isMaximized": false})", WindowState{{1100, 720}, false}},
      {R"({"width": 1000, "height": 700, "isMaximized": false})", std::nullopt},
      {R"({"width": 1099.9, "height": 900, "isMaximized": false})", std::nullopt},
      {R"({"width": 1400, "height": 900, "isMaximized": "true"})", std::nullopt},
      {R"({"width": "1400", "height": 900, "isMaximized": false})", std::nullopt},
      {R"({"width": 1400, "isMaximized": false})", std::nullopt},
      {R"({"width": 1e400, "height": 900, "isMaximized": false})", std::nullopt},
      {R"([1400, 900, false])", std::nullopt},
      {R"({"width": 1400, "height": 900, "isMaximized": fal)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWindowState(c.text), c.expected);
  }
  // JSON has no literal for these two, so they are passed directly. Infinity exceeds every minimum
  // and NaN makes every `<` comparison false, so a plain "too small" test would let both through.
  EXPECT_FALSE(isUsableWindowSize({std::numeric_limits<double>::quiet_NaN(), 900}));
  EXPECT_FALSE(isUsableWindowSize({std::numeric_limits<double>::infinity(), 900}));
  EXPECT_EQ(windowStateText({{1280, 800}, true}), R"({"width":1280.0,"height":800.0,"isMaximized":true})");
}

// Stands in for the real window; tests set its fields directly. The initial 1300 by 850 differs
// from the default of 1280 by 800, so a saved file shows which of the two was used.
class FakeWindow final : public WindowManager {
 public:
  bool isMaximized() const override { return maximized; }
  WindowSize size() const override { return current; }
  bool maximized = false;
  WindowSize current{1300, 850};
};

class WindowStatePersistenceTest : public ::testing::Test {
 protected:
  // An absent file and an unreadable text both give no state, so tests that need to tell them
  // apart ask fs::exists().
  std::optional<WindowState> onDisk() const {
    if (!fs::exists(file)) return std::nullopt;
    return parseWindowState(fileContentOf(file));
  }
  // Waits for the writes started so far.
  void settle() {
    // The file is parsed on each try, so a half-written one simply does not match yet. With
    // nothing stored the wait ends at once. A timeout is not reported here; the caller's own check
    // of the file then fails.
    testing::pumpUntil([&] { return onDisk() == store->stored() || !store->stored(); }, std::chrono::seconds(10));
    testing::drainEvents();
  }

  // Members are built in this order and each uses earlier ones: the path needs the folder, the
  // store the path, the persistence the store, window and clock.
  testing::TempDir folder;
  fs::path file = folder / kWindowStateFileName;
  std::shared_ptr<WindowStateStore> store = std::make_shared<WindowStateStore>(file);
  VirtualClock clock;
  FakeWindow window;
  WindowStatePersistence persistence{store, window, clock};
};

TEST_F(WindowStatePersistenceTest, ResizesAreSavedOnce300MsAfterTheLastOne) {
  for (int i = 0; i < 10; ++i) {
    window.current = {1200.0 + i, 800};
    persistence.onWindowEvent(i % 2 ? WindowEvent::resized : WindowEvent::resize);
    clock.advance(std::chrono::milliseconds(25));
  }
  // The loop already advanced 25 ms past the last event, so this reaches 299 ms after it. By then
  // 524 ms have passed since the first event, so a delay that did not restart would have saved
  // already.
  clock.advance(std::chrono::milliseconds(299 - 25));
  testing::drainEvents();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(persistence.isSavePending());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(persistence.isSavePending());
  settle();
  EXPECT_EQ(onDisk(), (WindowState{{1209, 800}, false}));
}

TEST_F(WindowStatePersistenceTest, CloseAndMaximizeSaveAtOnceAndAMaximizedWindowKeepsItsNormalSize) {
  window.current = {1400, 900};
  persistence.onWindowEvent(WindowEvent::resize);
  // The clock has not moved since the resize, so the save comes from the close itself, which also
  // ends the pending one.
  persistence.onWindowEvent(WindowEvent::close);
  EXPECT_FALSE(persistence.isSavePending());
  settle();
  EXPECT_EQ(onDisk(), (WindowState{{1400, 900}, false}));

  // The full-screen size must not replace the size to return to: the file keeps 1400 by 900 and
  // only the flag changes.
  window.maximized = true;
  window.current = {1920, 1080};
  persistence.onWindowEvent(WindowEvent::maximize);
  settle();
  EXPECT_EQ(onDisk(), (WindowState{{1400, 900}, true}));

  // Moving, focusing and the like write nothing.
  fs::remove(file);
  for (auto event : {WindowEvent::move, WindowEvent::moved, WindowEvent::focus, WindowEvent::blur, WindowEvent::minimize,
                     WindowEvent::restore}) {
    persistence.onWindowEvent(event);
  }
  // One second is well past the 300 ms delay, so a save started by one of these events would show.
  clock.advance(std::chrono::seconds(1));
  testing::drainEvents();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(persistence.isSavePending());
}

TEST_F(WindowStatePersistenceTest, AnUnusableSizeWritesNothingAndAnUnwritableFileIsOnlyLogged) {
  window.current = {900, 600};
  testing::runTask(store->saveCurrent(window));
  EXPECT_FALSE(fs::exists(file));

  // A folder where the file should be: the save fails, the folder stays.
  fs::create_directories(file / "inside");
  window.current = {1400, 900};
  // This size passes the check that stopped the first save. The path is now a folder with content,
  // and the task must still finish.
  testing::runTask(store->saveCurrent(window));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(WindowStatePersistenceTest, TheStoredStateSurvivesARestartAndAMaximizedFirstRunKeepsTheDefaultSize) {
  EXPECT_EQ(testing::runTask(store->load()), std::nullopt);
  window.maximized = true;
  // No normal size is known yet, so the default 1280 by 800 is written instead of the window's
  // 1300 by 850.
  testing::runTask(store->saveCurrent(window));
  EXPECT_EQ(fileContentOf(file), R"({"width":1280.0,"height":800.0,"isMaximized":true})");

  auto restarted = std::make_shared<WindowStateStore>(file);
  EXPECT_EQ(testing::runTask(restarted->load()), (WindowState{{1280, 800}, true}));
  {
    std::ofstream out(file);
    out << "{ not json";
  }
  // The same store loaded a good state just before; a broken file must give nothing, not that
  // earlier state.
  EXPECT_EQ(testing::runTask(restarted->load()), std::nullopt);
}

TEST(ShowRestoredWindowTest, TheWindowOpensMaximizedWithoutAStateAndAtItsSizeWithOne) {
  testing::TempDir folder;
  const auto file = folder / kWindowStateFileName;
  VirtualClock clock;
  {
    QWidget window;
    auto store = std::make_shared<WindowStateStore>(file);
    auto restored = testing::runTask(showRestoredWindow(&window, std::nullopt, store, clock));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.minimumSize(), QSize(1100, 720));
    // Read without waiting: the first save is done by the time the task ends.
    EXPECT_EQ(parseWindowState(fileContentOf(file)), (WindowState{{1280, 800}, true}));
  }
  {
    QWidget window;
    auto store = std::make_shared<WindowStateStore>(file);
    const WindowState stored{{1500, 950}, false};
    // The state comes from the argument; the file still holds the maximized one from the block
    // above and is overwritten.
    auto restored = testing::runTask(showRestoredWindow(&window, stored, store, clock));
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.size(), QSize(1500, 950));
    EXPECT_EQ(parseWindowState(fileContentOf(file)), stored);
    // The window's own resize reaches the persistence.
    window.resize(1600, 1000);
    testing::drainEvents();
    EXPECT_TRUE(restored.persistence->isSavePending());
    clock.advance(kWindowStateSaveDelay);
    ASSERT_TRUE(testing::pumpUntil([&] { return parseWindowState(fileContentOf(file)) == WindowState{{1600, 1000}, false}; },
                                   std::chrono::seconds(10)));
  }
  EXPECT_EQ(windowTitle("2.4.1", "77"), "zelvo quantorium (v2.4.1.77)");
}

}  // namespace
}  // namespace quantorium
