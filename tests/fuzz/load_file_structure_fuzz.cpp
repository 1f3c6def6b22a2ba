// The structure walk of a .load file, and what is built from a structure it accepts: the report and
// the reader's file cache.

#include <cstdint>
#include <sstream>
#include <string>

#include "force_files/load_file_structure.h"
#include "force_files/ombrilex_combiner.h"
#include "force_files/ombrilex_measurement_report_factory.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto structure = readLoadFileStructure(in, "fuzz.load");
  if (structure.isFailure()) return 0;
  (void)OmbrilexMeasurementReportFactory::fromFileStructure(structure.value());
  for (const auto& device : structure.value().devices) (void)sensorHeaderFromDeviceStructure(device);
  auto cache = OmbrilexFileCache::fromStructure(structure.value());
  if (cache.isSuccess()) {
    (void)cache.value().deviceToLastFrameNumber();
    (void)cache.value().timestampNotes();
  }
  return 0;
}
