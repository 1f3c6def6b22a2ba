/*
 * Checks the parts of a firmware measurement file: the mapping between stored numbers and
 * MeasurementStatus, the header with its equality, hardware identifiers and frame interval, and
 * the pulling of frames from a source. sampleHeader() gives a filled header for tests that alter
 * one field. A TesmarFirmwareFile joins a header with a frame source that it owns and that hands
 * frames out one by one until none is left.
 */
#include "domain/tesmar_firmware_file.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace quantorium {
namespace {

TEST(MeasurementStatusTest, StoredValuesAndUnknownValues) {
  const std::pair<std::int64_t, MeasurementStatus> known[] = {
      {0, MeasurementStatus::noErrors}, {1, MeasurementStatus::genericError}, {2000, MeasurementStatus::incomplete}};
  for (const auto& [value, status] : known) {
    EXPECT_EQ(measurementStatusFromStoredValue(value).value(), status);
    EXPECT_EQ(storedValueOf(status), value);
  }
  // Neighbours of known values are refused too, so 1999 is not taken for 2000; the number is named
  // in the failure text.
  for (std::int64_t value : {2, -1, 1999, 65535}) {
    EXPECT_EQ(measurementStatusFromStoredValue(value).failure(), "Invalid value: " + std::to_string(value));
  }
  EXPECT_EQ(textOf(MeasurementStatus::incomplete), "MeasurementStatus.incomplete");
}

TesmarFirmwareFileHeader sampleHeader() {
  TesmarFirmwareFileHeader h;
  h.fileVersion = TesmarVersionNumber(0, 3);
  h.secondVersion = TesmarVersionNumber(1, 0);
  h.configurationOffset = 512;
  h.configurationLength = 4;
  h.startTimeUs = 1'700'000'000'000'000;
  h.status = MeasurementStatus::incomplete;
  h.matrixRows = 3;
  h.matrixColumns = 3;
  // 8 + 1 set bits, matching the 3 x 3 matrix.
  h.activeCellBits = {0xFF, 0x01};
  h.cellValueCount = 2;
  h.cellValues = {10, 20};
  h.samplingRateHz = 100;
  h.pairedDeviceCount = 0;
  h.sensorSystemId = "sys";
  h.tesmarId = "T-1";
  h.tesmarHardwareVersion = "hw";
  h.tesmarFirmwareVersion = "fw";
  h.plugId = "plug";
  h.plugHardwareVersion = "phw";
  h.plugFirmwareVersion = "pfw";
  h.embeddedConfiguration = {1, 2, 3, 4};
  return h;
}

TEST(TesmarFirmwareFileHeaderTest, EqualityLeavesOutOnlyTheEmbeddedConfiguration) {
  const auto h = sampleHeader();
  auto otherConfiguration = h;
  // configurationLength still says 4, so the header fields agree and just the bytes differ.
  otherConfiguration.embeddedConfiguration.clear();
  EXPECT_EQ(h, otherConfiguration);

  auto otherVersion = h;
  otherVersion.secondVersion = TesmarVersionNumber(1, 1);
  EXPECT_NE(h, otherVersion);
  auto otherUninterpreted = h;
  otherUninterpreted.value20 = 0.5;
  EXPECT_NE(h, otherUninterpreted);
  auto noPairedCount = h;
  // No count is different from a count of 0.
  noPairedCount.pairedDeviceCount.reset();
  EXPECT_NE(h, noPairedCount);
}

TEST(TesmarFirmwareFileHeaderTest, HardwareIdentifiersFromTheHeaderTexts) {
  EXPECT_EQ(sampleHeader().hardwareIdentifiers(),
            TesmarHardwareIdentifiers("sys", "T-1", "hw", "fw", "plug", "phw", "pfw"));
}

TEST(TesmarFirmwareFileHeaderTest, TheFrameIntervalComesOnlyFromAUsableRate) {
  struct Case {
    double hz;
    std::int64_t interval;
  };
  // The interval is 1,000,000 / rate in whole microseconds, cut off: 300 gives 3'333. Zero stands
  // for no usable rate. A rate of 2,000,000 would give 0.5, and 0.4 is refused although it would
  // give 2,500,000. For the tiny rates the quotient no longer fits in 64 bits (1e-13 gives 1e19),
  // so the range has to be checked before the conversion to an integer, which would be undefined.
  for (const auto& c : std::vector<Case>{{100, 10'000},
                                         {300, 3'333},
                                         {0.5, 2'000'000},
                                         {1'000'000, 1},
                                         {0.4, 0},
                                         {2'000'000, 0},
                                         {0, 0},
                                         {-100, 0},
                                         {std::numeric_limits<double>::denorm_min(), 0},
                                         {double(std::numeric_limits<float>::denorm_min()), 0},
                                         {1e-13, 0},
                                         {std::numeric_limits<double>::infinity(), 0},
                                         {std::numeric_limits<double>::quiet_NaN(), 0}}) {
    TesmarFirmwareFileHeader header;
    header.samplingRateHz = c.hz;
    EXPECT_EQ(header.samplingIntervalUs(), c.interval) << c.hz;
  }
}

class ListedFrames : public TesmarFirmwareFrameSource {
 public:
  explicit ListedFrames(std::deque<TesmarFrame> frames) : _frames(std::move(frames)) {}
  Result<std::string, std::optional<TesmarFrame>> next() override {
    // The end is a success without a frame, which keeps it apart from a failure.
    if (_frames.empty()) return Success(std::optional<TesmarFrame>());
    auto frame = _frames.front();
    _frames.pop_front();
    return Success(std::optional<TesmarFrame>(frame));
  }

 private:
  std::deque<TesmarFrame> _frames;
};

TEST(TesmarFirmwareFileTest, HandsOutEachFrameOnce) {
  TesmarFirmwareFile file(sampleHeader(), std::make_unique<ListedFrames>(std::deque<TesmarFrame>{
                                              TesmarFrame(DateTime::local(0), {1}, 0)}));
  EXPECT_EQ(file.header().tesmarId, "T-1");
  // Each frames() call leads to the same source, so the second next() goes on where the first
  // stopped.
  EXPECT_EQ(file.frames()->next().value(), std::optional<TesmarFrame>(TesmarFrame(DateTime::local(0), {1}, 0)));
  EXPECT_EQ(file.frames()->next().value(), std::nullopt);
}

}  // namespace
}  // namespace quantorium
