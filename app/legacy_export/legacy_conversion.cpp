/*
 * Turns a measurement held in memory into the older systems' binary files: one file joining the
 * left and right insole, or one file per device for mats. Both converters average the adjusted
 * pressure of a group of frames per cell, scale it to a byte with the pressure divider, and append
 * a frame of the maxima as the last one. The insole path picks its two sides by device id, refuses
 * labels outside the shared grid, then lays both feet into the same frame. The mat path writes
 * temporaries first and renames them once the last device is done. Helpers report bad values by
 * throwing LegacyExportError, which both converters catch and return as a failure that starts with
 * the file name.
 */
#include "legacy_export/legacy_conversion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>

#include "core/atomic_file.h"
#include "foundation/checked_int.h"
#include "foundation/formatting.h"
#include "legacy_export/legacy_start_time.h"
#include "legacy_export/shared_time_line.h"
#include "mask_model/mask_area_names.h"

namespace quantorium {

namespace {

// Applies to the force sum of in-shoe groups only: a cell below 20 kPa adds no force there, yet
// its pressure still goes into the cell's mean.
constexpr double kInShoeForceFloorkPa = 20;

[[noreturn]] void outOfRange(const std::string& message) {
  throw LegacyExportError(LegacyExportFailureKind::outOfRange, message);
}

// Mean kPa of each cell over the group, at the cell's order number; false for an empty group.
// Reused from group to group of one export, so a frame allocates nothing.
struct GroupMeans {
  // Plain sums over the group; quantised divides them by the number of frames, so they are not
  // means yet.
  std::vector<double> sums;
  // The adjusted values of the latest frame only, overwritten by the next one.
  std::vector<double> kPa;
  std::size_t frames = 0;
};

// Besides filling the sums, this decides whether the group is usable. Force is pressure times
// area: 25 kPa on 100 mm² gives 25 * 100 / 1000 = 2.5 N. A false result means the mean force is
// negative or NaN, and the callers then leave their frame as it was.
bool accumulateGroup(std::span<const TesmarFrame> frames, const TesmarConfiguration& configuration,
                     TesmarAdjuster& adjuster, bool inShoe, GroupMeans& means) {
  const auto& geometry = configuration.sensorGeometry();
  const auto& dims = geometry.electricalInformation().dimensions();
  // assign sets every sum back to 0, which the reuse of the buffer from group to group depends on.
  // The max turns a negative grid size into an empty buffer, so the range check below then refuses
  // the first cell.
  means.sums.assign(static_cast<std::size_t>(std::max(0, dims.columns * dims.rows)), 0.0);
  means.frames = frames.size();
  double force = 0;
  std::vector<double>& kPa = means.kPa;
  for (const auto& frame : frames) {
    adjuster.adjustInto(frame, configuration, kPa);
    for (const auto& cell : geometry.allCells()) {
      const int at = cell.scanningOrderNumber();
      // The order number indexes two buffers of independent size, the adjusted values and the
      // grid's sums, so each needs its own check. matFrame and inShoeFrame index the sums again
      // without checking and rely on this one.
      if (at < 0 || static_cast<std::size_t>(at) >= kPa.size()) {
        outOfRange("The cell " + std::to_string(at) + " of " + configuration.hardwareIdentifiers().tesmarId() +
                   " lies beyond the frame's " + std::to_string(kPa.size()) + " values");
      }
      if (static_cast<std::size_t>(at) >= means.sums.size()) {
        outOfRange("The cell " + std::to_string(at) + " of " + configuration.hardwareIdentifiers().tesmarId() +
                   " lies outside its " + std::to_string(dims.columns) + " x " + std::to_string(dims.rows) + " grid");
      }
      const double v = kPa[static_cast<std::size_t>(at)];
      means.sums[static_cast<std::size_t>(at)] += v;
      // The comparison is also false for NaN, so in a shoe a NaN cell adds no force, while on a
      // mat it makes the whole force NaN and the group unusable.
      if (!inShoe || v >= kInShoeForceFloorkPa) force += v * cell.areaSqMm() / 1000.0;
    }
  }
  // An empty group divides 0 by 0, which is NaN, and so ends as false without a check of its own.
  const double meanForce = force / static_cast<double>(frames.size());
  return !(meanForce < 0 || std::isnan(meanForce));
}

[[noreturn]] void unwritable(const std::string& message) {
  throw LegacyExportError(LegacyExportFailureKind::unwritableValue, message);
}

// A cell's mean over the group as a byte of the scale: 250 above it, 0 for NaN. A mean that
// rounds below 0 has no byte (its low byte would read as a high pressure): the export is refused.
int quantised(double sum, std::size_t frames, int divider, const TesmarConfiguration& configuration, const TesmarSensorCell& cell) {
  const double kPa = sum / static_cast<double>(frames);
  // The divider counts steps per 10 kPa: with a divider of 20, 60 kPa become 60 * 20 / 10 = 120,
  // and anything above 125 kPa ends at 250.
  const double q = kPa * divider / 10.0;
  if (q > 250) return 250;
  // NaN passes the comparison above as false and must be caught before the cast, since converting
  // NaN to int is undefined.
  if (std::isnan(q)) return 0;
  // Rounding comes before the sign test so that slight negative noise is accepted: -0.4 rounds to
  // -0, which is not below 0 and is written as 0. -0.5 rounds away from zero to -1 and is refused.
  const double rounded = std::round(q);
  if (rounded < 0) {
    unwritable("The mean pressure " + formatDouble(kPa) + " kPa of the cell " + std::to_string(cell.label()) + " of " +
               configuration.hardwareIdentifiers().tesmarId() + " cannot be written: the file's scale starts at 0 kPa");
  }
  return static_cast<int>(rounded);
}

// 10 / the resolution, rounded: a divider of at least 1 that an int holds, else the export is
// refused naming the resolution.
int roundedDivider(double resolutionkPa, const std::string& id) {
  // A resolution of 0.5 kPa gives 20 and one of 0.3 kPa gives 33. At 25 kPa the quotient 0.4
  // rounds to 0, which would turn every pressure into 0, so it is refused.
  const auto divider = checkedInt(10.0 / resolutionkPa, IntRounding::nearest);
  if (divider.isNone() || divider.value() < 1) {
    unwritable("The pressure resolution " + formatDouble(resolutionkPa) + " kPa of " + id +
               " gives no pressure divider the file can hold");
  }
  return divider.value();
}

// Prefers the reference's palettes and falls back to the first device's when there is no reference
// or it has none. The result refers into one of the two configurations, so that configuration must
// outlive it.
const TesmarColorPalette& firstPalette(const TesmarConfiguration* reference, const TesmarConfiguration& firstDevice) {
  const CellGroupPalettes* map = reference ? &reference->cellGroupToColorPalette() : nullptr;
  if (!map || map->empty()) map = &firstDevice.cellGroupToColorPalette();
  if (map->empty()) throw LegacyExportError(LegacyExportFailureKind::invalidArgument, "The configuration has no colour palette");
  return map->begin()->second;
}

// The copy has no bound of its own: it relies on fromStringFixed returning no more than the N
// bytes it is asked for. The same holds for setEncoded and its encoder.
template <std::size_t N>
void setFixed(std::array<std::uint8_t, N>& field, std::string_view text) {
  const auto bytes = fromStringFixed(text, N);
  std::copy(bytes.begin(), bytes.end(), field.begin());
}

template <std::size_t N>
void setEncoded(std::array<std::uint8_t, N>& field, std::string_view text, const LegacyTextEncoding& encoding) {
  const auto bytes = encodeCommentToChar8(text, N, encoding.language, encoding.converter);
  std::copy(bytes.begin(), bytes.end(), field.begin());
}

// Fills the header fields that both kinds of file share. Call it after setGeometry2D, as both
// converters do: the table's comment is written only if the geometry table exists by then.
void setCommonHeader(DataFile& file, const TesmarMeasurement& measurement, const LegacyTextEncoding& encoding) {
  setFixed(file.header.familyTag, "vorkel ");
  setFixed(file.header.systemTag, "tesmar  ");
  file.header.headerCode = 258;
  const auto parts = startTimeParts(measurement.mainHeader().startTime());
  // The year is stored as its distance from 2000, so 2024 goes in as 24. The order day, month,
  // year, hour, minute, second is that of the bytes in the file.
  const int values[6] = {parts.day, parts.month, parts.year - 2000, parts.hour, parts.minute, parts.second};
  for (std::size_t i = 0; i < 6; ++i) file.header.startTimeBcd[i] = static_cast<std::uint8_t>(b2cencode(values[i]) & 0xFF);
  if (file.geoTable) setEncoded(file.geoTable->comment, measurement.mainHeader().comment().value_or(""), encoding);
}

// One foot's device, as pointers into the measurement and the step map; both must outlive it.
// header, configuration and frames are set together or all null, and null means the foot has no
// device. steps is null also when the map has no entry for the device.
struct InsoleSide {
  const TesmarMeasurementSensorHeader* header = nullptr;
  const TesmarConfiguration* configuration = nullptr;
  const std::vector<TesmarFrame>* frames = nullptr;
  const std::set<std::int64_t>* steps = nullptr;
};

// Either side may be absent, so test its configuration before using it.
struct InsoleSides {
  InsoleSide left;
  InsoleSide right;
};

// The devices of the two ids; the last one wins when several match, and one may be both.
InsoleSides insoleSides(const TesmarMeasurement& measurement, const std::string& leftId, const std::string& rightId,
                        const StepFrames& steps) {
  InsoleSides sides;
  for (const auto& [header, frames] : measurement.sensorData()) {
    const auto& configuration = header.offlineInformation().configuration();
    const std::string& id = configuration.hardwareIdentifiers().tesmarId();
    const auto stepSet = steps.find(id);
    const InsoleSide side{&header, &configuration, &frames, stepSet == steps.end() ? nullptr : &stepSet->second};
    // An empty id means the foot was not chosen; without this test it would match a device whose
    // own id is empty.
    if (!leftId.empty() && leftId == id) sides.left = side;
    if (!rightId.empty() && rightId == id) sides.right = side;
  }
  return sides;
}

// Looks for the first cell label that does not fit the common grid, left foot before right, and
// returns nothing when all labels fit. It only reads the geometries, so it can run before a
// conversion as well as at its start.
std::optional<LegacyExportFailure> gridRefusalOf(const InsoleSides& sides) {
  auto geometryOf = [](const InsoleSide& side) -> std::optional<TesmarSensorGeometry> {
    if (!side.configuration) return std::nullopt;
    return side.configuration->sensorGeometry();
  };
  // One size h serves both feet, so it is worked out from both geometries before either is
  // checked.
  const int h = inShoeGridSize(geometryOf(sides.left), geometryOf(sides.right));
  for (const auto& [side, foot] : {std::pair{&sides.left, LegacyFootType::legacyLeft}, std::pair{&sides.right, LegacyFootType::legacyRight}}) {
    if (!side->configuration) continue;
    const auto& geometry = side->configuration->sensorGeometry();
    const auto outside = labelOutsideInShoeGrid(geometry, foot, h);
    if (!outside) continue;
    LegacyInShoeGridRefusal refusal{side->configuration->hardwareIdentifiers().tesmarId(),
                                    static_cast<int>(std::min<std::size_t>(geometry.allCells().size(), INT_MAX)), *outside, h};
    return LegacyExportFailure{LegacyExportFailureKind::inShoeGrid,
                               "The label " + std::to_string(*outside) + " of " + refusal.device + " lies outside the " +
                                   std::to_string(h) + " x " + std::to_string(h) + " in-shoe grid",
                               std::nullopt, refusal};
  }
  return std::nullopt;
}

// The group of frames k .. k + s - 1, with the frames outside the steps zeroed (same time, number
// and length) when the steps-only export asks for it.
// Frames outside the steps read 0 when only the steps are kept.
std::vector<TesmarFrame> keptOfSteps(std::vector<TesmarFrame> group, const InsoleSide& side, bool stepsOnly) {
  // A device without an entry in the step map keeps all its frames. A device with an empty step
  // set is different: all its frames are zeroed.
  if (!stepsOnly || !side.steps) return group;
  for (auto& frame : group) {
    // The step set holds frame numbers, not positions in the list.
    if (side.steps->contains(frame.frameNumber())) continue;
    // Zeroing instead of dropping keeps the group at its full size, so the mean still divides by
    // all its frames: one step frame of 80 kPa beside one zeroed frame reading 0 averages to 40
    // kPa.
    frame = TesmarFrame(frame.dateTime(), TesmarFrame::RawValues(frame.rawData().size(), 0), frame.frameNumber());
  }
  return group;
}

// Copies the frames, since keptOfSteps may replace some of them. The range is not checked here:
// frames must be set and k + s must not exceed their number, which the caller tests.
std::vector<TesmarFrame> groupOf(const InsoleSide& side, std::size_t k, std::size_t s, bool stepsOnly) {
  return keptOfSteps(std::vector<TesmarFrame>(side.frames->begin() + static_cast<std::ptrdiff_t>(k),
                                              side.frames->begin() + static_cast<std::ptrdiff_t>(k + s)),
                     side, stepsOnly);
}

// The side's frames of the moment at line frames first .. first + s − 1; none unless it has all.
std::optional<std::vector<TesmarFrame>> groupOnLine(const InsoleSide& side, FrameOfTheMoment& moments, std::int64_t first,
                                                    std::size_t s, bool stepsOnly) {
  std::vector<TesmarFrame> group;
  group.reserve(s);
  for (std::size_t k = 0; k < s; ++k) {
    const TesmarFrame* frame = moments.at(first + static_cast<std::int64_t>(k));
    // One missing frame drops the whole group, so a mean is never taken over fewer than s frames;
    // the caller then leaves this foot's part of the output frame untouched.
    if (!frame) return std::nullopt;
    group.push_back(*frame);
  }
  return keptOfSteps(std::move(group), side, stepsOnly);
}

// Maps a cell's scanning order number to its sensor number in the h x h grid. Mask areas identify
// cells by order number, while the file's objects list sensor numbers. Empty when the foot has no
// device.
std::map<int, int> inShoeNumbersByOrder(const TesmarConfiguration* configuration, LegacyFootType foot, int h) {
  std::map<int, int> out;
  if (!configuration) return out;
  for (const auto& cell : configuration->sensorGeometry().allCells()) {
    out[cell.scanningOrderNumber()] = inShoeSensorNumber(cell.label(), foot, h);
  }
  return out;
}

// Adds one object of kind 'M' for each mask area that has cells on either foot, with both feet's
// cells in one list. Parts of the mask that belong to other devices are passed over.
void appendMeasurementMasks(LegacyObjectTable& objects, const std::shared_ptr<const TesmarMask>& mask,
                            const InsoleSide& left, const InsoleSide& right, int h, const LegacyTextEncoding& encoding) {
  if (!mask) return;
  const auto leftNumbers = inShoeNumbersByOrder(left.configuration, LegacyFootType::legacyLeft, h);
  const auto rightNumbers = inShoeNumbersByOrder(right.configuration, LegacyFootType::legacyRight, h);
  const std::string leftId = left.configuration ? left.configuration->hardwareIdentifiers().tesmarId() : "";
  const std::string rightId = right.configuration ? right.configuration->hardwareIdentifiers().tesmarId() : "";
  const MaskAreaNames names;
  const auto& areas = mask->areas();
  for (std::size_t s = 0; s < areas.size(); ++s) {
    // The set removes duplicates, for instance a cell present in two parts of an area, and puts
    // the numbers in ascending order.
    std::set<int> numbers;
    for (const auto& part : areas[s].areasForDevices()) {
      for (const auto& active : part.activeCells()) {
        const int order = active.cell.scanningOrderNumber();
        // The test of the configuration keeps an absent foot, whose id is an empty string, from
        // matching a part. The two feet are tested independently because one device may serve as
        // both.
        if (left.configuration && part.deviceId() == leftId) {
          if (auto found = leftNumbers.find(order); found != leftNumbers.end()) numbers.insert(found->second);
        }
        if (right.configuration && part.deviceId() == rightId) {
          if (auto found = rightNumbers.find(order); found != rightNumbers.end()) numbers.insert(found->second);
        }
      }
    }
    if (numbers.empty()) continue;
    // The fallback number is the area's place in the mask, counting skipped areas too: if the
    // first area has no cells here, the second is still "Area 2".
    const std::string name = names.displayName(areas[s], std::nullopt, "Area " + std::to_string(s + 1));
    LegacyObject object;
    const auto encoded = encodeCommentToChar8(name, 49, encoding.language, encoding.converter);
    std::copy(encoded.begin(), encoded.end(), object.name.begin());
    object.kind = 'M';
    object.sensorNumbers.assign(numbers.begin(), numbers.end());
    objects.objects.push_back(std::move(object));
  }
}

// Writes the bytes to a temporary file beside the target and flushes it; the caller renames it.
Result<LegacyExportFailure, std::filesystem::path> writeBeside(const std::filesystem::path& target,
                                                               const std::vector<std::uint8_t>& bytes) {
  // An error in creating the folder is not reported by itself; the file then cannot be opened, and
  // the check after the write returns the failure.
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  const auto temporary = temporaryPathBeside(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test matters: the last buffered bytes are written only here, so a full
    // disk may show up no earlier.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, ignored);
      return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, "Cannot write " + target.string()});
    }
  }
  auto flushed = flushFileToDisk(temporary);
  if (flushed.isFailure()) {
    std::filesystem::remove(temporary, ignored);
    return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, flushed.failure().value_or(target.string())});
  }
  return Success(temporary);
}

}  // namespace

