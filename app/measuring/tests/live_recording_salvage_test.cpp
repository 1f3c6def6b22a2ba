// Bringing back a recording whose program ended while it recorded.

#include "measuring/live_recording_salvage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QProcess>

#include <csignal>
#include <cstdlib>

#include "core/file_kinds.h"
#include "foundation/formatting.h"

#include "live_recording_test_support.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "recording/live_recording_cumulative_results.h"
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

// The recording salvaged into the archive under root, and its file as the reader gives it.
std::optional<std::pair<SalvagedRecording, TesmarMeasurement>> salvagedAndRead(const LeftRecording& left, const fs::path& root) {
  const auto salvaged = await(salvageLeftRecording(left, testing::storageIn(root)));
  EXPECT_TRUE(salvaged.isSuccess()) << salvaged.toString();
  if (salvaged.isFailure()) return std::nullopt;
  auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(salvaged.value().file));
  EXPECT_TRUE(read.isSuccess()) << read.toString();
  if (read.isFailure()) return std::nullopt;
  return std::pair{salvaged.value(), std::move(read).value()};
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
    std::optional<DateTime> beforeTorn;  // the first mat's last frame ahead of its torn chunk
    std::vector<std::int64_t> afterTorn;    // the first mat's frames behind it, by their first value
    for (std::size_t d = 0; d < 2; ++d) {
      auto split = wholeChunksOf(left[0].sections[d]);
      ASSERT_GE(split.chunks.size(), 3u);
      keptFrames.emplace_back();
      for (std::size_t c = 0; c < split.chunks.size(); ++c) {
        const auto frames = decodeChunk(split.chunks[c]);
        ASSERT_TRUE(frames.isSuccess()) << "chunk " << c << " of " << split.chunks.size() << ": " << frames.toString();
        if (d == 0 && c == 0) beforeTorn = frames.value().back().dateTime();
        if (d == 0 && c == 1) continue;
        for (const auto& frame : frames.value()) (d == 0 && c > 1 ? afterTorn : keptFrames.back()).push_back(frame.rawData()[0]);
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
    ASSERT_TRUE(beforeTorn);
    EXPECT_EQ(salvaged.value().leftOut, (std::vector<LeftOutChunks>{{torn, 1, DateTime::utc(beforeTorn->microsecondsSinceEpoch())}}));
    // In every file a frame's place, its number and its time agree: the first mat's frames behind
    // the torn chunk are in a file of their own, from their own first frame.
    const auto expectPlacesHold = [](const TesmarMeasurement& measurement) {
      for (const auto& [header, frames] : measurement.sensorData()) {
        SCOPED_TRACE(header.offlineInformation().name());
        ASSERT_FALSE(frames.empty());
        const auto firstUs = frames.front().dateTime().microsecondsSinceEpoch();
        for (std::size_t k = 0; k < frames.size(); ++k) {
          ASSERT_EQ(frames[k].frameNumber(), static_cast<std::int64_t>(k));
          ASSERT_EQ(frames[k].dateTime().microsecondsSinceEpoch() - firstUs, static_cast<std::int64_t>(k) * header.samplePeriod().count());
        }
      }
    };
    expectPlacesHold(read.value());
    for (std::size_t d = 0; d < 2; ++d) {
      std::vector<std::int64_t> values;
      for (const auto& frame : read.value().sensorData()[d].second) values.push_back(frame.rawData()[0]);
      EXPECT_EQ(values, keptFrames[d]) << d;
    }
    ASSERT_FALSE(afterTorn.empty());
    ASSERT_EQ(salvaged.value().continued.size(), 1u);
    const auto& continued = salvaged.value().continued[0];
    EXPECT_EQ(continued.device, torn);
    EXPECT_EQ(archived(root).size(), 2u);
    const auto rest = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(continued.file));
    ASSERT_TRUE(rest.isSuccess()) << rest.toString();
    ASSERT_EQ(rest.value().sensorData().size(), 1u);
    expectPlacesHold(rest.value());
    std::vector<std::int64_t> values;
    for (const auto& frame : rest.value().sensorData()[0].second) values.push_back(frame.rawData()[0]);
    EXPECT_EQ(values, afterTorn);
    EXPECT_EQ(continued.from.microsecondsSinceEpoch(), rest.value().sensorData()[0].second.front().dateTime().microsecondsSinceEpoch());
    EXPECT_EQ(rest.value().sensorData()[0].first.samplePeriod(), read.value().sensorData()[0].first.samplePeriod());
  }
}

