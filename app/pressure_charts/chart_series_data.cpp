/*
 * Keeps the wanted visibility of a series while its controller is hidden or replaced. The value
 * moves between three maps: by series id until a new controller registers, by controller while
 * hidden, and by controller until the after-frame action runs. Each hide call is paired with its
 * own restore call, which clears the saved values.
 */
#include "pressure_charts/chart_series_data.h"

#include <QCoreApplication>
#include <QTimer>

namespace quantorium {

SeriesDataAndController::SeriesDataAndController(std::vector<ChartData> data, AfterFrame afterFrame)
    : _data(std::move(data)), _afterFrame(std::move(afterFrame)) {
  if (!_afterFrame) {
    _afterFrame = [](std::function<void()> action) {
      QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
    };
  }
}

// Queued after-frame actions capture this, so they check the flag before touching any member.
SeriesDataAndController::~SeriesDataAndController() { *_alive = false; }

std::optional<bool> SeriesDataAndController::pendingVisibility(const std::string& id) const {
  const auto it = _pendingVisibility.find(id);
  if (it == _pendingVisibility.end()) return std::nullopt;
  return it->second;
}

// Looks at the deferred value first, then the saved one, then the controller itself, whose own
// state may be only the temporary hiding.
bool SeriesDataAndController::savedOrCurrent(const std::shared_ptr<ChartSeriesController>& controller) const {
  // A visibility still waiting for the controller's first frame is what it is about to show.
  if (const auto deferred = _deferred.find(controller.get()); deferred != _deferred.end()) return deferred->second;
  const auto saved = _savedVisibility.find(controller.get());
  return saved != _savedVisibility.end() ? saved->second : controller->isVisible();
}

// The visibility remembered for the id wins over that of the replaced controller, which wins over
// the new controller's own. If the user had switched a series off, a new controller that starts
// visible is switched off after its first frame. With neither value and nothing hidden, the
// controller stays as it is.
void SeriesDataAndController::addController(const std::string& id, std::shared_ptr<ChartSeriesController> controller) {
  std::optional<bool> oldVisibility;
  if (const auto old = _controllers.find(id); old != _controllers.end()) {
    // A visibility still waiting for the old controller's first frame is what it would show.
    oldVisibility = savedOrCurrent(old->second);
    // The maps are keyed by raw pointer, so entries must go before the old controller can be freed
    // and its address reused.
    _deferred.erase(old->second.get());
    _savedVisibility.erase(old->second.get());
  }
  _controllers[id] = controller;
  std::optional<bool> pending;
  if (const auto it = _pendingVisibility.find(id); it != _pendingVisibility.end()) {
    pending = it->second;
    _pendingVisibility.erase(it);
  }
  bool apply = false;
  if (_hidden) {
    _savedVisibility[controller.get()] = pending.value_or(oldVisibility.value_or(controller->isVisible()));
    apply = false;
  } else if (pending || oldVisibility) {
    apply = pending ? *pending : *oldVisibility;
  } else {
    return;
  }
  // The controller's renderer exists only after its first frame.
  if (!_hidden) _deferred[controller.get()] = apply;
  std::weak_ptr<bool> alive = _alive;
  std::weak_ptr<ChartSeriesController> weak = controller;
  _afterFrame([this, alive, weak, id, apply] {
    const auto live = alive.lock();
    const auto target = weak.lock();
    if (!live || !*live || !target) return;
    const auto current = _controllers.find(id);
    if (current != _controllers.end() && current->second == target) _deferred.erase(target.get());
    // Nothing is revealed while hidden: the saved visibility is restored later instead.
    if ((_hidden && apply) || !target->hasRenderer()) return;
    // By now another controller may have been registered under this id; the replaced one is left
    // alone.
    if (current == _controllers.end() || current->second != target) return;
    if (target->isVisible() == apply) return;
    target->setVisible(apply);
    target->notifyVisibilityChanged();
  });
}

void SeriesDataAndController::updateDataSource(const std::vector<int>& added,
                                               const std::optional<std::vector<int>>& removed) {
  // The argument order turns round here: the controller takes the removed indexes first.
  for (const auto& [id, controller] : _controllers) controller->updateDataPoints(removed, added);
}

void SeriesDataAndController::hideForEmptyRange() {
  _hidden = true;
  for (const auto& [id, controller] : _controllers) {
    // try_emplace keeps the first saved value, so a second call while already hidden does not
    // overwrite it with false.
    _savedVisibility.try_emplace(controller.get(), savedOrCurrent(controller));
    if (controller->isVisible()) {
      controller->setVisible(false);
      controller->notifyVisibilityChanged();
    }
  }
  // The deferred values now live in _savedVisibility; left here, they would take precedence over
  // it in savedOrCurrent().
  _deferred.clear();
}

void SeriesDataAndController::restoreAfterEmptyRange() {
  _hidden = false;
  for (const auto& [id, controller] : _controllers) {
    const auto saved = _savedVisibility.find(controller.get());
    if (saved == _savedVisibility.end() || controller->isVisible() == saved->second) continue;
    controller->setVisible(saved->second);
    controller->notifyVisibilityChanged();
  }
  _savedVisibility.clear();
}

void SeriesDataAndController::rememberPendingVisibility() {
  // A value already waiting under an id is kept, as it is older than the state of the current
  // controller.
  for (const auto& [id, controller] : _controllers) _pendingVisibility.try_emplace(id, savedOrCurrent(controller));
}

void SeriesDataAndController::hideForFullRebuild() {
  rememberPendingVisibility();
  _hidden = true;
  _savedVisibility.clear();
  _deferred.clear();
}

void SeriesDataAndController::restoreForFullRebuild() {
  // Controllers registered while hidden have their wanted value only in _savedVisibility, so it is
  // moved to the ids before that map is cleared.
  rememberPendingVisibility();
  _hidden = false;
  _savedVisibility.clear();
}

}  // namespace quantorium
