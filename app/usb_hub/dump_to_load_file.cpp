/*
 * Runs the conversion of memory dumps and words its progress. DumpToLoadfile reads all dumps into
 * devices, passes them to devicesToLoadFiles and translates that pipeline's callbacks into
 * progress states, which leave through emitProgress. DumpToLoadfileProgress takes those states in
 * the order they were sent and keeps the measurement count, index and status line between calls,
 * since a single state carries only its own part of the view.
 */
#include "usb_hub/dump_to_load_file.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "foundation/named_loggers.h"
#include "texts/app_localizations.h"
#include "usb_force/libft4222/memory_dump.h"

namespace quantorium {

using Kind = DumpToLoadfileProgressState::Kind;

// These kinds bring a number or a file, so two equal ones in a row still count as two events. The
// others only mark a phase.
bool DumpToLoadfileProgressState::hasContent() const {
  return kind == Kind::stopGetMeasurementInfo || kind == Kind::startWriteLoadile || kind == Kind::fileDone ||
         kind == Kind::allFilesDone;
}

// Only the directly preceding state is compared: startSync twice in a row is sent once, but
// startSync, stopSync, startSync is sent three times. The state is stored before the call, so
// state() already returns it inside the callback.
void DumpToLoadfile::emitProgress(DumpToLoadfileProgressState state) {
  if (!state.hasContent() && state == _state) return;
  _state = std::move(state);
  if (_emit) _emit(_state);
}

// Turns each exception of convertDumps into the error state and a Failure, so the listener and the
// caller both learn of the end.
Result<std::string, DumpConversion> DumpToLoadfile::tryConvertDumps(const std::vector<std::filesystem::path>& paths,
                                                                    const FileStorageRepository& storage,
                                                                    LoadFileGroupWriter& writer) {
  try {
    return convertDumps(paths, storage, writer);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Failed to convert dumps: ") + error.what());
    emitProgress({Kind::error, {}, 0, {}});
    return Failure(std::string(error.what()));
  }
}

Result<std::string, DumpConversion> DumpToLoadfile::convertDumps(const std::vector<std::filesystem::path>& paths,
                                                                 const FileStorageRepository& storage,
                                                                 LoadFileGroupWriter& writer) {
  emitProgress({Kind::startGetMeasurementInfo, {}, 0});
  // One dump after another: each is read whole, and reading them side by side would hold every
  // dump's text buffers at once.
  LibFtDevices devices;
  // All dumps are read before any group is written, because groups can span dumps. One unreadable
  // dump therefore ends the conversion before the first file; its file name stands in when no
  // reason is given.
  for (const auto& path : paths) {
    auto device = _read(path);
    if (device.isFailure()) throw std::runtime_error(device.failure().value_or(path.filename().string()));
    devices.push_back(device.value());
  }
  DevicesToLoadFilesCallbacks callbacks;
  callbacks.onFile = [this](const std::filesystem::path& file, int index) {
    emitProgress({Kind::fileDone, file.filename().string(), index, file});
  };
  std::int64_t measurements = 0;
  // The count is kept in the local as well as sent, because the failures are worked out from it at
  // the end. The captured reference holds only within this function, which is enough as the
  // pipeline runs synchronously.
  callbacks.numberOfMeasurements = [this, &measurements](int count) {
    measurements = count;
    emitProgress({Kind::stopGetMeasurementInfo, {}, count});
  };
  callbacks.onStartRawDataAnalysis = [this] { emitProgress({Kind::startRawDataAnalysis, {}, 0}); };
  callbacks.onEndRawDataAnalysis = [this] { emitProgress({Kind::endRawDataAnalysis, {}, 0}); };
  callbacks.writing.onStartReadPackets = [this] { emitProgress({Kind::startReadOmbrilexPackets, {}, 0}); };
  callbacks.writing.onStartSync = [this] { emitProgress({Kind::startSync, {}, 0}); };
  callbacks.writing.onStopSync = [this] { emitProgress({Kind::stopSync, {}, 0}); };
  callbacks.writing.onChunksWritten = [this](std::int64_t chunks) { emitProgress({Kind::startWriteLoadile, {}, chunks}); };
  auto results = devicesToLoadFiles(devices, storage, writer, callbacks);
  if (results.isFailure()) throw std::runtime_error(results.failure().value_or("the conversion failed"));
  DumpConversion done;
  for (auto& result : results.value()) {
    if (result.isSuccess()) {
      done.files.push_back(result.value());
    } else {
      done.failures.push_back(*result.failure());
    }
  }
  // A group whose reading failed has no result of its own: it counts as failed all the same.
  const auto written = static_cast<std::int64_t>(done.files.size());
  // With 5 measurements, 3 files and 1 failure entry, the larger of 1 and 5 - 3 = 2 is taken, so
  // the group whose download failed is included. The entries alone decide if they outnumber the
  // difference.
  const auto failed = std::max(static_cast<std::int64_t>(done.failures.size()), measurements - written);
  emitProgress({Kind::allFilesDone, {}, failed});
  if (failed > 0) {
    zelvoLog()->warning("Dump to load completed with " + std::to_string(failed) + " failure(s):");
    for (const auto& failure : done.failures) zelvoLog()->warning(failure.toString());
  }
  std::string names;
  for (const auto& file : done.files) names += (names.empty() ? "" : ", ") + file.string();
  zelvoLog()->trace("Dump to load success: [" + names + "]");
  return Success(std::move(done));
}

// Updates the kept fields first and builds the view from them afterwards. Kinds that only break
// leave the previous status line standing.
DumpToLoadfileProgress::View DumpToLoadfileProgress::next(const DumpToLoadfileProgressState& state,
                                                          const AppLocalizations& texts) {
  std::optional<Ending> ending;
  switch (state.kind) {
    case Kind::error:
      _status.clear();
      ending = Ending{texts.errorWithMessage(texts.unexpectedErrorOccurred())};
      break;
    case Kind::startWriteLoadile:
      _status = QStringLiteral("Writing load file. Chunks written: ") + QString::number(state.number);
      break;
    case Kind::allFilesDone: {
      _status = QStringLiteral("All files done");
      // Every measurement is counted: written ones, and the failed ones the user must hear of.
      const auto converted = std::max<std::int64_t>(0, _measurements - state.number);
      // Cleared before the view is built, so the final view has an empty counter. The failure text
      // above needs the old count: 5 measurements with 2 failures give 3 converted.
      _measurements = 0;
      _index = 0;
      ending = Ending{};
      if (state.number > 0) {
        ending->error = texts.errorWithMessage(
            texts.dumpsConvertedWithFailures(converted, state.number));
      }
      break;
    }
    case Kind::fileDone:
      // The position is zero-based and the counter adds one: position 1 of 3 reads "Measurement 2
      // / 3".
      _index = state.number;
      _status = QStringLiteral("File ") + QString::fromStdString(state.fileName) + QStringLiteral(" done");
      break;
    case Kind::endRawDataAnalysis:
      _status = QStringLiteral("Writing ombrilex file");
      break;
    case Kind::startRawDataAnalysis:
      _status = QStringLiteral("Analyzing raw data");
      break;
    case Kind::stopGetMeasurementInfo:
      _measurements = state.number;
      _status = QStringLiteral("Downloading + Syncing");
      break;
    case Kind::startGetMeasurementInfo:
      _status = QStringLiteral("Getting measurement info");
      break;
    case Kind::startReadOmbrilexPackets:
    case Kind::startSync:
    case Kind::stopSync:
    case Kind::idle:
      break;
  }
  View view;
  // Zero means that the count has not arrived or the conversion is done, and the counter then
  // stays empty.
  if (_measurements > 0) {
    view.counter = QStringLiteral("Measurement ") + QString::number(_index + 1) + QStringLiteral(" / ") +
                   QString::number(_measurements);
  }
  view.status = _status;
  view.ending = std::move(ending);
  _last = state;
  return view;
}

}  // namespace quantorium
