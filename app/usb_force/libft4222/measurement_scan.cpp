/*
 * Turns a set of devices into groups of recordings that belong together and downloads them group
 * by group. The scan yields infos, clustering joins those with close start times and the same
 * sensors, and the group reader hands one group after another to a worker thread. That worker
 * fills the shared block queues while the caller may already read them. A group has to end before
 * the next one starts, and the devices are disconnected once the last group has ended or the
 * reader is destroyed.
 */
#include "usb_force/libft4222/measurement_scan.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/isolate_decorator.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {
// One second, in the microseconds that the start times are compared in.
constexpr std::int64_t kGroupThresholdUs = 1'000'000;

void disconnectAll(const LibFtDevices& devices) {
  // Results are ignored so that one device that fails to disconnect does not keep the others
  // connected.
  for (const auto& device : devices) (void)device->disconnect();
}
}  // namespace

std::vector<std::string> UniqueObmHeader::pairedSensorsDataIncludingSelf() const {
  return namesWithSelf(deviceName, pairedSensorsData);
}

// The limit itself still counts: starts 1,000,000 microseconds apart match, 1,000,001 do not.
// Either recording may be the earlier one.
bool isWithinThreshold(const UniqueObmHeader& key, const MeasurementInfo& info) {
  return std::llabs(key.startDateTime.microsecondsSinceEpoch() -
                    info.headerInfo.startDateTime.microsecondsSinceEpoch()) <= kGroupThresholdUs;
}

// Compared as sets with the own name included, so the order of names does not matter: sensor A
// paired with B and sensor B paired with A both give A and B.
bool hasSamePairedSensors(const UniqueObmHeader& key, const MeasurementInfo& info) {
  const auto a = key.pairedSensorsDataIncludingSelf();
  const auto b = info.pairedSensorsDataIncludingSelf();
  return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

// Each recording joins the first group that fits, and the group's key stays that of its first
// member. Starts at 0, 0.9 and 1.8 seconds therefore make two groups: the third is near the second
// but 1.8 seconds from the key. Groups keep the order in which their first members came.
std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> UniqueObmHeader::clusterByStartTime(
    const std::vector<MeasurementInfo>& infos) {
  std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> groups;
  for (const auto& info : infos) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return isWithinThreshold(g.first, info) && hasSamePairedSensors(g.first, info);
    });
    if (group != groups.end()) {
      group->second.push_back(info);
    } else {
      groups.emplace_back(UniqueObmHeader{info.deviceName, info.headerInfo.startDateTime, info.headerInfo.pairedSensorsData},
                          std::vector<MeasurementInfo>{info});
    }
  }
  return groups;
}

// A device that fails is noted in failures under its index and the loop goes on, so the other
// devices' recordings are still found.
FoundMeasurements readMeasurementInfosFor(const LibFtDevices& devices, bool disconnectOnDone) {
  FoundMeasurements found;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto& device = *devices[i];
    const int index = static_cast<int>(i);
    try {
      libftLog()->info("Reading name");
      auto name = device.readName();
      if (name.isFailure()) {
        found.failures.push_back({index, "Reading the name failed: " + name.toString()});
        libftLog()->error("Reading the name of device " + std::to_string(i) + " failed: " + name.toString());
        continue;
      }
      libftLog()->info("Reading measurement info");
      auto scanned = device.findMeasurementData();
      if (scanned.isFailure()) {
        found.failures.push_back({index, "Scanning " + name.value() + " failed: " + scanned.toString()});
        libftLog()->error("Scanning " + name.value() + " failed: " + scanned.toString());
        continue;
      }
      libftLog()->info("Found " + std::to_string(scanned.value().size()) + " measurements for " + name.value());
      int j = 0;
      for (const auto& raw : scanned.value()) {
        // Counts headers that cannot be parsed as well, so the number stays the recording's place
        // in the scan: if the second of three is bad, the infos carry 1 and 3.
        ++j;
        auto header = ObmMeasurementHeader::readFrom(raw.header);
        // A bad header costs only its own recording; it is logged and does not become a device
        // failure.
        if (header.isFailure()) {
          libftLog()->error("Error parsing measurement info: " + *header.failure() + "\n" +
                            StackTrace::current().toString());
          libftLog()->error("Raw header data:\n" + byteListText(raw.header));
          continue;
        }
        MeasurementInfo info{name.value(), index, raw.startDieIndex, raw.startBlockIndex, raw.endDieIndex,
                             raw.endBlockIndex, header.value(), j};
        libftLog()->debug("Raw header data:\n" + byteListText(raw.header));
        libftLog()->debug("Found measurement info:\n" + info.toString());
        found.infos.push_back(std::move(info));
      }
    } catch (const std::exception& error) {
      // A dump device reports a read outside its blocks this way.
      found.failures.push_back({index, error.what()});
      libftLog()->error("Reading device " + std::to_string(i) + " failed: " + error.what());
    }
  }
  // Callers that want to download afterwards pass false and keep the connections.
  if (disconnectOnDone) disconnectAll(devices);
  return found;
}

