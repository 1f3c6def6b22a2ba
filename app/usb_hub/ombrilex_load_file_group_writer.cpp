/*
 * Turns a group of downloaded recordings into one file, one device after another. The headers come
 * from the recordings' own information, and the latest start in the group gives both the common
 * time origin and the file name. Packets are decoded page by page, gathered into parts, passed
 * through the post-processing stream and added to the open file writer from the subscription's
 * callback. The dropped-frame count, known only at a device's end, reaches its header through a
 * promise. An error in any step returns before the file is finished, so finishing, which also
 * settles the name, comes last.
 */
#include "usb_hub/ombrilex_load_file_group_writer.h"

#include <algorithm>
#include <future>
#include <optional>
#include <random>

#include "analysis/post_processing.h"
#include "analysis/streamed_post_processing.h"
#include "core/file_kinds.h"
#include "force_files/load_file_writer.h"
#include "foundation/named_loggers.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace {

// Bounds the numbers tried both in the search before opening and in the renaming at the end, so
// the last name either can give ends in "-1000".
constexpr int kMaxNameAttempts = 1000;

bool hasAccel(OmbrilexImuOptions o) { return o == OmbrilexImuOptions::accel || o == OmbrilexImuOptions::accelAndGyro; }
bool hasGyro(OmbrilexImuOptions o) { return o == OmbrilexImuOptions::gyro || o == OmbrilexImuOptions::accelAndGyro; }

OmbrilexImuOptions imuOf(const MeasurementInfo& info) {
  return info.headerInfo.auxSensors.isSome() ? info.headerInfo.auxSensors.value() : OmbrilexImuOptions::none;
}

// Numbers below 2 give the plain name, so 1 is the first attempt: a.load, then a-2.load for 2. The
// number goes between stem and extension, which keeps the extension intact.
std::filesystem::path numbered(const std::filesystem::path& path, int n) {
  if (n < 2) return path;
  return path.parent_path() / (path.stem().string() + "-" + std::to_string(n) + path.extension().string());
}

// Room for the frames that the recording's pages can hold, and no more than its header announces
// (a count read from flash). Its blocks may still be downloading: the pages are those of its extent.
std::size_t expectedFrames(const DownloadedForceRecording& recording) {
  const auto& info = recording.info;
  const auto& header = info.headerInfo;
  const auto& properties = header.sensorProperties;
  // Zero is a valid answer: the result sizes a reservation and nothing else, so a header with
  // unusable counts costs reallocations, not frames. The check also keeps a negative count out of
  // the unsigned cast below.
  if (header.basicPacketSize <= 0 || properties.numberOfAreas <= 0 || header.totalFramesCount <= 0) return 0;
  const LibFtMemoryLayout layout;
  const int blocks = blocksUsed(info.endBlockIndex, info.endDieIndex == 0 ? Die::die0 : Die::die1, layout,
                                info.startBlockIndex, info.startDieIndex == 0 ? Die::die0 : Die::die1);
  const std::size_t pages = static_cast<std::size_t>(std::max(0, blocks)) * static_cast<std::size_t>(layout.pagesPerBlock);
  const int perPage = framesPerPageFrom(header.basicPacketSize, properties.measurementsPerPackage, properties.numberOfAreas);
  // If 64 pages of 560 frames could hold 35'840, a header that announces 1000 gives 1000 and one
  // that announces a million gives 35'840.
  return std::min(pages * static_cast<std::size_t>(std::max(0, perPage)), static_cast<std::size_t>(header.totalFramesCount));
}

}  // namespace

// Describes a single recording. For a group, write() starts from the first recording's header and
// replaces the start, the end and the sensor count, so the name and the IMU flags stay those of
// the first.
OmbrilexMeasurementMainHeader ombrilexMainHeaderFrom(const MeasurementInfo& info) {
  const auto& header = info.headerInfo;
  const auto imu = imuOf(info);
  OmbrilexMeasurementMainHeader main;
  main.subjectName = info.deviceName;
  main.startTimeMsSinceEpoch = header.startDateTime.millisecondsSinceEpoch();
  main.endTimeMsSinceEpoch = header.endDateTime.millisecondsSinceEpoch();
  main.sensorsCount = 1;
  main.hasSmartphoneAcceleration = hasAccel(imu);
  main.hasSmartphoneGyro = hasGyro(imu);
  return main;
}

OmbrilexDeviceOfflineProperties ombrilexOfflinePropertiesFrom(const MeasurementInfo& info) {
  const auto& properties = info.headerInfo.sensorProperties;
  return OmbrilexDeviceOfflineProperties(properties.chirality.isSome() ? properties.chirality.value() : Chirality::left,
                                         properties.sensorType, properties.sensorDivision, info.headerInfo.samplingRate,
                                         imuOf(info), std::map<OmbrilexSensorArea, std::int64_t>{}, info.deviceName);
}

