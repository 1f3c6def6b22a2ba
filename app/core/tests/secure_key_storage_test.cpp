#include "core/secure_key_storage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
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

// The session bus address for the test's scope, the one before restored after it.
class SessionBus {
 public:
  explicit SessionBus(const char* address) {
    if (const char* before = std::getenv(kName)) _before = before;
    if (address) ::setenv(kName, address, 1);
    else ::unsetenv(kName);
  }
  ~SessionBus() {
    if (_before) ::setenv(kName, _before->c_str(), 1);
    else ::unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "DBUS_SESSION_BUS_ADDRESS";
  std::optional<std::string> _before;
};

bool isLoaded(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// libsecret is loaded only to ask a bus that is there; without it the store says what is missing
// and never claims to be available.
TEST(SecretServiceKeyStorageTest, LibsecretLoadsAtTheFirstQuestionAndItsAbsenceIsAFailureNamingIt) {
  constexpr const char* kMissing = "libquantorium-nowhere.so.1";
  struct Case {
    const char* soname;
    const char* bus;
    std::optional<bool> available;  // none: a failure naming the library
  };
  const Case cases[] = {
      {kLibsecretSoname, nullptr, false},
      {kMissing, nullptr, false},  // no bus, nothing loaded
      // A bus nobody answers on: libsecret and the glib function it brings are there to ask it.
      {kLibsecretSoname, "unix:path=/nonexistent/quantorium-test-bus", false},
      {kMissing, "unix:path=/nonexistent/quantorium-test-bus", std::nullopt},
  };
  const bool loadedBefore = isLoaded(kLibsecretSoname);
  for (const auto& c : cases) {
    SessionBus bus(c.bus);
    const SecretServiceKeyStorage store(c.soname);
    const auto available = store.isAvailable();
    if (!c.bus && !loadedBefore) EXPECT_FALSE(isLoaded(kLibsecretSoname)) << "loaded without a bus to ask";
    if (c.available) {
      ASSERT_TRUE(available.isSuccess()) << c.soname << " " << available.toString();
      EXPECT_EQ(available.value(), *c.available) << c.soname;
    } else {
      ASSERT_TRUE(available.isFailure()) << c.soname;
      EXPECT_EQ(available.failure()->kind, SharedLibraryFailureKind::libraryMissing);
      EXPECT_EQ(available.failure()->library, kMissing);
    }
  }
  SecretServiceKeyStorage absent(kMissing);
  const auto read = absent.read("name");
  ASSERT_TRUE(read.isFailure());
  EXPECT_NE(read.failure()->find(kMissing), std::string::npos) << *read.failure();
  const auto written = absent.write("name", "value");
  ASSERT_TRUE(written.isFailure());
  EXPECT_NE(written.failure()->find(kMissing), std::string::npos) << *written.failure();
}

}  // namespace
}  // namespace quantorium