// The program ended with the second mat's chunks two behind the first's: the recording's span is
// the first mat's, and the second is named with the time of its own last frame kept.
TEST_F(SalvageTest, ADeviceWhoseFramesEndEarlierIsNamedWithItsOwnEnd) {
  const auto left = takeLeftRecordings(temp);
  ASSERT_EQ(left.size(), 1u);
  auto first = wholeChunksOf(left[0].sections[0]), second = wholeChunksOf(left[0].sections[1]);
  ASSERT_GE(second.chunks.size(), 3u);
  second.chunks.resize(1);
  writeKilledMidChunk(left[0].sections[0], first);
  writeKilledMidChunk(left[0].sections[1], second);

  const auto both = salvagedAndRead(left[0], crashedRoot);
  ASSERT_TRUE(both);
  const auto& [salvaged, read] = *both;
  ASSERT_EQ(read.sensorData().size(), 2u);
  const auto& [firstHeader, firstFrames] = read.sensorData()[0];
  const auto& [secondHeader, secondFrames] = read.sensorData()[1];
  ASSERT_FALSE(firstFrames.empty());
  ASSERT_FALSE(secondFrames.empty());
  ASSERT_TRUE(salvaged.end);
  EXPECT_EQ(salvaged.end->microsecondsSinceEpoch(), firstFrames.back().dateTime().microsecondsSinceEpoch());
  EXPECT_EQ(salvaged.endedEarlier,
            (std::vector<DeviceKeptUntil>{
                {secondHeader.offlineInformation().name(), DateTime::utc(secondFrames.back().dateTime().microsecondsSinceEpoch())}}));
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

// The archived copy is read back before the left files, the only other copy of its frames, go:
// one whose frames no longer read (a disk that damaged it on the way) is removed and the left
// files stay for the next start, as they do when its headers do not read.
TEST_F(SalvageTest, TheLeftFilesGoOnlyOnceTheArchivedCopyReadsBackFrameByFrame) {
  // A real archived copy of these sections, made from a copy of them.
  QTemporaryDir first;
  const fs::path firstRoot = first.path().toStdString();
  fs::create_directories(firstRoot / "temp");
  for (const auto& entry : fs::directory_iterator(temp)) fs::copy_file(entry.path(), firstRoot / "temp" / entry.path().filename());
  const auto made = await(salvageLeftRecording(takeLeftRecordings(firstRoot / "temp").at(0), testing::storageIn(firstRoot)));
  ASSERT_TRUE(made.isSuccess()) << made.toString();
  const auto whole = bytesOf(made.value().file);
  // Where the second mat's last chunk lies in the archived file.
  const auto structure = readTesmarFileStructure(made.value().file);
  ASSERT_TRUE(structure.isSuccess());
  ASSERT_EQ(structure.value().devices.size(), 2u);
  const auto chunkAt = static_cast<std::size_t>(structure.value().devices[1].ranges.back().start);

  enum class Copy { intact, framesDamaged, headersDamaged };
  for (const auto copy : {Copy::intact, Copy::framesDamaged, Copy::headersDamaged}) {
    SCOPED_TRACE(static_cast<int>(copy));
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fs::create_directories(root / "temp");
    for (const auto& entry : fs::directory_iterator(temp)) fs::copy_file(entry.path(), root / "temp" / entry.path().filename());
    const auto left = takeLeftRecordings(root / "temp");
    ASSERT_EQ(left.size(), 1u);
    const auto leftFiles = std::distance(fs::directory_iterator(root / "temp"), {});
    auto bytes = whole;
    // The chunk's table no longer verifies; every header is as it was.
    if (copy == Copy::framesDamaged) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunkAt), 8, 0xff);
    if (copy == Copy::headersDamaged) std::fill_n(bytes.begin(), 8, 0);
    const auto archivedCopy = root / "copy.tesmar";
    std::ofstream(archivedCopy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const auto kept = await(keepArchivedCopies(left[0], {archivedCopy}));
    if (copy == Copy::intact) {
      EXPECT_TRUE(kept.isSuccess()) << kept.toString();
      EXPECT_TRUE(fs::exists(archivedCopy));
      EXPECT_TRUE(findLeftRecordings(root / "temp").empty());
      EXPECT_TRUE(fs::is_empty(root / "temp")) << fs::directory_iterator(root / "temp")->path();
    } else {
      EXPECT_TRUE(kept.isFailure());
      EXPECT_FALSE(fs::exists(archivedCopy));
      EXPECT_EQ(std::distance(fs::directory_iterator(root / "temp"), {}), leftFiles);
      // The next start finds them again and brings them into the archive whole.
      const auto again = takeLeftRecordings(root / "temp");
      ASSERT_EQ(again.size(), 1u);
      const auto salvaged = await(salvageLeftRecording(again[0], testing::storageIn(root)));
      ASSERT_TRUE(salvaged.isSuccess()) << salvaged.toString();
      EXPECT_EQ(bytesOf(salvaged.value().file), whole);
    }
  }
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
  const auto both = salvagedAndRead(left[0], crashedRoot);
  ASSERT_TRUE(both);
  const auto& measurement = both->second;
  ASSERT_EQ(measurement.sensorData().size(), 1u);
  const auto& [header, frames] = measurement.sensorData()[0];
  const auto span = TesmarMeasurementSerializer::kLongestLiveChunkSpan.count();
  EXPECT_GE(static_cast<std::int64_t>(frames.size()), kSent - span / kPeriodUs - 1);
  ASSERT_GT(frames.size(), 1u);
  EXPECT_EQ(header.samplePeriod(), std::chrono::microseconds(kPeriodUs));
  const auto byFrames = static_cast<std::int64_t>(frames.size()) * header.samplePeriod().count();
  const auto& main = measurement.mainHeader();
  const auto byHeader = main.endTime().microsecondsSinceEpoch() - main.startTime().microsecondsSinceEpoch();
  EXPECT_NEAR(double(byFrames), double(byHeader), double(kPeriodUs));
}

