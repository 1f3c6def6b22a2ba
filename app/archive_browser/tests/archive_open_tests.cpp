#include <gtest/gtest.h>

#include <fstream>

#include "archive_browser/archive_open.h"
#include "archive_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;

struct ConverterRun {
  std::vector<LoadConverterState> states;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> error;
  bool done = false;
};

QCoro::Task<> convertInto(std::shared_ptr<LoadConverterCubit> cubit, std::filesystem::path source, ConverterRun& run) {
  try {
    run.file = co_await cubit->convert(source);
  } catch (const std::exception& error) {
    run.error = error.what();
  }
  run.done = true;
}

class LoadConverterTest : public ::testing::Test {
 protected:
  ConverterRun convert(const std::shared_ptr<LoadConverterCubit>& cubit, const std::filesystem::path& source) {
    ConverterRun run;
    auto subscription = cubit->stream().listen([&](LoadConverterState state) { run.states.push_back(state); });
    convertInto(cubit, source, run);
    EXPECT_TRUE(testing::pumpUntil([&] { return run.done; }, std::chrono::seconds(20)));
    return run;
  }

  testing::LoadedConfiguration configuration;
  TempDir root;
  FileStorageRepository storage = testing::testStorage(root.path());
  std::filesystem::path source = root.path() / "in" / "2023-04-05_06-07-08-009.drevix";
};

TEST_F(LoadConverterTest, WritesIntoTheDatedForceFolderAndReportsEachStep) {
  auto cubit = LoadConverterCubit::create(storage, [](std::filesystem::path, std::filesystem::path target) {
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
         co_return true;
       }},
  };
  for (const auto& c : cases) {
    auto cubit = LoadConverterCubit::create(storage, c.converter);
    const auto run = convert(cubit, source);
    EXPECT_EQ(run.error, "Conversion failed") << c.what;
    EXPECT_EQ(run.states.back(), LoadConverterState::idle) << c.what;
    const auto target = storage.loadDirPath() / "2023-04-05";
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
  auto failing = LoadConverterCubit::create(storage);
  EXPECT_EQ(convert(failing, source).error, "Conversion failed");
  EXPECT_TRUE(std::filesystem::exists(*kept.file));
  failing->close();
}

}  // namespace
}  // namespace quantorium
