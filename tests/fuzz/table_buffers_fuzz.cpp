// The binary tables of measurement, mask and configuration files: the first byte picks a root
// table, the rest is the buffer as read from a file; an accepted view is read whole (toString).

#include <cstdint>
#include <functional>
#include <span>

#include "fuzz_support.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/configuration.h"
#include "schemas/tables/device_index.h"
#include "schemas/tables/drevix.h"
#include "schemas/tables/load_file_metadata.h"
#include "schemas/tables/tesmar_mask.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/tables/transformation.h"
#include "schemas/util.h"

using namespace quantorium;
using namespace quantorium::zelvo_buffers;

namespace {

using Bytes = std::span<const std::uint8_t>;

template <class Table>
void readWhole(Bytes bytes) {
  auto view = Table::fromBytes(bytes);
  if (view.isSuccess()) (void)view.value().toString();
}

const std::function<void(Bytes)> kTables[] = {
    readWhole<MainHeader>,
    readWhole<SensorHeader>,
    readWhole<Body>,
    readWhole<TimeStampNote>,
    readWhole<Drevix>,
    readWhole<TesmarMeasurementMainHeader>,
    readWhole<TesmarSensorHeader>,
    readWhole<AnalysisInformation>,
    readWhole<TesmarMetadata>,
    readWhole<TesmarMeasurementChunk>,
    readWhole<Configuration>,
    readWhole<TesmarMask>,
    readWhole<DeviceIndicesHeader>,
    readWhole<MeasurementChunkIndicesHeader>,
    readWhole<LoadFileMetadata>,
    readWhole<Transformation>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size == 0) return 0;
  const Bytes buffer(data + 1, size - 1);
  kTables[data[0] % std::size(kTables)](buffer);
  (void)findBufferSeparator(buffer);
  return 0;
}
