// The export of a 10-minute two-insole recording beside reading its frames through the front end,
// in one run. Disabled: a measurement for docs/performance.md, not a check; run it with
//   legacy_export_tests --gtest_also_run_disabled_tests --gtest_filter='*Timing*'
// (one filter per export for its own peak RSS).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "legacy_export/legacy_ascii.h"
#include "legacy_export/legacy_conversion.h"
#include "legacy_export_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }

// The peak covers the whole process since its start and does not fall again, so a later export in
// the same run also reports what earlier ones used. Linux gives it in kilobytes.
long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Googletest builds a new fixture for each test, so every export is compared with a read from its
// own run of SetUp.
class LegacyExportTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    // 10 minutes at 100 Hz: 60,000 frames per insole of 8 x 12 cells.
    const auto left = testing::legacyDevice("L-1", 12, 8, "left", 2.5);
    const auto right = testing::legacyDevice("R-1", 12, 8, "right", 2.5);
    auto value = [](std::int64_t n, int cell) { return static_cast<std::int16_t>((n * 7 + cell * 13) % 240); };
    ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(source, {{left, 60'000, value}, {right, 60'000, value}}))
                    .isSuccess());
    // The clock starts after the recording is written, so readSeconds covers the read alone.
    const auto start = SteadyClock::now();
    // The magician without a cache makes this a full read of the file's frames, which is the
    // yardstick for the exports.
    auto read = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(source));
    ASSERT_TRUE(read.isSuccess());
    readSeconds = secondsSince(start);
    measurement = read.value();
  }

  void report(const char* name, double seconds) {
    // The factor is export time over read time: 2.00 x means the export took twice as long as the
    // read.
    std::printf("%s: read %.3f s, export %.3f s (%.2f x), peak RSS %ld MB\n", name, readSeconds, seconds, seconds / readSeconds,
                peakRssKb() / 1024);
  }

  testing::TempDir dir;
  // Must stay below dir, since members are initialised in the order of their declaration and the
  // path is built from it.
  std::filesystem::path source = dir / "ten.tesmar";
  double readSeconds = 0;
  TesmarMeasurement measurement = TesmarMeasurement::empty();
};

TEST_F(LegacyExportTiming, DISABLED_Sol) {
  const auto start = SteadyClock::now();
  ASSERT_TRUE(convertMeasurementToSol(measurement, {dir / "ten.sol", 4, 1, "L-1", "R-1", false, Chirality::left}, {}, {}).isSuccess());
  report(".sol", secondsSince(start));
}

TEST_F(LegacyExportTiming, DISABLED_Mat) {
  const auto start = SteadyClock::now();
  ASSERT_TRUE(convertMeasurementToMat(measurement, dir / "ten.mat", std::nullopt, {}).isSuccess());
  report(".mat", secondsSince(start));
}

TEST_F(LegacyExportTiming, DISABLED_Texts) {
  for (const auto& [name, type] : {std::pair{".asc", AsciiType::pressureValues}, std::pair{".fgt", AsciiType::copForce},
                                   std::pair{".mva", AsciiType::meanPressure}}) {
    AsciiExportRequest request;
    request.source = source;
    request.target = dir / (std::string("ten") + name);
    request.type = type;
    // Started anew for each format, so one export's time does not run into the next. The peak
    // memory is not reset and carries over.
    const auto start = SteadyClock::now();
    ASSERT_TRUE(writeMeasurementAsciiHulva(measurement, request, nullptr).isSuccess());
    report(name, secondsSince(start));
  }
  AsciiExportRequest request;
  request.source = source;
  request.target = dir / "ten.txt";
  const auto start = SteadyClock::now();
  ASSERT_TRUE(writeMeasurementAsciiOstriq(measurement, request).isSuccess());
  report(".txt", secondsSince(start));
}

}  // namespace
}  // namespace quantorium