// The program ended by SIGKILL while "Writing the totals into the recording…" ran: the stop had
// written every frame into the stream's copy, and the rewrite that adds the totals and the frame
// periods had begun writing its sections beside it. The child process records, stops, and kills
// itself once the rewrite's first chunk lies in a section.
constexpr const char* kKilledRoot = "QUANTORIUM_KILLED_DURING_TOTALS_ROOT";
constexpr std::int64_t kFastFrames = 60'000, kFastPeriodUs = 1'000;  // as it declares
constexpr std::int64_t kSlowFrames = 1'500, kSlowPeriodUs = 40'000;  // declares 100 Hz, sends 25

bool rewriteHasBegun(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (name.size() == file.filename().string().size() + 37 && name.starts_with(file.filename().string() + "_") &&
        separatorsIn(entry.path()) >= 1) {
      return true;
    }
  }
  return false;
}

void runKilledChild(const fs::path& root, const char* test);

TEST(KilledDuringTheTotalsChild, DISABLED_RecordsStopsAndKillsItselfWhileTheTotalsAreWritten) {
  const char* root = std::getenv(kKilledRoot);
  ASSERT_NE(root, nullptr);
  auto bloc = TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(), testing::storageIn(root),
                                           MeasurementFileTurns::create(),
                                           [](fs::path, std::string, FileStorageRepository) -> QCoro::Task<bool> { co_return true; });
  HandDevice fast{"fast", 1000}, slow{"slow", 100};
  bloc->add(TesmarSerializerEventStartSerializing{{fast.recorded(), slow.recorded()}, nullptr, "killed"});
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateSerializing>(bloc->state()); }, 20s));
  fast.send(0, kFastFrames, kFastPeriodUs);
  slow.send(0, kSlowFrames, kSlowPeriodUs);
  bloc->add(TesmarSerializerEventStopSerializing{});
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateDone>(bloc->state()); }, 60s));
  const auto done = std::get<TesmarSerializerStateDone>(bloc->state());
  ASSERT_TRUE(done.headersPending);
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        if (rewriteHasBegun(done.file)) ::raise(SIGKILL);
        const auto* now = std::get_if<TesmarSerializerStateDone>(&bloc->state());
        return now && !now->headersPending;
      },
      60s));
  FAIL() << "the totals were written before the kill";
}

