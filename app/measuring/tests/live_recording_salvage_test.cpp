// Bringing back a recording whose program ended while it recorded.

#include "measuring/live_recording_salvage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_kinds.h"
#include "foundation/formatting.h"
#include "live_recording_test_support.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "recording/tesmar_measurement_serializer.h"
#include "schemas/util.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::HandDevice;
namespace fs = std::filesystem;

int separatorsIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  int count = 0;
  for (auto at = zelvo_buffers::findBufferSeparator(bytes); at; at = zelvo_buffers::findBufferSeparator(bytes, *at + 1)) ++count;
  return count;
}

std::vector<fs::path> archived(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tesmar_data", ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A section cut at its separators: what comes before its first chunk, and each whole chunk.
struct SectionBytes {
  Bytes head;
  std::vector<Bytes> chunks;
};

SectionBytes wholeChunksOf(const fs::path& section) {
  const auto bytes = bytesOf(section);
  auto start = static_cast<std::size_t>(tesmar_format::kHeaderLength + tesmar_format::kSectionHeaderPartOffsetLength);
  SectionBytes split{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start)), {}};
  for (auto at = zelvo_buffers::findBufferSeparator(bytes, start); at; at = zelvo_buffers::findBufferSeparator(bytes, start)) {
    split.chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(*at));
    start = *at + static_cast<std::size_t>(tesmar_format::kSeparatorLength);
  }
  return split;
}

// The section as a program killed in the middle of a chunk leaves it: its whole chunks, then half
// of the next.
void writeKilledMidChunk(const fs::path& section, const SectionBytes& split) {
  std::ofstream out(section, std::ios::binary | std::ios::trunc);
  const auto put = [&](const Bytes& bytes) { out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())); };
  put(split.head);
  for (const auto& chunk : split.chunks) {
    put(chunk);
    out.write(reinterpret_cast<const char*>(zelvo_buffers::zelvoBufferSeparator().data()), tesmar_format::kSeparatorLength);
  }
  put(Bytes(split.chunks.back().begin(), split.chunks.back().begin() + static_cast<std::ptrdiff_t>(split.chunks.back().size() / 2)));
}

// The chunk's frames written again as a torn write can leave them: a table that verifies, whose
// frame 1 has no values, or whose frames' times lie far outside any clock.
enum class Tear { frameWithoutValues, timesBeyondADateTime };

Bytes torn(const Bytes& chunk, Tear tear) {
  const auto frames = decodeChunk(chunk);
  EXPECT_TRUE(frames.isSuccess());
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<zelvo_buffers::raw::TesmarFrame>> tables;
  for (std::size_t i = 0; i < frames.value().size(); ++i) {
    const auto& frame = frames.value()[i];
    const auto& raw = frame.rawData();
    const auto data = builder.CreateVector(reinterpret_cast<const std::uint16_t*>(raw.data()), raw.size());
    const auto start = builder.StartTable();
    const auto us = frame.dateTime().microsecondsSinceEpoch();
    builder.AddElement<std::int64_t>(zelvo_buffers::raw::TesmarFrame::VT_TIMESTAMP,
                                     tear == Tear::timesBeyondADateTime ? us - 8'700'000'000'000'000'000 : us);
    builder.AddElement<std::int64_t>(zelvo_buffers::raw::TesmarFrame::VT_NUMBER, frame.frameNumber());
    if (tear != Tear::frameWithoutValues || i != 1) builder.AddOffset(zelvo_buffers::raw::TesmarFrame::VT_DATA, data);
    tables.push_back(flatbuffers::Offset<zelvo_buffers::raw::TesmarFrame>(builder.EndTable(start)));
  }
  builder.Finish(zelvo_buffers::raw::CreateTesmarMeasurementChunk(builder, builder.CreateVector(tables)));
  return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// A recording of two mats, copied as it lies on disk while it runs: what a crash leaves.
struct SalvageTest : ::testing::Test {
  QTemporaryDir running, crashed;
  fs::path crashedRoot = crashed.path().toStdString();
  fs::path temp = crashedRoot / "temp";
  std::shared_ptr<TesmarSerializerBloc> bloc = TesmarSerializerBloc::create(
      std::make_shared<FlatbufferSerializerFactory>(), testing::storageIn(running.path().toStdString()),
      MeasurementFileTurns::create(), [](fs::path, std::string, FileStorageRepository) -> QCoro::Task<bool> { co_return true; });
  HandDevice left{"left", 100}, right{"right", 100};

  void SetUp() override {
    bloc->add(TesmarSerializerEventStartSerializing{{left.recorded(), right.recorded()}, nullptr, "cut-off"});
    left.send(0, 20'000);
    right.send(0, 15'000);
    const fs::path runningTemp = fs::path(running.path().toStdString()) / "temp";
    // Both sections hold at least three whole chunks (a chunk and its separator each).
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
          const auto left = findLeftRecordings(runningTemp);
          if (left.size() != 1 || left[0].sections.size() != 2) return false;
          return separatorsIn(left[0].sections[0]) >= 3 && separatorsIn(left[0].sections[1]) >= 3;
        },
        20s));
    fs::create_directories(temp);
    for (const auto& entry : fs::directory_iterator(runningTemp)) fs::copy_file(entry.path(), temp / entry.path().filename());
    bloc->close();
  }
};

