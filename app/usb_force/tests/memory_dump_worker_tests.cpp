#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app_config.h"
#include "force_fixtures/force_fixtures.h"
#include "standin_support.h"
#include "temp_dir.h"
#include "test_support.h"
#include "usb_force/libft4222/memory_dump.h"

namespace quantorium {
namespace {

// The process's binding reads its folder once; this executable points it at the stand-in before
// anything asks for it.
TEST(MemoryDumpWorkerTest, DumpsRunInAWorkerAndWithoutTheLibrariesTheProgramGoesOn) {
  testing::TempDir dir;
  FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "root").string(), false}),
                                dir.path());
  ::setenv("QUANTORIUM_FT4222_LIBRARY_DIR", (dir.path() / "no-libraries-here").c_str(), 1);
  auto without = testing::runTask(createMeasurementDumps(storage));
  EXPECT_TRUE(without.isFailure());
  EXPECT_FALSE(without.hasFailureValue());

  // The libraries installed later are picked up at the next call.
  std::filesystem::create_directories(dir.path() / "no-libraries-here");
  for (const char* name : {"libftd2xx.so", "libft4222.so"}) {
    std::filesystem::create_symlink(testing::standinFolder() / name, dir.path() / "no-libraries-here" / name);
  }
  testing::Standin standin;
  forcefixtures::FlashImage image;
  image.setName("INS777");
  image.writeTo(dir.path() / "flash.img");
  standin.load({{"devices", {{{"serial", "S1"}, {"image", (dir.path() / "flash.img").string()}}}}});
  auto with = testing::runTask(createMeasurementDumps(storage));
  ASSERT_TRUE(with.isSuccess());
  ASSERT_EQ(with.value().paths.size(), 1u);
  EXPECT_EQ(with.value().paths[0].filename().string().substr(0, 7), "INS777-");
}

}  // namespace
}  // namespace quantorium
