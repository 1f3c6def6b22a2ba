#pragma once
// The .load force measurement file: per device a section (MainHeader, SensorHeader, chunk index,
// chunks of drevix parts) behind a reserved area holding the device index, and one metadata block
// at the end; every block is followed by the buffer separator.
//
// Thread contract: writeLoadFile blocks on file I/O and on the dropped-frame counts of the sensor
// headers; it runs in a worker, never on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "domain/measurement_identification.h"
#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "schemas/encryption.h"
#include "schemas/tables/drevix.h"
#include "force_format/force_measurement_packets.h"

namespace quantorium {

// About one minute of frames, varied by up to `deviceCount` seconds of frames either way. A frame
// period of zero or above one second has no whole rate and is a failure. The variation stays below
// a minute, so with 60 or more devices a chunk still holds at least a second of frames.
Result<std::string, std::int64_t> framesPerChunk(std::int64_t deviceCount, std::mt19937_64& random,
                                                 std::chrono::microseconds timePerFrame);

// Area ids 0 to 10; any other id is a failure "Area conversion for N is not implemented".
Result<std::string, zelvo_buffers::Area> flatbufferAreaFromId(std::int64_t id);

struct LoadDeviceInput {
  PartialOmbrilexMeasurementSensorHeader sensorHeader;
  std::vector<OmbrilexPacket> packets;
  std::int64_t framesPerChunk = 0;
};

struct LoadWriteInput {
  OmbrilexMeasurementMainHeader mainHeader;
  std::vector<LoadDeviceInput> devices;
  // The smartphone's samples; they go into the chunks of the first device by their time.
  std::vector<InertialDataPoint> inertialData;
  std::map<std::int64_t, std::string> notes;
  std::optional<MeasurementIdentification> measurementIdentification;
  std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> procedureMetadata;
};

struct LoadWriteOptions {
  zelvo_buffers::BufferEncryptionSettings encryption;
  // Called with a device's index and its count of chunks written so far.
  std::function<void(std::size_t device, std::int64_t chunks)> progress;
  // False: a target that exists by the time the file is renamed into place fails the write and
  // stays as it was.
  bool replaceExisting = true;
  // The chunks' deflate level (1 to 9). A private temporary view, read back at once and thrown
  // away, is written faster at 1; a user's file keeps the smaller size of 6.
  int compressionLevel = 6;
  // False: with replaceExisting, the file is renamed into place without flushing it to disk
  // first. Only for a private view that no one's data depends on, made again when a crash loses it.
  bool flushToDisk = true;
};

// What a .load file holds beside its frames.
struct LoadFileMetadataInput {
  OmbrilexMeasurementMainHeader mainHeader;
  std::map<std::int64_t, std::string> notes;
  std::optional<MeasurementIdentification> measurementIdentification;
  std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> procedureMetadata;
};

// A .load file written part by part: each device's chunks are cut and written to a section file
// of its own as they fill, so only the chunk being filled is held per device. finish() assembles
// the file beside the target and renames it into place; a writer dropped before that removes its
// section files and leaves the target as it was. The devices' packets of open() are not used.
class LoadFileStreamWriter {
 public:
  static Result<std::string, std::unique_ptr<LoadFileStreamWriter>> open(const std::filesystem::path& target,
                                                                          std::vector<LoadDeviceInput> devices,
                                                                          LoadWriteOptions options);
  ~LoadFileStreamWriter();
  LoadFileStreamWriter(const LoadFileStreamWriter&) = delete;
  LoadFileStreamWriter& operator=(const LoadFileStreamWriter&) = delete;

  std::size_t deviceCount() const;
  // The device's next frames, in the order they are written; their numbers are kept.
  Result<std::string> addFrames(std::size_t device, const std::vector<OmbrilexFrame>& frames);
  Result<std::string> addFrames(std::size_t device, std::vector<OmbrilexFrame>&& frames);
  // The phone's samples; they go into the first device's chunks by their time. A sample older
  // than a chunk already written goes into the next one.
  void addInertialData(std::vector<InertialDataPoint> samples);
  // The sensor headers' dropped-frame counts are taken here. A device without frames fails. With
  // replaceExisting false, `otherTarget` gives the names tried after the target while each one
  // tried exists by the time the file is renamed in (2, 3, ...; none: the write fails). The file's
  // path is the result.
  Result<std::string, std::filesystem::path> finish(
      const LoadFileMetadataInput& metadata,
      const std::function<std::optional<std::filesystem::path>(int)>& otherTarget = {});

 private:
  class Section;
  LoadFileStreamWriter(std::filesystem::path target, LoadWriteOptions options);

  std::filesystem::path _target;
  LoadWriteOptions _options;
  std::vector<std::unique_ptr<Section>> _sections;
};

// Writes the whole file beside `target` and renames it into place once it is flushed, so an
// existing target stays whole until then. The devices' temporary files are removed on every path.
// A device without frames, an unknown area id, a block that would hold the separator, or bad
// procedure metadata fails the write with its reason and leaves the target as it was.
Result<std::string, std::filesystem::path> writeLoadFile(const std::filesystem::path& target, const LoadWriteInput& input,
                                                         const LoadWriteOptions& options);

// Gives a file the metadata block it lacks (the notes and the comment): the file is copied beside
// itself with the block appended, flushed, and renamed over it, so a failure leaves it whole.
Result<std::string> appendOmbrilexMetadata(const std::filesystem::path& file, const std::map<std::int64_t, std::string>& notes,
                                           const std::string& comment);

// The chunk Body of frames: forces in the first frame's area order, and acceleration and gyroscope
// entries stamped with their frame's time. A chunk carries one IMU kind for all its frames or not
// at all (the reader refuses partial lists); the samples left out are counted in `droppedImu`.
Result<std::string, zelvo_buffers::BodyObjectBuilder> bodyFromFrames(const std::vector<OmbrilexFrame>& frames,
                                                                    std::int64_t periodMs, const std::string& deviceName,
                                                                    std::int64_t* droppedImu = nullptr);

}  // namespace quantorium
