#include "hub/simulated_tesmar_files.h"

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

}  // namespace

std::shared_ptr<const SimulatedTesmarFiles> unavailableSimulatedTesmarFiles() {
  static const auto files = std::make_shared<const UnavailableFiles>();
  return files;
}

}  // namespace quantorium
