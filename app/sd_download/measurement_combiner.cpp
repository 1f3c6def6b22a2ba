/*
 * Fetches the raw recordings device by device, reads their headers in a worker, sorts them into
 * groups and writes each group into one container. A recording's place in the device list travels
 * with it from the download on, and the grouping uses it to keep two recordings of one device
 * apart. A failed download or an unusable header ends the whole run, while a failed configuration
 * or synchronisation costs only its own group. The progress sink hears of each stage, with the
 * state gathered so far.
 */
#include "sd_download/measurement_combiner.h"

#include <QUuid>

#include <algorithm>
#include <chrono>

#include "core/measurement_file_names.h"
#include "domain/recording_file_name.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/protocol/tesmar_raw_file.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

// Both grouping passes ask this before they add a recording, which is what keeps a device from
// appearing twice in a group.
bool hasDevice(const std::vector<DownloadedRecording>& group, std::size_t device) {
  return std::any_of(group.begin(), group.end(), [&](const auto& r) { return r.device == device; });
}

// The cast cuts the clock's maximum down to whole microseconds, so a start at this limit still
// converts back to a SystemTime. For a clock of 64-bit nanoseconds that is 9,223,372,036,854,775
// us.
constexpr std::uint64_t kLatestStartUs =
    std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(SystemTime::max().time_since_epoch()).count());

// Expects microseconds since the epoch no later than kLatestStartUs; combineMeasurements refuses
// later starts before any text is made of them.
std::string localTimeText(std::int64_t micros) {
  return formatLocalTime(SystemTime(std::chrono::microseconds(micros)), "yyyy-MM-dd HH:mm:ss");
}

}  // namespace

// Named groups come first, in the order their first recording appeared, then the unnamed ones by
// start. No group is ever empty, so callers may use front().
std::vector<std::vector<DownloadedRecording>> groupDownloadedRecordings(std::vector<DownloadedRecording> recordings,
                                                                        std::int64_t marginUs) {
  std::vector<std::vector<DownloadedRecording>> named;
  std::vector<DownloadedRecording> unnamed;
  for (auto& recording : recordings) {
    if (!recording.nameKey) {
      unnamed.push_back(std::move(recording));
      continue;
    }
    // Takes the first group that has the key and lacks the device. With one key from devices 0, 0
    // and 1, the second recording opens a group of its own and the third joins the first: {0, 1}
    // and {0}.
    auto group = std::find_if(named.begin(), named.end(), [&](const auto& g) {
      return g.front().nameKey == recording.nameKey && !hasDevice(g, recording.device);
    });
    if (group == named.end()) {
      named.push_back({std::move(recording)});
    } else {
      group->push_back(std::move(recording));
    }
  }
  // The pass below looks only at the group being filled, so it needs the starts in ascending
  // order. Being stable, the sort leaves equal starts in download order.
  std::stable_sort(unnamed.begin(), unnamed.end(), [](const auto& a, const auto& b) { return a.startUs < b.startUs; });
  std::vector<DownloadedRecording> current;
  // The margin is measured from the group's first start, not from the previous recording. With
  // 1,000,000 us, starts at 0, 800,000 and 1,600,000 give two groups, the last alone, though each
  // is 800,000 after its neighbour.
  for (auto& recording : unnamed) {
    // Sorted, so the gap is never negative; taken unsigned, as the header's times are, it cannot
    // wrap for starts far apart.
    const bool fits = !current.empty() &&
                      std::uint64_t(recording.startUs) - std::uint64_t(current.front().startUs) <= std::uint64_t(marginUs) &&
                      !hasDevice(current, recording.device);
    if (!fits && !current.empty()) named.push_back(std::exchange(current, {}));
    current.push_back(std::move(recording));
  }
  // No later recording follows to push the last group out, so it is added here.
  if (!current.empty()) named.push_back(std::move(current));
  return named;
}

