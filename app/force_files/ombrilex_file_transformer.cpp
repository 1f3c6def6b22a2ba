#include "force_files/ombrilex_file_transformer.h"

#include <algorithm>
#include <random>
#include <set>

#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "force_files/ombrilex_measurement_report_factory.h"
#include "foundation/named_loggers.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace {

struct DeviceFrames {
  OmbrilexDeviceOfflineProperties device;
  OmbrilexMeasurementSensorHeader header;
  std::set<OmbrilexSensorArea> areas;
  std::vector<OmbrilexFrame> frames;
};

std::set<OmbrilexSensorArea> areasOf(const OmbrilexFrame& frame) {
  std::set<OmbrilexSensorArea> areas;
  for (const auto& [area, _] : frame.forces()) areas.insert(area);
  return areas;
}

}  // namespace

Result<MeasurementIoMagicianFailure> repairOmbrilexFile(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const CancellationToken& token) {
  const auto log = measurementIoLog();
  auto fail = [&](const std::string& reason) -> Result<MeasurementIoMagicianFailure> {
    log->warning("Failed to transform file " + source.string() + ": " + reason);
    return Failure();
  };
  std::error_code error;
  if (std::filesystem::equivalent(source, destination, error)) return fail("the destination is the source");
  auto opened = OmbrilexRawPassReader::open(source);
  if (opened.isFailure()) {
    if (opened.hasFailureValue()) return Failure(*opened.failure());
    return Failure();
  }
  auto reader = std::move(opened).value();
  const auto& structure = reader.fileCache().fileStructure();

  std::vector<DeviceFrames> devices;
  std::map<std::int64_t, std::string> chunkNotes;
  std::vector<InertialDataPoint> phone;
  std::optional<OmbrilexMeasurementMainHeader> mainHeader;
  while (auto pass = reader.next()) {
    if (token.isCancelled()) return fail("cancelled");
    if (!mainHeader) mainHeader = pass->mainHeader();
    for (const auto& [time, text] : pass->notes()) chunkNotes[time] = text;
    if (pass->imuData().isSome()) {
      for (const auto& group : pass->imuData().value()) phone.insert(phone.end(), group.begin(), group.end());
    }
    for (const auto& [device, frames] : pass->data()) {
      if (frames.empty()) continue;
      // The chunk's IMU options are not part of who the device is.
      const auto base = device.withImuOptions(OmbrilexImuOptions::none);
      auto known = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.device == base; });
      if (known == devices.end()) {
        const auto header = std::find_if(pass->sensorHeaders().begin(), pass->sensorHeaders().end(),
                                         [&](const auto& entry) { return entry.first == device; });
        if (header == pass->sensorHeaders().end()) return fail("a device without a sensor header");
        devices.push_back({base, header->second, areasOf(frames.front()), {}});
        known = devices.end() - 1;
      }
      // Each device is numbered by its own count: their chunk sizes differ.
      for (const auto& frame : frames) {
        if (areasOf(frame) != known->areas) {
          return fail("frame " + std::to_string(frame.frameNumber()) + " of " + device.name() + " has other areas");
        }
        known->frames.push_back(frame.withFrameNumber(static_cast<std::int64_t>(known->frames.size())));
      }
    }
  }
  if (devices.empty() || !mainHeader) return fail("no frames");

  LoadWriteInput input;
  input.mainHeader = *mainHeader;
  input.mainHeader.endTimeMsSinceEpoch = input.mainHeader.startTimeMsSinceEpoch;  // the writer counts the frames
  input.notes = chunkNotes;
  if (structure.metadata) {
    if (const auto notes = reader.fileCache().timestampNotes()) {
      for (const auto& [time, text] : *notes) {
        if (text) input.notes[time] = *text;
      }
    }
    if (const auto comment = structure.metadata->comment()) input.mainHeader.comment = std::string(*comment);
    input.measurementIdentification = OmbrilexMeasurementReportFactory::measurementIdentificationFrom(structure.metadata);
    input.procedureMetadata = OmbrilexMeasurementReportFactory::performanceMetadataFrom(structure.metadata);
  }
  input.inertialData = std::move(phone);
  std::mt19937_64 random(std::random_device{}());
  for (auto& device : devices) {
    const auto dropped = std::count_if(device.frames.begin(), device.frames.end(), [](const OmbrilexFrame& frame) {
      return !frame.forces().empty() && isOmbrilexDroppedFrame(frame);
    });
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(device.header, static_cast<std::int64_t>(dropped));
    if (partial.isFailure()) return fail(partial.failure().value_or("failure"));
    auto size = framesPerChunk(static_cast<std::int64_t>(devices.size()), random, partial.value().offlineProperties().timePerFrame());
    if (size.isFailure()) return fail(size.failure().value_or("failure"));
    input.devices.push_back({std::move(partial).value(), {OmbrilexPacket{0, std::move(device.frames)}}, size.value()});
  }
  if (token.isCancelled()) return fail("cancelled");
  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) return fail(settings.failure().value_or("failure"));
  auto written = writeLoadFile(destination, input, LoadWriteOptions{.encryption = settings.value(), .progress = {}});
  if (written.isFailure()) return fail(written.failure().value_or("failure"));
  return Success<>::empty();
}

}  // namespace quantorium
