#pragma once
// What the simulated devices read of the system's own files: the configuration in the bytes of a
// .tesmarconfig file (for the sine source's largest calibrated pressure) and the frames of a
// .tesmar measurement (for the playback source). The simulated devices read through the file
// rooms' own readers by default; tests hand in their own. Without readers the sine source swings up
// to 600 kPa and playback sends zero frames.
//
// Thread contract: readConfiguration on the caller's thread (a configuration file is small);
// readMeasurement is awaited on the caller's loop and does its file work in a worker.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "domain/tesmar_configuration.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"

namespace quantorium {

class SimulatedTesmarFiles {
 public:
  virtual ~SimulatedTesmarFiles() = default;
  virtual Result<std::string, TesmarConfiguration> readConfiguration(std::span<const std::uint8_t> bytes) const = 0;
  // Every device of the measurement with all its frames, in the file's device order; a missing or
  // unreadable file is a failure.
  virtual QCoro::Task<Result<std::string, TesmarMeasurement>> readMeasurement(std::filesystem::path path) const = 0;
};

// Every read fails, saying so.
std::shared_ptr<const SimulatedTesmarFiles> unavailableSimulatedTesmarFiles();
// The configuration through the .tesmarconfig reader, measurements through TesmarIoMagician
// without a frame cache (the playback source keeps the frames it replays).
std::shared_ptr<const SimulatedTesmarFiles> diskSimulatedTesmarFiles();

}  // namespace quantorium