TEST_F(SalvageTest, EveryWholeChunkReachesTheArchiveAndTheLeftFilesGo) {
  auto left = takeLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].target, temp / "cut-off_unsynced.tesmar");
  // The chunk being written when the program ended was cut off halfway.
  for (const auto& section : left[0].sections) std::ofstream(section, std::ios::app | std::ios::binary) << "half a chunk";

  const auto salvaged = await(salvageLeftRecording(left[0], testing::storageIn(crashedRoot)));
  ASSERT_TRUE(salvaged.isSuccess()) << salvaged.toString();
  const auto& saved = salvaged.value().file;
  EXPECT_EQ(archived(crashedRoot), std::vector<fs::path>{saved});
  EXPECT_NE(saved.filename().string().find("_streamed_and_unsynced"), std::string::npos);
  // Nothing is left for the next start.
  EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();

  const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(saved));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().id(), "cut-off");
  ASSERT_EQ(read.value().sensorData().size(), 2u);
  const std::size_t sent[] = {20'000, 15'000};
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& [header, frames] = read.value().sensorData()[d];
    SCOPED_TRACE(header.offlineInformation().name());
    EXPECT_EQ(header.frameCount(), static_cast<std::int64_t>(frames.size()));
    // With its totals, as a recording saved at its stop: opening it writes nothing.
    EXPECT_TRUE(header.cumulativeResult().has_value());
    ASSERT_GT(frames.size(), 0u);
    ASSERT_LE(frames.size(), sent[d]);
    // The frames from the first on, none missing, in order.
    for (std::size_t n = 0; n < frames.size(); ++n) {
      ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
      ASSERT_EQ(frames[n].rawData()[0], static_cast<std::int16_t>(n));
    }
  }
  // What the user is told: cut off where the program ended, kept from the first frame up to the
  // last one the file holds.
  EXPECT_TRUE(salvaged.value().cutOff);
  std::int64_t firstUs = read.value().sensorData()[0].second.front().dateTime().microsecondsSinceEpoch(), lastUs = firstUs;
  for (const auto& [header, frames] : read.value().sensorData()) {
    firstUs = std::min(firstUs, frames.front().dateTime().microsecondsSinceEpoch());
    lastUs = std::max(lastUs, frames.back().dateTime().microsecondsSinceEpoch());
  }
  ASSERT_TRUE(salvaged.value().start && salvaged.value().end);
  EXPECT_EQ(salvaged.value().start->microsecondsSinceEpoch(), firstUs);
  EXPECT_EQ(salvaged.value().end->microsecondsSinceEpoch(), lastUs);
  EXPECT_TRUE(findLeftRecordings(temp).empty());
}

