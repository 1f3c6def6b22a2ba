/*
 * Publishes the steps of mask creation as immutable state values: configurations come in from
 * files, from a ready list or out of an existing mask, then the mask with its selected cells, then
 * the path it was saved under. Each publish replaces the whole state, so fields left unset return
 * to their defaults instead of carrying over from the step before. File work is awaited in
 * coroutines that share one liveness flag with close() and give up quietly once it is cleared. A
 * configuration that cannot be read goes out on the error channel, while a failed save is reported
 * by its false result and a log line.
 */
#include "mask_pages/tesmar_mask_creation_cubit.h"

#include <numeric>
#include <set>

#include "core/file_kinds.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

constexpr std::string_view kPrefix = "Tesmar mask creation cubit";

// The pieces follow the prefix with no separator, so callers begin their text with ": ".
void logCubit(const std::string& pieces) { zelvoLog()->debug(std::string(kPrefix) + pieces); }


// Insert or overwrite by linear search. A repeated id keeps its first position but takes the
// latest configuration: A, B, A gives A with the second A's configuration, then B.
void put(MaskEditorConfigurations& map, const std::string& id, const TesmarConfiguration& configuration) {
  for (auto& [key, value] : map) {
    if (key == id) {
      value = configuration;
      return;
    }
  }
  map.emplace_back(id, configuration);
}

}  // namespace

// A device that appears in several areas yields one entry, holding the initial configuration of
// its last part in area order.
MaskEditorConfigurations configurationsOfMask(const TesmarMask& mask) {
  MaskEditorConfigurations configurations;
  for (const auto& area : mask.areas()) {
    for (const auto& part : area.areasForDevices()) put(configurations, part.deviceId(), part.initialConfiguration());
  }
  return configurations;
}

TesmarMaskCreationCubit::TesmarMaskCreationCubit(FileStorageRepository storage)
    : Cubit(std::make_shared<const TesmarMaskCreationStateValue>()), _storage(std::move(storage)) {
  zelvoLog()->debug(std::string(kPrefix) + ": Initialized");
}

void TesmarMaskCreationCubit::publish(TesmarMaskCreationStateValue value) {
  emit(std::make_shared<const TesmarMaskCreationStateValue>(std::move(value)));
}

// All or nothing: files are read one after another in key order, and the first failure ends the
// load with the current state untouched. The map is taken by value so that it lives in the
// coroutine frame across the awaits.
QCoro::Task<> TesmarMaskCreationCubit::loadSelectedConfigurationFiles(std::map<std::string, std::filesystem::path> files) {
  if (files.empty()) {
    zelvoLog()->warning(std::string(kPrefix) + ": No TESMAR configuration files selected for mask creation");
    co_return;
  }
  const auto alive = _alive;
  logCubit(": Deserializing " + std::to_string(files.size()) + " TESMAR configuration file(s) for mask creation");
  MaskEditorConfigurations configurations;
  for (const auto& [path, file] : files) {
    // A file that is gone or locked fails in the reading itself and is reported like one that
    // does not parse.
    auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
    // The copied flag is tested first because isClosed() reads the cubit itself, which may be gone
    // after the await.
    if (!*alive || isClosed()) co_return;
    if (read.isFailure()) {
      zelvoLog()->error(std::string(kPrefix) + ": Failed to deserialize " + path + ": " + textOf(read.failure()));
      _errors.add(TesmarMaskSelectionError::deserialization);
      co_return;
    }
    const auto configuration = std::move(read).value();
    // The device id comes from the file's content; the map key only serves the log. Two files for
    // the same device therefore collapse into one entry, the later key winning.
    const auto id = configuration.hardwareIdentifiers().tesmarId();
    put(configurations, id, configuration);
    logCubit(": Deserialized configuration " + path + " for device " + id);
  }
  logCubit(": Loaded " + std::to_string(configurations.size()) + " TESMAR configuration(s) for mask creation");
  publish({.step = TesmarMaskCreationStep::loaded, .configurations = std::move(configurations)});
}