// ---------------------------------------------------------------------------------------------

MeasurementGroupReader::MeasurementGroupReader(
    LibFtDevices devices, std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> groups,
    std::function<void(const DownloadUsbProgressState&)> onProgress)
    : _devices(std::move(devices)), _groups(std::move(groups)), _onProgress(std::move(onProgress)) {}

// The order matters: cancel, wait for the downloads, stop the worker, and only then disconnect,
// since the worker uses the devices until it ends.
MeasurementGroupReader::~MeasurementGroupReader() {
  if (_downloader) {
    // The download checks the cancellation once per block; the devices are let go once it ended.
    _downloader->cancel();
    for (const auto& blocks : _inFlight) {
      // Under a bound the worker may be waiting for room in a queue that no one reads any more;
      // abandoning the blocks lets it go on to its end.
      if (_held > 0) blocks->abandon();
      (void)blocks->waitForEnd();
    }
    // Posted as the last job, so log lines of the downloads still have their logger.
    if (_logsTo) _downloader->post([] { isolateLoggerDispose(); });
    _downloader->stop();
    _downloader.reset();
  }
  finish();
}

// Reached from startNext(), finishGroup() and the destructor; the flag makes the devices
// disconnect once.
void MeasurementGroupReader::finish() {
  if (_finished) return;
  _finished = true;
  disconnectAll(_devices);
}

namespace {

// The download of one recording's blocks, on the download worker.
Result<std::string, BlockDownload> startDownload(const LibFtDevices& devices, const MeasurementInfo& info) {
  // The index is checked before use, so a wrong one becomes a failure of the recording rather than
  // a read outside the list.
  if (info.deviceIndex < 0 || static_cast<std::size_t>(info.deviceIndex) >= devices.size()) {
    return Failure("No device " + std::to_string(info.deviceIndex) + " for " + info.deviceName);
  }
  auto& device = *devices[static_cast<std::size_t>(info.deviceIndex)];
  auto download = device.downloadBlocks(info.endBlockIndex, info.endDieIndex == 0 ? Die::die0 : Die::die1,
                                        info.startBlockIndex, info.startDieIndex == 0 ? Die::die0 : Die::die1);
  if (download.isFailure()) return Failure(info.deviceName + ": " + download.toString());
  return Success(std::move(download).value());
}

// The download's next blocks into `blocks`, up to `until` blocks in all (none: to the end); a
// failure ends them with its reason.
Result<std::string> downloadInto(BlockDownload& items, const MeasurementInfo& info, DownloadedBlocks& blocks,
                                 std::size_t& count, std::optional<std::size_t> until, const CancellationToken& token) {
  // The count belongs to the caller and lasts over calls: a first call with until 1 stops after
  // one block, and a later call without a limit goes on from the second.
  while (!until || count < *until) {
    auto item = items.next();
    if (!item) break;
    // The error item fails the recording, and with it the group: never a shorter recording.
    if (item->isError()) {
      return Failure(info.deviceName + ": download of recording " + std::to_string(info.measurementIndex) +
                     " failed after " + std::to_string(count) + " blocks");
    }
    // Checked after the read and before the block is handed on, so a cancelled download drops the
    // block it has just read.
    if (token.isCancelled()) return Failure(std::string(WorkCancelled().what()));
    blocks.add(std::move(item->data));
    ++count;
  }
  return Success<>();
}

// How a group downloads under a bound of `held` blocks a recording. Recordings that share a device
// cannot take turns on it and are held whole. When one before the last is longer than the bound,
// every first block comes first: its reader looks at those before it reads the first recording,
// whose download would otherwise wait for it.
struct GroupBound {
  std::size_t held = 0;
  bool firstBlocksFirst = false;
};

GroupBound boundOf(const LibFtDevices& devices, const std::vector<MeasurementInfo>& group, std::size_t held) {
  // A bound of 0 means none, and recordings are then held whole.
  if (held == 0) return {};
  std::vector<int> used;
  GroupBound bound{held, false};
  for (std::size_t r = 0; r < group.size(); ++r) {
    const auto& info = group[r];
    // Two recordings on one device would have to be read in turns, so a repeated device index
    // lifts the bound for the whole group.
    if (std::find(used.begin(), used.end(), info.deviceIndex) != used.end()) return {};
    used.push_back(info.deviceIndex);
    // Nothing waits behind the last recording, so its length is of no interest. A bad device index
    // is passed over here and reported by startDownload().
    if (r + 1 == group.size() || info.deviceIndex < 0 || static_cast<std::size_t>(info.deviceIndex) >= devices.size()) {
      continue;
    }
    const int blocks = blocksUsed(info.endBlockIndex, info.endDieIndex == 0 ? Die::die0 : Die::die1,
                                  devices[static_cast<std::size_t>(info.deviceIndex)]->memoryLayout(), info.startBlockIndex,
                                  info.startDieIndex == 0 ? Die::die0 : Die::die1);
    // With 8 blocks held, a recording of 20 blocks ahead of the last one sets the flag; one of 8
    // does not.
    bound.firstBlocksFirst = bound.firstBlocksFirst || blocks > static_cast<int>(held);
  }
  return bound;
}

}  // namespace