// The devices' clock 30 s behind the computer's, as the measurement's start sync found it: what
// the user is told and the archived file's name are on the computer's clock; the frames keep the
// devices' times.
TEST_F(SalvageTest, TheTimesShownAndTheNameAreOnTheComputersClock) {
  auto left = takeLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  const auto salvaged = await(salvageLeftRecording(left[0], testing::storageIn(crashedRoot), -30s));
  ASSERT_TRUE(salvaged.isSuccess()) << salvaged.toString();
  const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(salvaged.value().file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  std::int64_t firstUs = read.value().sensorData()[0].second.front().dateTime().microsecondsSinceEpoch(), lastUs = firstUs;
  for (const auto& [header, frames] : read.value().sensorData()) {
    firstUs = std::min(firstUs, frames.front().dateTime().microsecondsSinceEpoch());
    lastUs = std::max(lastUs, frames.back().dateTime().microsecondsSinceEpoch());
  }
  ASSERT_TRUE(salvaged.value().start && salvaged.value().end);
  EXPECT_EQ(salvaged.value().start->microsecondsSinceEpoch(), firstUs + 30'000'000);
  EXPECT_EQ(salvaged.value().end->microsecondsSinceEpoch(), lastUs + 30'000'000);
  const auto named = TesmarKind::savedFromStreamUnsynced(fromMicrosecondsSinceEpoch(firstUs + 30'000'000))
                         .path(testing::storageIn(crashedRoot));
  EXPECT_EQ(salvaged.value().file.filename(), named.filename());
}

// The program killed in the middle of a chunk, and one whole chunk of the first mat torn: the
// reader refuses that chunk (and with it would refuse the file), so it is left out and named, and
// every other chunk of both mats is in the archived file, which reads back.
TEST_F(SalvageTest, AChunkItsReaderRefusesIsLeftOutAndNamedAndEveryOtherChunkKept) {
  for (const auto tear : {Tear::frameWithoutValues, Tear::timesBeyondADateTime}) {
    SCOPED_TRACE(tear == Tear::frameWithoutValues ? "a frame without values" : "frame times beyond a date-time");
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fs::create_directories(root / "temp");
    for (const auto& entry : fs::directory_iterator(temp)) fs::copy_file(entry.path(), root / "temp" / entry.path().filename());
    const auto left = takeLeftRecordings(root / "temp");
    ASSERT_EQ(left.size(), 1u);
    std::vector<std::vector<std::int64_t>> keptFrames;  // per device, the frames that read, by their first value
    for (std::size_t d = 0; d < 2; ++d) {
      auto split = wholeChunksOf(left[0].sections[d]);
      ASSERT_GE(split.chunks.size(), 3u);
      keptFrames.emplace_back();
      for (std::size_t c = 0; c < split.chunks.size(); ++c) {
        const auto frames = decodeChunk(split.chunks[c]);
        ASSERT_TRUE(frames.isSuccess()) << "chunk " << c << " of " << split.chunks.size() << ": " << frames.toString();
        if (d == 0 && c == 1) continue;
        for (const auto& frame : frames.value()) keptFrames.back().push_back(frame.rawData()[0]);
      }
      if (d == 0) split.chunks[1] = torn(split.chunks[1], tear);
      writeKilledMidChunk(left[0].sections[d], split);
    }

    const auto salvaged = await(salvageLeftRecording(left[0], testing::storageIn(root)));
    ASSERT_TRUE(salvaged.isSuccess()) << salvaged.toString();
    EXPECT_TRUE(salvaged.value().cutOff);
    // Filed under the day its frames were taken.
    EXPECT_NE(salvaged.value().file.string().find("/2023-11-1"), std::string::npos) << salvaged.value().file;
    EXPECT_TRUE(fs::is_empty(root / "temp")) << fs::directory_iterator(root / "temp")->path();
    const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(salvaged.value().file));
    ASSERT_TRUE(read.isSuccess()) << read.toString();
    ASSERT_EQ(read.value().sensorData().size(), 2u);
    // The file keeps the sections' order.
    const auto torn = read.value().sensorData()[0].first.offlineInformation().name();
    EXPECT_EQ(salvaged.value().leftOut, (std::vector<LeftOutChunks>{{torn, 1}}));
    for (std::size_t d = 0; d < 2; ++d) {
      std::vector<std::int64_t> numbers;
      for (const auto& frame : read.value().sensorData()[d].second) numbers.push_back(frame.rawData()[0]);
      EXPECT_EQ(numbers, keptFrames[d]) << d;
    }
  }
}

TEST_F(SalvageTest, AnUnreadableSectionCostsOnlyItsDevice) {
  auto left = findLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  // The first section lost its beginning.
  std::fstream(left[0].sections[0], std::ios::binary | std::ios::in | std::ios::out).write("\0\0\0\0", 4);
  const auto saved = await(salvageLeftRecording(left[0], testing::storageIn(crashedRoot)));
  ASSERT_TRUE(saved.isSuccess()) << saved.toString();
  const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(saved.value().file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().sensorData().size(), 1u);
}

TEST_F(SalvageTest, ARecordingThatGivesNothingKeepsItsFiles) {
  auto left = findLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  for (const auto& section : left[0].sections) fs::remove(fs::path(section.native() + "_header"));
  const auto before = std::distance(fs::directory_iterator(temp), {});
  EXPECT_TRUE(await(salvageLeftRecording(left[0], testing::storageIn(crashedRoot))).isFailure());
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), {}), before);
  EXPECT_TRUE(archived(crashedRoot).empty());
}

