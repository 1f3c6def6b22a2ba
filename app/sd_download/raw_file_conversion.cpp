/*
 * Turns raw recordings into one container, with configurations taken either from the recordings'
 * headers or from separate files. Each public function awaits an inner coroutine that collects one
 * configuration per raw file, in file order, and passes both lists to the shared last step, which
 * runs the synchroniser. The first file whose configuration cannot be had ends the conversion
 * before any container is begun. Exceptions from the inner coroutines are logged and returned as
 * failures.
 */
#include "sd_download/raw_file_conversion.h"

#include <QUuid>

#include <exception>

#include "domain/enum_names.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "link/protocol/tesmar_raw_file.h"
#include "sd_download/raw_recording_sync.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {
namespace {

// Shorter than this, the embedded bytes cannot even hold a configuration file's header.
constexpr std::size_t kConfigurationHeaderBytes = 8;

// A new id on each call means that no existing container counts as the same measurement, so the
// synchroniser picks a free name and replaces nothing.
std::string newMeasurementId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// An exception_ptr can only be looked into by throwing it again. The pointer must not be null;
// both callers reach this only after a catch has set it.
std::string exceptionText(const std::exception_ptr& raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Both lists must have the same length and order. The parameters are taken by value so that they
// live in the coroutine's frame while it is suspended.
QCoro::Task<RawConversionResult> synced(std::vector<std::pair<std::string, TesmarConfiguration>> configurations,
                                        std::vector<std::filesystem::path> rawFiles, FileStorageRepository storage,
                                        std::string warning) {
  // The null pointer stands for no mask, and without a status sink the conversion reports no
  // progress.
  auto result = co_await syncedTesmarFromRawFilesWithConfigOrNull(std::move(configurations), nullptr, newMeasurementId(),
                                                                  std::move(rawFiles), TesmarMeasurementSerializer::create(),
                                                                  std::move(storage));
  if (result.isSuccess()) co_return Success(result.value());
  // Only the reason is handed on; the kind and subject of the synchroniser's failure are dropped.
  // The warning text goes to the log alone.
  const std::string reason = result.failure() ? result.failure()->reason : std::string("the recordings could not be synchronised");
  syncLog()->warning(warning, {.error = reason});
  co_return Failure(reason);
}

QCoro::Task<RawConversionResult> autoConfig(std::vector<std::filesystem::path> rawFiles, FileStorageRepository storage) {
  // Caught here for a clear reason; the synchroniser would refuse an empty list with a message
  // about missing configurations.
  if (rawFiles.empty()) {
    syncLog()->debug("No raw files provided for conversion");
    co_return Failure(std::string("No raw files provided for conversion"));
  }
  // The worker reads from a copy of the paths, since the list is needed again below. It adds a
  // result for each file, failed or not, so the indexes of both lists agree.
  auto headers = co_await runInWorker("raw file headers", [rawFiles](const CancellationToken&) {
    std::vector<Result<std::string, TesmarFirmwareFileHeader>> out;
    for (const auto& file : rawFiles) out.push_back(ParseTesmarFile::headerFromFile(file));
    return out;
  });
  std::vector<std::pair<std::string, TesmarConfiguration>> configurations;
  for (std::size_t i = 0; i < rawFiles.size(); ++i) {
    const auto& file = rawFiles[i];
    // The log names the full path, the returned reason only the file name.
    if (headers[i].isFailure()) {
      syncLog()->warning("Failed to parse firmware file " + file.string());
      co_return Failure(file.filename().string() + ": " + headers[i].failure().value_or("unreadable"));
    }
    const auto& embedded = headers[i].value().embeddedConfiguration;
    // Tells a missing configuration from a broken one: 0 or 7 bytes end here with their own
    // reason, while 8 or more go on to the deserialiser, which may still refuse them.
    if (embedded.size() < kConfigurationHeaderBytes) {
      syncLog()->warning("Embedded configuration missing or truncated for " + file.string() + " (len=" +
                         std::to_string(embedded.size()) + ").");
      co_return Failure(file.filename().string() + ": no embedded configuration");
    }
    auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(embedded);
    if (configuration.isFailure()) {
      const std::string reason = configuration.failure() ? std::string(nameOf(*configuration.failure())) : "unreadable";
      syncLog()->warning("Failed to deserialize embedded config for " + file.string() + ": " + reason);
      co_return Failure(file.filename().string() + ": " + reason);
    }
    configurations.emplace_back(file.filename().string(), configuration.value());
  }
  // The paths may be moved only now, as the loop above refers to them.
  co_return co_await synced(std::move(configurations), std::move(rawFiles), std::move(storage),
                            "Failed to sync raw tesmar files (auto-config)");
}

// Describes the chosen files for the log: two pairs give "[(a, b), (c, d)], null", and an empty
// list gives "[], null".
std::string contextOf(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& files) {
  std::string text = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    text += (i ? ", (" : "(") + files[i].first.string() + ", " + files[i].second.string() + ")";
  }
  return text + "], null";
}

// Reads the configuration files one after another. Each must be readable, even for a recording
// whose embedded configuration will be preferred later.
QCoro::Task<RawConversionResult> withFiles(std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files,
                                           FileStorageRepository storage, std::string context) {
  if (files.empty()) {
    syncLog()->debug("No files selected for conversion (" + context + ")");
    co_return Failure(std::string("No files selected for conversion"));
  }
  std::vector<std::pair<std::string, TesmarConfiguration>> configurations;
  std::vector<std::filesystem::path> rawFiles;
  for (const auto& [raw, configurationFile] : files) {
    // The temporary deserialiser lives to the end of the statement and so outlasts the await;
    // keeping the task in a variable and awaiting it later would destroy the deserialiser first.
    auto configuration = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(configurationFile);
    if (configuration.isFailure()) {
      const std::string reason = configuration.failure() ? std::string(nameOf(*configuration.failure())) : "unreadable";
      syncLog()->warning("Failed to deserialize configuration file " + configurationFile.string() + ": " + reason + " (" +
                         context + ")");
      co_return Failure(configurationFile.filename().string() + ": " + reason);
    }
    // Labelled with the raw file's name, not the configuration file's, as in the automatic
    // conversion.
    configurations.emplace_back(raw.filename().string(), configuration.value());
    rawFiles.push_back(raw);
  }
  co_return co_await synced(std::move(configurations), std::move(rawFiles), std::move(storage),
                            "Failed to sync raw tesmar files (" + context + ")");
}

}  // namespace

