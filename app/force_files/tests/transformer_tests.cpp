// The force file transformer: parts of 20,000 frames, a file rewritten part by part with the
// memory of one part, the schema that keeps a rewrite one measurement, dropped-frame counts
// summed over parts, and the destination on failure.

#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <functional>

#include "force_files/load_file_structure.h"
#include "force_files/ombrilex_file_transformer.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "force_files_test_support.h"
#include "foundation/named_loggers.h"
#include "load_file_fixture.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using testing::expectedHeels;
using FixtureDevice = testing::LoadFixtureDevice;
using testing::heelsOf;

// Bytes the allocator has handed out and not yet taken back, mapped blocks included.
std::size_t inUse() {
  // glibc counts large blocks that it maps directly under hblkhd and not under uordblks, so a long
  // vector of frames could be missed without the second term.
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The window's end lies far past the longest fixture here, 100,000 frames, so one read returns the
// complete file. The EXPECT checks do not stop a failing run; they mark it before value() is
// reached.
OmbrilexMeasurement wholeFile(const std::filesystem::path& file) {
  auto reader = OmbrilexWindowReader::open(file);
  EXPECT_TRUE(reader.isSuccess());
  auto read = reader.value().read(0, 1'000'000);
  EXPECT_TRUE(read.isSuccess());
  return std::move(read).value();
}

// The bool tells a measurement function whether the call is a probe or a real part; here both get
// the measurement back untouched.
OmbrilexMeasurementFunction unchanged() {
  return [](OmbrilexMeasurement m, bool) -> Result<std::string, OmbrilexMeasurement> { return Success(std::move(m)); };
}
OmbrilexMainHeaderFunction sameHeader() {
  return [](OmbrilexMeasurementMainHeader h) { return h; };
}

// Parts given in turn, then none.
OmbrilexMeasurementParts partsOf(std::vector<OmbrilexMeasurement> parts) {
  // Position and parts sit behind shared pointers, so copies of the returned function carry on
  // from the same place instead of each starting at the first part.
  auto next = std::make_shared<std::size_t>(0);
  auto held = std::make_shared<std::vector<OmbrilexMeasurement>>(std::move(parts));
  return [next, held]() -> Result<std::string, std::optional<OmbrilexMeasurement>> {
    // The position stays at the end, so further calls keep returning the empty optional that marks
    // the end of the stream.
    if (*next >= held->size()) return Success(std::optional<OmbrilexMeasurement>());
    return Success(std::optional<OmbrilexMeasurement>((*held)[(*next)++]));
  };
}

// The measurement with only the devices `keep` accepts, in data and sensor headers.
OmbrilexMeasurement onlyDevices(const OmbrilexMeasurement& m, const std::function<bool(const std::string&)>& keep) {
  // Data and sensor headers are filtered by the same names, so the result does not describe a
  // device whose frames are gone.
  OmbrilexMeasurement::Data data;
  for (const auto& [device, frames] : m.data()) {
    if (keep(device.name())) data.emplace_back(device, frames);
  }
  OmbrilexMeasurement::SensorHeaders headers;
  for (const auto& [device, header] : m.sensorHeaders()) {
    if (keep(device.name())) headers.emplace_back(device, header);
  }
  return m.withData(std::move(data)).withSensorHeaders(std::move(headers));
}

// Each device's frames changed by `change`.
OmbrilexMeasurement withFrames(const OmbrilexMeasurement& m, const std::function<OmbrilexFrame(const OmbrilexFrame&)>& change) {
  OmbrilexMeasurement::Data data;
  for (const auto& [device, frames] : m.data()) {
    std::vector<OmbrilexFrame> changed;
    for (const auto& frame : frames) changed.push_back(change(frame));
    data.emplace_back(device, std::move(changed));
  }
  return m.withData(std::move(data));
}

// The counts come from the device headers in the file, in the file's device order. A missing count
// becomes -1, which keeps it apart from a stored count of zero.
std::vector<std::int64_t> droppedCountsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int64_t> counts;
  const auto structure = readLoadFileStructure(in, file.string()).value();
  for (const auto& device : structure.devices) {
    counts.push_back(sensorHeaderFromDeviceStructure(device).droppedFrameCount.value_or(-1));
  }
  return counts;
}

