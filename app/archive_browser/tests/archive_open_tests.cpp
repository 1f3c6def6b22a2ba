#include <gtest/gtest.h>

#include <fstream>

#include "archive_browser/archive_import.h"
#include "archive_browser/archive_open.h"
#include "core/measurement_file_names.h"
#include "archive_fixtures.h"
#include "force_files/ombrilex_io_magician.h"
#include "legacy_force_fixture.h"
#include "load_file_fixture.h"
#include "pdo_fixture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;

// Filled by reference from both the state listener and the coroutine, so it has to outlive them.
// Once done is true, either file or error is set.
struct ConverterRun {
  std::vector<LoadConverterState> states;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> error;
  bool done = false;
};

// The cubit and the path are taken by value so that they live in the coroutine frame across the
// co_await. The run is a reference that the caller must keep until done is set.
QCoro::Task<> convertInto(std::shared_ptr<LoadConverterCubit> cubit, std::filesystem::path source, ConverterRun& run) {
  try {
    run.file = co_await cubit->convert(source);
  } catch (const std::exception& error) {
    // A failed conversion is reported by an exception. It is caught here because the caller drops
    // the task and would never see it.
    run.error = error.what();
  }
  // Set last, after the outcome is stored, because the pump in the fixture stops as soon as it
  // sees this flag.
  run.done = true;
}

class LoadConverterTest : public ::testing::Test {
 protected:
  ConverterRun convert(const std::shared_ptr<LoadConverterCubit>& cubit, const std::filesystem::path& source) {
    ConverterRun run;
    // Listens before the conversion starts. A QCoro task runs at once up to its first suspension,
    // so a later listener could miss busy.
    auto subscription = cubit->stream().listen([&](LoadConverterState state) { run.states.push_back(state); });
    convertInto(cubit, source, run);
    // EXPECT rather than ASSERT, since fatal assertions need a function that returns void.
    EXPECT_TRUE(testing::pumpUntil([&] { return run.done; }, std::chrono::seconds(20)));
    return run;
  }
  // Members are initialised in the order of declaration, and both storage and source are built
  // from this folder, so it has to come first.
  TempDir root;
  FileStorageRepository storage = testing::testStorage(root.path());
  // The date in the name decides the day folder, here 2023-04-05. Nothing is written at this path;
  // converters that ignore their source work without it.
  std::filesystem::path source = root.path() / "in" / "2023-04-05_06-07-08-009.drevix";
};

TEST_F(LoadConverterTest, WritesIntoTheDatedForceFolderAndReportsEachStep) {
  auto cubit = LoadConverterCubit::create(storage, [](std::filesystem::path, std::filesystem::path target) {
    // The inner lambda is the coroutine. It captures nothing and takes target by value, so the
    // path stays alive in the coroutine frame after the outer lambda has returned.
    return [](std::filesystem::path target) -> QCoro::Task<bool> {
      std::ofstream(target) << "converted";
      co_return true;
    }(target);
  });
  const auto first = convert(cubit, source);
  ASSERT_TRUE(first.file) << first.error.value_or("");
  EXPECT_EQ(first.file->parent_path().filename(), "2023-04-05");
  EXPECT_EQ(first.file->extension(), ".load");
  EXPECT_TRUE(first.file->string().starts_with(storage.loadDirPath().string()));
  const auto second = convert(cubit, root.path() / "in" / "2023-04-06_06-07-08-009.drevix");
  using S = LoadConverterState;
  // Both runs use one cubit. The second list also begins with busy, so a new listener is not
  // handed the idle state left by the first run.
  EXPECT_EQ(first.states, (std::vector<S>{S::busy, S::success, S::idle}));
  EXPECT_EQ(second.states, (std::vector<S>{S::busy, S::success, S::idle}));
  cubit->close();
}

TEST_F(LoadConverterTest, AFailedConversionLeavesNoEmptyTargetButKeepsAnEarlierFile) {
  struct Case {
    const char* what;
    LoadConverterCubit::Converter converter;
  };
  const Case cases[] = {
      {"no converter here", {}},
      {"the converter refuses",
       [](std::filesystem::path, std::filesystem::path) -> QCoro::Task<bool> { co_return false; }},
      {"the converter throws",
       [](std::filesystem::path, std::filesystem::path) -> QCoro::Task<bool> {
         throw std::runtime_error("broken source");
         // Never reached, but co_return is what makes this lambda a coroutine. Without it the
         // exception would leave the call itself instead of being stored in the task and rethrown
         // where it is awaited.
         co_return true;
       }},
  };
  for (const auto& c : cases) {
    auto cubit = LoadConverterCubit::create(storage, c.converter);
    const auto run = convert(cubit, source);
    // All three causes end in the same message; the text "broken source" is not passed on.
    EXPECT_EQ(run.error, "Conversion failed") << c.what;
    EXPECT_EQ(run.states.back(), LoadConverterState::idle) << c.what;
    const auto target = storage.loadDirPath() / "2023-04-05";
    // The day folder may be missing or present but empty. Either way no partial target is left.
    EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::is_empty(target)) << c.what;
    cubit->close();
  }
  // A file already at the target is not the conversion's to remove.
  auto good = LoadConverterCubit::create(storage, [](std::filesystem::path, std::filesystem::path target) {
    return [](std::filesystem::path target) -> QCoro::Task<bool> {
      std::ofstream(target) << "converted";
      co_return true;
    }(target);
  });
  const auto kept = convert(good, source);
  ASSERT_TRUE(kept.file);
  good->close();
  // Without a converter this conversion fails for the same source, and so for the same target name
  // as the kept file. Cleaning up after a failure must not delete what was there before.
  auto failing = LoadConverterCubit::create(storage);
  EXPECT_EQ(convert(failing, source).error, "Conversion failed");
  EXPECT_TRUE(std::filesystem::exists(*kept.file));
  failing->close();
}

