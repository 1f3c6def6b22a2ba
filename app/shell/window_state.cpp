/*
 * Brings the main window back in its last size and maximised state and records later changes. At
 * start, showRestoredWindow applies a state read by WindowStateStore::load, saves once and
 * attaches the persistence. From then on Qt events pass through QtWindowManager's filter to
 * WindowStatePersistence, which saves at once or after a delay. Each save asks the window for its
 * state through the WindowManager interface and hands the text to a worker. The store's _stored
 * value links these steps, as it supplies the normal size while the window is maximised.
 */
#include "shell/window_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

// The finite test matters for infinity, which would pass both minimum comparisons. The limits
// themselves are allowed: 1100 x 720 is usable, 1099.5 x 720 is not.
bool isUsableWindowSize(const WindowSize& size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= kMinimumWindowWidth &&
         size.height >= kMinimumWindowHeight;
}

std::optional<WindowState> parseWindowState(const std::string& text) {
  // With exceptions switched off, malformed or empty text gives a discarded value instead of
  // throwing, so a damaged file ends up the same as no saved state.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto width = json.find("width");
  const auto height = json.find("height");
  const auto maximized = json.find("isMaximized");
  if (width == json.end() || height == json.end() || maximized == json.end()) return std::nullopt;
  if (!width->is_number() || !height->is_number() || !maximized->is_boolean()) return std::nullopt;
  WindowState state{{width->get<double>(), height->get<double>()}, maximized->get<bool>()};
  if (!isUsableWindowSize(state.size)) return std::nullopt;
  return state;
}

std::string windowStateText(const WindowState& state) {
  // The ordered variant keeps insertion order; plain nlohmann::json would sort the keys by name.
  nlohmann::ordered_json json;
  json["width"] = state.size.width;
  json["height"] = state.size.height;
  json["isMaximized"] = state.isMaximized;
  return json.dump();
}

// ---- WindowStateStore ---------------------------------------------------------------------------

WindowStateStore::WindowStateStore(std::filesystem::path file) : _file(std::move(file)) {}

QCoro::Task<std::optional<WindowState>> WindowStateStore::load() {
  // Keeps the store alive across the co_await even if its last outside owner lets go. The store
  // must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  auto read = co_await runInWorker("window state", [file = _file](const CancellationToken&) -> Result<std::string, std::optional<WindowState>> {
    std::error_code error;
    // A file that does not exist yet, as on a first start, counts as a successful read of nothing,
    // so no warning is logged.
    if (!std::filesystem::exists(file, error)) return Success(std::optional<WindowState>());
    std::ifstream in(file, std::ios::binary);
    if (!in) return Failure(std::string("cannot open ") + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return Failure(std::string("cannot read ") + file.string());
    return Success(parseWindowState(text.str()));
  });
  if (read.isFailure()) {
    zelvoLog()->warning("Could not read saved window state", {.error = read.failure().value_or("")});
    _stored.reset();
  } else {
    _stored = read.value();
  }
  co_return _stored;
}

QCoro::Task<> WindowStateStore::saveCurrent(const WindowManager& window) {
  auto self = shared_from_this();
  // The window is read before the first co_await, and a QCoro task runs up to there during the
  // call, so the reference is not used once the write is waiting.
  const bool maximized = window.isMaximized();
  WindowSize size;
  if (maximized) {
    // A maximised window reports the size it fills, not the one to return to. With 1300 x 850
    // stored, maximising saves 1300 x 850 with the flag set.
    size = _stored ? _stored->size : WindowSize{};
  } else {
    size = window.size();
  }
  if (!isUsableWindowSize(size)) co_return;
  const WindowState state{size, maximized};
  // Set before the write is queued, so a maximise arriving while that write still runs already
  // finds this normal size.
  _stored = state;
  std::function<QCoro::Task<Result<std::string>>()> job = [file = _file, text = windowStateText(state)]() {
    return runInWorker("window state", [file, text](const CancellationToken&) { return writeFileAtomically(file, text); });
  };
  const auto written = co_await _writes.add<Result<std::string>>(job);
  if (written && written->isFailure()) {
    zelvoLog()->warning("Could not save window state", {.error = written->failure().value_or("")});
  }
}

