// Rewriting containers in batches, checked block by block with flatc before and after.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_container_fixture.h"

namespace quantorium {
namespace {

using namespace testing;
using nlohmann::json;

constexpr std::chrono::microseconds k100Hz{10'000};

Recording longRecording(std::int64_t frames, std::size_t devices = 2) {
  Recording recording;
  for (std::size_t k = 0; k < devices; ++k) {
    recording.devices.push_back({.configuration = sampleConfiguration("device-" + std::to_string(k)),
                                 .samplePeriod = k100Hz,
                                 .frames = frames,
                                 .numberOffset = static_cast<std::int64_t>(k) * 100'000,
                                 .cells = 2});
  }
  recording.notes = {{250, "start"}, {400'000, "late"}};
  return recording;
}

// Every block as flatc decodes it; each device's frames joined over its chunks, since a rewrite
// draws new chunk sizes.
json flatcView(const TempDir& dir, const Bytes& bytes) {
  const auto layout = layoutOf(bytes);
  const auto block = [&](const Segment& s) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(s.offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(s.offset + s.length));
  };
  json view;
  view["mainHeader"] = decodeWithFlatc(dir, block(layout.mainHeader), "tesmar_measurement", "TesmarMeasurementMainHeader");
  view["analysis"] = decodeWithFlatc(dir, block(layout.analysis), "tesmar_measurement", "AnalysisInformation");
  view["transformation"] = decodeWithFlatc(dir, block(layout.transformation), "transformation", "Transformation");
  if (layout.metadata) view["metadata"] = decodeWithFlatc(dir, block(*layout.metadata), "tesmar_measurement", "TesmarMetadata");
  view["devices"] = json::array();
  for (const auto& device : layout.devices) {
    json entry;
    entry["header"] = decodeWithFlatc(dir, block(device.sensorHeader), "tesmar_measurement", "TesmarSensorHeader");
    entry["frames"] = json::array();
    for (const auto& chunk : device.chunks) {
      const auto decoded = decodeWithFlatc(dir, block(chunk), "tesmar_measurement_chunk", "TesmarMeasurementChunk");
      for (const auto& frame : decoded["frames"]) entry["frames"].push_back(frame);
    }
    view["devices"].push_back(entry);
  }
  return view;
}

class TesmarFileTransformerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _dir = std::make_unique<TempDir>();
    writeRecording(*_dir / "45000.tesmar", longRecording(45'000));
    _before = std::make_unique<json>(flatcView(*_dir, readBytes(*_dir / "45000.tesmar")));
  }
  static void TearDownTestSuite() {
    _before.reset();
    _dir.reset();
  }

  // A fresh copy of the 45 000-frame recording.
  std::filesystem::path copyOfRecording(const std::string& name) {
    const auto path = *_dir / name;
    std::filesystem::copy_file(*_dir / "45000.tesmar", path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  static inline std::unique_ptr<TempDir> _dir;
  static inline std::unique_ptr<json> _before;
};

TEST_F(TesmarFileTransformerTest, RewritingAFileOntoItselfKeepsEverything) {
  const auto path = copyOfRecording("self.tesmar");
  int batches = 0;
  const auto identity = [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
    ++batches;
    co_return batch;
  };
  const auto written = runTask(TesmarFileTransformer::transform(path, path, identity));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
  EXPECT_EQ(batches, 4);  // the first batch for the headers, then 20 000, 20 000 and 5 000 frames
  EXPECT_EQ(flatcView(*_dir, readBytes(path)), *_before);
}

TEST_F(TesmarFileTransformerTest, WriteCumulativeResultReplacesOnlyTheTotals) {
  const auto path = copyOfRecording("totals.tesmar");
  const auto source = copyOfRecording("totals-source.tesmar");
  const CumulativeResult totals({1.5, 2.5}, {3.0, 4.0}, {5, 6}, 7, 8.5, 9.5, 10.5, 11.5, 12.5, 13, 14, 15);
  const auto written = runTask(TesmarIoMagician::create()->writeCumulativeResult(path, source, {{"device-0", totals}}));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
  auto after = flatcView(*_dir, readBytes(path));
  const auto& stored = after["devices"][0]["header"]["cumulativeResult"];
  EXPECT_EQ(stored["maximumPressurePerCellKpa"], json::parse("[1.5, 2.5]"));
  EXPECT_EQ(stored["loadedFrameCountPerCell"], json::parse("[5, 6]"));
  EXPECT_EQ(stored["maximumAreaCm2"], 12.5);
  EXPECT_EQ(stored["frameOfMaxArea"], 15);
  // The device the map does not name has none; nothing else changed.
  EXPECT_FALSE(after["devices"][1]["header"].contains("cumulativeResult"));
  after["devices"][0]["header"].erase("cumulativeResult");
  EXPECT_EQ(after, *_before);
  const auto read = runTask(TesmarIoMagician::create()->rawInfo(path));
  EXPECT_EQ(read.value().deviceToLastFrameNumber[0].first.cumulativeResult(), totals);
}

TEST_F(TesmarFileTransformerTest, ReadsInBatchesOf20000Frames) {
  struct Case {
    std::int64_t frames;
    std::vector<std::size_t> batches;
  };
  for (const auto& c : {Case{40'000, {20'000, 20'000, 0}}, Case{25'000, {20'000, 5'000}}}) {
    SCOPED_TRACE(c.frames);
    const auto path = *_dir / ("batches-" + std::to_string(c.frames) + ".tesmar");
    writeRecording(path, longRecording(c.frames, 1));
    std::vector<std::size_t> sizes;
    const auto collect = [&](TesmarMeasurement batch) -> QCoro::Task<bool> {
      sizes.push_back(batch.sensorData().at(0).second.size());
      co_return true;
    };
    ASSERT_TRUE(runTask(TesmarFileTransformer::measurementStreamFromFile(path, collect)).isSuccess());
    EXPECT_EQ(sizes, c.batches);
  }
  // An empty last batch is written as nothing, with a warning per device.
  const auto path = *_dir / "batches-40000.tesmar";
  LogCapture log(measurementIoLog());
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  ASSERT_TRUE(runTask(TesmarFileTransformer::transform(path, path, identity)).isSuccess());
  EXPECT_EQ(log.count("No frames found for device device 0 (device-0)"), 1);
  EXPECT_EQ(runTask(TesmarIoMagician::create()->measurementLengthInformation(path)).value().frameCount, 40'000);
}

TEST_F(TesmarFileTransformerTest, AFailedRewriteLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    TesmarFileTransformer::Transformer transformer;
    std::string logged;
  };
  const auto throwsLater = [](TesmarMeasurement batch, bool first) -> QCoro::Task<TesmarMeasurement> {
    if (!first && !batch.sensorData().at(0).second.empty() && batch.sensorData()[0].second.front().frameNumber() >= 20'000) {
      throw std::runtime_error("transformer gave up");
    }
    co_return batch;
  };
  const auto changesHeaderLater = [](TesmarMeasurement batch, bool first) -> QCoro::Task<TesmarMeasurement> {
    if (first) co_return batch;
    auto sensorData = batch.sensorData();
    sensorData[1].first = sensorData[1].first.withCumulativeResult(CumulativeResult::init(2));
    co_return batch.withSensorData(std::move(sensorData));
  };
  const auto throwsAtOnce = [](TesmarMeasurement, bool) -> QCoro::Task<TesmarMeasurement> {
    throw std::runtime_error("no");
    co_return TesmarMeasurement::empty();
  };
  const std::vector<Case> cases = {
      {"the transformer throws in a later batch", throwsLater, "transformer gave up"},
      {"a later batch changes a device's header", changesHeaderLater, "Controller not found for device device 1"},
      {"the transformer throws at once", throwsAtOnce, "Failed to transform file no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = copyOfRecording("failed.tesmar");
    const auto before = readBytes(path);
    LogCapture log(measurementIoLog());
    const auto written = runTask(TesmarFileTransformer::transform(path, path, c.transformer));
    EXPECT_TRUE(written.isFailure());
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(readBytes(path), before);
  }
  for (const auto& name : _dir->names()) EXPECT_EQ(name.find("failed.tesmar_"), std::string::npos) << name;
}

TEST_F(TesmarFileTransformerTest, AnUnreadableSourceCreatesNoDestination) {
  writeBytes(*_dir / "broken.tesmar", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  const auto written = runTask(TesmarFileTransformer::transform(*_dir / "new.tesmar", *_dir / "broken.tesmar", identity));
  EXPECT_EQ(written.failure(), MeasurementIoMagicianFailure::magicNumberMismatch);
  EXPECT_FALSE(std::filesystem::exists(*_dir / "new.tesmar"));
}

}  // namespace
}  // namespace quantorium