// Lets a caller ask for the refusal before starting a conversion. Steps play no part in it, hence
// the empty map.
std::optional<LegacyExportFailure> inShoeGridRefusal(const TesmarMeasurement& measurement, const std::string& leftDeviceId,
                                                     const std::string& rightDeviceId) {
  return gridRefusalOf(insoleSides(measurement, leftDeviceId, rightDeviceId, {}));
}

// Frames per second from the first and last time stamp, counting intervals and not frames: 101
// frames over 2 s give 50. With fewer than two frames, or time stamps that do not advance, the
// rate is 1, so callers can divide by it.
double tesmarDataRate(const std::vector<TesmarFrame>& frames) {
  if (frames.size() <= 1) return 1.0;
  const double seconds =
      static_cast<double>(frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) /
      1e6;
  return seconds > 0 ? static_cast<double>(frames.size() - 1) / seconds : 1.0;
}

namespace {

// One output frame of a mat, each cell placed at its scanning order number. When accumulateGroup
// rejects the group, the frame comes back as LegacyFrame::defined made it.
LegacyFrame matFrame(std::span<const TesmarFrame> frames, const TesmarConfiguration& configuration, int divider,
                     TesmarAdjuster& adjuster, GroupMeans& means) {
  const auto& dims = configuration.sensorGeometry().electricalInformation().dimensions();
  LegacyFrame out = LegacyFrame::defined(dims.columns, dims.rows);
  if (!accumulateGroup(frames, configuration, adjuster, false, means)) return out;
  for (const auto& cell : configuration.sensorGeometry().allCells()) {
    const auto at = static_cast<std::size_t>(cell.scanningOrderNumber());
    out.values[at] = quantised(means.sums[at], means.frames, divider, configuration, cell);
  }
  return out;
}

// Writes only this foot's cells into target and leaves the others alone, which is how two calls
// with different feet build one joined frame. The place comes from the cell's label, while its
// mean is looked up by order number.
void inShoeFrame(std::span<const TesmarFrame> frames, LegacyFrame& target, const TesmarConfiguration& configuration,
                 LegacyFootType foot, int divider, TesmarAdjuster& adjuster, int gridSize, GroupMeans& means) {
  if (!accumulateGroup(frames, configuration, adjuster, true, means)) return;
  for (const auto& cell : configuration.sensorGeometry().allCells()) {
    const int n = inShoeSensorNumber(cell.label(), foot, gridSize);
    if (n < 0 || static_cast<std::size_t>(n) >= target.values.size()) {
      outOfRange("The label " + std::to_string(cell.label()) + " has the sensor number " + std::to_string(n) +
                 " outside the " + std::to_string(gridSize) + " x " + std::to_string(gridSize) + " grid");
    }
    const auto at = static_cast<std::size_t>(cell.scanningOrderNumber());
    target.values[static_cast<std::size_t>(n)] = quantised(means.sums[at], means.frames, divider, configuration, cell);
  }
}

}  // namespace

