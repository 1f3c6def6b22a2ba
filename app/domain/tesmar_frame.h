#pragma once
// One frame of a TESMAR device: its time, number and one raw 16-bit value per scanned cell in
// scanning order; the calibrated form of a frame; the parsed datagram; and the accumulator that
// reduces a frame's pressures to force, areas, mean pressures, spreads and centre of pressure.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "domain/date_time.h"
#include "domain/enum_names.h"
#include "domain/point3.h"
#include "domain/sensor_geometry.h"

namespace quantorium {

// The base of every kind of frame (pressure and force devices). Two data points are equal only
// when they are of the same type and that type's fields are equal.
class MeasurementDataPoint {
 public:
  virtual ~MeasurementDataPoint() = default;
  virtual bool equals(const MeasurementDataPoint& other) const = 0;

 protected:
  MeasurementDataPoint() = default;
  MeasurementDataPoint(const MeasurementDataPoint&) = default;
  MeasurementDataPoint& operator=(const MeasurementDataPoint&) = default;
};

// Immutable. Copies share the value list; copyWithRaw says so explicitly, copyWith never shares.
class TesmarFrame : public MeasurementDataPoint {
 public:
  using RawValues = std::vector<std::int16_t>;
  // The value list as frames share it: an array of rawData().size() values.
  using SharedRawValues = std::shared_ptr<const std::int16_t[]>;

  TesmarFrame() : TesmarFrame(DateTime::local(0), RawValues{}, 0) {}
  TesmarFrame(DateTime dateTime, RawValues rawData, std::int64_t frameNumber);
  TesmarFrame(DateTime dateTime, std::shared_ptr<const RawValues> rawData, std::int64_t frameNumber);
  // count values at rawData (from newRawValues: one allocation for the whole list).
  TesmarFrame(DateTime dateTime, SharedRawValues rawData, std::size_t count, std::int64_t frameNumber);

  // The same time and (shared) values under another frame number.
  TesmarFrame withFrameNumber(std::int64_t frameNumber) const {
    return TesmarFrame(dateTime(), sharedRawData(), rawData().size(), frameNumber);
  }

  // Room for count values in a single heap block, left uninitialised for the caller to fill.
  static std::shared_ptr<std::int16_t[]> newRawValues(std::size_t count);

  // Wider integers keep their low 16 bits, read as signed.
  static RawValues rawValuesOf(std::span<const int> values);
  static RawValues rawValuesOf(std::span<const std::int64_t> values);

  // Time 0 ms since the epoch (local), no values, frame number 0.
  static TesmarFrame empty() { return {}; }

  const DateTime& dateTime() const { return _dateTime; }
  std::span<const std::int16_t> rawData() const { return {_rawData.get(), _count}; }
  const SharedRawValues& sharedRawData() const { return _rawData; }
  std::int64_t frameNumber() const { return _frameNumber; }

  // A new frame with the given number; the values are always copied into a new list (the given
  // ones, or the current ones when none are given).
  TesmarFrame copyWith(std::int64_t frameNumber, std::optional<std::span<const int>> data = std::nullopt,
                       std::optional<DateTime> dateTime = std::nullopt) const;
  // Re-times the frame; number and value list stay, the list is shared.
  TesmarFrame copyWithRaw(DateTime dateTime) const;

  // "TesmarFrame(dateTime: ..., rawData: [1, 2], frameNumber: 7)"
  std::string toString() const;
  std::size_t hash() const;

  bool equals(const MeasurementDataPoint& other) const override;
  friend bool operator==(const TesmarFrame& a, const TesmarFrame& b) { return a.equals(b); }

 protected:
  bool sameFrameFields(const TesmarFrame& o) const;

 private:
  DateTime _dateTime;
  SharedRawValues _rawData;
  std::size_t _count;
  std::int64_t _frameNumber;
};

// Writes the kPa value of every raw value into out (as long as raw). Safe to call from any thread.
using TesmarPressureConversion = std::function<void(std::span<const std::int16_t> raw, std::span<double> out)>;

// A frame with the calibrated pressure of every cell in kPa, indexed like rawData. Equality is
// that of the frame: the pressures are not compared.
class AdjustedTesmarFrame : public TesmarFrame {
 public:
  using Pressures = std::vector<double>;

  AdjustedTesmarFrame() : AdjustedTesmarFrame(TesmarFrame::empty(), Pressures{}) {}
  AdjustedTesmarFrame(const TesmarFrame& frame, Pressures pressures);
  AdjustedTesmarFrame(const TesmarFrame& frame, std::shared_ptr<const Pressures> pressures);
  // Keeps only the raw values (a quarter of the pressures' size) and converts them the first time
  // the pressures are asked for; copies share that one conversion.
  AdjustedTesmarFrame(const TesmarFrame& frame, std::shared_ptr<const TesmarPressureConversion> conversion);

  std::span<const double> pressures() const { return *sharedPressures(); }
  const std::shared_ptr<const Pressures>& sharedPressures() const;
  // False while a frame made from a conversion has not been asked for its pressures.
  bool holdsPressures() const;

  bool equals(const MeasurementDataPoint& other) const override;

 private:
  struct Deferred {
    std::shared_ptr<const TesmarPressureConversion> conversion;
    std::once_flag once;
    std::shared_ptr<const Pressures> pressures;
    std::atomic<bool> converted{false};
  };