OmbrilexMeasurementSensorHeader ombrilexSensorHeaderFrom(const MeasurementInfo& info) {
  const auto properties = ombrilexOfflinePropertiesFrom(info);
  const auto profile = ombrilexDefaultColorProfileFor(properties.chirality());
  OmbrilexMeasurementSensorHeader header;
  // The sampling rate is a duration between frames, not a frequency: a count of 10'000 becomes 10
  // ms per frame.
  header.timePerFrameMs = info.headerInfo.samplingRate.count() / 1000;
  header.chirality = properties.chirality();
  header.sensorName = info.deviceName;
  header.sensorColor = profile.sensorColor;
  header.totalFramesCount = info.headerInfo.totalFramesCount;
  // Not known from the header; write() supplies the real count through a future once the frames
  // have been decoded.
  header.droppedFrameCount = 0;
  header.imuOptions = properties.imuOptions();
  for (const auto area : areasOf(properties.sensorDivision())) {
    // An area that the profile has no colour for gets -1 instead of being left out, so the header
    // still lists each area of the division.
    const auto color = profile.areaColor.find(area);
    header.areaHeaders.push_back({static_cast<std::int64_t>(area), std::string(nameOf(area)),
                                  color == profile.areaColor.end() ? OmbrilexColor(-1) : color->second, std::nullopt});
  }
  header.accelerationGyroHeader =
      OmbrilexMeasurementAccelerationGyroHeader{info.headerInfo.auxSensors.isSome() ? info.headerInfo.totalFramesCount : 0};
  return header;
}

Result<std::string, std::filesystem::path> OmbrilexLoadFileGroupWriter::write(const std::vector<DownloadedForceRecording>& group,
                                                                             const FileStorageRepository& storage) {
  return write(group, storage, GroupWriteObserver{});
}

