// Rewriting containers in batches, checked block by block with flatc before and after.

#include <gtest/gtest.h>

#include "foundation/completer.h"
#include "log_capture.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_container_fixture.h"
#include "test_support.h"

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
  std::shared_ptr<MeasurementFileTurns> _turns = MeasurementFileTurns::create();
};

TEST_F(TesmarFileTransformerTest, RewritingAFileOntoItselfKeepsEverything) {
  const auto path = copyOfRecording("self.tesmar");
  int batches = 0;
  const auto identity = [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
    ++batches;
    co_return batch;
  };
  const auto written = runTask(TesmarFileTransformer::transform(_turns, path, path, identity));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
  EXPECT_EQ(batches, 4);  // the first batch for the headers, then 20 000, 20 000 and 5 000 frames
  EXPECT_EQ(flatcView(*_dir, readBytes(path)), *_before);
}

// A wide measurement is rewritten in smaller batches, the writer taking each before the next is
// read; the file is the same as after one read of 20 000 frames.
TEST_F(TesmarFileTransformerTest, ARewriteInSmallBatchesKeepsEverything) {
  const auto path = copyOfRecording("small-batches.tesmar");
  std::vector<std::size_t> sizes;
  const auto identity = [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
    sizes.push_back(batch.sensorData().at(0).second.size());
    co_return batch;
  };
  // Two devices of two 16-bit cells: 7 000 frames a batch.
  const auto written = runTask(TesmarFileTransformer::transform(_turns, path, path, identity, TesmarFileTransformer::mainHeaderIdentity, 7'000 * 8));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
  // The first batch for the headers, then 45 000 frames.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{7'000, 7'000, 7'000, 7'000, 7'000, 7'000, 7'000, 3'000}));
  EXPECT_EQ(flatcView(*_dir, readBytes(path)), *_before);
}

// Batches whose share of a device is smaller than the frames the writer gathers before it encodes
// them (250 frames) used to wait for ever on frames that moved on only with the next batch. Every
// batch size gives the bytes of the default one.
TEST_F(TesmarFileTransformerTest, EveryBatchSizeWritesTheSameBytes) {
  constexpr int kCells = 8;
  Recording recording = longRecording(600);
  for (auto& device : recording.devices) {
    device.configuration = sampleConfiguration(device.configuration.hardwareIdentifiers().tesmarId(), kCells);
    device.cells = kCells;
  }
  const auto source = *_dir / "wide-source.tesmar";
  writeRecording(source, recording);
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  const auto rewritten = [&](const std::string& name, std::int64_t batchBytes) {
    const auto target = *_dir / name;
    Pending<TesmarFileTransformer::Outcome> written(
        TesmarFileTransformer::transform(_turns, target, source, identity, TesmarFileTransformer::mainHeaderIdentity, batchBytes));
    EXPECT_TRUE(written.waitDone(std::chrono::seconds(60))) << "the rewrite did not end";
    if (!written.done()) return Bytes{};
    EXPECT_TRUE(written.value().isSuccess()) << written.value().toString();
    return readBytes(target);
  };
  const auto normal = rewritten("wide-normal.tesmar", TesmarFileTransformer::kRewriteBatchBytes);
  ASSERT_FALSE(normal.empty());
  constexpr std::int64_t kFrameBytes = 2 * kCells * 2;  // two devices
  struct Case {
    const char* name;
    std::int64_t batchBytes;
  };
  for (const auto& c : {Case{"100 frames a batch", 100 * kFrameBytes}, Case{"7 frames a batch", 7 * kFrameBytes}}) {
    SCOPED_TRACE(c.name);
    const auto bytes = rewritten(std::string("wide-") + std::to_string(c.batchBytes) + ".tesmar", c.batchBytes);
    EXPECT_EQ(bytes.size(), normal.size());
    EXPECT_TRUE(bytes == normal);
  }
}

TEST_F(TesmarFileTransformerTest, WriteCumulativeResultReplacesOnlyTheTotals) {
  const auto path = copyOfRecording("totals.tesmar");
  const auto source = copyOfRecording("totals-source.tesmar");
  const CumulativeResult totals({1.5, 2.5}, {3.0, 4.0}, {5, 6}, 7, 8.5, 9.5, 10.5, 11.5, 12.5, 13, 14, 15);
  const auto written = runTask(TesmarIoMagician::create()->writeCumulativeResult(_turns, path, source, {{"device-0", totals}}));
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

// A chart's reader scans the file when it opens, and its totals are written back while it reads
// windows: the reads before, while and after the new file is renamed into place give the frames
// of the file (both versions hold the same), never a chunk cut at the old version's offsets.
TEST_F(TesmarFileTransformerTest, AReaderOfTheFileReadsItsFramesWhileAndAfterItsTotalsAreWrittenBack) {
  const auto path = copyOfRecording("read-while-totals.tesmar");
  const auto expected = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(path));
  ASSERT_TRUE(expected.isSuccess()) << expected.toString();
  const auto framesOf = [](const TesmarMeasurement& m, std::size_t k, std::int64_t start, std::int64_t end) {
    const auto& frames = m.sensorData().at(k).second;
    return std::vector<TesmarFrame>(frames.begin() + start, frames.begin() + end);
  };
  // Wide totals, so the rewritten headers are longer and every chunk lies further on.
  const CumulativeResult totals(std::vector<double>(2, 1.5), std::vector<double>(2, 2.5), {5, 6}, 7, 8.5, 9.5, 10.5,
                                11.5, 12.5, 13, 14, 15);
  // Without a frame cache every window is read from the file.
  auto reader = TesmarIoMagician::create(0);
  // The chart opens: headers and structure are read, no chunk of the windows below.
  ASSERT_TRUE(runTask(reader->partialMeasurementByFrameNumber(path, 0, 0)).isSuccess());
  Pending<Result<MeasurementIoMagicianFailure>> written(
      reader->writeCumulativeResult(_turns, path, path, {{"device-0", totals}, {"device-1", totals}}));
  // Windows from all over the recording, read one after another while the rewrite runs and once it has ended.
  std::int64_t window = 0;
  int afterRewrite = 0;
  while (afterRewrite < 3) {
    if (written.done()) ++afterRewrite;
    const std::int64_t start = (window++ * 7'919) % 44'000;
    const auto read = runTask(reader->partialMeasurementByFrameNumber(path, start, start + 500));
    ASSERT_TRUE(read.isSuccess()) << "window at " << start << ": " << read.toString();
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(read.value().sensorData().at(k).second, framesOf(expected.value(), k, start, start + 500))
          << "window at " << start << ", device " << k;
    }
  }
  ASSERT_TRUE(written.value().isSuccess()) << written.value().toString();
  EXPECT_EQ(runTask(TesmarIoMagician::create()->rawInfo(path)).value().deviceToLastFrameNumber[0].first.cumulativeResult(),
            totals);
}

// The descriptors of this process that name the file, or the file removed from under them.
int descriptorsOf(const std::filesystem::path& file) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && (target == file.string() || target == file.string() + " (deleted)")) ++count;
  }
  return count;
}

