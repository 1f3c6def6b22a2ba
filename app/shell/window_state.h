#pragma once
// The main window opens with the size and the maximised flag it had when the user last resized,
// maximised or closed it. The state is one small JSON file, window_state.json in the
// application-support folder: {"width": 1280.0, "height": 800.0, "isMaximized": true}. A maximised
// window keeps its last normal size in the file. The position is not kept: the window opens centred.
//
//   auto store = std::make_shared<WindowStateStore>(appSupport / "window_state.json");
//   auto stored = co_await store->load();                   // before the window is shown
//   co_await showRestoredWindow(window, stored, *store);    // shows it, saves once, then follows it
//
// Thread contract: the UI event loop; the file is read and written in workers, one write after
// another, so the last save wins and the file always holds a whole object.

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/async_queue.h"
#include "foundation/clock.h"

class QWidget;

namespace quantorium {

inline constexpr double kMinimumWindowWidth = 1100;
inline constexpr double kMinimumWindowHeight = 720;
inline constexpr double kDefaultWindowWidth = 1280;
inline constexpr double kDefaultWindowHeight = 800;
inline constexpr std::chrono::milliseconds kWindowStateSaveDelay{300};
inline constexpr const char* kWindowStateFileName = "window_state.json";

struct WindowSize {
  double width = kDefaultWindowWidth;
  double height = kDefaultWindowHeight;
  bool operator==(const WindowSize&) const = default;
};

struct WindowState {
  WindowSize size;
  bool isMaximized = false;
  bool operator==(const WindowState&) const = default;
};

// Both sides finite, at least 1100 wide and 720 high.
bool isUsableWindowSize(const WindowSize& size);

// The state in a file's text; nothing unless it is an object with numbers "width" and "height", a
// boolean "isMaximized" and a usable size. Other keys are ignored.
std::optional<WindowState> parseWindowState(const std::string& text);
// {"width", "height", "isMaximized"} in that order, the sides written as reals.
std::string windowStateText(const WindowState& state);

// What the persistence asks of the window.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  virtual bool isMaximized() const = 0;
  // In logical pixels.
  virtual WindowSize size() const = 0;
};

class WindowStateStore : public std::enable_shared_from_this<WindowStateStore> {
 public:
  explicit WindowStateStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return _file; }
  // Reads the file in a worker; an unreadable file is logged ("Could not read saved window state")
  // and gives nothing.
  QCoro::Task<std::optional<WindowState>> load();
  // Writes the window's state: a maximised window keeps the stored size (1280 x 800 when none is
  // usable), otherwise its current size; an unusable size writes nothing. Failures are logged
  // ("Could not save window state") and not retried.
  QCoro::Task<> saveCurrent(const WindowManager& window);
  // The state the file holds as far as this store knows (read by load, or last written).
  const std::optional<WindowState>& stored() const { return _stored; }

 private:
  std::filesystem::path _file;
  std::optional<WindowState> _stored;
  AsyncQueue _writes;
};

// The window events the persistence tells apart; all others change nothing.
enum class WindowEvent { close, maximize, unmaximize, resize, resized, focus, blur, minimize, restore, move, moved };

// Saves on close and maximize at once; on unmaximize and resizes 300 ms after the last one.
class WindowStatePersistence {
 public:
  WindowStatePersistence(std::shared_ptr<WindowStateStore> store, const WindowManager& window,
                         Clock& clock = Clock::system());
  void onWindowEvent(WindowEvent event);
  bool isSavePending() const { return _pending.isActive(); }

 private:
  void saveSoon();
  void saveNow();

  std::shared_ptr<WindowStateStore> _store;
  const WindowManager& _window;
  Clock& _clock;
  Timer _pending;
  std::vector<QCoro::Task<>> _saves;  // saves still running
};

// A Qt top-level window as the persistence sees it; it reports the window's events to a
// persistence once one is attached.
class QtWindowManager final : public QObject, public WindowManager {
 public:
  explicit QtWindowManager(QWidget* window);
  bool isMaximized() const override;
  WindowSize size() const override;
  void follow(WindowStatePersistence* persistence) { _persistence = persistence; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _window;
  WindowStatePersistence* _persistence = nullptr;
};

// The title bar text: "zelvo quantorium (v<version>.<build>)".
std::string windowTitle(const std::string& version, const std::string& build);

// Sizes and centres the window (the stored size or 1280 x 800, minimum 1100 x 720), shows it
// maximised when nothing is stored or the stored state is maximised, saves once, and from then on
// saves on the window's events. The returned persistence follows the window while both live.
struct RestoredWindow {
  std::unique_ptr<QtWindowManager> manager;
  std::unique_ptr<WindowStatePersistence> persistence;
};
QCoro::Task<RestoredWindow> showRestoredWindow(QWidget* window, std::optional<WindowState> stored,
                                               std::shared_ptr<WindowStateStore> store, Clock& clock = Clock::system());

}  // namespace quantorium