// Ends the previous group, then returns while the new group is still downloading. The caller
// shares the block queues with the worker, and finishGroup() tells how the download ended. No
// value means that there are no more groups.
std::optional<std::vector<DownloadedForceRecording>> MeasurementGroupReader::startNext() {
  (void)finishGroup();
  if (_next >= _groups.size()) {
    finish();
    return std::nullopt;
  }
  const auto& group = _groups[_next++].second;
  std::string names;
  for (const auto& info : group) names += (names.empty() ? "" : ", ") + info.deviceName;
  libftLog()->info("Downloading measurement data for (" + names + ")");
  std::vector<DownloadedForceRecording> recordings;
  const auto bound = boundOf(_devices, group, _held);
  for (const auto& info : group) {
    recordings.push_back(
        {bound.held > 0 ? std::make_shared<DownloadedBlocks>(bound.held) : std::make_shared<DownloadedBlocks>(), info});
    // Kept so that finishGroup() and the destructor can wait for these blocks, even if the caller
    // has dropped its recordings.
    _inFlight.push_back(recordings.back().blocks);
  }
  // One worker serves all groups. The logger setup is posted ahead of the first download, so it is
  // in place when that one logs.
  if (!_downloader) {
    _downloader = std::make_unique<WorkerThread>("usb force download");
    if (_logsTo) {
      _downloader->post([storage = *_logsTo, codec = thisThreadLogCodec()] { isolateLoggerSetup(storage, codec); });
    }
  }
  const bool firstsFirst = bound.firstBlocksFirst;
  // The job takes copies and touches no member of the reader, which goes on changing on the
  // caller's thread.
  _downloader->post([devices = _devices, recordings, onProgress = _onProgress, token = _downloader->token(), firstsFirst] {
    // The cursors outlive a single run, so the second pass carries on where the first block left
    // off instead of starting again.
    std::vector<std::optional<BlockDownload>> downloads(recordings.size());
    std::vector<std::size_t> counts(recordings.size(), 0);
    // Ends every queue from r on with the same reason, because a reader of a later recording would
    // otherwise wait for blocks that do not come.
    const auto failFrom = [&](std::size_t r, const std::string& reason) {
      for (std::size_t later = r; later < recordings.size(); ++later) recordings[later].blocks->fail(reason);
    };
    const auto run = [&](std::size_t r, std::optional<std::size_t> until) -> Result<std::string> {
      const auto& info = recordings[r].info;
      try {
        if (!downloads[r]) {
          auto started = startDownload(devices, info);
          if (started.isFailure()) return Failure(*started.failure());
          downloads[r].emplace(std::move(started).value());
        }
        return downloadInto(*downloads[r], info, *recordings[r].blocks, counts[r], until, token);
      } catch (const std::exception& error) {
        return Failure(std::string(error.what()));
      } catch (...) {
        // Whatever it was, the blocks end: their readers would wait for ever otherwise.
        return Failure(std::string("The download of ") + info.deviceName + " ended with an unknown error");
      }
    };
    if (firstsFirst) {
      for (std::size_t r = 0; r < recordings.size(); ++r) {
        if (auto first = run(r, 1); first.isFailure()) {
          // No queue has been finished in this pass, so a failure at any recording fails the group
          // from its first one.
          failFrom(0, *first.failure());
          return;
        }
      }
    }
    for (std::size_t r = 0; r < recordings.size(); ++r) {
      const auto& info = recordings[r].info;
      auto read = run(r, std::nullopt);
      if (read.isFailure()) {
        // Recordings before r are already finished and keep their blocks; this one and the later
        // ones fail.
        failFrom(r, *read.failure());
        return;
      }
      libftLog()->debug("Read " + std::to_string(counts[r]) + " blocks");
      // Before the blocks end: whoever waits for them hears of the progress first.
      if (onProgress) onProgress({info.deviceName, info.measurementIndex});
      recordings[r].blocks->finish();
    }
  });
  return recordings;
}