TEST_F(LoadConverterTest, AFileAlreadyAtTheTargetIsKeptAndTheConversionGoesBesideIt) {
  const auto target = storage.loadDirPath() / "2023-04-05" / "2023-04-05_06-07-08-009.load";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "recorded earlier";
  auto cubit = LoadConverterCubit::create(storage, [](std::filesystem::path, std::filesystem::path target) {
    return [](std::filesystem::path target) -> QCoro::Task<bool> {
      std::ofstream(target) << "converted";
      co_return true;
    }(target);
  });
  const auto run = convert(cubit, source);
  ASSERT_TRUE(run.file) << run.error.value_or("");
  // The name is taken, so _2 is added before the extension. The contents are checked as well,
  // because a right name alone would not show that the earlier file was left untouched.
  EXPECT_EQ(*run.file, target.parent_path() / "2023-04-05_06-07-08-009_2.load");
  std::ifstream earlier(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "recorded earlier");
  cubit->close();
}

// A drevix file of one insole with three areas: three force samples 10 ms apart.
void writeDrevix(const std::filesystem::path& file) {
  namespace zb = zelvo_buffers;
  zb::DrevixObjectBuilder drevix;
  drevix.mainHeader = zb::MainHeaderObjectBuilder{};
  drevix.mainHeader->subjectName = "Subject";
  drevix.mainHeader->comment = "walk";
  drevix.mainHeader->measurementStartTimeMsSinceEpoch = 1'700'000'000'000;
  // The end is 30 ms after the start, which matches three frames of 10 ms in the sensor header
  // below.
  drevix.mainHeader->measurementEndTimeMsSinceEpoch = 1'700'000'000'030;
  zb::SensorHeaderObjectBuilder header;
  header.sensorName = "L1";
  header.timePerFrameMs = 10;
  header.sensorLocation = zb::SensorLocation::left;
  header.sensorColor = "FF0000";
  header.frameCount = 3;
  header.areaHeader = std::vector<zb::AreaHeaderObjectBuilder>{{zb::Area::heel, std::string("00FF00"), 120u, std::nullopt},
                                                               {zb::Area::mid, std::nullopt, std::nullopt, std::nullopt},
                                                               {zb::Area::front, std::nullopt, std::nullopt, std::nullopt}};
  drevix.sensorHeader = std::vector{header};
  zb::BodyObjectBuilder body;
  body.sensorName = "L1";
  body.forceDataBody.emplace();
  // The three values follow the order of the areas in the header: heel, mid, front. Only the heel
  // changes with time, as t + 1, giving 1, 11 and 21, which the conversion test looks for.
  for (std::uint32_t t : {0u, 10u, 20u}) body.forceDataBody->push_back({t, std::vector<float>{float(t) + 1, 2.f, 3.f}});
  drevix.body = std::vector{body};
  // An output stream does not create missing folders, so they are made first.
  std::filesystem::create_directories(file.parent_path());
  const auto bytes = testing::drevixPart(drevix);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(LoadConverterTest, TheDrevixConverterWritesAReadableLoadFileAndRefusesOtherFormats) {
  testing::installTestDrevixKey();
  auto cubit = LoadConverterCubit::create(storage, forceFileLoadConverter());
  writeDrevix(source);
  const auto run = convert(cubit, source);
  ASSERT_TRUE(run.file) << run.error.value_or("");
  auto read = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(*run.file));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().data().size(), 1u);
  std::vector<double> heels;
  for (const auto& frame : read.value().data().front().second) heels.push_back(frame.forces().front().second.newton);
  // Exact comparison works because small whole numbers pass from float to double unchanged.
  EXPECT_EQ(heels, (std::vector<double>{1, 11, 21}));

  // A text file named .drevix is not converted, and nothing is left behind.
  const auto text = root.path() / "in" / "2023-04-07_06-07-08-009.drevix";
  // The folder already exists because writeDrevix made it for the source. The ending is right and
  // the content is not, so the refusal has to come from reading the file.
  std::ofstream(text) << "notes";
  EXPECT_EQ(convert(cubit, text).error, "Conversion failed");
  const auto day = storage.loadDirPath() / "2023-04-07";
  EXPECT_TRUE(!std::filesystem::exists(day) || std::filesystem::is_empty(day));
  cubit->close();
}