// The cases cover both ways a stream can end. 20,000 frames fill the first part exactly, so an
// empty second part is needed to show the end, while 45,000 end with a short part of 5,000 and 150
// with their only part.
TEST(OmbrilexTransformerTest, TheFileStreamsInPartsOfTwentyThousandFramesAndEndsAfterTheFirstShortPart) {
  testing::TempDir folder;
  struct Case {
    std::int64_t frames;
    std::vector<std::size_t> parts;
  };
  for (const auto& c : {Case{20'000, {20'000, 0}}, Case{45'000, {20'000, 20'000, 5'000}}, Case{150, {150}}}) {
    const auto file = folder / ("f" + std::to_string(c.frames) + ".load");
    testing::writeFixture(file, {{"left", Chirality::left, 10, c.frames, 7'000}, {"right", Chirality::right, 10, c.frames, 6'500}},
                          {{25, "a note"}});
    auto parts = measurementStreamFromFile(file);
    std::vector<std::size_t> sizes;
    std::int64_t next = 0;
    while (auto part = parts().value()) {
      // The part behind the last frame has no device entries at all, so front() and back() below
      // must not be reached with it.
      if (part->data().empty()) {
        sizes.push_back(0);  // the window behind the last frame
        continue;
      }
      ASSERT_EQ(part->data().size(), 2u);
      sizes.push_back(part->data().front().second.size());
      EXPECT_EQ(part->data().back().second.size(), sizes.back()) << "both devices alike";
      // The running start number ties the parts together: for 45,000 frames they must begin at 0,
      // 20,000 and 40,000, so a gap or an overlap between parts changes the heels and fails here.
      EXPECT_EQ(heelsOf(*part, "right"), expectedHeels(next, next + static_cast<std::int64_t>(sizes.back())));
      EXPECT_EQ(part->notes().count(25), 1u) << "every part carries the file's notes";
      next += static_cast<std::int64_t>(sizes.back());
    }
    EXPECT_EQ(sizes, c.parts) << c.frames;
  }
  // Making the stream for a missing file does not fail by itself; the failure comes out of the
  // first call for a part.
  const auto missing = measurementStreamFromFile(folder / "missing.load")();
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(*missing.failure(), "Failed to get measurement");
}

