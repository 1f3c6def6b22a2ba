#include "core/secure_key_storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The file is private from its first write on, whatever the process's umask; no read in between
// repairs it.
TEST(FileSecureKeyStorageTest, ANewKeyFileIsWrittenReadableOnlyByItsOwner) {
  TempDir dir;
  const mode_t previous = ::umask(0022);
  FileSecureKeyStorage store(dir / "keys" / "secure_keys.json");
  ASSERT_TRUE(store.write("first", "value").isSuccess());
  EXPECT_EQ(modeOf(store.file()), 0600u);
  ASSERT_TRUE(store.write("second", "value").isSuccess());
  EXPECT_EQ(modeOf(store.file()), 0600u);
  ::umask(previous);
  EXPECT_EQ(store.read("first").value(), std::optional<std::string>("value"));
}

// A key file that its group or others may read or write (copied in, or from an older version) is
// made private by the first read.
TEST(FileSecureKeyStorageTest, AKeyFileOthersCanReachIsMadePrivateWhenRead) {
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0660, 0644, 0666}) {
    TempDir dir;
    const auto file = dir / "secure_keys.json";
    std::ofstream(file) << R"({"key": "value"})";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    FileSecureKeyStorage store(file);
    EXPECT_EQ(store.read("key").value(), std::optional<std::string>("value"));
    EXPECT_EQ(modeOf(file), 0600u) << std::oct << mode;
  }
}

TEST(FileSecureKeyStorageTest, AStoredValueThatIsNotTextIsAFailureNotAValue) {
  TempDir dir;
  const auto file = dir / "secure_keys.json";
  std::ofstream(file) << R"({"number": 7, "list": ["a"], "empty": null, "text": "t"})";
  FileSecureKeyStorage store(file);
  for (const char* name : {"number", "list", "empty"}) {
    const auto read = store.read(name);
    ASSERT_TRUE(read.isFailure()) << name;
    EXPECT_NE(read.failure()->find("is not a text"), std::string::npos) << *read.failure();
  }
  EXPECT_EQ(store.read("text").value(), std::optional<std::string>("t"));
  EXPECT_EQ(store.read("missing").value(), std::nullopt);
}

}  // namespace
}  // namespace quantorium