void TesmarMaskCreationCubit::loadConfigurations(const MaskEditorConfigurations& configurations) {
  if (configurations.empty()) return;
  publish({.step = TesmarMaskCreationStep::loaded, .configurations = configurations});
}

void TesmarMaskCreationCubit::loadExistingMask(std::shared_ptr<const TesmarMask> mask) {
  if (!mask) return;
  logCubit(": Loading mask " + mask->uuid() + " with " + std::to_string(mask->areas().size()) + " area(s)");
  // Must run before the mask is moved into the state below, which leaves this pointer null.
  auto configurations = configurationsOfMask(*mask);
  logCubit(": Extracted " + std::to_string(configurations.size()) + " unique device configuration(s) from mask " +
           mask->uuid());
  publish({.step = TesmarMaskCreationStep::loaded, .configurations = std::move(configurations), .mask = std::move(mask)});
}

void TesmarMaskCreationCubit::cellSelectionDone(std::shared_ptr<const TesmarMask> mask) {
  if (!mask) return;
  logCubit(": Cell selection done for mask " + mask->uuid());
  publish({.step = TesmarMaskCreationStep::areaSelectionDone, .mask = std::move(mask)});
}

// Returns true only after the file is written and the fileCreated state is out; a null mask, a
// taken name, a failed write or a closed cubit gives false.
QCoro::Task<bool> TesmarMaskCreationCubit::saveMask(std::shared_ptr<const TesmarMask> mask, std::string fileName) {
  if (!mask) co_return false;
  const auto alive = _alive;
  std::set<std::string> devices;
  std::size_t cells = 0;
  for (const auto& area : mask->areas()) {
    for (const auto& part : area.areasForDevices()) {
      devices.insert(part.deviceId());
      // Counted per part, for the log only: a device with 3 active cells in each of two areas adds
      // 6 cells but one device.
      cells += part.activeCells().size();
    }
  }
  logCubit(": Preparing mask " + mask->uuid() + " for serialization with " + std::to_string(mask->areas().size()) +
           " area(s), " + std::to_string(devices.size()) + " unique device(s), and " + std::to_string(cells) +
           " active cell assignment(s)");
  // The typed name becomes a path only through the mask file kind.
  const auto path = TesmarMaskKind(fileName).path(_storage);
  logCubit(": Serializing TESMAR mask to " + path.string());
  // Disk access stays off the calling thread, and the path is captured by value for it. The
  // error_code overloads report failure without throwing; if the existence check itself fails, it
  // yields false and the write is attempted.
  const bool taken = co_await runInWorker("mask-file-prepare", [path](const CancellationToken&) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return std::filesystem::exists(path, error);
  });
  if (!*alive || isClosed()) co_return false;
  if (taken) {
    // Never written over: the user picks another name.
    zelvoLog()->error(std::string(kPrefix) + ": Failed to create mask file: " + path.string() + " already exists");
    co_return false;
  }
  const auto written = co_await TesmarMaskSerializer().serializeTesmarMask(path, *mask);
  if (!*alive || isClosed()) co_return false;
  if (written.isFailure()) {
    zelvoLog()->error(std::string(kPrefix) + ": Failed to create mask file: " + textOf(written.failure()));
    co_return false;
  }
  logCubit(": TESMAR mask file created at " + path.string());
  publish({.step = TesmarMaskCreationStep::fileCreated, .mask = std::move(mask), .file = path});
  co_return true;
}

void TesmarMaskCreationCubit::resetWizard() {
  zelvoLog()->debug(std::string(kPrefix) + ": Resetting tesmar mask creation wizard");
  publish({});
}

// Clearing the flag makes loads and saves still waiting stop at their next check, before they
// publish or report. A second call does nothing.
void TesmarMaskCreationCubit::close() {
  if (isClosed()) return;
  zelvoLog()->debug(std::string(kPrefix) + ": Closing");
  *_alive = false;
  _errors.close();
  Cubit::close();
}

}  // namespace quantorium