QCoro::Task<RawConversionResult> convertTesmarRawToTesmarAutoConfig(std::vector<std::filesystem::path> rawFiles,
                                                                    FileStorageRepository storage) {
  std::exception_ptr raised;
  try {
    // Awaited inside the try, so that an exception raised after a suspension also lands in the
    // handler.
    co_return co_await autoConfig(std::move(rawFiles), std::move(storage));
  } catch (...) {
    raised = std::current_exception();
  }
  // Reached only after an exception: results and ordinary failures have already been returned from
  // within the try.
  const auto text = exceptionText(raised);
  syncLog()->error("Error converting raw files (auto-config): " + text, {.error = text, .stackTrace = StackTrace::current()});
  co_return Failure(text);
}

QCoro::Task<RawConversionResult> convertTesmarRawToTesmar(
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files, FileStorageRepository storage) {
  // Built before the files are moved into the inner coroutine, because the error message below
  // still needs it.
  const auto context = contextOf(files);
  std::exception_ptr raised;
  try {
    // The context is copied, not moved, so it is still whole if an exception comes back.
    co_return co_await withFiles(std::move(files), std::move(storage), context);
  } catch (...) {
    raised = std::current_exception();
  }
  const auto text = exceptionText(raised);
  syncLog()->error("Error converting files: " + text + " (" + context + ")",
                   {.error = text, .stackTrace = StackTrace::current()});
  co_return Failure(text);
}

}  // namespace quantorium
