/*
 * Answers force conversions with a failure and relays changes of the idle pressure state to
 * registered callbacks.
 */
#include "shell_interface/ascii_converter_holders.h"

namespace quantorium {

QCoro::Task<> NoOmbrilexAsciiConverterCubit::convertMeasurementFileToAsciiFile(std::filesystem::path,
                                                                               std::optional<OmbrilexMeasurementReport>) {
  publish({OmbrilexAsciiConverterState::Kind::failure, {}});
  co_return;
}

void NoOmbrilexAsciiConverterCubit::checkAsciiFileExists(std::filesystem::path, std::optional<OmbrilexMeasurementReport>) {
  // Publishing the initial state also clears a failure left by an earlier conversion attempt.
  publish({OmbrilexAsciiConverterState::Kind::initial, {}});
}

TesmarAsciiConverterCubit::TesmarAsciiConverterCubit() : Cubit(TesmarAsciiSerializationIdle{}) {
  _changes = stream().listen([this](const TesmarAsciiSerializationIdle&) {
    for (const auto& [id, listener] : _listeners) listener();
  });
}

int TesmarAsciiConverterCubit::addListener(Listener listener) {
  // Ids count up from 0 and are not reused after a removal, so an outdated id cannot remove a
  // newer callback.
  _listeners.emplace_back(_next, std::move(listener));
  return _next++;
}

void TesmarAsciiConverterCubit::removeListener(int id) {
  std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace quantorium