// For single calls, with buffers of its own. The converters call matFrame and inShoeFrame directly
// to keep one set of buffers over all frames.
LegacyFrame tesmarFrameToOldFrameAdjusted(std::span<const TesmarFrame> frames, const TesmarConfiguration& configuration,
                                          int divider, TesmarAdjuster& adjuster) {
  GroupMeans means;
  return matFrame(frames, configuration, divider, adjuster, means);
}

void tesmarFrameToOldFrameAdjustedHulva(std::span<const TesmarFrame> frames, LegacyFrame& target,
                                        const TesmarConfiguration& configuration, LegacyFootType foot, int divider,
                                        TesmarAdjuster& adjuster, int gridSize) {
  GroupMeans means;
  inShoeFrame(frames, target, configuration, foot, divider, adjuster, gridSize, means);
}

// Returns Success(false) and writes nothing when neither id matches a device. One matching foot is
// enough; the other's part of each frame then stays unfilled.
Result<LegacyExportFailure, bool> convertMeasurementToSol(const TesmarMeasurement& measurement,
                                                          const SolConversion& conversion, const StepFrames& steps,
                                                          const LegacyTextEncoding& encoding) {
  try {
    TesmarAdjuster adjuster;
    const auto& data = measurement.sensorData();
    const auto sides = insoleSides(measurement, conversion.leftDeviceId, conversion.rightDeviceId, steps);
    const InsoleSide& left = sides.left;
    const InsoleSide& right = sides.right;
    if (!left.configuration && !right.configuration) return Success(false);
    // Done before any frame is converted, so a label that does not fit comes back with its device
    // and grid size and not as an exception from inShoeFrame.
    if (auto refused = gridRefusalOf(sides)) {
      refused->message = conversion.target.filename().string() + ": " + refused->message;
      return Failure(std::move(*refused));
    }

    auto prepared = [](const InsoleSide& side) -> std::optional<TesmarSensorGeometry> {
      if (!side.configuration) return std::nullopt;
      const auto& geometry = side.configuration->sensorGeometry();
      return geometry.withAllCells(simplifyPolygonsForOldHulva(geometryFlip(geometry, false)));
    };
    const auto leftGeometry = prepared(left);
    const auto rightGeometry = prepared(right);
    const int h = inShoeGridSize(leftGeometry, rightGeometry);
    std::vector<int> leftNumbers, rightNumbers;
    // Also fills the two number lists, from which the insole objects below are built.
    const auto joined = joinGeometries(leftGeometry, rightGeometry, leftNumbers, rightNumbers, h, h);

    // The chosen side supplies palette, rate and cut-off. It may be the absent one: palette and
    // rate then come from the measurement's first device and the cut-off is 0.
    const InsoleSide& reference = conversion.chirality == Chirality::left ? left : right;
    const auto& firstConfiguration = data.front().first.offlineInformation().configuration();
    const TesmarColorPalette& palette = firstPalette(reference.configuration, firstConfiguration);

    // At least 1, since s is both the loops' step and a divisor.
    const auto s = static_cast<std::size_t>(std::max(1, conversion.framesPerOutputFrame));
    // The rate has three sources, each overriding the one before: the time stamps, then the
    // header's sample period, then the shared time line. All are divided by s, because s input
    // frames become one output frame.
    double rate = tesmarDataRate(reference.frames ? *reference.frames : data.front().second) / static_cast<double>(s);
    const TesmarMeasurementSensorHeader* rateHeader = nullptr;
    if (reference.configuration) {
      for (const auto& [header, frames] : data) {
        if (header.offlineInformation().tesmarId() == reference.configuration->hardwareIdentifiers().tesmarId()) {
          rateHeader = &header;
          break;
        }
      }
    }
    if (!rateHeader) rateHeader = &data.front().first;
    if (rateHeader->samplePeriod().count() > 0) {
      // The period counts microseconds: 10000 with s = 4 gives 1 / (0.01 * 4) = 25 output frames
      // per second.
      rate = 1.0 / (static_cast<double>(rateHeader->samplePeriod().count()) / 1e6 * static_cast<double>(s));
    }
    // Insoles at different rates share one line, the file's one rate.
    std::vector<LegacyDeviceFrames> sideFrames;
    for (const InsoleSide* side : {&left, &right}) {
      if (side->configuration) sideFrames.emplace_back(side->header, side->frames);
    }
    const auto shared = sharedTimeLineOf(sideFrames);
    if (shared) rate = 1.0 / (shared->secondsPerFrame() * static_cast<double>(s));
    const double cutOff = reference.configuration ? reference.configuration->pressureCutOffkPa() : 0;
    auto nameOf = [](const InsoleSide& side) {
      if (!side.configuration) return std::string();
      return side.configuration->sensorGeometry().identifiers().sensorGeometrySku() + "-" +
             side.configuration->hardwareIdentifiers().tesmarId();
    };

    LegacyObjectTable objects;
    // The whole insoles come first, once as 'C' and once as 'M'; the measurement's own mask areas
    // are appended after them.
    objects.objects.push_back(LegacyObject::named("left insole", 'C', leftNumbers));
    objects.objects.push_back(LegacyObject::named("right insole", 'C', rightNumbers));
    objects.objects.push_back(LegacyObject::named("left insole", 'M', leftNumbers));
    objects.objects.push_back(LegacyObject::named("right insole", 'M', rightNumbers));
    appendMeasurementMasks(objects, measurement.metadata().mask(), left, right, h, encoding);

    DataFile file;
    file.header.pressureDivider = conversion.pressureDivider;
    setEncoded(file.header.comment, measurement.mainHeader().comment().value_or(""), encoding);
    file.setGeometry2D(*joined, cutOff, nameOf(left), nameOf(right));
    file.setPalette(palette);
    file.frameRateHz = rate;
    file.header.exportCode = 11;
    file.objects = std::move(objects);
    // Must follow setGeometry2D above, or the geometry table would miss its comment.
    setCommonHeader(file, measurement, encoding);

    const std::size_t nL = left.frames ? left.frames->size() : 0;
    const std::size_t nR = right.frames ? right.frames->size() : 0;
    // Collects the maxima over all output frames, so it holds maxima of group means and not of
    // single input frames.
    LegacyFrame maximum = LegacyFrame::defined(h, h);
    GroupMeans means;
    if (shared) {
      // Created once and kept over the whole loop, which asks them for line frames in rising
      // order.
      std::optional<FrameOfTheMoment> leftMoments, rightMoments;
      if (left.frames) leftMoments.emplace(*shared, left.header->samplePeriod(), left.frames);
      if (right.frames) rightMoments.emplace(*shared, right.header->samplePeriod(), right.frames);
      file.frames.reserve(static_cast<std::size_t>(shared->frames) / s + 2);
      for (std::int64_t k = 0; k < shared->frames; k += static_cast<std::int64_t>(s)) {
        LegacyFrame frame = LegacyFrame::defined(h, h);
        if (leftMoments) {
          // The same k is used for both feet, so their values in one output frame belong to the
          // same moment even when the devices sample at different rates.
          if (const auto group = groupOnLine(left, *leftMoments, k, s, conversion.stepsOnly)) {
            inShoeFrame(*group, frame, *left.configuration, LegacyFootType::legacyLeft, conversion.pressureDivider, adjuster, h,
                        means);
          }
        }
        if (rightMoments) {
          if (const auto group = groupOnLine(right, *rightMoments, k, s, conversion.stepsOnly)) {
            inShoeFrame(*group, frame, *right.configuration, LegacyFootType::legacyRight, conversion.pressureDivider, adjuster,
                        h, means);
          }
        }
        maximum.takeMax(frame);
        file.frames.push_back(std::move(frame));
      }
    }
    // Room for a last incomplete group and for the frame of maxima: 10 frames with s = 4 give 10 /
    // 4 + 2 = 4, that is three output frames and the maxima.
    if (!shared) file.frames.reserve(std::max(nL, nR) / s + 2);
    // Without a shared line the feet are paired by position in their lists, up to the end of the
    // longer one.
    for (std::size_t k = 0; !shared && k < std::max(nL, nR); k += s) {
      LegacyFrame frame = LegacyFrame::defined(h, h);
      // Only a complete group is averaged. With nL = 10 and s = 4 the group at k = 8 would need
      // frame 11, so the left foot stays unfilled there while the frame itself is still appended.
      if (left.frames && k + s - 1 < nL) {
        const auto group = groupOf(left, k, s, conversion.stepsOnly);
        inShoeFrame(group, frame, *left.configuration, LegacyFootType::legacyLeft, conversion.pressureDivider, adjuster, h,
                    means);
      }
      if (right.frames && k + s - 1 < nR) {
        const auto group = groupOf(right, k, s, conversion.stepsOnly);
        inShoeFrame(group, frame, *right.configuration, LegacyFootType::legacyRight, conversion.pressureDivider, adjuster, h,
                    means);
      }
      maximum.takeMax(frame);
      file.frames.push_back(std::move(frame));
    }
    // Has to be appended after both loops, as the last frame of the file.
    file.frames.push_back(std::move(maximum));
    auto saved = file.saveToFile(conversion.target);
    if (saved.isFailure()) return Failure(*saved.failure());
    return Success(true);
  } catch (const LegacyExportError& error) {
    // Only LegacyExportError becomes a failure here; other exceptions, such as a failed
    // allocation, pass on to the caller.
    auto failure = error.failure();
    failure.message = conversion.target.filename().string() + ": " + failure.message;
    return Failure(std::move(failure));
  }
}

