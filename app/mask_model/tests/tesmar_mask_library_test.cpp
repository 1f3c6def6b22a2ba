// The mask library on a real folder, and the active mask holder.

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "log_capture.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_fixtures.h"
#include "tesmar_files/mask_file.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::runTask;
using testing::squareGridGeometry;

// Binary mode keeps the bytes free of newline translation. The temporary stream is destroyed at
// the end of the statement, so the file is closed before a test changes its time or reads it.
void writeMaskFile(const std::filesystem::path& path, const TesmarMask& mask) {
  const auto bytes = TesmarMaskSerializer::maskFileBytes(mask);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const TesmarConfiguration kLeftMat = configurationOn("DEV-L", squareGridGeometry(2, 2, 10, "left"));
const TesmarConfiguration kRightMat = configurationOn("DEV-R", squareGridGeometry(2, 2, 10, "right"));

// Cell 1 of the left mat belongs to both "a" and "b", only "a" has a part for DEV-R, and "c" has a
// left part without cells. The cubit tests below rely on these three properties.
std::shared_ptr<const TesmarMask> threeAreas() {
  return maskOf({TesmarArea({partOn(kLeftMat, {0, 1}), partOn(kRightMat, {0})}, "a", "Heel"),
                 TesmarArea({partOn(kLeftMat, {1, 2})}, "b", "Arch"), TesmarArea({partOn(kLeftMat, {})}, "c", "Toe")});
}

TEST(TesmarMaskRepository, ReadsOnlyValidMaskFilesNewestFirst) {
  testing::TempDir dir;
  const auto folder = dir / "masks" / "nested";
  TesmarMaskRepository library(folder);
  runTask(library.initialize());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a missing folder is created";
  EXPECT_TRUE(library.masks().empty());

  writeMaskFile(folder / "a.tesmarmask", *maskOf({TesmarArea({partOn(kLeftMat, {0})}, "x")}, "mask-a"));
  writeMaskFile(folder / "z.tesmarmask", *maskOf({TesmarArea({partOn(kLeftMat, {1})}, "y")}, "mask-z"));
  std::ofstream(folder / "b.tesmarmask") << "not a mask";
  // The content is a valid mask, so only the upper case extension can keep this file out of the
  // library.
  writeMaskFile(folder / "c.TESMARMASK", *maskOf({TesmarArea({partOn(kLeftMat, {0})}, "x")}));
  std::ofstream(folder / "notes.txt") << "notes";
  // A directory with the mask extension must be passed over and not opened as a file.
  std::filesystem::create_directories(folder / "sub.tesmarmask");
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set explicitly, since files written in quick succession may get equal ones. The
  // older file has the name that sorts first, so an order by name would fail the checks below.
  std::filesystem::last_write_time(folder / "a.tesmarmask", now - std::chrono::hours(2));
  std::filesystem::last_write_time(folder / "z.tesmarmask", now - std::chrono::hours(1));

  testing::LogCapture log(zelvoLog());
  // A second call scans the folder again and picks up the files written since the first one.
  runTask(library.initialize());
  ASSERT_EQ(library.masks().size(), 2u);
  EXPECT_EQ(library.masks()[0]->mask->uuid(), "mask-z");
  EXPECT_EQ(library.masks()[0]->file, folder / "z.tesmarmask");
  EXPECT_EQ(library.masks()[1]->mask->uuid(), "mask-a");
  // Only the unreadable b.tesmarmask is logged. The text file, the upper case extension and the
  // directory are skipped silently.
  EXPECT_EQ(log.count("Failed to deserialize TESMAR mask from "), 1);
  EXPECT_TRUE(log.contains("b.tesmarmask"));
}

TEST(TesmarMaskCubit, SwitchingAreasAndTheirCells) {
  TesmarMaskCubit active;
  const auto mask = threeAreas();
  active.setMask(mask, "/masks/three.tesmarmask");
  // Setting a mask switches on all its areas, including "c", which selects no cells.
  EXPECT_EQ(active.state().activeAreaIds(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(active.state().stored()->file, "/masks/three.tesmarmask");

  active.toggleArea("b");
  const auto areas = active.state().activeAreas();
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].uuid(), "a");
  EXPECT_EQ(areas[1].uuid(), "c");
  active.toggleArea("b");
  EXPECT_EQ(active.state().activeAreaIds().size(), 3u);

  const auto before = active.state();
  int emitted = 0;
  auto listening = active.stream().listen([&](const TesmarMaskState&) { ++emitted; });
  // An id the mask doesn't have must neither enter the active set nor notify listeners.
  active.toggleArea("not-an-area");
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(active.state(), before);

  // The same cell from two areas counts once, in the position it first had.
  const auto cells = active.state().activeAreaCellsForDevice("DEV-L");
  ASSERT_TRUE(cells);
  std::vector<int> numbers;
  for (const auto& cell : *cells) numbers.push_back(cell.cell.scanningOrderNumber());
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
  // No value means that the mask has no part for the device, in which case configurationForDevice
  // returns the given configuration unchanged. An empty list means that the mask knows the device
  // but selects nothing on it.
  EXPECT_EQ(active.state().activeAreaCellsForDevice("DEV-X"), std::nullopt);
  const auto other = configurationOn("DEV-X", squareGridGeometry(1, 1));
  EXPECT_EQ(active.state().configurationForDevice("DEV-X", other), other);

  // Only switched-off areas on the right device: an empty list; no cells selected: no ok cell.
  active.toggleArea("a");
  EXPECT_EQ(active.state().activeAreaCellsForDevice("DEV-R"), std::vector<TesmarAreaCell>{});
  // "a" and "b" are now both off, which leaves "c" with its empty left part.
  active.toggleArea("b");
  const auto restricted = active.state().configurationForDevice("DEV-L", kLeftMat);
  EXPECT_TRUE(restricted.sensorGeometry().activeCells().empty()) << "only Toe is on, and it selects nothing";
  active.toggleArea("a");
  const auto heel = active.state().configurationForDevice("DEV-L", kLeftMat).sensorGeometry();
  // Only "a" contributes again, so cells 0 and 1 of the four stay active.
  EXPECT_EQ(heel.activeCells().size(), 2u);
}

TEST(TesmarMaskCubit, TheMeasurementKeepsItsFirstMaskUntilTheUserDecides) {
  const auto maskA = threeAreas();
  const auto maskB = maskOf({TesmarArea({partOn(kLeftMat, {3})}, "d")}, "B");
  // Both outcomes of the decision start from a new cubit, so the first round can't influence the
  // second.
  for (const bool saved : {true, false}) {
    TesmarMaskCubit active;
    active.setMask(maskA, "/a.tesmarmask");
    active.captureMeasurementBaseline("m1");
    // Naming the measurement makes the change a pending decision: maskB is active at once, but the
    // file of "m1" still gets maskA.
    active.setMask(maskB, "/draft.tesmarmask", "m1");
    active.captureMeasurementBaseline("m1");  // a second capture keeps the first baseline
    EXPECT_EQ(active.maskForMeasurementFile("m1"), maskA);
    // "m2" has no captured baseline, so it gets the mask that is active now.
    EXPECT_EQ(active.maskForMeasurementFile("m2"), maskB);

    // While the decision is pending, a missing device keeps the mask.
    active.checkActiveMaskValidity({});
    EXPECT_TRUE(active.state().hasActiveMask());
    active.markMeasurementDecisionMade(saved);
    EXPECT_EQ(active.state().pendingMeasurementId(), std::nullopt);
    // Saving makes maskB the mask of the measurement. Otherwise the baseline maskA stays, although
    // maskB is still the active mask.
    EXPECT_EQ(active.maskForMeasurementFile("m1"), saved ? maskB : maskA) << saved;
    // With the decision made, the device check applies again. maskB needs DEV-L, and only DEV-R is
    // reported as present.
    active.checkActiveMaskValidity({"DEV-R"});
    EXPECT_FALSE(active.state().hasActiveMask()) << "DEV-L is gone";
  }
}

TEST(TesmarMaskCubit, MediatorDropsTheMaskWhenItsDeviceDisconnects) {
  // The using declaration makes emit callable from the test, so connection states can be pushed
  // without a real device.
  struct Emitter : Cubit<DeviceConnectionState> {
    using Cubit::Cubit;
    using Cubit::emit;
  };
  Emitter connection(DeviceConnectionState{});
  TesmarMaskCubit active;
  // Declared after both cubits, the mediator is destroyed before them and never outlives what it
  // refers to.
  ActiveAreaMediator mediator(connection, active);
  active.setMask(threeAreas(), "/a.tesmarmask");
  connection.emit(DeviceConnectionState().withUsbDevices({}));
  EXPECT_FALSE(active.state().hasActiveMask());
  connection.close();
  active.close();
}

TEST(TesmarMaskCubit, TheActiveMaskComesBackFromTheStore) {
  testing::TempDir dir;
  const auto folder = dir / "masks";
  std::filesystem::create_directories(folder);
  writeMaskFile(folder / "three.tesmarmask", *threeAreas());
  TesmarMaskRepository library(folder);
  runTask(library.initialize());
  ASSERT_EQ(library.masks().size(), 1u);

  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    TesmarMaskCubit active(store);
    active.setMask(library.masks()[0]->mask, library.masks()[0]->file);
    active.toggleArea("b");
  }
  TesmarMaskCubit restored(store);
  // The library must have been initialized by now, because the restored entry is the one found in
  // it. The switched-off area "b" has to stay off, whereas a plain setMask would switch it on
  // again.
  restored.restoreFrom(library);
  ASSERT_TRUE(restored.state().hasActiveMask());
  EXPECT_EQ(restored.state().stored(), library.masks()[0]);
  EXPECT_EQ(restored.state().activeAreaIds(), (std::set<std::string>{"a", "c"}));
  // Clearing must reach the store too, or the next cubit would bring the mask back.
  restored.clear();
  TesmarMaskCubit cleared(store);
  cleared.restoreFrom(library);
  EXPECT_FALSE(cleared.state().hasActiveMask());
}

}  // namespace
}  // namespace quantorium