  std::shared_ptr<const Pressures> _pressures;
  std::shared_ptr<Deferred> _deferred;  // set instead of _pressures until they are converted
};

// The 22-byte header of a measurement datagram.
struct PacketHeader {
  std::uint16_t syncWord = 0;
  std::uint16_t dataLength = 0;
  std::uint32_t frameNumber = 0;
  DateTime dateTime;
  std::uint16_t auxWord1 = 0;
  std::uint16_t auxWord2 = 0;
  std::uint16_t auxWord3 = 0;

  static constexpr std::uint16_t kValidSyncWord = 0xFFFA;

  bool operator==(const PacketHeader&) const = default;
};

// The cell values of one frame as read from a datagram.
struct TesmarActiveCellFrame {
  std::vector<std::uint16_t> values;

  static const TesmarActiveCellFrame& empty();

  bool operator==(const TesmarActiveCellFrame&) const = default;
};

// What the device sends on its data socket.
class TesmarTransmittedPacket {
 public:
  virtual ~TesmarTransmittedPacket() = default;

 protected:
  TesmarTransmittedPacket() = default;
  TesmarTransmittedPacket(const TesmarTransmittedPacket&) = default;
  TesmarTransmittedPacket& operator=(const TesmarTransmittedPacket&) = default;
};

class DataPacket : public TesmarTransmittedPacket {
 public:
  DataPacket(PacketHeader header, std::vector<TesmarActiveCellFrame> cellFrames)
      : _header(header), _cellFrames(std::move(cellFrames)) {}

  const PacketHeader& header() const { return _header; }
  const std::vector<TesmarActiveCellFrame>& cellFrames() const { return _cellFrames; }

  friend bool operator==(const DataPacket& a, const DataPacket& b) {
    return a._header == b._header && a._cellFrames == b._cellFrames;
  }

 private:
  PacketHeader _header;
  std::vector<TesmarActiveCellFrame> _cellFrames;
};

enum class MeanPressureMode { allCells, loadedCells };

template <>
struct EnumNames<MeanPressureMode> {
  static constexpr std::string_view typeName = "MeanPressureMode";
  static constexpr std::array<std::string_view, 2> names = {"allCells", "loadedCells"};
};

// force * 1000 / area in kPa; 0 unless both are finite and the area is positive.
double meanPressureFromForce(double areaSqMm, double forceN);

// Reduces the pressures of one frame over a set of cells in one pass and constant memory. A cell
// counts only with a positive, finite area; it is loaded when its pressure is finite and above 0.
struct TesmarFrameValuesAccumulator {
  double scaledForce = 0;  // ten times the force in N: sum of kPa * mm^2 / 100
  double peakPressurekPa = 0;
  double loadedAreaSqMm = 0;
  double totalAreaSqMm = 0;
  double loadedMeanPressurekPa = 0;
  double loadedSquaredDeviationSum = 0;
  double allMeanPressurekPa = 0;
  double allSquaredDeviationSum = 0;
  std::int64_t loadedCellCount = 0;
  Point3 copWeightedSumMm;

  void add(double pressurekPa, double areaSqMm, const Point3& center = Point3::origin());

  // Each cell's pressure sits at its scanning-order number; cells outside the frame are skipped.
  template <std::ranges::input_range Cells>
  void addFrame(const AdjustedTesmarFrame& frame, Cells&& cells) {
    addPressures(frame.pressures(), std::forward<Cells>(cells));
  }

  template <std::ranges::input_range Cells>
  void addPressures(std::span<const double> pressures, Cells&& cells) {
    for (const TesmarSensorCell& cell : cells) {
      const int index = cell.scanningOrderNumber();
      if (index < 0 || static_cast<std::size_t>(index) >= pressures.size()) continue;
      add(pressures[static_cast<std::size_t>(index)], cell.areaSqMm(), cell.center());
    }
  }

  // The same, bit for bit, over cells packed once for many frames (the per-frame path).
  void addFrame(const AdjustedTesmarFrame& frame, const SensorCellWeights& cells) {
    addPressures(frame.pressures(), cells);
  }
  void addPressures(std::span<const double> pressures, const SensorCellWeights& cells);

  double forceN() const { return scaledForce / 10; }
  double meanPressurekPa(MeanPressureMode mode) const;
  // Force-weighted mean of the loaded cells' centres; the origin without force.
  Point3 copMm() const;
  // Area-weighted standard deviations; 0 without area.
  double loadedPressureSpreadkPa() const;
  double allPressureSpreadkPa() const;
};

// The force, peak pressure and loaded area of one frame over packed cells, bit for bit as
// TesmarFrameValuesAccumulator gives them, without its means, spreads and centre: what the totals
// of a recording take from each frame.
struct TesmarFrameLoad {
  double forceN = 0;
  double peakPressurekPa = 0;
  double loadedAreaSqMm = 0;
};
TesmarFrameLoad tesmarFrameLoad(std::span<const double> pressures, const SensorCellWeights& cells);
// The loads of many frames, each the same bits as tesmarFrameLoad of that frame: four frames of one
// length go side by side in vector lanes, each lane adding its cells in the cells' order (the sums
// are chains over the cells, which a single frame cannot split). `out` holds one per frame.
void tesmarFrameLoads(std::span<const std::span<const double>> pressures, const SensorCellWeights& cells,
                      std::span<TesmarFrameLoad> out);

}  // namespace quantorium

template <>
struct std::hash<quantorium::TesmarFrame> {
  std::size_t operator()(const quantorium::TesmarFrame& frame) const { return frame.hash(); }
};
