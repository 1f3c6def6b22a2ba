#pragma once
// The archive page's search: the trimmed text, and the paths the index found for it. A change
// waits until typing has paused for 250 ms before it asks the index; an answer for an older text
// is dropped. Between a change and its answer the matches are empty, so the list shows no files.
//
// Thread contract: the UI thread. Made with create(); a pending query keeps it alive.
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/state_holder.h"

namespace quantorium {

struct ArchiveSearchState {
  std::string text;                              // trimmed
  std::optional<std::set<std::string>> matches;  // none without a search text

  bool operator==(const ArchiveSearchState&) const = default;
};

std::string toString(const ArchiveSearchState& state);

class ArchiveSearch : public Cubit<ArchiveSearchState>, public std::enable_shared_from_this<ArchiveSearch> {
 public:
  using Query = std::function<QCoro::Task<std::vector<std::string>>(std::string text)>;
  static constexpr auto kDebounce = std::chrono::milliseconds(250);

  static std::shared_ptr<ArchiveSearch> create(Query query, Clock& clock = Clock::system());

  // The field's full text; blanks only count as no search (shown at once, the index not asked).
  void textChanged(const std::string& text);
  void close() override;

 private:
  ArchiveSearch(Query query, Clock& clock) : Cubit(ArchiveSearchState()), _query(std::move(query)), _clock(clock) {}
  QCoro::Task<> run(std::string text);

  Query _query;
  Clock& _clock;
  Timer _debounce;
};

}  // namespace quantorium