TEST_F(LoadConverterTest, ImportedFilesGoIntoTheDayFolderOfTheirStartUnderTheirOwnNamesBesideFilesThatAreThere) {
  namespace fs = std::filesystem;
  const auto in = root.path() / "import";
  // The force fixture starts 2023-11-14 22:13:20 UTC; its key is the one every file here uses.
  testing::writeFixture(in / "run.a.load", {{"left", Chirality::left, 10, 20, 10}});
  testing::writeSmallRecording(in / "trial.a.tesmar");
  writeDrevix(in / "deeper" / "run1.drevix");
  std::ofstream(in / "notes.load") << "not a measurement";
  std::ofstream(in / "mask.tesmarmask") << "{}";
  std::ofstream(in / "readme.txt") << "text";

  // The search goes into subfolders and picks by name ending alone, so notes.load is listed
  // although it cannot be imported. The mask and the text file are left out.
  auto files = measurementFilesIn(in);
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  // "run.a.load" comes before "run1.drevix" because a dot sorts below a digit.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.load", "run.a.load", "run1.drevix", "trial.a.tesmar"}));

  auto cubit = LoadConverterCubit::create(storage, forceFileLoadConverter());
  const auto import = [&](const fs::path& file) {
    return testing::runTask(importMeasurementFile(file, storage, cubit));
  };
  // The expected folder is computed rather than written out because it is a local date: 22:13:20
  // UTC on 14 November is already the 15th two hours further east.
  const auto day = [](std::int64_t msSinceEpoch) { return formatLocalTime(fromMicrosecondsSinceEpoch(msSinceEpoch * 1000), "yyyy-MM-dd"); };
  const auto load = import(in / "run.a.load");
  ASSERT_TRUE(load.isSuccess()) << load.failure().value_or("");
  EXPECT_EQ(load.value(), storage.loadDirPath() / day(1'700'000'000'000) / "run.a.load");
  const auto pressure = import(in / "trial.a.tesmar");
  ASSERT_TRUE(pressure.isSuccess()) << pressure.failure().value_or("");
  // A pressure recording loses the inner ".a" from its name, while the force file above keeps it.
  EXPECT_EQ(pressure.value(), storage.tesmarDirPath() / day(1'703'412'000'000) / "trial.tesmar");
  const auto drevix = import(in / "deeper" / "run1.drevix");
  ASSERT_TRUE(drevix.isSuccess()) << drevix.failure().value_or("");
  EXPECT_EQ(drevix.value().filename(), "run1.load");
  EXPECT_TRUE(testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(drevix.value())).isSuccess());
  EXPECT_TRUE(import(in / "notes.load").isFailure());

  // The same file again: the archived one stays and the new copy goes beside it.
  const auto before = testing::readAllBytes(load.value());
  // The extra byte marks the archived copy. If the second import replaced or rewrote it, the
  // comparison with the old bytes plus x would fail.
  std::ofstream(load.value(), std::ios::app) << "x";
  const auto again = import(in / "run.a.load");
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value().filename(), "run.a_2.load");
  auto kept = before;
  kept.push_back('x');
  EXPECT_EQ(testing::readAllBytes(load.value()), kept);
  cubit->close();

  // With nothing imported the text gives no counts. Failures beside successes name both numbers,
  // and a single file has its own wording without a number.
  const std::tuple<std::size_t, std::size_t, const char*> summaries[] = {
      {0, 3, "Error while importing files"},
      {2, 1, "2 files imported, 1 failed"},
      {1, 0, "File imported successfully"},
      {4, 0, "4 files imported successfully"},
  };
  for (const auto& [imported, failed, text] : summaries) EXPECT_EQ(importSummary(imported, failed), text);
}

TEST_F(LoadConverterTest, LegacyAndPdoFilesAreImportedAndOpenThroughTheFrontEnd) {
  namespace fs = std::filesystem;
  testing::installTestDrevixKey();
  const auto in = root.path() / "import";
  fs::create_directories(in);
  // Binary mode keeps the bytes unchanged on platforms that translate line ends. The stream closes
  // when the lambda returns, so the file is complete before it is imported.
  auto write = [](const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(in / "old.bin", testing::legacy_fixture::wellFormed().bytes());
  write(in / "walk.pdo", testing::pdo_fixture::twoDevices().bytes());
  auto cubit = LoadConverterCubit::create(storage, forceFileLoadConverter());
  for (const auto& [name, devices] : {std::pair{"old.bin", 2u}, std::pair{"walk.pdo", 2u}}) {
    const auto imported = testing::runTask(importMeasurementFile(in / name, storage, cubit));
    ASSERT_TRUE(imported.isSuccess()) << name << ": " << imported.failure().value_or("");
    const auto read = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(imported.value()));
    ASSERT_TRUE(read.isSuccess()) << name;
    // Both fixtures hold two devices, so a reader that kept only the first would be caught.
    EXPECT_EQ(read.value().data().size(), devices) << name;
  }
  cubit->close();
}

}  // namespace
}  // namespace quantorium
