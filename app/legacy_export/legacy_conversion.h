#pragma once
// A pressure measurement as the legacy data file: .sol (one left and one right insole side by side
// in a 16 x 16 or 32 x 32 grid, with insole and mask objects, optionally only the frames inside
// steps, written as .col then) and .mat (one file per device on its own grid). Every frame's
// calibrated pressures are quantised to bytes through the pressure divider (value = kPa x divider
// / 10, at most 250); the last frame is the maximum picture of all frames. Pure functions over a
// measurement in memory: the callers read it and run them in a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "analysis/tesmar_adjuster.h"
#include "domain/device_status.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "legacy_export/character_sets.h"
#include "legacy_export/legacy_data_file.h"
#include "legacy_export/legacy_geometry.h"

namespace quantorium {

// How comments and names become 8-bit text: the locale's language picks the set, the converter
// (may be null: Latin-1 only) writes it.
struct LegacyTextEncoding {
  const CharacterSetConverter* converter = nullptr;
  std::string language;
};

// The frame numbers inside detected steps, per device tesmarId. A device without an entry keeps
// all its frames.
using StepFrames = std::map<std::string, std::set<std::int64_t>>;

// The settings of the step detection that the steps-only export runs.
struct StepDetectionSettings {
  int lowerForceThreshold = 30;
  int maximumCycleDuration = 3000;
  int minimumCycleDuration = 200;
  int averageMaximumForcePercentage = 0;
};

// Where the frame numbers of the steps come from: the gait analysis plugs in here. A failure is
// logged and the export goes on with the frames of what it gave (none).
using StepFrameSource =
    std::function<QCoro::Task<Result<std::string, StepFrames>>(std::filesystem::path file, StepDetectionSettings settings)>;

struct SolConversion {
  std::filesystem::path target;
  int pressureDivider = 2;
  int framesPerOutputFrame = 1;
  std::string leftDeviceId;
  std::string rightDeviceId;
  bool stepsOnly = false;
  // The side whose device gives the frame rate, palette and cut-off: left, else the right device.
  Chirality chirality = Chirality::left;
};

// Frames per second from the frames' times; 1 for fewer than two frames or no time between them.
double tesmarDataRate(const std::vector<TesmarFrame>& frames);
// The mat frame of a group of raw frames: each cell's mean kPa quantised at its order number.
LegacyFrame tesmarFrameToOldFrameAdjusted(std::span<const TesmarFrame> frames, const TesmarConfiguration& configuration,
                                          int divider, TesmarAdjuster& adjuster);
// One insole's group into the in-shoe grid frame at its cells' sensor numbers; an empty group leaves
// the target as it is. A sensor number outside the grid or a cell beyond a frame's values throws
// outOfRange.
void tesmarFrameToOldFrameAdjustedHulva(std::span<const TesmarFrame> frames, LegacyFrame& target,
                                        const TesmarConfiguration& configuration, LegacyFootType foot, int divider,
                                        TesmarAdjuster& adjuster, int gridSize);

// The inShoeGrid refusal of the devices of the two ids, before anything is read or written: a
// label outside the grid, 32 x 32 when either has more than 128 cells, else 16 x 16. None when
// both fit or neither is there.
std::optional<LegacyExportFailure> inShoeGridRefusal(const TesmarMeasurement& measurement, const std::string& leftDeviceId,
                                                     const std::string& rightDeviceId);

// Success(false) when no device has the left or right id (nothing written); an inShoeGrid failure
// when a device's cells do not fit the in-shoe grid.
Result<LegacyExportFailure, bool> convertMeasurementToSol(const TesmarMeasurement& measurement,
                                                          const SolConversion& conversion, const StepFrames& steps,
                                                          const LegacyTextEncoding& encoding);
// One file per device with frames ("<name>_<tesmarId>.mat" beside the target when there are two
// or more devices); each is written beside its place and all are renamed in only when every one
// was written. The divider: the given one, else 10 / the device's resolution, rounded.
Result<LegacyExportFailure, std::vector<std::filesystem::path>> convertMeasurementToMat(
    const TesmarMeasurement& measurement, const std::filesystem::path& target, std::optional<int> divider,
    const LegacyTextEncoding& encoding);

// The path of one device's .mat file when the measurement has two or more devices.
std::filesystem::path matPathForDevice(const std::filesystem::path& target, const std::string& tesmarId);

}  // namespace quantorium