// The next start: the stream's copy goes into the archive with every frame, once, and with the
// periods its devices sent at; the rewrite's sections, whose frames it holds, are removed; and
// when the copy does not hold them, they are kept as a recording of their own.
TEST(KilledDuringTheTotalsTest, TheNextStartKeepsEveryFrameWithItsPeriodAndRemovesOnlyWhatIsHeldElsewhere) {
  QTemporaryDir dir;
  const fs::path killedRoot = dir.path().toStdString();
  runKilledChild(killedRoot, "KilledDuringTheTotalsChild.DISABLED_RecordsStopsAndKillsItselfWhileTheTotalsAreWritten");
  if (::testing::Test::HasFatalFailure()) return;
  // What the kill left: the finished copy, and beside it the sections of its rewrite.
  const auto leftByKill = findLeftRecordings(killedRoot / "temp");
  ASSERT_EQ(leftByKill.size(), 1u);
  ASSERT_FALSE(leftByKill[0].sections.empty());
  ASSERT_GT(fs::file_size(leftByKill[0].target), 0u);
  EXPECT_TRUE(archived(killedRoot).empty());

  // Every frame each device sent, at its own time, in one archived file with the device's period.
  // Or, for a part, the frames sent from the first on, none missing.
  const auto expectSentFrames = [](const TesmarMeasurement& measurement, bool every) {
    // A part may hold no whole chunk of a device yet.
    ASSERT_EQ(measurement.sensorData().size() == 2u || (!every && measurement.sensorData().size() == 1u), true);
    for (const auto& [header, frames] : measurement.sensorData()) {
      const bool isFast = header.offlineInformation().tesmarId() == "fast";
      SCOPED_TRACE(header.offlineInformation().tesmarId());
      const auto count = isFast ? kFastFrames : kSlowFrames, periodUs = isFast ? kFastPeriodUs : kSlowPeriodUs;
      EXPECT_EQ(header.samplePeriod(), std::chrono::microseconds(periodUs));
      if (every) ASSERT_EQ(static_cast<std::int64_t>(frames.size()), count);
      ASSERT_LE(static_cast<std::int64_t>(frames.size()), count);
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const auto n = static_cast<std::int64_t>(k);
        ASSERT_EQ(frames[k].frameNumber(), n);
        ASSERT_EQ(frames[k].rawData()[0], static_cast<std::int16_t>(n));
        ASSERT_EQ(frames[k].dateTime().microsecondsSinceEpoch(), 1'700'000'000'000'000 + n * periodUs);
      }
    }
  };

  enum class Copy { asTheKillLeftIt, cutShort };
  for (const auto copy : {Copy::asTheKillLeftIt, Copy::cutShort}) {
    SCOPED_TRACE(copy == Copy::asTheKillLeftIt ? "as the kill left it" : "the copy cut short");
    QTemporaryDir again;
    const fs::path root = again.path().toStdString();
    fs::copy(killedRoot, root, fs::copy_options::recursive);
    const auto target = root / "temp" / leftByKill[0].target.filename();
    if (copy == Copy::cutShort) fs::resize_file(target, fs::file_size(target) / 2);
    const auto copySize = fs::file_size(target);
    const auto storage = testing::storageIn(root);
    std::vector<SalvagedRecording> told;
    for (auto& recording : takeLeftWrites(storage)) {
      const auto recovered = await(recoverLeftRecording(recording, storage));
      ASSERT_TRUE(recovered.isSuccess()) << recovered.toString();
      if (recovered.value()) told.push_back(*recovered.value());
    }
    EXPECT_TRUE(fs::is_empty(root / "temp")) << fs::directory_iterator(root / "temp")->path();
    const auto files = archived(root);
    std::vector<fs::path> toldFiles;
    for (const auto& one : told) toldFiles.push_back(one.file);
    std::sort(toldFiles.begin(), toldFiles.end());
    EXPECT_EQ(toldFiles, files);
    if (copy == Copy::asTheKillLeftIt) {
      // The sections held nothing the copy does not: one file, the copy's.
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(told[0].stoppedUnsaved);
      const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(files[0]));
      ASSERT_TRUE(read.isSuccess()) << read.toString();
      expectSentFrames(read.value(), true);
      for (const auto& [header, frames] : read.value().sensorData()) EXPECT_TRUE(header.cumulativeResult().has_value());
    } else {
      // The cut copy is kept as it is, and the frames the rewrite had copied in a file of their own.
      ASSERT_EQ(files.size(), 2u);
      int readable = 0;
      for (const auto& file : files) {
        if (fs::file_size(file) == copySize) continue;  // the cut copy, as it was
        const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
        ASSERT_TRUE(read.isSuccess()) << file << ": " << read.toString();
        expectSentFrames(read.value(), false);
        ++readable;
      }
      EXPECT_EQ(readable, 1);
    }
  }
}

