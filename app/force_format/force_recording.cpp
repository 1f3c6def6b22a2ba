/*
 * Lists a device's sensor names, puts a recording's info into text, and gives each downloaded
 * recording its own page reader.
 */
#include "force_format/force_recording.h"

namespace quantorium {

std::vector<std::string> namesWithSelf(const std::string& self, const std::vector<std::string>& paired) {
  // The own name comes first, and nothing is deduplicated: self "A" with paired "A", "B" gives A,
  // A, B.
  std::vector<std::string> names{self};
  names.insert(names.end(), paired.begin(), paired.end());
  return names;
}

std::vector<std::string> MeasurementInfo::pairedSensorsDataIncludingSelf() const {
  return namesWithSelf(deviceName, headerInfo.pairedSensorsData);
}

std::string MeasurementInfo::toString() const {
  return "MeasurementInfo(deviceName: " + deviceName + ", deviceIndex: " + std::to_string(deviceIndex) +
         ", startDieIndex: " + std::to_string(startDieIndex) + ", startBlockIndex: " + std::to_string(startBlockIndex) +
         ", endDieIndex: " + std::to_string(endDieIndex) + ", endBlockIndex: " + std::to_string(endBlockIndex) +
         ", headerInfo: " + headerInfo.toString() + ")";
}

std::vector<OmbrilexPacketPages> readOmbrilexPackets(const std::vector<DownloadedForceRecording>& recordings) {
  std::vector<OmbrilexPacketPages> pages;
  pages.reserve(recordings.size());
  // Each reader keeps a plain pointer to the blocks, not a share of the shared_ptr, which must not
  // be null here.
  for (const auto& recording : recordings) pages.emplace_back(recording.info.headerInfo, *recording.blocks);
  return pages;
}

}  // namespace quantorium