Result<std::string, std::filesystem::path> OmbrilexLoadFileGroupWriter::write(const std::vector<DownloadedForceRecording>& group,
                                                                             const FileStorageRepository& storage,
                                                                             const GroupWriteObserver& observer) {
  // Needed before the front() calls below, which are undefined on an empty vector.
  if (group.empty()) return Failure(std::string("No recording to write"));
  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) return Failure(*settings.failure());

  DateTime latest = group.front().info.headerInfo.startDateTime;
  for (const auto& recording : group) {
    if (recording.info.headerInfo.startDateTime.microsecondsSinceEpoch() > latest.microsecondsSinceEpoch()) {
      latest = recording.info.headerInfo.startDateTime;
    }
  }

  auto mainHeader = ombrilexMainHeaderFrom(group.front().info);
  // The file starts where every device has frames; each section's end follows from its frames.
  mainHeader.startTimeMsSinceEpoch = latest.millisecondsSinceEpoch();
  mainHeader.endTimeMsSinceEpoch = mainHeader.startTimeMsSinceEpoch;
  mainHeader.sensorsCount = static_cast<std::int64_t>(group.size());

  // The first name free now; one another file takes meanwhile gives way to the next when the file
  // is renamed in. No file is ever replaced.
  const auto base = LoadKind(latest.toSystemTime()).path(storage);
  int firstFree = 1;
  // A name whose existence cannot be determined counts as taken, so the search moves on instead of
  // stopping at it. If all 1000 fail, firstFree leaves the loop as 1001, which the check below
  // recognises.
  for (std::error_code error; firstFree <= kMaxNameAttempts; ++firstFree) {
    if (!std::filesystem::exists(numbered(base, firstFree), error) && !error) break;
  }
  if (firstFree > kMaxNameAttempts) return Failure("No free file name beside " + base.string());

  // Each device's frames go into the file as they are decoded and synchronised, so no device is
  // held whole; its dropped-frame count is known once its last frame has gone in.
  std::mt19937_64 random(std::random_device{}());
  // One promise per device, at its index in the group. The future goes into the device's header
  // before the writer opens, and the value is set after the last frame, so finish() is reached
  // only with every promise fulfilled.
  std::vector<std::promise<std::int64_t>> droppedCounts(group.size());
  std::vector<LoadDeviceInput> devices;
  for (std::size_t i = 0; i < group.size(); ++i) {
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(ombrilexSensorHeaderFrom(group[i].info),
                                                                            droppedCounts[i].get_future().share());
    if (partial.isFailure()) return Failure(*partial.failure());
    auto size = framesPerChunk(static_cast<std::int64_t>(group.size()), random, group[i].info.headerInfo.samplingRate);
    if (size.isFailure()) return Failure(*size.failure());
    devices.push_back({std::move(partial).value(), {}, size.value()});
  }
  std::function<void(std::size_t, std::int64_t)> chunks;
  if (observer.onChunksWritten) {
    // The value replaces the device's entry and the sum over the devices is passed on: 3 and 2
    // give 5, and a later 4 for the first gives 6. The observer is held by reference and has to
    // outlive the writer.
    chunks = [counts = std::vector<std::int64_t>(group.size(), 0), &observer](std::size_t device,
                                                                               std::int64_t written) mutable {
      if (device >= counts.size()) return;
      counts[device] = written;
      std::int64_t total = 0;
      for (const auto count : counts) total += count;
      observer.onChunksWritten(total);
    };
  }
  auto writer = LoadFileStreamWriter::open(numbered(base, firstFree), std::move(devices),
                                           {.encryption = settings.value(), .progress = chunks, .replaceExisting = false});
  if (writer.isFailure()) return Failure(*writer.failure());
  auto& file = *writer.value();

  if (observer.onStartReadPackets) observer.onStartReadPackets();
  auto pages = readOmbrilexPackets(group);
  if (observer.onStartSync) observer.onStartSync();
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto& info = group[i].info;
    const auto& header = info.headerInfo;
    const std::size_t expected = expectedFrames(group[i]);
    // The device's frames go through the streamed front end in parts; a header that cannot be
    // synchronised leaves them as they are.
    StreamController<std::vector<OmbrilexFrame>> parts;
    auto processed = postProcessingStreamed<OmbrilexFrame>({
        .stream = parts.stream(),
        .postProcessing = std::make_shared<PostProcessing<OmbrilexFrame>>(ombrilexMeasurementPostProcessing()),
        .totalFrames = header.totalFramesCount,
        .startTime = header.startDateTime,
        .endTime = header.endDateTime,
        .sampleRate = header.samplingRate,
        .latestSensorStartTime = latest,
    });
    std::int64_t written = 0;
    std::int64_t dropped = 0;
    std::optional<std::string> notWritten;
    Subscription collected = processed.listen([&](const std::vector<OmbrilexFrame>& frames) {
      // After a failed write the remaining frames are ignored, but the page loop still reads the
      // recording on; the failure is returned after the stream is closed.
      if (notWritten) return;
      if (auto added = file.addFrames(i, frames); added.isFailure()) {
        notWritten = *added.failure();
        return;
      }
      written += static_cast<std::int64_t>(frames.size());
      dropped += std::count_if(frames.begin(), frames.end(), [](const OmbrilexFrame& frame) {
        return !frame.forces().empty() && isOmbrilexDroppedFrame(frame);
      });
    });
    std::vector<OmbrilexFrame> part;
    part.reserve(std::min(expected, kFramesPerSyncPart));
    // Clearing keeps the capacity for the next part. With 500'000 frames this passes on 240'000
    // twice and, after the loop, the last 20'000; the empty check covers a count that is an exact
    // multiple.
    auto flush = [&] {
      if (part.empty()) return;
      zelvoLog()->debug("Syncing ombrilex frames, " + std::to_string(part.size()) + " frames");
      parts.add(part);
      part.clear();
    };
    // One page's frames at a time, in storage kept from page to page.
    std::vector<OmbrilexFrame> page;
    while (true) {
      page.clear();
      auto next = pages[i].appendNextFrames(page);
      if (next.isFailure()) return Failure("The packets of " + info.deviceName + " cannot be read: " + *next.failure());
      if (!next.value()) break;
      for (auto& frame : page) {
        part.push_back(std::move(frame));
        if (part.size() == kFramesPerSyncPart) flush();
      }
    }
    flush();
    // Closing comes before the cancel so that frames the stream gives out at its end still reach
    // the file and the counters, which are read right below.
    parts.close();
    collected.cancel();
    if (notWritten) return Failure("The frames of " + info.deviceName + " cannot be written: " + *notWritten);
    // Counted after synchronisation, so one device left without frames by it fails the whole
    // group.
    if (written == 0) return Failure("The recording of " + info.deviceName + " holds no frames");
    droppedCounts[i].set_value(dropped);
  }

  if (observer.onStopSync) observer.onStopSync();
  // Every page was read to the end, so the downloads have ended; a failed one writes nothing.
  for (const auto& recording : group) {
    if (auto end = recording.blocks->waitForEnd(); end.isFailure()) {
      return Failure("The download of " + recording.info.deviceName + " failed: " + *end.failure());
    }
  }
  return file.finish({.mainHeader = mainHeader, .notes = {}, .measurementIdentification = {}, .procedureMetadata = {}},
                     [&](int n) -> std::optional<std::filesystem::path> {
                       // With n = 1 this gives the name the file was opened for. With firstFree 3,
                       // n = 2 gives number 4; past the limit nullopt says that no name is left.
                       const int at = firstFree + n - 1;
                       return at <= kMaxNameAttempts ? std::optional(numbered(base, at)) : std::nullopt;
                     });
}

}  // namespace quantorium