// Waits for the group in flight and gives its outcome. Without one it succeeds at once, so a
// second call does not repeat an earlier failure.
Result<std::string> MeasurementGroupReader::finishGroup() {
  if (_inFlight.empty()) return Success<>();
  // Emptied before the wait, so the destructor does not wait for these blocks again.
  const auto inFlight = std::exchange(_inFlight, {});
  // Whatever was not read is not read now: a bounded download must not wait for a reader.
  if (_held > 0) {
    for (const auto& blocks : inFlight) blocks->abandon();
  }
  Result<std::string> outcome = Success<>();
  // Waits for every recording even after one has failed, and keeps the first reason in group
  // order.
  for (const auto& blocks : inFlight) {
    auto end = blocks->waitForEnd();
    if (end.isFailure() && outcome.isSuccess()) outcome = Failure(*end.failure());
  }
  if (outcome.isFailure()) libftLog()->error("Error reading measurement: " + *outcome.failure());
  // After the last group the devices are let go here, without another call to startNext().
  if (_next >= _groups.size()) finish();
  return outcome;
}

// The blocking way through the groups: starts one and waits for its end. A failed group comes back
// as a failure without its recordings, and the next call goes on with the group after it.
std::optional<GroupDownload> MeasurementGroupReader::next() {
  auto recordings = startNext();
  if (!recordings) return std::nullopt;
  auto outcome = finishGroup();
  if (outcome.isFailure()) return GroupDownload(Failure(*outcome.failure()));
  return GroupDownload(Success(std::move(*recordings)));
}

// Scans at once but downloads nothing yet; that begins when the returned reader is asked for a
// group. Devices that failed in the scan are returned beside it, so the caller can report them and
// still read the rest.
MeasurementsToRead readMeasurementsFor(const LibFtDevices& devices, std::function<void(int)> numberOfMeasurementsCallback,
                                       std::function<void(const DownloadUsbProgressState&)> onProgress) {
  auto found = readMeasurementInfosFor(devices, false);
  auto groups = UniqueObmHeader::clusterByStartTime(found.infos);
  libftLog()->trace("Found " + std::to_string(groups.size()) + " measurements");
  // Reports groups, not single recordings: two paired sensors that recorded together count as one.
  if (numberOfMeasurementsCallback) numberOfMeasurementsCallback(static_cast<int>(groups.size()));
  return {MeasurementGroupReader(devices, std::move(groups), std::move(onProgress)), std::move(found.failures)};
}

}  // namespace quantorium
