// A mask file from outside bound to the devices it was drawn on, then evaluated: any geometry
// (degenerate outlines, repeated or foreign cell numbers, NaN corners) must bind or refuse, and
// the bound mask's channels must compute without reading outside a frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mask_model/mask_for_measurement.h"
#include "mask_results/mask_result_channel.h"
#include "tesmar_files/mask_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  auto read = TesmarMaskDeserializer().deserializeTesmarMaskFileBytes(std::span(data, size));
  if (read.isFailure()) return 0;
  const auto mask = std::make_shared<const TesmarMask>(std::move(read).value());
  MeasurementConfigurations devices;
  for (const auto& area : mask->areas()) {
    for (const auto& part : area.areasForDevices()) devices.emplace_back(part.deviceId() + "-m", part.initialConfiguration());
  }
  const auto bound = maskForMeasurement(mask, devices);
  if (!bound) return 0;
  MaskFramesByDevice frames;
  for (const auto& [id, configuration] : devices) {
    frames.insert_or_assign(id, AdjustedTesmarFrame(TesmarFrame(), std::vector<double>(configuration.sensorGeometry().allCells().size() % 64, 1.0)));
  }
  for (const auto& channel : maskResultChannels(*bound)) (void)channel.calculateValues(frames);
  return 0;
}