// A reader kept by a front end while another one rewrites the file (the preview's note edit, a
// write-back of the totals by the chart) gives the file as it is now, not the version it scanned;
// between reads it holds no descriptor of the file, so a file removed from the archive gives its
// space back at once, and no close of the replaced version is left to the owner's thread.
TEST_F(TesmarFileTransformerTest, AKeptReaderGivesTheFileAsItIsNowAndHoldsNoDescriptorOfItBetweenReads) {
  const auto path = copyOfRecording("kept-reader.tesmar");
  const auto reader = TesmarIoMagician::create();
  const auto scanned = runTask(reader->rawInfo(path));
  ASSERT_TRUE(scanned.isSuccess()) << scanned.toString();
  const auto window = runTask(reader->partialMeasurementByFrameNumber(path, 30'000, 30'500));
  ASSERT_TRUE(window.isSuccess()) << window.toString();
  EXPECT_EQ(descriptorsOf(path), 0);

  const auto noted = [](const TesmarMeasurementMainHeader& header) { return header.withComment("after the run"); };
  ASSERT_TRUE(runTask(TesmarFileTransformer::transformHeaders(_turns, path, path, noted)).isSuccess());
  EXPECT_EQ(descriptorsOf(path), 0) << "the replaced version stays on disk while a descriptor is kept";
  const auto info = runTask(reader->rawInfo(path));
  ASSERT_TRUE(info.isSuccess()) << info.toString();
  EXPECT_EQ(info.value().mainHeader.comment(), "after the run");
  const auto headers = runTask(reader->partialMeasurementByFrameNumber(path, 0, 0));
  ASSERT_TRUE(headers.isSuccess()) << headers.toString();
  EXPECT_EQ(headers.value().mainHeader().comment(), "after the run");

  // Rewritten again by another front end, then read by a window of frames first.
  const auto renoted = [](const TesmarMeasurementMainHeader& header) { return header.withComment("checked"); };
  ASSERT_TRUE(runTask(TesmarFileTransformer::transformHeaders(_turns, path, path, renoted)).isSuccess());
  const auto later = runTask(reader->partialMeasurementByFrameNumber(path, 10'000, 10'500));
  ASSERT_TRUE(later.isSuccess()) << later.toString();
  EXPECT_EQ(later.value().mainHeader().comment(), "checked");
  EXPECT_EQ(descriptorsOf(path), 0);

  std::filesystem::remove(path);
  EXPECT_EQ(descriptorsOf(path), 0);
  EXPECT_TRUE(runTask(reader->rawInfo(path)).isFailure());
  EXPECT_TRUE(runTask(reader->partialMeasurementByFrameNumber(path, 0, 500)).isFailure());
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
  ASSERT_TRUE(runTask(TesmarFileTransformer::transform(_turns, path, path, identity)).isSuccess());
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
    const auto written = runTask(TesmarFileTransformer::transform(_turns, path, path, c.transformer));
    EXPECT_TRUE(written.isFailure());
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(readBytes(path), before);
  }
  for (const auto& name : _dir->names()) EXPECT_EQ(name.find("failed.tesmar_"), std::string::npos) << name;
}

