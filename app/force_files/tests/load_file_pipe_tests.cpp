// The live way into a .load write: packet streams of several devices, phone samples and notes,
// gathered until every device stream ends and then written in a worker.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "force_files/load_file_pipe.h"
#include "force_files/load_file_structure.h"
#include "force_files_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Feeds the live writer from stream controllers and checks the .load file that results. Packets,
// phone samples and notes are pushed from the test while the write task is pending; closing the
// device streams lets it finish, and running the task yields the result. The finished file is then
// read back through the structure walk. A second test ends a device stream without a packet and
// expects a failure and no file.
std::vector<OmbrilexFrame> someFrames(std::int64_t from, std::int64_t count) {
  std::vector<OmbrilexFrame> out;
  for (auto n = from; n < from + count; ++n) {
    out.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {1.0 * n}}, {OmbrilexSensorArea::front, {2}}}, None<>(), None<>(), n);
  }
  return out;
}

// The heel and front headers match the two areas that the generated frames carry. The 1 is the
// dropped frame count, and value() relies on this header being convertible.
PartialOmbrilexMeasurementSensorHeader partialHeader(std::string name) {
  OmbrilexMeasurementSensorHeader header;
  header.timePerFrameMs = 10;
  header.sensorName = std::move(name);
  header.areaHeaders = {{2, "heel", -1, {}}, {0, "front", -1, {}}};
  return PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 1).value();
}

TEST(LoadFilePipeTest, StreamsOfTwoDevicesBecomeOneFileOnceBothEnd) {
  testing::TempDir folder;
  StreamController<OmbrilexPacket> left, right;
  StreamController<std::vector<InertialDataPoint>> phone;
  StreamController<std::pair<std::string, std::int64_t>> notes;
  auto input = std::make_shared<PipeOmbrilexMeasurementInputImpl>();
  input->sensorHeaders = {{partialHeader("left"), left.stream()}, {partialHeader("right"), right.stream()}};
  input->inertialData = phone.stream();
  input->notes = notes.stream();
  // The main header comes from a coroutine the pipe can call when it needs it. The lambda captures
  // nothing, so the coroutine depends on no local of the test.
  input->mainHeader = []() -> QCoro::Task<OmbrilexMeasurementMainHeader> {
    OmbrilexMeasurementMainHeader header;
    header.startTimeMsSinceEpoch = 5000;
    co_return header;
  };
  EXPECT_EQ(input->toString(), "PipeOmbrilexMeasurementInputImpl(sensorHeaders: [left, right], )");

  // The progress callback can run on the worker's thread, so both the push and the later
  // comparison take this lock.
  std::mutex lock;
  std::vector<std::pair<std::size_t, std::int64_t>> progress;
  LoadWriteOptions options{.encryption = testing::forceTestKey(), .progress = [&](std::size_t d, std::int64_t n) {
                             std::lock_guard guard(lock);
                             progress.push_back({d, n});
                           }};
  // The write is requested before any packet exists; its task is kept and driven to its end
  // further down.
  auto write = pipeOmbrilexMeasurementIntoFile(folder / "live.load", input, options, std::nullopt, 3);
  // Thirty packets of ten frames give the left device 300 frames, and the right one stops after
  // twenty packets with 200. The streams differ in length, so the file must keep a frame count per
  // device.
  for (std::int64_t p = 0; p < 30; ++p) {
    left.add({p * 10, someFrames(p * 10, 10)});
    if (p < 20) right.add({p * 10, someFrames(p * 10, 10)});
  }
  phone.add({GyroscopeDataPoint(100ms, 0, 1, 0)});
  notes.add({"start", 0});
  left.close();
  right.close();
  phone.add({GyroscopeDataPoint(200ms, 0, 1, 0)});  // after the streams ended: not written
  const auto result = testing::runTask(std::move(write));
  ASSERT_TRUE(result.isSuccess()) << result.toString();

  std::ifstream in(folder / "live.load", std::ios::binary);
  const auto structure = readLoadFileStructure(in, "live.load");
  ASSERT_TRUE(structure.isSuccess());
  ASSERT_EQ(structure.value().devices.size(), 2u);
  EXPECT_EQ(structure.value().devices[0].sensorHeader.frameCount(), 300u);
  EXPECT_EQ(structure.value().devices[1].sensorHeader.frameCount(), 200u);
  // The 5000 proves that the start time returned by the coroutine reached the device's section.
  EXPECT_EQ(structure.value().devices[0].mainHeader.measurementStartTimeMsSinceEpoch(), 5000);
  EXPECT_EQ(structure.value().metadata->timestampNotes()->size(), 1u);
  std::lock_guard guard(lock);
  // At 10 ms per frame the devices hold 3 s and 2 s, which fit in one chunk each, so each device
  // reports a count of 1 once, device 0 first.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 1}, {1, 1}}));
}

TEST(LoadFilePipeTest, ADeviceWithoutFramesFailsTheWrite) {
  testing::TempDir folder;
  StreamController<OmbrilexPacket> left;
  auto input = std::make_shared<PipeOmbrilexMeasurementInputImpl>();
  input->sensorHeaders = {{partialHeader("left"), left.stream()}};
  input->mainHeader = []() -> QCoro::Task<OmbrilexMeasurementMainHeader> { co_return OmbrilexMeasurementMainHeader{}; };
  // The stream is closed before the write is even requested, so the pipe sees an end with nothing
  // in front of it.
  left.close();
  const auto result = testing::runTask(pipeOmbrilexMeasurementIntoFile(folder / "none.load", input, {.encryption = testing::forceTestKey()}));
  ASSERT_TRUE(result.isFailure());
  EXPECT_FALSE(std::filesystem::exists(folder / "none.load"));
}

}  // namespace
}  // namespace quantorium