QCoro::Task<Result<TesmarDownloadFailure, CombinedMeasurementsWithFailed>> MeasurementCombiner::combineMeasurements(
    TransferCancellationToken token, FileStorageRepository storage) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, DownloadFileProgress>>>> fileProgress;
  std::map<std::string, DeviceFileCount> counts;
  std::vector<DownloadedRecording> recordings;
  for (std::size_t d = 0; d < _devices.size(); ++d) {
    const auto& device = _devices[d];
    const std::string id = device.device->id();
    // The entry must exist before the download starts, since the callback writes to
    // fileProgress[d]. Entries of earlier devices stay, so each report shows them too.
    fileProgress.emplace_back(id, std::vector<std::pair<std::string, DownloadFileProgress>>{});
    auto files = co_await downloadAllRawMeasurementsFromDevice(
        token, device.device,
        [&, d](const SdDownloadProgress& progress) {
          fileProgress[d].second = progress.files;
          for (const auto& [key, value] : progress.devices) counts[key] = value;
          report(MeasurementCombinerDownloading{fileProgress, counts});
        },
        storage);
    if (files.isFailure()) {
      const auto failure = files.failure().value_or(TesmarDownloadFailure{});
      zelvoLog()->error("Error downloading raw files from device " + device.name + " (" + id + "): " + failure.toString());
      co_return Failure(failure);
    }
    zelvoLog()->debug("Successfully downloaded " + std::to_string(files.value().size()) + " raw files from device " +
                      device.name + " (" + id + ")");
    for (const auto& file : files.value()) recordings.push_back({.file = file, .device = d, .deviceId = id});
  }

  report(MeasurementCombinerMatching{});
  // The worker gets its own copy of the list, and the original is filled in below. It returns one
  // result per recording, failed or not, so headers[i] belongs to recordings[i].
  auto headers = co_await runInWorker("raw recording headers", [recordings](const CancellationToken&) {
    std::vector<Result<std::string, TesmarFirmwareFileHeader>> out;
    for (const auto& recording : recordings) out.push_back(ParseTesmarFile::headerFromFile(recording.file));
    return out;
  });
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    if (headers[i].isFailure()) {
      co_return Failure(TesmarDownloadFailure{std::nullopt,
                                              recordings[i].file.filename().string() + ": " + headers[i].failure().value_or("unreadable"),
                                              TesmarDownloadFailure::Kind::unreadableRecording, recordings[i].file.filename().string()});
    }
    // Later than the clock can hold is no start time: it could neither be shown nor compared.
    if (headers[i].value().startTimeUs > kLatestStartUs) {
      co_return Failure(TesmarDownloadFailure{std::nullopt, recordings[i].file.filename().string() + ": start time out of range",
                                              TesmarDownloadFailure::Kind::unreadableRecording, recordings[i].file.filename().string()});
    }
    // The range check above has to come first: it keeps this cast from the unsigned header time
    // from turning negative.
    recordings[i].startUs = std::int64_t(headers[i].value().startTimeUs);
    recordings[i].embeddedConfiguration = headers[i].value().embeddedConfiguration;
    const auto name = TesmarObmFilename::fromString(recordings[i].file.stem().string());
    // A name that cannot be parsed is no failure: nameKey stays empty and the recording is grouped
    // by its start instead.
    if (name.isSuccess()) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(name.value().dateTime().time_since_epoch());
      recordings[i].nameKey = std::pair{std::int64_t(seconds.count()), name.value().randomIntegerForUniqueness()};
    } else {
      zelvoLog()->debug("Could not parse OBM filename from file: " + recordings[i].file.filename().string());
    }
  }
  // The recordings are moved away here and must not be used afterwards.
  const auto groups = groupDownloadedRecordings(std::move(recordings));
  zelvoLog()->debug("Total matched measurement groups: " + std::to_string(groups.size()));

  CombinedMeasurementsWithFailed result;
  // Declared outside the loop so that each report still carries the statuses of the groups before.
  MeasurementCombinerSerializing serializing;
  auto serializer = TesmarMeasurementSerializer::create();
  for (const auto& group : groups) {
    const std::int64_t key = group.front().startUs;
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations;
    bool unreadable = false;
    // The loop goes on after a failure, so every member with an unreadable configuration gets
    // listed.
    for (const auto& member : group) {
      auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(member.embeddedConfiguration);
      if (configuration.isFailure()) {
        zelvoLog()->warning("Error finding config for file " + member.file.string() +
                            " -  Error caught gracefully though, no need for action.");
        result.failed[member.deviceId] = localTimeText(member.startUs);
        unreadable = true;
      } else {
        configurations.emplace_back(member.file.filename().string(), configuration.value());
      }
    }
    // The synchroniser refuses lists of different lengths, so a group lacking a configuration is
    // skipped whole.
    if (unreadable) continue;
    std::vector<std::filesystem::path> files;
    // Same order as the configurations: the synchroniser pairs the two lists by index.
    for (const auto& member : group) files.push_back(member.file);
    auto synced = co_await syncedTesmarFromRawFilesWithConfigOrNull(
        std::move(configurations), nullptr, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
        std::move(files), serializer, storage, [this, &serializing, key](SyncTesmarFromRawFileStatus status) {
          serializing.statusByRecording[key] = status;
          report(serializing);
        });
    if (synced.isFailure()) {
      // The earlier groups stand; this one is listed with the recordings that failed.
      zelvoLog()->warning("Failed to synchronise the recordings from " + localTimeText(key) + ": " +
                          (synced.failure() ? synced.failure()->reason : std::string("failure")));
      for (const auto& member : group) result.failed[member.deviceId] = localTimeText(member.startUs);
      continue;
    }
    result.combined.push_back(synced.value());
  }
  // Success even when groups failed; the caller has to look at failed as well as combined.
  co_return Success(std::move(result));
}

}  // namespace quantorium
