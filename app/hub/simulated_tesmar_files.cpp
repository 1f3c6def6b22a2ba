/*
 * Reads configuration bytes and measurement files for the simulation through one interface with
 * two implementations. One hands the work to the ordinary file readers and puts its own sentence
 * before their reason when they fail; the other refuses each request with a fixed text. Neither
 * holds state, so one shared instance of each serves all callers.
 */
#include "hub/simulated_tesmar_files.h"

#include "foundation/text_form.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

class UnavailableFiles final : public SimulatedTesmarFiles {
 public:
  Result<std::string, TesmarConfiguration> readConfiguration(std::span<const std::uint8_t>) const override {
    return Failure(std::string("No reader of .tesmarconfig files is available to the simulation"));
  }
  QCoro::Task<Result<std::string, TesmarMeasurement>> readMeasurement(std::filesystem::path) const override {
    co_return Failure(std::string("No reader of .tesmar files is available to the simulation"));
  }
};

// Takes the failure out of a result of whatever type and turns it into text; a result that holds
// no failure gives "unknown reason".
template <class R>
std::string reasonOf(const R& result) {
  const auto failure = result.failure();
  return failure ? textOf(*failure) : std::string("unknown reason");
}

class DiskFiles final : public SimulatedTesmarFiles {
 public:
  Result<std::string, TesmarConfiguration> readConfiguration(std::span<const std::uint8_t> bytes) const override {
    auto read = TesmarConfigurationDeserializer().deserializeConfigurationRaw(bytes);
    if (read.isFailure()) return Failure("The configuration file could not be read: " + reasonOf(read));
    return Success(std::move(read).value());
  }
  // The path is taken by value because the coroutine still needs it after the wait, for the file
  // name in the failure text.
  QCoro::Task<Result<std::string, TesmarMeasurement>> readMeasurement(std::filesystem::path path) const override {
    auto reader = TesmarIoMagician::createNoCache();
    auto read = co_await reader->readMeasurementFromFile(path);
    if (read.isFailure()) co_return Failure("The measurement " + path.filename().string() + " could not be read: " + reasonOf(read));
    co_return Success(std::move(read).value());
  }
};

}  // namespace

std::shared_ptr<const SimulatedTesmarFiles> diskSimulatedTesmarFiles() {
  // Built on the first call, once even if several threads make it together; later calls share it.
  static const auto files = std::make_shared<const DiskFiles>();
  return files;
}

std::shared_ptr<const SimulatedTesmarFiles> unavailableSimulatedTesmarFiles() {
  static const auto files = std::make_shared<const UnavailableFiles>();
  return files;
}

}  // namespace quantorium
