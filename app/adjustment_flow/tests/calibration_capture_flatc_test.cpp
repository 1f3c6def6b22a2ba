// A calibration capture file read back block by block with flatc and the table schemas, not with
// our own reader.

#include <gtest/gtest.h>

#include <filesystem>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"
#include "tesmar_container_fixture.h"
#include "tesmar_files_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the shared flow fixture; the separate name gives the flatc check its own suite,
// which can be filtered on its own.
class CalibrationCaptureFlatcTest : public testing::AdjustmentFlowFixture {};

// Without flatc the test is skipped, not failed. Otherwise it sends six frames, finishes the
// capture so that the file is complete, and cuts the bytes into blocks that flatc decodes one at a
// time.
TEST_F(CalibrationCaptureFlatcTest, TheCaptureFileHoldsEveryFrameRenumberedAtTheDevicesRate) {
  if (!std::filesystem::exists(QUANTORIUM_FLATC)) GTEST_SKIP() << "flatc is not installed";
  open();
  const auto configuration = testing::configurationOn("left-mat", testing::squareGridGeometry(1, 4));
  StreamController<TesmarFrame> device;
  auto capture = bloc->startAutomaticCalibrationMeasurementCapture(configuration, 0, device.stream());
  std::vector<std::int64_t> sentAt;
  for (std::int16_t k = 0; k < 6; ++k) {
    // The time is taken before the clock moves on, so consecutive stamps lie 2500 us apart, the
    // spacing of 400 frames a second.
    const auto time = DateTime::fromSystemTime(clock.now(), false);
    sentAt.push_back(time.microsecondsSinceEpoch());
    // Numbers run from 500 to 505 and the second cell from 600 to 605, so a lost or swapped frame
    // shows in the data even after renumbering.
    device.add(TesmarFrame(time, {100, static_cast<std::int16_t>(600 + k), 1100, 4000}, 500 + k));
    advance(2500us);
  }
  testing::Pending<AutomaticCalibrationMeasurementCapture::WriteResult> finishing(
      bloc->finishAutomaticCalibrationCapture(capture));
  ASSERT_TRUE(finishing.waitDone());
  ASSERT_TRUE(finishing.value().isSuccess());

  const auto bytes = testing::readBytes(finishing.value().value());
  const auto layout = testing::layoutOf(bytes);
  ASSERT_EQ(layout.devices.size(), 1u);
  const auto block = [&](const testing::Segment& s) {
    return testing::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(s.offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(s.offset + s.length));
  };
  const auto main = testing::decodeWithFlatc(dir, block(layout.mainHeader), "tesmar_measurement", "TesmarMeasurementMainHeader");
  ASSERT_FALSE(main.is_null());
  EXPECT_FALSE(main.value("id", std::string()).empty());
  const auto header = testing::decodeWithFlatc(dir, block(layout.devices[0].sensorHeader), "tesmar_measurement",
                                               "TesmarSensorHeader");
  ASSERT_FALSE(header.is_null());
  EXPECT_EQ(header["sampleRateUs"], 2500) << "the device's 400 Hz";
  EXPECT_EQ(header["frameCount"], 6);
  EXPECT_EQ(header["configuration"]["hardwareIdentifiers"]["tesmarId"], "left-mat");

  // Chunks are joined in file order, so the checks below hold however the six frames are split
  // between chunks.
  nlohmann::json frames = nlohmann::json::array();
  for (const auto& chunk : layout.devices[0].chunks) {
    const auto decoded = testing::decodeWithFlatc(dir, block(chunk), "tesmar_measurement_chunk", "TesmarMeasurementChunk");
    ASSERT_FALSE(decoded.is_null());
    for (const auto& frame : decoded["frames"]) frames.push_back(frame);
  }
  // The loop indexes sentAt, which has six entries, so a wrong count has to end the test here.
  ASSERT_EQ(frames.size(), 6u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    // A missing number reads as -1, which matches no index, so an absent field can't pass for
    // frame 0.
    EXPECT_EQ(frames[k].value("number", -1), static_cast<int>(k)) << "renumbered from the first frame";
    EXPECT_EQ(frames[k]["timestamp"], sentAt[k]);
    EXPECT_EQ(frames[k]["data"], (nlohmann::json{100, 600 + static_cast<int>(k), 1100, 4000}));
  }
}

}  // namespace
}  // namespace quantorium