TEST_F(TesmarFileTransformerTest, AnUnreadableSourceCreatesNoDestination) {
  writeBytes(*_dir / "broken.tesmar", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  const auto written = runTask(TesmarFileTransformer::transform(_turns, *_dir / "new.tesmar", *_dir / "broken.tesmar", identity));
  EXPECT_EQ(written.failure(), MeasurementIoMagicianFailure::magicNumberMismatch);
  EXPECT_FALSE(std::filesystem::exists(*_dir / "new.tesmar"));
}

// Two rewrites of one file, the second started while the first is at a given point. Each must
// read what the one before it renamed into place: both changes stay, the notes stay whole, and
// nothing is left beside the file.
TEST_F(TesmarFileTransformerTest, OverlappingRewritesOfOneFileKeepBothChanges) {
  const CumulativeResult totals({1.5, 2.5}, {3.0, 4.0}, {5, 6}, 7, 8.5, 9.5, 10.5, 11.5, 12.5, 13, 14, 15);
  const VideoSyncMetadata video{"walk.mp4", 1000, 1, 2, VideoSync()};
  using Change = std::function<TesmarMeasurement(TesmarMeasurement)>;
  const Change storesTotals = [&](TesmarMeasurement batch) {
    auto sensorData = batch.sensorData();
    sensorData[0].first = sensorData[0].first.withCumulativeResult(totals);
    return batch.withSensorData(std::move(sensorData));
  };
  const Change addsVideo = [&](TesmarMeasurement batch) {
    return batch.withMetadata(batch.metadata().withVideoMetadata({video}));
  };
  struct Case {
    const char* name;
    // The first rewrite's transformer call (0: the batch read for the headers) that waits until the
    // second has started; none: both start at once.
    std::optional<int> firstWaitsAtCall;
    bool totalsFirst;
    // The second names the file through another spelling of its path.
    bool otherSpelling = false;
  };
  const std::vector<Case> cases = {
      {"both at once, the totals first", std::nullopt, true},
      {"both at once, the metadata first", std::nullopt, false},
      {"the second while the first has read the headers", 0, true},
      {"the second while the first writes its frames", 2, false, true},
  };
  const auto original = runTask(TesmarIoMagician::createNoCache()->rawInfo(copyOfRecording("overlap.tesmar"))).value();
  ASSERT_EQ(original.mainHeader.notes().size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = copyOfRecording("overlap.tesmar");
    const auto secondPath = c.otherSpelling ? path.parent_path() / "." / path.filename() : path;
    Completer<bool> secondStarted;
    bool firstWaits = false;
    int firstCalls = 0;
    std::optional<bool> firstEndedBeforeSecondRead;
    std::optional<Pending<TesmarFileTransformer::Outcome>> first;
    const Change firstChange = c.totalsFirst ? storesTotals : addsVideo;
    const Change secondChange = c.totalsFirst ? addsVideo : storesTotals;
    first.emplace(TesmarFileTransformer::transform(_turns, path, path, [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
      if (c.firstWaitsAtCall == firstCalls++) {
        firstWaits = true;
        co_await secondStarted.future();
      }
      co_return firstChange(std::move(batch));
    }));
    if (c.firstWaitsAtCall) ASSERT_TRUE(pumpUntil([&] { return firstWaits; }));
    Pending<TesmarFileTransformer::Outcome> second(
        TesmarFileTransformer::transform(_turns, secondPath, secondPath, [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
          if (!firstEndedBeforeSecondRead) firstEndedBeforeSecondRead = first->done();
          co_return secondChange(std::move(batch));
        }));
    if (c.firstWaitsAtCall) {
      // The second is held back in its turn, or (without turns) has read the old file.
      ASSERT_TRUE(pumpUntil([&] { return _turns->waitingTurnsOf(path) == 1 || firstEndedBeforeSecondRead.has_value(); }));
      secondStarted.complete(true);
    }
    ASSERT_TRUE(first->waitDone());
    ASSERT_TRUE(second.waitDone());
    EXPECT_TRUE(first->value().isSuccess()) << first->value().toString();
    EXPECT_TRUE(second.value().isSuccess()) << second.value().toString();
    EXPECT_EQ(firstEndedBeforeSecondRead, std::optional<bool>(true));

    // Apart from the two changes the summary (headers, notes, last frames) is as it was.
    auto expected = original;
    expected.deviceToLastFrameNumber = {};
    for (const auto& [header, last] : original.deviceToLastFrameNumber) {
      expected.deviceToLastFrameNumber.emplace_back(expected.deviceToLastFrameNumber.empty() ? header.withCumulativeResult(totals) : header,
                                                    last);
    }
    expected.metadata = original.metadata.withVideoMetadata({video});
    const auto read = runTask(TesmarIoMagician::createNoCache()->rawInfo(path));
    ASSERT_TRUE(read.isSuccess()) << read.toString();
    EXPECT_EQ(read.value().deviceToLastFrameNumber[0].first.cumulativeResult(), totals);
    EXPECT_EQ(read.value().metadata.videoMetadata(), std::vector<VideoSyncMetadata>{video});
    EXPECT_EQ(read.value().mainHeader.notes(), original.mainHeader.notes());
    EXPECT_EQ(read.value(), expected);
    for (const auto& name : _dir->names()) {
      EXPECT_TRUE(name == "overlap.tesmar" || name.find("overlap.tesmar") == std::string::npos) << name;
    }
    EXPECT_EQ(_turns->waitingTurnsOf(path), 0u);
  }
}

// A rewrite that fails hands its turn on: the one waiting behind it runs and keeps its change.
TEST_F(TesmarFileTransformerTest, AFailedRewriteHandsItsTurnOn) {
  const auto path = copyOfRecording("handed-on.tesmar");
  Completer<bool> giveUp;
  bool waiting = false;
  Pending<TesmarFileTransformer::Outcome> failing(
      TesmarFileTransformer::transform(_turns, path, path, [&](TesmarMeasurement, bool) -> QCoro::Task<TesmarMeasurement> {
        waiting = true;
        co_await giveUp.future();
        throw std::runtime_error("gave up");
      }));
  ASSERT_TRUE(pumpUntil([&] { return waiting; }));
  const VideoSyncMetadata video{"walk.mp4", 1000, 1, 2, VideoSync()};
  Pending<TesmarFileTransformer::Outcome> next(
      TesmarFileTransformer::transform(_turns, path, path, [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        co_return batch.withMetadata(batch.metadata().withVideoMetadata({video}));
      }));
  EXPECT_EQ(_turns->waitingTurnsOf(path), 1u);
  giveUp.complete(true);
  ASSERT_TRUE(failing.waitDone());
  ASSERT_TRUE(next.waitDone());
  EXPECT_TRUE(failing.value().isFailure());
  EXPECT_TRUE(next.value().isSuccess()) << next.value().toString();
  EXPECT_EQ(runTask(TesmarIoMagician::createNoCache()->rawInfo(path)).value().metadata.videoMetadata(),
            std::vector<VideoSyncMetadata>{video});
  EXPECT_EQ(_turns->waitingTurnsOf(path), 0u);
}

// Turns are per file: a rewrite of another file does not wait for one that is held up.
TEST_F(TesmarFileTransformerTest, RewritesOfOtherFilesDoNotWait) {
  const auto held = copyOfRecording("held.tesmar");
  const auto other = copyOfRecording("other.tesmar");
  Completer<bool> release;
  bool holding = false;
  Pending<TesmarFileTransformer::Outcome> first(
      TesmarFileTransformer::transform(_turns, held, held, [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        if (!holding) {
          holding = true;
          co_await release.future();
        }
        co_return batch;
      }));
  ASSERT_TRUE(pumpUntil([&] { return holding; }));
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  EXPECT_TRUE(runTask(TesmarFileTransformer::transform(_turns, other, other, identity)).isSuccess());
  EXPECT_FALSE(first.done());
  release.complete(true);
  ASSERT_TRUE(first.waitDone());
  EXPECT_TRUE(first.value().isSuccess());
}

// ---- rewrites of the headers alone ------------------------------------------------------------

using MainHeaderChange = TesmarFileTransformer::MainHeaderTransformer;
using MetadataChange = TesmarFileTransformer::MetadataTransformer;

const MeasurementIdentification kPatient({MeasurementIdentificationField{"P-0042", "Patient"}}, std::nullopt, std::nullopt,
                                         std::nullopt);

std::vector<std::vector<TesmarFrame>> framesIn(const std::filesystem::path& file) {
  const auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
  EXPECT_TRUE(read.isSuccess()) << read.toString();
  std::vector<std::vector<TesmarFrame>> frames;
  if (read.isSuccess()) {
    for (const auto& [header, deviceFrames] : read.value().sensorData()) frames.push_back(deviceFrames);
  }
  return frames;
}

// The file a header edit leaves is the one the writer makes of the edited measurement with the
// source's chunk sizes (the same seed), byte for byte.
TEST_F(TesmarFileTransformerTest, AHeaderEditGivesTheBytesOfAFreshWriteOfTheEditedMeasurement) {
  struct Case {
    const char* name;
    MainHeaderChange mainHeader;
    MetadataChange metadata;
    std::function<void(Recording&)> expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", TesmarFileTransformer::mainHeaderIdentity, TesmarFileTransformer::metadataIdentity, [](Recording&) {}},
      {"a longer note", [](const TesmarMeasurementMainHeader& h) { return h.withComment("a note much longer than the one before it"); },
       TesmarFileTransformer::metadataIdentity,
       [](Recording& r) { r.mainHeader = r.mainHeader.withComment("a note much longer than the one before it"); }},
      {"no note", [](const TesmarMeasurementMainHeader& h) { return h.withComment(std::nullopt); }, TesmarFileTransformer::metadataIdentity,
       [](Recording& r) { r.mainHeader = r.mainHeader.withComment(std::nullopt); }},
      {"an identification", TesmarFileTransformer::mainHeaderIdentity,
       [](const TesmarMetadata& m) { return m.withMeasurementIdentification(kPatient); },
       [](Recording& r) { r.metadata = r.metadata.withMeasurementIdentification(kPatient); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = copyOfRecording("edited.tesmar");
    const auto written = runTask(TesmarFileTransformer::transformHeaders(_turns, path, path, c.mainHeader, c.metadata));
    ASSERT_TRUE(written.isSuccess()) << written.toString();
    auto recording = longRecording(45'000);
    c.expected(recording);
    writeRecording(*_dir / "expected.tesmar", recording);
    EXPECT_EQ(readBytes(path), readBytes(*_dir / "expected.tesmar"));
  }
  for (const auto& name : _dir->names()) EXPECT_EQ(name.find("edited.tesmar."), std::string::npos) << name;
}

// Of a file the frame-by-frame rewrite wrote (chunk sizes of its own draw), an edit that changes
// nothing keeps every byte, and a note edit keeps every frame and the rest of the summary.
TEST_F(TesmarFileTransformerTest, AHeaderEditKeepsTheFramesOfAFileRewrittenFrameByFrame) {
  const auto path = copyOfRecording("rechunked.tesmar");
  const auto identity = [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> { co_return batch; };
  ASSERT_TRUE(runTask(TesmarFileTransformer::transform(_turns, path, path, identity)).isSuccess());
  const auto rewritten = readBytes(path);
  const auto frames = framesIn(path);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].size(), 45'000u);

  ASSERT_TRUE(runTask(TesmarFileTransformer::transformHeaders(_turns, path, path, TesmarFileTransformer::mainHeaderIdentity)).isSuccess());
  EXPECT_EQ(readBytes(path), rewritten);

  const auto original = runTask(TesmarIoMagician::createNoCache()->rawInfo(path)).value();
  const auto edited = runTask(TesmarFileTransformer::transformHeaders(_turns,
      path, path, [](const TesmarMeasurementMainHeader& h) { return h.withComment("after the run"); }));
  ASSERT_TRUE(edited.isSuccess()) << edited.toString();
  auto read = runTask(TesmarIoMagician::createNoCache()->rawInfo(path)).value();
  EXPECT_EQ(read.mainHeader.comment(), "after the run");
  EXPECT_EQ(read.mainHeader.notes(), original.mainHeader.notes());
  read.mainHeader = read.mainHeader.withComment(original.mainHeader.comment());
  EXPECT_EQ(read, original);
  EXPECT_EQ(framesIn(path), frames);
}

// A container of another writer's making (uneven chunks, no stored id) keeps its frames, and the
// id it was known by before: its checksum then.
TEST_F(TesmarFileTransformerTest, AHeaderEditOfAForeignContainerKeepsItsFramesAndItsId) {
  ContainerFixture fixture;
  fixture.mainHeader.id = std::nullopt;
  fixture.devices.push_back({.chunks = {fixtureFrames(0, 5), fixtureFrames(5, 1), fixtureFrames(6, 30)}});
  fixture.devices.push_back({.sampleRateUs = 20'000, .chunks = {fixtureFrames(0, 18, 5)}});
  const auto path = *_dir / "foreign.tesmar";
  writeBytes(path, fixture.bytes());
  const auto checksum = zelvo_buffers::md5ChecksumOfFile(path);
  ASSERT_TRUE(checksum.isSuccess());
  const auto frames = framesIn(path);
  ASSERT_EQ(frames.size(), 2u);

  const auto written = runTask(TesmarFileTransformer::transformHeaders(_turns,
      path, path, [](const TesmarMeasurementMainHeader& h) { return h.withComment("checked"); }));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
  const auto read = runTask(TesmarIoMagician::createNoCache()->rawInfo(path));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().mainHeader.comment(), "checked");
  EXPECT_EQ(read.value().id, checksum.value());
  EXPECT_EQ(framesIn(path), frames);
  EXPECT_EQ(layoutOf(readBytes(path)).devices.at(0).chunks.size(), 3u);
}

TEST_F(TesmarFileTransformerTest, AFailedHeaderEditLeavesTheDestinationAsItWas) {
  writeBytes(*_dir / "not-a-container.tesmar", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto cut = *_dir / "cut.tesmar";
  {
    const auto whole = readBytes(*_dir / "45000.tesmar");
    writeBytes(cut, truncatedTo(whole, whole.size() / 2));
  }
  const MainHeaderChange throws = [](const TesmarMeasurementMainHeader&) -> TesmarMeasurementMainHeader {
    throw std::runtime_error("no note");
  };
  const MainHeaderChange note = [](const TesmarMeasurementMainHeader& h) { return h.withComment("x"); };
  struct Case {
    const char* name;
    std::filesystem::path source;
    MainHeaderChange change;
    std::optional<MeasurementIoMagicianFailure> kind;
  };
  const std::vector<Case> cases = {
      {"the source is no container", *_dir / "not-a-container.tesmar", note, MeasurementIoMagicianFailure::magicNumberMismatch},
      {"the source is cut short", cut, note, std::nullopt},
      {"the source is missing", *_dir / "missing.tesmar", note, std::nullopt},
      {"the transformer throws", *_dir / "45000.tesmar", throws, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto destination = copyOfRecording("kept.tesmar");
    const auto before = readBytes(destination);
    const auto written = runTask(TesmarFileTransformer::transformHeaders(_turns, destination, c.source, c.change));
    ASSERT_TRUE(written.isFailure());
    EXPECT_EQ(written.failure(), c.kind);
    EXPECT_EQ(readBytes(destination), before);
  }
  // A destination whose folder cannot be made: nothing is left anywhere.
  const auto blocked = *_dir / "45000.tesmar" / "inside.tesmar";
  EXPECT_TRUE(runTask(TesmarFileTransformer::transformHeaders(_turns, blocked, *_dir / "45000.tesmar", note)).isFailure());
  for (const auto& name : _dir->names()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A header edit takes its turn behind a frame rewrite of the same file: it reads what that one
// renamed into place, so both changes stay.
TEST_F(TesmarFileTransformerTest, AHeaderEditWaitsForTheRewriteBeforeIt) {
  const auto path = copyOfRecording("turns.tesmar");
  const CumulativeResult totals({1.5, 2.5}, {3.0, 4.0}, {5, 6}, 7, 8.5, 9.5, 10.5, 11.5, 12.5, 13, 14, 15);
  Completer<bool> release;
  bool holding = false;
  Pending<TesmarFileTransformer::Outcome> totalsRewrite(
      TesmarFileTransformer::transform(_turns, path, path, [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        if (!holding) {
          holding = true;
          co_await release.future();
        }
        auto sensorData = batch.sensorData();
        sensorData[0].first = sensorData[0].first.withCumulativeResult(totals);
        co_return batch.withSensorData(std::move(sensorData));
      }));
  ASSERT_TRUE(pumpUntil([&] { return holding; }));
  Pending<TesmarFileTransformer::Outcome> noteEdit(TesmarFileTransformer::transformHeaders(_turns,
      path, path, [](const TesmarMeasurementMainHeader& h) { return h.withComment("second"); }));
  ASSERT_TRUE(pumpUntil([&] { return _turns->waitingTurnsOf(path) == 1; }));
  release.complete(true);
  ASSERT_TRUE(totalsRewrite.waitDone());
  ASSERT_TRUE(noteEdit.waitDone());
  EXPECT_TRUE(totalsRewrite.value().isSuccess());
  EXPECT_TRUE(noteEdit.value().isSuccess()) << noteEdit.value().toString();
  const auto read = runTask(TesmarIoMagician::createNoCache()->rawInfo(path)).value();
  EXPECT_EQ(read.mainHeader.comment(), "second");
  EXPECT_EQ(read.deviceToLastFrameNumber[0].first.cumulativeResult(), totals);
  EXPECT_EQ(_turns->waitingTurnsOf(path), 0u);
}

}  // namespace
}  // namespace quantorium