TEST(OmbrilexTransformerTest, ALongFileIsRewrittenPartByPartWithTheMemoryOfAboutOnePart) {
  testing::TempDir folder;
  const auto source = folder / "long.load";
  constexpr std::int64_t kFrames = 100'000;
  testing::writeFixture(source, {{"left", Chirality::left, 10, kFrames, 6'000}}, {{40, "kept"}});
  // What the whole file's frames take in memory, beside what the rewrite holds at its peak.
  const auto before = inUse();
  std::size_t whole = 0;
  {
    const auto all = wholeFile(source);
    // Measured while the measurement is still alive; the scope then frees it, so the baseline
    // taken next does not include it.
    whole = inUse() - before;
  }
  const auto start = inUse();
  std::size_t peak = 0;
  std::vector<std::size_t> sizes;
  auto doubled = [&](OmbrilexMeasurement m, bool probe) -> Result<std::string, OmbrilexMeasurement> {
    // The probe call is passed through before anything is recorded, so the sizes list holds real
    // parts alone.
    if (probe) return Success(std::move(m));
    sizes.push_back(m.data().empty() ? 0 : m.data().front().second.size());
    // Sampled while this part is in memory beside whatever the writer still holds from the parts
    // before it.
    peak = std::max(peak, inUse() - start);
    return Success(withFrames(m, [](const OmbrilexFrame& f) {
      // The new heel force is twice the frame number, so each value in the output names the frame
      // it came from: frame 77,777 must read 155,554. The other two forces and the IMU samples are
      // carried over.
      return OmbrilexFrame({{OmbrilexSensorArea::heel, {2.0 * double(f.frameNumber())}}, f.forces()[1], f.forces()[2]},
                           f.acceleration(), f.gyroscopeData(), f.frameNumber());
    }));
  };
  // Nothing in the test creates the out folder, so a successful rewrite also shows that a missing
  // parent folder is made.
  const auto destination = folder / "out" / "doubled.load";
  ASSERT_TRUE(transformOmbrilexFile(destination, source, sameHeader(), doubled).isSuccess());
  // 100,000 frames are exactly five full parts, so the function also sees the empty sixth part
  // that ends the stream.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20'000, 20'000, 20'000, 20'000, 20'000, 0}));
  EXPECT_LT(peak, whole / 2) << "a part and the writer's chunk, never the whole file (" << peak << " of " << whole << " bytes)";
  const auto read = wholeFile(destination);
  const auto heels = heelsOf(read, "left");
  ASSERT_EQ(heels.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(heels[77'777], (std::pair<std::int64_t, double>{77'777, 2.0 * 77'777}));
  EXPECT_EQ(read.notes(), (std::map<std::int64_t, std::string>{{40, "kept"}}));
  EXPECT_FALSE(transformOmbrilexFile(source, source, sameHeader(), unchanged()).isSuccess()) << "never over its own source";
}

// The untouched first half sets the schema, and each case then sends a second half with one
// change. Every case runs against a destination that does not exist and one that already holds
// three bytes, because a failure has to leave both as they were.
TEST(OmbrilexTransformerTest, PartsThatBreakTheFirstChunksSchemaFailAndLeaveTheDestinationAsItWas) {
  testing::TempDir folder;
  const auto source = folder / "two.load";
  testing::writeFixture(source, {{"left", Chirality::left, 10, 300, 100}, {"right", Chirality::right, 10, 300, 100}});
  auto reader = OmbrilexWindowReader::open(source).value();
  const auto firstHalf = reader.read(0, 150).value();
  const auto secondHalf = reader.read(150, 300).value();
  const auto& left = secondHalf.data().front().first;
  // Every property but the name is copied from the left device, so the name alone can make this
  // device unknown.
  const OmbrilexDeviceOfflineProperties stranger(left.chirality(), left.sensorType(), left.sensorDivision(), left.timePerFrame(),
                                                 left.imuOptions(), left.areaSizes(), "stranger");
  auto renamed = secondHalf.withData({{stranger, secondHalf.data().front().second}})
                     .withSensorHeaders({{stranger, secondHalf.sensorHeaders().front().second}});
  struct Case {
    const char* name;
    OmbrilexMeasurement part;
    const char* failure;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"a part without one device", onlyDevices(secondHalf, [](const std::string& n) { return n == "left"; }), nullptr},
      {"a device the first chunk lacks", renamed, "The transformed measurement contains an unknown device"},
      {"another frame period", secondHalf.withSampleRate(std::chrono::milliseconds(20)),
       "The transformed measurement sample rate changed between chunks"},
      {"a frame with an extra area", withFrames(secondHalf, [](const OmbrilexFrame& f) {
         // The copy keeps the frame's own forces and adds one more area. The second half starts at
         // frame 150, which is why that number appears in the expected message.
         auto forces = f.forces();
         forces.emplace_back(OmbrilexSensorArea::medial, Force{1.0});
         return OmbrilexFrame(forces, f.acceleration(), f.gyroscopeData(), f.frameNumber());
       }), "The transformed frame 150 has invalid force areas"},
      {"a gyroscope sample on a sensor without one", withFrames(secondHalf, [](const OmbrilexFrame& f) {
         return OmbrilexFrame(f.forces(), f.acceleration(),
                              Some(InertialDataPoint(GyroscopeDataPoint(std::chrono::milliseconds(0), 1, 2, 3))), f.frameNumber());
       }), "The transformed frame 150 does not match its sensor IMU options"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps a message logged by an earlier case from satisfying this
    // one.
    testing::LogCapture logs(measurementIoLog());
    const auto fresh = folder / (std::string(c.name) + ".load");
    const auto existing = folder / "existing.load";
    // Written again for each case, since the accepted case replaces the file with a real
    // measurement.
    testing::writeAllBytes(existing, {1, 2, 3});
    for (const auto& destination : {fresh, existing}) {
      // The parts are wrapped anew for each destination, because a stream that has been read to
      // its end gives nothing more.
      const auto result = transformOmbrilexFile(destination, source, sameHeader(), unchanged(), partsOf({firstHalf, c.part}));
      if (!c.failure) {
        ASSERT_TRUE(result.isSuccess()) << c.name;
        const auto read = wholeFile(destination);
        EXPECT_EQ(heelsOf(read, "left"), expectedHeels(0, 300)) << c.name;
        // The right device is absent from the second part, so it keeps its first 150 frames while
        // the left one goes on to 300.
        EXPECT_EQ(heelsOf(read, "right"), expectedHeels(0, 150)) << c.name;
        continue;
      }
      EXPECT_TRUE(result.isFailure()) << c.name;
      EXPECT_TRUE(logs.contains(std::string("Failed to transform file ") + c.failure)) << c.name;
    }
    if (c.failure) {
      EXPECT_FALSE(std::filesystem::exists(fresh)) << c.name;
      EXPECT_EQ(testing::readAllBytes(existing), (testing::ForceBytes{1, 2, 3})) << c.name;
    }
  }
  // A first chunk that cannot be read is a failure before anything is written.
  testing::writeAllBytes(folder / "broken.load", {0, 1, 2, 3});
  EXPECT_TRUE(transformOmbrilexFile(folder / "b.load", folder / "broken.load", sameHeader(), unchanged()).isFailure());
  EXPECT_FALSE(std::filesystem::exists(folder / "b.load"));
}

TEST(OmbrilexTransformerTest, AFailedTransformationSaysWhy) {
  testing::TempDir folder;
  const auto source = folder / "one.load";
  testing::writeFixture(source, {{"left", Chirality::left, 10, 300, 100}});
  // The probe is let through so that the refusal happens on a real part. Without a reason the
  // function returns a bare failure, and the transformer has to supply its own words.
  const auto refusing = [](std::optional<std::string> reason) {
    return [reason](OmbrilexMeasurement m, bool probe) -> Result<std::string, OmbrilexMeasurement> {
      if (probe) return Success(std::move(m));
      if (reason) return Failure(*reason);
      return Failure();
    };
  };
  struct Case {
    std::filesystem::path destination;
    OmbrilexMeasurementFunction measurement;
    std::string reason;
  };
  for (const auto& c : {Case{source, unchanged(), "the destination is the source"},
                        Case{folder / "a.load", refusing("too many frames"), "too many frames"},
                        Case{folder / "b.load", refusing(std::nullopt), "the measurement function refused a part"}}) {
    const auto result = transformOmbrilexFile(c.destination, source, sameHeader(), c.measurement);
    ASSERT_TRUE(result.isFailure()) << c.reason;
    EXPECT_EQ(result.failure(), c.reason);
  }
}

TEST(OmbrilexTransformerTest, DroppedFramesAreSummedOverPartsAndADeviceWithoutThemCountsZero) {
  testing::TempDir folder;
  const auto source = folder / "two.load";
  testing::writeFixture(source, {{"left", Chirality::left, 10, 300, 100}, {"right", Chirality::right, 10, 300, 100}});
  auto reader = OmbrilexWindowReader::open(source).value();
  // Frames 10-12 of the first part and 160-161 of the second lose their left forces.
  auto drop = [](std::int64_t from, std::int64_t to) {
    return [from, to](const OmbrilexFrame& f) {
      // The change is given a frame without its device, so the second force tells the two devices
      // apart: frames where it is not zero pass through untouched. The range is half open, so 10
      // to 13 covers frames 10, 11 and 12.
      if (f.frameNumber() < from || f.frameNumber() >= to || f.forces()[1].second.newton != 0.0) return f;
      auto forces = f.forces();
      // A negative force is what makes a frame count as dropped.
      forces[0].second = Force{-1.0};
      return OmbrilexFrame(forces, f.acceleration(), f.gyroscopeData(), f.frameNumber());
    };
  };
  const auto parts = partsOf({withFrames(reader.read(0, 150).value(), drop(10, 13)), withFrames(reader.read(150, 300).value(), drop(160, 162))});
  ASSERT_TRUE(transformOmbrilexFile(folder / "out.load", source, sameHeader(), unchanged(), parts).isSuccess());
  // Three frames from the first part and two from the second give 5. The right device must show a
  // stored 0, not the -1 of a missing count.
  EXPECT_EQ(droppedCountsOf(folder / "out.load"), (std::vector<std::int64_t>{5, 0}));
}

}  // namespace
}  // namespace quantorium