// ---- WindowStatePersistence ---------------------------------------------------------------------

WindowStatePersistence::WindowStatePersistence(std::shared_ptr<WindowStateStore> store, const WindowManager& window,
                                               Clock& clock)
    : _store(std::move(store)), _window(window), _clock(clock) {}

// Closing cannot wait for the timer, since the window may be gone when it fires. Moves fall to the
// default branch because the position is not part of the state.
void WindowStatePersistence::onWindowEvent(WindowEvent event) {
  switch (event) {
    case WindowEvent::close:
    case WindowEvent::maximize:
      saveNow();
      return;
    case WindowEvent::unmaximize:
    case WindowEvent::resize:
    case WindowEvent::resized:
      saveSoon();
      return;
    default:
      return;
  }
}

void WindowStatePersistence::saveSoon() {
  // Restarting the timer merges a drag into one save: resizes at 0, 100 and 200 ms lead to a
  // single save at about 500 ms. The window is read only then, so a maximised flag that changes
  // shortly after a resize is still seen.
  _pending.cancel();
  _pending = _clock.singleShot(kWindowStateSaveDelay, [this] { saveNow(); });
}

void WindowStatePersistence::saveNow() {
  // This save already covers whatever the delayed one would have written.
  _pending.cancel();
  // Drops finished tasks on each save, so the list does not grow with every resize.
  std::erase_if(_saves, [](const QCoro::Task<>& task) { return task.isReady(); });
  _saves.push_back(_store->saveCurrent(_window));
}

// ---- QtWindowManager ----------------------------------------------------------------------------

QtWindowManager::QtWindowManager(QWidget* window) : _window(window) { window->installEventFilter(this); }

bool QtWindowManager::isMaximized() const { return _window->isMaximized(); }

WindowSize QtWindowManager::size() const {
  return {static_cast<double>(_window->width()), static_cast<double>(_window->height())};
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
  // Until follow() attaches a persistence, events pass unrecorded. The filter returns false in
  // every case, so the window still handles them itself.
  if (watched != _window || !_persistence) return false;
  switch (event->type()) {
    case QEvent::Close:
      _persistence->onWindowEvent(WindowEvent::close);
      break;
    case QEvent::Resize:
      _persistence->onWindowEvent(WindowEvent::resize);
      break;
    case QEvent::Move:
      _persistence->onWindowEvent(WindowEvent::move);
      break;
    case QEvent::WindowStateChange: {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      // Comparing old and new flags reports only real changes of the maximised bit. Minimising a
      // maximised window leaves the bit set on both sides and reports nothing.
      const bool was = change->oldState() & Qt::WindowMaximized;
      const bool is = _window->windowState() & Qt::WindowMaximized;
      if (is && !was) _persistence->onWindowEvent(WindowEvent::maximize);
      if (was && !is) _persistence->onWindowEvent(WindowEvent::unmaximize);
      break;
    }
    default:
      break;
  }
  return false;
}

std::string windowTitle(const std::string& version, const std::string& build) {
  return "zelvo quantorium (v" + version + "." + build + ")";
}

QCoro::Task<RestoredWindow> showRestoredWindow(QWidget* window, std::optional<WindowState> stored,
                                               std::shared_ptr<WindowStateStore> store, Clock& clock) {
  const WindowSize size = stored ? stored->size : WindowSize{};
  window->setMinimumSize(static_cast<int>(kMinimumWindowWidth), static_cast<int>(kMinimumWindowHeight));
  // The normal size is set even when the window is about to be maximised, so that un-maximising
  // has a size to return to.
  window->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  RestoredWindow restored;
  restored.manager = std::make_unique<QtWindowManager>(window);
  if (!stored || stored->isMaximized) {
    window->showMaximized();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
  // Saved before the persistence is attached, so the events caused by showing the window start no
  // saves of their own. With nothing stored, this writes 1280 x 800, maximised.
  co_await store->saveCurrent(*restored.manager);
  restored.persistence = std::make_unique<WindowStatePersistence>(store, *restored.manager, clock);
  // Manager and persistence point at each other. Both live on the heap, so moving the returned
  // struct leaves these addresses valid.
  restored.manager->follow(restored.persistence.get());
  co_return restored;
}

}  // namespace quantorium
