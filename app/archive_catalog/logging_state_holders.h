#pragma once
// State holders that trace every state they take and every error they meet at debug level on a
// logger their subclass names (the archive's holders pass archiveLog()). States may carry comments
// and account data, so these records stay at debug level.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "foundation/logger.h"
#include "foundation/persisted_cubit.h"
#include "foundation/state_holder.h"
#include "foundation/text_form.h"

namespace quantorium {

// A Bloc whose handlers' errors go to onError instead of ending silently in the generic handler.
template <class Event, class State>
class LoggingBloc : public Bloc<Event, State> {
 public:
  LoggingBloc(State initial, std::shared_ptr<Logger> logger, EventProcessing processing = EventProcessing::sequential)
      : Bloc<Event, State>(std::move(initial), processing), _logger(std::move(logger)) {
    _trace = this->stream().listen([this](const State& next) { _logger->debug("new state: " + textOf(next)); });
  }

  // "Error: " and the error's text; the stack trace is not logged.
  void onError(const std::string& error) { _logger->debug("Error: " + error); }

 protected:
  // What a subclass implements in place of onEvent.
  virtual QCoro::Task<> handle(Event event) = 0;

  const std::shared_ptr<Logger>& logger() const { return _logger; }

 private:
  QCoro::Task<> onEvent(Event event) final {
    try {
      co_await handle(std::move(event));
    } catch (const std::exception& e) {
      onError(e.what());
    }
  }

  std::shared_ptr<Logger> _logger;
  Subscription _trace;
};

// A persisted Cubit that logs each new state after it was stored.
template <class State>
class HydratedLoggingCubit : public PersistedCubit<State> {
 public:
  HydratedLoggingCubit(State initial, std::string key, PersistedStateCodec<State> codec, std::shared_ptr<Logger> logger,
                       std::shared_ptr<PersistedStateStore> store)
      : PersistedCubit<State>(std::move(initial), std::move(key), std::move(codec), std::move(store)),
        _logger(std::move(logger)) {}

  void onError(const std::string& error) { _logger->debug("Error: " + error); }

 protected:
  void emit(State next) {
    if (this->isClosed()) return;
    const bool changed = !_emitted || !(next == this->state());
    PersistedCubit<State>::emit(std::move(next));
    _emitted = true;
    if (changed) _logger->debug("new state: " + textOf(this->state()));
  }

  const std::shared_ptr<Logger>& logger() const { return _logger; }

 private:
  std::shared_ptr<Logger> _logger;
  bool _emitted = false;
};

}  // namespace quantorium