// Puts the device id between name and extension: "run.abc" for the device X1 becomes "run_X1.abc".
std::filesystem::path matPathForDevice(const std::filesystem::path& target, const std::string& tesmarId) {
  const std::string extension = target.extension().string();
  std::string name = target.filename().string();
  // Every occurrence of the extension is removed, so "a.abc.abc" becomes "a_X1.abc". The test for
  // an empty extension is vital: find would match an empty string at 0 forever and the loop would
  // not end.
  if (!extension.empty()) {
    for (auto at = name.find(extension); at != std::string::npos; at = name.find(extension)) name.erase(at, extension.size());
  }
  return target.parent_path() / (name + "_" + tesmarId + extension);
}

// Works in two phases: each device's file is written completely under a temporary name, then all
// are renamed. A device that fails in the first phase therefore leaves no new file under a final
// name. Returns the final paths, an empty list if no device has frames.
Result<LegacyExportFailure, std::vector<std::filesystem::path>> convertMeasurementToMat(
    const TesmarMeasurement& measurement, const std::filesystem::path& target, std::optional<int> divider,
    const LegacyTextEncoding& encoding) {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> written;  // temporary, final
  auto discard = [&written] {
    std::error_code ignored;
    for (const auto& [temporary, final] : written) std::filesystem::remove(temporary, ignored);
  };
  // Tracks the file in work, so that the catch below can name the device's file and not just the
  // target.
  std::filesystem::path current = target;
  try {
    TesmarAdjuster adjuster;
    const auto& data = measurement.sensorData();
    for (const auto& [header, frames] : data) {
      const auto& configuration = header.offlineInformation().configuration();
      const std::string& id = configuration.hardwareIdentifiers().tesmarId();
      // The number of devices decides, including those without frames: with two devices of which
      // one is empty, the single file still carries its id.
      current = data.size() >= 2 ? matPathForDevice(target, id) : target;
      if (frames.empty()) continue;
      const auto& geometry = configuration.sensorGeometry();
      // The flipped copy goes only into the file's geometry; matFrame below takes the original
      // configuration and places the values by order number.
      const auto flipped = geometry.withAllCells(geometryFlip(geometry, true));
      const TesmarColorPalette& palette = firstPalette(&configuration, configuration);

      double rate = tesmarDataRate(frames);
      for (const auto& [other, ignored] : data) {
        // A positive sample period in the header takes precedence over the rate from the time
        // stamps; if several headers share the id, the last such one counts.
        if (other.offlineInformation().tesmarId() == id && other.samplePeriod().count() > 0) {
          rate = 1.0 / (static_cast<double>(other.samplePeriod().count()) / 1e6);
        }
      }
      int deviceDivider = 0;
      // A divider given by the caller is taken as it is and applies to all devices; otherwise each
      // device gets its own from its resolution.
      if (divider) {
        deviceDivider = *divider;
      } else {
        const double resolution = configuration.pressureResolutionkPa();
        // Written as a negation so that NaN is refused too, along with 0 and negative values,
        // before the division in roundedDivider.
        if (!(resolution > 0) || !std::isfinite(resolution)) {
          throw LegacyExportError(LegacyExportFailureKind::invalidArgument, "The pressure resolution of " + id + " is 0");
        }
        deviceDivider = roundedDivider(resolution, id);
      }

      DataFile file;
      file.header.pressureDivider = deviceDivider;
      setEncoded(file.header.comment, measurement.mainHeader().comment().value_or(""), encoding);
      file.frameRateHz = rate;
      file.setGeometry2D(flipped, configuration.pressureCutOffkPa());
      file.setPalette(palette);
      file.header.exportCode = 3;
      setCommonHeader(file, measurement, encoding);
      // setGeometry2D leaves the table unset when the cells do not fit the grid; the file is
      // refused here, before any frame is converted.
      if (!file.geoTable) {
        throw LegacyExportError(LegacyExportFailureKind::outOfRange,
                                "The geometry of " + id + " has more cells than its grid");
      }
      const auto& dims = geometry.electricalInformation().dimensions();
      LegacyFrame maximum = LegacyFrame::defined(dims.columns, dims.rows);
      file.frames.reserve(frames.size() + 1);
      GroupMeans means;
      for (const auto& frame : frames) {
        // A group of one frame: mats are not averaged over time, so the mean is the frame's own
        // value.
        auto converted = matFrame(std::span<const TesmarFrame>(&frame, 1), configuration, deviceDivider, adjuster, means);
        maximum.takeMax(converted);
        file.frames.push_back(std::move(converted));
      }
      file.frames.push_back(std::move(maximum));
      auto temporary = writeBeside(current, file.save());
      if (temporary.isFailure()) {
        // Removes the finished temporaries of the earlier devices as well, so one failing device
        // cancels the whole export.
        discard();
        return Failure(*temporary.failure());
      }
      written.emplace_back(temporary.value(), current);
    }
  } catch (const LegacyExportError& error) {
    // Nothing has been renamed while the try block runs, so removing the temporaries undoes all
    // files written so far.
    discard();
    auto failure = error.failure();
    failure.message = current.filename().string() + ": " + failure.message;
    return Failure(std::move(failure));
  }
  // Every file is complete: only now do they take their names.
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < written.size(); ++i) {
    auto committed = commitTemporaryFile(written[i].first, written[i].second);
    if (committed.isFailure()) {
      std::error_code ignored;
      // Clears the temporaries that have not had their turn. Files before i already bear their
      // final names and stay.
      for (std::size_t j = i + 1; j < written.size(); ++j) std::filesystem::remove(written[j].first, ignored);
      return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, committed.failure().value_or(written[i].second.string())});
    }
    paths.push_back(written[i].second);
  }
  return Success(std::move(paths));
}

}  // namespace quantorium
