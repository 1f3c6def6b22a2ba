/*
 * Turns typed text into delayed index queries and publishes the answers. textChanged() emits the
 * new text with empty matches at once and restarts the timer; when that fires, run() awaits the
 * query and emits the paths only if the text is still current.
 */
#include "archive_browser/archive_search.h"

#include <QString>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

std::string toString(const ArchiveSearchState& state) {
  return "ArchiveSearchState(text: " + state.text +
         ", matches: " + (state.matches ? std::to_string(state.matches->size()) : std::string("none")) + ")";
}

std::shared_ptr<ArchiveSearch> ArchiveSearch::create(Query query, Clock& clock) {
  return std::shared_ptr<ArchiveSearch>(new ArchiveSearch(std::move(query), clock));
}

void ArchiveSearch::textChanged(const std::string& text) {
  if (isClosed()) return;
  _debounce.cancel();
  const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (trimmed.empty()) {
    emit({"", std::nullopt});
    return;
  }
  emit({trimmed, std::set<std::string>()});
  // Weak, so that a waiting timer does not keep a dropped search alive; run() takes the strong
  // reference.
  std::weak_ptr<ArchiveSearch> weak = weak_from_this();
  _debounce = _clock.singleShot(kDebounce, [weak, trimmed] {
    if (auto self = weak.lock()) runDetached(self->run(trimmed));
  });
}

QCoro::Task<> ArchiveSearch::run(std::string text) {
  auto self = shared_from_this();
  std::vector<std::string> paths;
  try {
    paths = co_await _query(text);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Archive search failed: ") + error.what());
  }
  // The text may have changed during the wait: after "ab" and then "abc", the answer for "ab" no
  // longer equals state().text and is dropped. A failed query gets here with no paths and is
  // published as an empty match set.
  if (isClosed() || state().text != text) co_return;
  emit({text, std::set<std::string>(paths.begin(), paths.end())});
}

void ArchiveSearch::close() {
  _debounce.cancel();
  Cubit::close();
}

}  // namespace quantorium
