#include "usb_force/libft4222/measurement_scan.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {
constexpr std::int64_t kGroupThresholdUs = 1'000'000;


std::vector<std::string> withSelf(const std::string& self, const std::vector<std::string>& paired) {
  std::vector<std::string> names{self};
  names.insert(names.end(), paired.begin(), paired.end());
  return names;
}

void disconnectAll(const LibFtDevices& devices) {
  for (const auto& device : devices) (void)device->disconnect();
}
}  // namespace

std::vector<std::string> MeasurementInfo::pairedSensorsDataIncludingSelf() const {
  return withSelf(deviceName, headerInfo.pairedSensorsData);
}

std::string MeasurementInfo::toString() const {
  return "MeasurementInfo(deviceName: " + deviceName + ", deviceIndex: " + std::to_string(deviceIndex) +
         ", startDieIndex: " + std::to_string(startDieIndex) + ", startBlockIndex: " + std::to_string(startBlockIndex) +
         ", endDieIndex: " + std::to_string(endDieIndex) + ", endBlockIndex: " + std::to_string(endBlockIndex) +
         ", headerInfo: " + headerInfo.toString() + ")";
}

std::vector<std::string> UniqueObmHeader::pairedSensorsDataIncludingSelf() const {
  return withSelf(deviceName, pairedSensorsData);
}

bool isWithinThreshold(const UniqueObmHeader& key, const MeasurementInfo& info) {
  return std::llabs(key.startDateTime.microsecondsSinceEpoch() -
                    info.headerInfo.startDateTime.microsecondsSinceEpoch()) <= kGroupThresholdUs;
}

bool hasSamePairedSensors(const UniqueObmHeader& key, const MeasurementInfo& info) {
  const auto a = key.pairedSensorsDataIncludingSelf();
  const auto b = info.pairedSensorsDataIncludingSelf();
  return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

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
        ++j;
        auto header = ObmMeasurementHeader::readFrom(raw.header);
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
  if (disconnectOnDone) disconnectAll(devices);
  return found;
}

// ---------------------------------------------------------------------------------------------

MeasurementGroupReader::MeasurementGroupReader(
    LibFtDevices devices, std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> groups,
    std::function<void(const DownloadUsbProgressState&)> onProgress)
    : _devices(std::move(devices)), _groups(std::move(groups)), _onProgress(std::move(onProgress)) {}

MeasurementGroupReader::~MeasurementGroupReader() { finish(); }

void MeasurementGroupReader::finish() {
  if (_finished) return;
  _finished = true;
  disconnectAll(_devices);
}

std::optional<GroupDownload> MeasurementGroupReader::next() {
  if (_next >= _groups.size()) {
    finish();
    return std::nullopt;
  }
  GroupDownload result = Failure(std::string());
  try {
    result = readGroup(_groups[_next++].second);
  } catch (const std::exception& error) {
    result = Failure(std::string(error.what()));
  }
  if (result.isFailure()) libftLog()->error("Error reading measurement: " + *result.failure());
  if (_next >= _groups.size()) finish();
  return result;
}

GroupDownload MeasurementGroupReader::readGroup(const std::vector<MeasurementInfo>& group) {
  std::string names;
  for (const auto& info : group) names += (names.empty() ? "" : ", ") + info.deviceName;
  libftLog()->info("Downloading measurement data for (" + names + ")");
  std::vector<DownloadedForceRecording> recordings;
  for (const auto& info : group) {
    auto recording = readRecording(info);
    if (recording.isFailure()) return Failure(*recording.failure());
    recordings.push_back(std::move(recording).value());
  }
  return Success(std::move(recordings));
}

Result<std::string, DownloadedForceRecording> MeasurementGroupReader::readRecording(const MeasurementInfo& info) {
  if (info.deviceIndex < 0 || static_cast<std::size_t>(info.deviceIndex) >= _devices.size()) {
    return Failure("No device " + std::to_string(info.deviceIndex) + " for " + info.deviceName);
  }
  auto& device = *_devices[static_cast<std::size_t>(info.deviceIndex)];
  auto download = device.downloadBlocks(info.endBlockIndex, info.endDieIndex == 0 ? Die::die0 : Die::die1,
                                        info.startBlockIndex, info.startDieIndex == 0 ? Die::die0 : Die::die1);
  if (download.isFailure()) return Failure(info.deviceName + ": " + download.toString());
  DownloadedForceRecording recording{{}, info};
  auto blocks = std::move(download).value();
  while (auto item = blocks.next()) {
    // The error item fails the recording, and with it the group: never a shorter recording.
    if (item->isError()) {
      return Failure(info.deviceName + ": download of recording " + std::to_string(info.measurementIndex) +
                     " failed after " + std::to_string(recording.blocks.size()) + " blocks");
    }
    recording.blocks.push_back(std::move(item->data));
  }
  libftLog()->debug("Read " + std::to_string(recording.blocks.size()) + " blocks");
  if (_onProgress) _onProgress({info.deviceName, info.measurementIndex});
  return Success(std::move(recording));
}

std::vector<OmbrilexPacketPages> readOmbrilexPackets(const std::vector<DownloadedForceRecording>& recordings) {
  std::vector<OmbrilexPacketPages> pages;
  pages.reserve(recordings.size());
  for (const auto& recording : recordings) pages.emplace_back(recording.info.headerInfo, recording.blocks);
  return pages;
}

MeasurementsToRead readMeasurementsFor(const LibFtDevices& devices, std::function<void(int)> numberOfMeasurementsCallback,
                                       std::function<void(const DownloadUsbProgressState&)> onProgress) {
  auto found = readMeasurementInfosFor(devices, false);
  auto groups = UniqueObmHeader::clusterByStartTime(found.infos);
  libftLog()->trace("Found " + std::to_string(groups.size()) + " measurements");
  if (numberOfMeasurementsCallback) numberOfMeasurementsCallback(static_cast<int>(groups.size()));
  return {MeasurementGroupReader(devices, std::move(groups), std::move(onProgress)), std::move(found.failures)};
}

}  // namespace quantorium