// A mat that reports 100 Hz but sends 10 frames a second, recorded for 10 s of its clock, and the
// program gone before the recording stopped: what the crash costs is the chunk being filled, at
// most a couple of seconds of frames, and the file read back gives the frames' own rate, so its
// length by frames and period and its length by the main header agree.
TEST(SalvageOfASlowMatTest, ACrashCostsOnlyTheLastSecondsAndTheFramesKeepTheirRate) {
  QTemporaryDir running, crashed;
  const fs::path runningTemp = fs::path(running.path().toStdString()) / "temp";
  const fs::path crashedRoot = crashed.path().toStdString();
  const fs::path temp = crashedRoot / "temp";
  auto bloc = TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(),
                                           testing::storageIn(running.path().toStdString()), MeasurementFileTurns::create(),
                                           [](fs::path, std::string, FileStorageRepository) -> QCoro::Task<bool> { co_return true; });
  HandDevice slow{"slow", 100};
  bloc->add(TesmarSerializerEventStartSerializing{{slow.recorded()}, nullptr, "slow"});
  constexpr std::int64_t kSent = 100, kPeriodUs = 100'000;
  slow.send(0, kSent, kPeriodUs);
  // Every chunk the frames of the first 8 s fill lies whole in the section.
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        const auto left = findLeftRecordings(runningTemp);
        return left.size() == 1 && left[0].sections.size() == 1 && separatorsIn(left[0].sections[0]) >= 4;
      },
      20s));
  fs::create_directories(temp);
  for (const auto& entry : fs::directory_iterator(runningTemp)) fs::copy_file(entry.path(), temp / entry.path().filename());
  bloc->close();

  const auto left = findLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  const auto saved = await(salvageLeftRecording(left[0], testing::storageIn(crashedRoot)));
  ASSERT_TRUE(saved.isSuccess()) << saved.toString();
  const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(saved.value().file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  const auto& [header, frames] = read.value().sensorData()[0];
  const auto span = TesmarMeasurementSerializer::kLongestLiveChunkSpan.count();
  EXPECT_GE(static_cast<std::int64_t>(frames.size()), kSent - span / kPeriodUs - 1);
  ASSERT_GT(frames.size(), 1u);
  EXPECT_EQ(header.samplePeriod(), std::chrono::microseconds(kPeriodUs));
  const auto byFrames = static_cast<std::int64_t>(frames.size()) * header.samplePeriod().count();
  const auto& main = read.value().mainHeader();
  const auto byHeader = main.endTime().microsecondsSinceEpoch() - main.startTime().microsecondsSinceEpoch();
  EXPECT_NEAR(double(byFrames), double(byHeader), double(kPeriodUs));
}

// A recording that was finished but neither saved nor discarded, or whose save was cut off.
TEST(FinishedLeftRecordingTest, GoesIntoTheArchiveOnceAndIsSetAsideFirst) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const auto temp = root / "temp";
  fs::create_directories(temp);
  std::ofstream(temp / "done_unsynced.tesmar") << "a finished recording";
  std::ofstream(temp / "placeholder_unsynced.tesmar");  // empty: nothing to keep
  std::ofstream(temp / "other.tesmar") << "not a recording of ours";
  // Without a start time of its own, a recording is named by when it was last written.
  const auto written = fs::last_write_time(temp / "done_unsynced.tesmar");

  auto left = takeLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  // Set aside at once: a recording started under the same id cannot replace it.
  EXPECT_EQ(left[0].target, temp / "done_unsynced.tesmar_left");
  EXPECT_FALSE(fs::exists(temp / "done_unsynced.tesmar"));

  const auto salvaged = await(salvageLeftRecording(left[0], testing::storageIn(root)));
  ASSERT_TRUE(salvaged.isSuccess()) << salvaged.toString();
  // Finished before the program ended: nothing of it was lost.
  EXPECT_FALSE(salvaged.value().cutOff);
  const auto& saved = salvaged.value().file;
  EXPECT_EQ(archived(root), std::vector<fs::path>{saved});
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a finished recording");

  // The save had put its copy in place already when the program ended: no second copy.
  std::ofstream(temp / "done_unsynced.tesmar") << "a finished recording";
  fs::last_write_time(temp / "done_unsynced.tesmar", written);
  left = takeLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(await(salvageLeftRecording(left[0], testing::storageIn(root))).isSuccess());
  EXPECT_EQ(archived(root), std::vector<fs::path>{saved});
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), {}), 1);  // other.tesmar
}

TEST(FindLeftRecordingsTest, OnlySectionNamesCount) {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  for (const char* name : {"a.tesmar", "a.tesmar_0123abcd-0000-4000-8000-00000000000f", "a.tesmar_0123abcd-0000-4000-8000-00000000000f_header",
                           "a.tesmar_notes", "b.tesmar_ffffffff-ffff-4fff-bfff-ffffffffffff", "c.tesmar_not-a-uuid-at-all-but-36-chars-x",
                           "a.tesmar_0123abcd-0000-4000-8000-00000000000f_salvaged",
                           // A calibration run's capture is no measurement.
                           "d_calibration_capture.tesmar_0123abcd-0000-4000-8000-00000000000e"}) {
    std::ofstream(folder / name) << "x";
  }
  const auto found = findLeftRecordings(folder);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (LeftRecording{folder / "a.tesmar", {folder / "a.tesmar_0123abcd-0000-4000-8000-00000000000f"}}));
  EXPECT_EQ(found[1].target, folder / "b.tesmar");
}

}  // namespace
}  // namespace quantorium