// Frame n of the downloaded card d: 1 ms apart on the first, 10 ms on the second.
TesmarFrame downloadedFrame(std::size_t d, std::int64_t n) {
  return TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * (d == 0 ? 1'000 : 10'000)),
                     TesmarFrame::RawValues{static_cast<std::int16_t>(n), static_cast<std::int16_t>(d), 3}, n);
}

// A download written into the archive, killed while its totals were written into it: the rewrite
// goes to "<file>.cumulative.tmp" through sections beside it, in the archive's dated folder.
const fs::path kDownloaded = fs::path("tesmar_data") / "2023-11-14" / "hulva_2023_11_14_22_13_20.tesmar";

TEST(KilledDuringTheTotalsChild, DISABLED_WritesADownloadAndKillsItselfWhileItsTotalsAreWritten) {
  const char* root = std::getenv(kKilledRoot);
  ASSERT_NE(root, nullptr);
  const auto file = fs::path(root) / kDownloaded;
  fs::create_directories(file.parent_path());
  // Written as the download writes it: whole streams, one per card, through the writer.
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> cards;
  for (const auto& [id, period] : std::vector<std::pair<std::string, std::chrono::microseconds>>{{"fast", 1ms}, {"slow", 10ms}}) {
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    cards.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::recordedConfiguration(id)), period, {}),
                     streams.back()->stream()});
  }
  const TesmarMeasurementMainHeader header(DateTime::utc(1'700'000'000'000'000), DateTime::utc(1'700'000'060'000'000), 60'000, "", {});
  auto written = TesmarMeasurementSerializer::create()->writeMeasurementToFile(std::move(cards), file, "downloaded", header, nullptr);
  for (std::size_t d = 0; d < streams.size(); ++d) {
    for (std::int64_t n = 0; n < (d == 0 ? kFastFrames : kFastFrames / 10); ++n) streams[d]->add(downloadedFrame(d, n));
    streams[d]->close();
  }
  ASSERT_TRUE(await(std::move(written)).isSuccess());
  testing::Pending<Result<std::string, fs::path>> totals(ensureTesmarCumulativeResults(MeasurementFileTurns::create(), file));
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        if (rewriteHasBegun(fs::path(file.string() + ".cumulative.tmp"))) ::raise(SIGKILL);
        return totals.done();
      },
      60s));
  FAIL() << "the totals were written before the kill";
}

