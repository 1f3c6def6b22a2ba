#pragma once
// Rewrites of one measurement file take turns. A rewrite reads the file and renames its new
// version over it; two that overlap both read the old content, and the one that renames last
// drops the other's change (totals, metadata, a mask, frame rates). So every rewrite runs inside
// its file's turn: the jobs of one file run one after another in arrival order, the jobs of
// different files at the same time. A job must not wait for another turn of its own file.
//
// Turns order only the rewrites that share them: the root tree makes one and hands it to every
// rewriter of the program; a test makes its own.
//
//   auto turns = MeasurementFileTurns::create();
//   co_await turns->inTurnOf<Outcome>(file, [=] { return rewrite(file); });
//
// Paths name the same file when their absolute, lexically normal forms are equal.
//
// Thread contract: the application's event loop thread, where every rewrite of a measurement
// file runs (the file work itself runs in workers); a call from another thread throws
// std::logic_error, since its turns would not be ordered with the others. A turn keeps its turns
// alive.

#include <QCoro/QCoroTask>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/async_queue.h"

namespace quantorium {

namespace file_turns {
std::string keyOf(const std::filesystem::path& file);
}  // namespace file_turns

class MeasurementFileTurns : public std::enable_shared_from_this<MeasurementFileTurns> {
 public:
  static std::shared_ptr<MeasurementFileTurns> create();
  MeasurementFileTurns(const MeasurementFileTurns&) = delete;
  MeasurementFileTurns& operator=(const MeasurementFileTurns&) = delete;

  // The jobs of the file that wait for their turn (the running one is not counted).
  std::size_t waitingTurnsOf(const std::filesystem::path& file) const;

  // Runs job() once every job of the file that came before it has ended, and returns its value
  // (or rethrows its exception).
  template <class R>
  QCoro::Task<R> inTurnOf(std::filesystem::path file, std::function<QCoro::Task<R>()> job) {
    auto self = shared_from_this();
    const auto key = file_turns::keyOf(file);
    auto queue = queueOf(key);
    std::optional<R> result;
    std::exception_ptr error;
    try {
      result = co_await queue->add<R>(std::move(job));
    } catch (...) {
      error = std::current_exception();
    }
    queue.reset();
    forgetWhenIdle(key);
    if (error) std::rethrow_exception(error);
    // The queue is never cleared, so every job gets its turn.
    co_return std::move(*result);
  }

 private:
  MeasurementFileTurns() = default;
  // The queue of the file's turns, made on first use.
  std::shared_ptr<AsyncQueue> queueOf(const std::string& key);
  // Forgets the file's queue once no job holds or awaits it.
  void forgetWhenIdle(const std::string& key);

  std::map<std::string, std::shared_ptr<AsyncQueue>> _byFile;
};

}  // namespace quantorium
