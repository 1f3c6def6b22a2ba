/*
 * Turns the recordings on force devices into .load files, one group after another.
 * devicesToLoadFiles starts a group's download, lets rawDataAnalysis correct each recording's
 * header, hands the group to the writer and then calls finishGroup, which tells whether the
 * download succeeded. Each started group is finished before the next one starts. A failed download
 * or a failed writing costs only its own group, while an exception outside the writer's call ends
 * the whole run.
 */
#include "usb_hub/device_to_load_file.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>

#include "foundation/named_loggers.h"
#include "force_format/force_measurement_packets.h"

namespace quantorium {

// Both divisions drop their remainder, so only whole packets and whole frames count. With 64-byte
// packets, 30 values and 3 areas this gives 2048 / 64 = 32 packets of 30 / 3 = 10 frames, 320 in
// all. The check keeps zero out of both divisors.
int framesPerPageFrom(int basicPacketSize, int measurementsPerPackage, int numberOfAreas) {
  if (basicPacketSize <= 0 || numberOfAreas <= 0) throw std::invalid_argument("no packet size or no areas");
  return (2048 / basicPacketSize) * (measurementsPerPackage / numberOfAreas);
}

// The checks that can throw run before the header is touched, so a caught error hands the
// recording back unchanged.
DownloadedForceRecording rawDataAnalysis(DownloadedForceRecording recording) {
  constexpr std::size_t kPage = 2048;
  try {
    // Waits for the first block only; a download that fails before it fails the group anyway.
    auto head = recording.blocks->wait(0);
    if (head.isFailure()) return recording;
    // The first data page begins at byte 2048 and needs at least 4 bytes: a block of 2051 bytes is
    // refused, one of 2052 passes with a span of 4.
    if (!head.value() || head.value()->size() < kPage + 4) {
      throw std::invalid_argument("the first block is shorter than its first data page");
    }
    const auto& first = *head.value();
    const std::span<const std::uint8_t> firstDataPage(first.data() + kPage, std::min(kPage, first.size() - kPage));
    if (!isEmptyDataPacket(firstDataPage)) return recording;
    auto& header = recording.info.headerInfo;
    const int frames = framesPerPageFrom(header.basicPacketSize, header.sensorProperties.measurementsPerPackage,
                                         header.sensorProperties.numberOfAreas);
    // The division drops any part below a whole millisecond. At 10 ms and 320 frames the start
    // moves by 320 * 10 * 1000 = 3,200,000 microseconds, or 3.2 s.
    const std::int64_t intervalMs = header.samplingRate.count() / 1000;
    const std::int64_t shiftUs = frames * intervalMs * 1000;
    const auto start = header.startDateTime;
    // The shifted start stays UTC or local, as it was.
    header.startDateTime = start.isUtc() ? DateTime::utc(start.microsecondsSinceEpoch() + shiftUs)
                                         : DateTime::local(start.microsecondsSinceEpoch() + shiftUs);
    header.totalFramesCount -= frames;
  } catch (const std::exception& error) {
    libftLog()->error(error.what());
  }
  return recording;
}

Result<std::string, std::vector<DeviceToLoadFileResult>> devicesToLoadFiles(const LibFtDevices& devices,
                                                                            const FileStorageRepository& storage,
                                                                            LoadFileGroupWriter& writer,
                                                                            const DevicesToLoadFilesCallbacks& callbacks) {
  try {
    auto toRead = readMeasurementsFor(devices, callbacks.numberOfMeasurements, callbacks.onProgress);
    toRead.groups.logDownloadsTo(storage);
    toRead.groups.holdAtMost(writer.blocksHeldAtMost());
    // A device that could not be read is only logged; the groups of the others still go through.
    for (const auto& failure : toRead.failures) {
      zelvoLog()->warning("Reading the measurements of device " + std::to_string(failure.deviceIndex) +
                          " failed: " + failure.reason);
    }
    std::vector<std::filesystem::path> files;
    std::vector<DeviceToLoadFileFailure> failures;
    int position = 0;
    // The writer decodes each group while its later blocks still download.
    while (auto group = toRead.groups.startNext()) {
      // Counted for every started group, even one that is empty or fails, so the positions given
      // to onFile can have gaps.
      const int at = position++;
      std::vector<DownloadedForceRecording> recordings;
      if (callbacks.onStartRawDataAnalysis) callbacks.onStartRawDataAnalysis();
      for (auto& recording : *group) recordings.push_back(rawDataAnalysis(std::move(recording)));
      if (callbacks.onEndRawDataAnalysis) callbacks.onEndRawDataAnalysis();
      // front() below needs a recording, and even an empty group has to be finished before the
      // next starts.
      if (recordings.empty()) {
        (void)toRead.groups.finishGroup();
        continue;
      }
      const auto& first = recordings.front().info;
      // Filled before the writing, so that a throwing writer still leaves a device and a
      // measurement to report.
      DeviceToLoadFileFailure failed{first.deviceName, first.measurementIndex, ""};
      std::optional<Result<std::string, std::filesystem::path>> written;
      try {
        written = writer.write(recordings, storage, callbacks.writing);
      } catch (const std::exception& error) {
        zelvoLog()->error(std::string("Error writing measurement file: ") + error.what());
        failed.error = error.what();
      }
      // A group whose download failed has no result, whatever became of its writing.
      if (auto downloaded = toRead.groups.finishGroup(); downloaded.isFailure()) {
        libftLog()->warning("A measurement group could not be read: " + *downloaded.failure());
        continue;
      }
      if (written && written->isSuccess()) {
        // Runs outside the writer's try: an exception from onFile ends the whole run, not just
        // this group.
        if (callbacks.onFile) callbacks.onFile(written->value(), at);
        files.push_back(written->value());
        continue;
      }
      // Empty when the writer threw, and failed.error then holds the exception's text. A returned
      // failure puts its reason in the log and only a general text in the result.
      if (written) {
        zelvoLog()->error("Writing the load file failed: " + *written->failure());
        failed.error = "Failed to write load file";
      }
      zelvoLog()->warning("Failed to save measurement " + std::to_string(failed.measurementIndex) + " from device " +
                          failed.deviceName + ": " + failed.error);
      failures.push_back(std::move(failed));
    }
    std::vector<DeviceToLoadFileResult> results;
    for (auto& file : files) results.push_back(Success(std::move(file)));
    for (auto& failure : failures) results.push_back(Failure(std::move(failure)));
    return Success(std::move(results));
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Failed to convert devices to load files ") + error.what());
    return Failure(std::string(error.what()));
  }
}

}  // namespace quantorium