// The child run by itself with the given test, ended by SIGKILL; its folder.
void runKilledChild(const fs::path& root, const char* test) {
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kKilledRoot, QString::fromStdString(root.string()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", QString("--gtest_filter=") + test});
  ASSERT_TRUE(child.waitForFinished(180'000)) << child.readAll().toStdString();
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
}

// The next start removes the sections once the downloaded file holds each of their frames; when
// it does not, they are kept as a recording of their own; the file itself is never touched.
TEST(KilledDuringTheTotalsTest, WhatADownloadsTotalsLeftGoesOnlyWhenTheFileHoldsItsFrames) {
  QTemporaryDir dir;
  const fs::path killedRoot = dir.path().toStdString();
  runKilledChild(killedRoot, "KilledDuringTheTotalsChild.DISABLED_WritesADownloadAndKillsItselfWhileItsTotalsAreWritten");
  if (::testing::Test::HasFatalFailure()) return;
  const auto folder = (killedRoot / kDownloaded).parent_path();
  const auto leftByKill = findLeftRecordings(folder);
  ASSERT_EQ(leftByKill.size(), 1u);
  ASSERT_FALSE(leftByKill[0].sections.empty());
  EXPECT_EQ(leftByKill[0].target, fs::path((killedRoot / kDownloaded).string() + ".cumulative.tmp"));

  enum class Download { asTheKillLeftIt, cutShort };
  for (const auto download : {Download::asTheKillLeftIt, Download::cutShort}) {
    SCOPED_TRACE(download == Download::asTheKillLeftIt ? "as the kill left it" : "cut short");
    QTemporaryDir again;
    const fs::path root = again.path().toStdString();
    fs::copy(killedRoot, root, fs::copy_options::recursive);
    const auto file = root / kDownloaded;
    if (download == Download::cutShort) fs::resize_file(file, fs::file_size(file) / 2);
    const auto before = bytesOf(file);
    const auto storage = testing::storageIn(root);
    std::vector<SalvagedRecording> told;
    for (auto& recording : takeLeftWrites(storage)) {
      const auto recovered = await(recoverLeftRecording(recording, storage));
      ASSERT_TRUE(recovered.isSuccess()) << recovered.toString();
      if (recovered.value()) told.push_back(*recovered.value());
    }
    EXPECT_EQ(bytesOf(file), before);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) files.push_back(entry.path());
    if (download == Download::asTheKillLeftIt) {
      EXPECT_TRUE(told.empty());
      EXPECT_EQ(files, std::vector<fs::path>{file});
    } else {
      // The frames the rewrite had copied, from the first on, in a recording of their own.
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(findLeftArchiveWrites(storage.tesmarDirPath()).empty());
      const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(told[0].file));
      ASSERT_TRUE(read.isSuccess()) << read.toString();
      for (const auto& [header, frames] : read.value().sensorData()) {
        const std::size_t d = header.offlineInformation().tesmarId() == "fast" ? 0 : 1;
        for (std::size_t k = 0; k < frames.size(); ++k) {
          const auto sent = downloadedFrame(d, static_cast<std::int64_t>(k));
          ASSERT_EQ(frames[k].frameNumber(), sent.frameNumber());
          ASSERT_EQ(frames[k].dateTime().microsecondsSinceEpoch(), sent.dateTime().microsecondsSinceEpoch());
          ASSERT_TRUE(std::ranges::equal(frames[k].rawData(), sent.rawData())) << k;
        }
      }
    }
  }
}

// "Patient: P-0042" typed before the recording: the program's end, while it recorded or after its
// stop but before the save, does not cost the archived file its identification.
TEST(SalvagedIdentificationTest, WhatTheUserTypedIsInTheRecoveredFile) {
  const MeasurementIdentification typed(MeasurementIdentificationField{"P-0042", "Patient"}, std::nullopt, std::nullopt, std::nullopt);
  enum class End { whileRecording, afterTheStop };
  for (const auto end : {End::whileRecording, End::afterTheStop}) {
    SCOPED_TRACE(end == End::whileRecording ? "while recording" : "after the stop");
    QTemporaryDir running, crashed;
    const fs::path runningTemp = fs::path(running.path().toStdString()) / "temp";
    const fs::path crashedRoot = crashed.path().toStdString();
    auto bloc = TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(),
                                             testing::storageIn(running.path().toStdString()), MeasurementFileTurns::create(),
                                             [](fs::path, std::string, FileStorageRepository) -> QCoro::Task<bool> { co_return true; });
    HandDevice mat{"mat", 100};
    bloc->add(TesmarSerializerEventStartSerializing{{mat.recorded()}, nullptr, "typed", typed});
    mat.send(0, 2'000);
    if (end == End::afterTheStop) {
      bloc->add(TesmarSerializerEventStopSerializing{});
      ASSERT_TRUE(testing::pumpUntil(
          [&] {
            const auto* done = std::get_if<TesmarSerializerStateDone>(&bloc->state());
            return done && !done->headersPending;
          },
          30s));
    }
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
          if (end == End::afterTheStop) return fs::exists(identificationPathFor(runningTemp / "typed_unsynced.tesmar"));
          const auto left = findLeftRecordings(runningTemp);
          return left.size() == 1 && separatorsIn(left[0].sections[0]) >= 2 &&
                 fs::exists(identificationPathFor(runningTemp / "typed_unsynced.tesmar"));
        },
        20s));
    fs::create_directories(crashedRoot / "temp");
    for (const auto& entry : fs::directory_iterator(runningTemp)) fs::copy_file(entry.path(), crashedRoot / "temp" / entry.path().filename());
    bloc->close();

    const auto storage = testing::storageIn(crashedRoot);
    const auto left = takeLeftWrites(storage);
    ASSERT_EQ(left.size(), 1u);
    const auto recovered = await(recoverLeftRecording(left[0], storage));
    ASSERT_TRUE(recovered.isSuccess()) << recovered.toString();
    ASSERT_TRUE(recovered.value());
    const auto read = await(TesmarIoMagician::createNoCache()->rawInfo(recovered.value()->file));
    ASSERT_TRUE(read.isSuccess()) << read.toString();
    EXPECT_EQ(read.value().metadata.measurementIdentification(), typed);
    EXPECT_TRUE(fs::is_empty(crashedRoot / "temp")) << fs::directory_iterator(crashedRoot / "temp")->path();
  }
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
