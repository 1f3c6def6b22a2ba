#pragma once
// A recording on a force device as the scan found it (where it lies in the flash, its header) and
// as it was downloaded (its pages of bytes), and the decoding of the downloaded pages into packets.

#include <memory>
#include <string>
#include <vector>

#include "force_format/downloaded_blocks.h"
#include "force_format/force_measurement_packets.h"
#include "force_format/obm_measurement_header.h"

namespace quantorium {

struct MeasurementInfo {
  std::string deviceName;
  int deviceIndex = 0;
  int startDieIndex = 0;
  int startBlockIndex = 0;
  int endDieIndex = 0;
  int endBlockIndex = 0;
  ObmMeasurementHeader headerInfo;
  int measurementIndex = 0;

  // The device's own name followed by its paired sensor names.
  std::vector<std::string> pairedSensorsDataIncludingSelf() const;

  MeasurementInfo withDeviceIndex(int value) const { auto c = *this; c.deviceIndex = value; return c; }
  MeasurementInfo withHeaderInfo(ObmMeasurementHeader value) const {
    auto c = *this;
    c.headerInfo = std::move(value);
    return c;
  }

  // Leaves out measurementIndex.
  std::string toString() const;
  bool operator==(const MeasurementInfo&) const = default;
};

// Named apart from the SD-card download's recordings: both live in the one application library.
// The blocks may still be arriving (see MeasurementGroupReader::startNext).
struct DownloadedForceRecording {
  std::shared_ptr<DownloadedBlocks> blocks = std::make_shared<DownloadedBlocks>(std::vector<DownloadedBlocks::Block>{});
  MeasurementInfo info;
};

// The packet pages of each downloaded recording, in the same order, each with its own reader; they
// decode what has arrived and wait for the rest. The recordings must outlive the pages.
std::vector<OmbrilexPacketPages> readOmbrilexPackets(const std::vector<DownloadedForceRecording>& recordings);

// `self` followed by its paired sensor names.
std::vector<std::string> namesWithSelf(const std::string& self, const std::vector<std::string>& paired);

}  // namespace quantorium
