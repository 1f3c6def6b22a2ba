/*
 * Checks how connected devices are remembered in a JSON file across restarts, using fake devices
 * and a small codec. A change shows in memory at once and is written on a separate thread, so a
 * test waits for written(), or destroys the repository, before it looks at the file. A second
 * repository over the same path plays the restart and loads the devices with init(). The later
 * tests damage the file or single entries, make writes fail, and let a write hang while the
 * repository is destroyed.
 */
#include "hub/stale_device_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "foundation/named_loggers.h"
#include "foundation/stranded_workers.h"
#include "fake_tesmar_device.h"
#include "log_capture.h"
#include "hub_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using testing::FakeTesmarDevice;
using testing::LogCapture;
using testing::readAll;

// Writes "device" and "properties" like the connected-device wrapper; "deviceId" is required.
HydratedDeviceCodec fakeCodec() {
  // The first function writes a device, the second reads one back. Reading can fail in two ways,
  // and the repository has to cope with both: a missing deviceId returns a Failure, while an
  // absent key or a wrong type makes the JSON library throw.
  return {
      [](const TesmarDevice& device) {
        // A cast to a reference throws std::bad_cast for another device type instead of giving
        // null.
        const auto& fake = dynamic_cast<const FakeTesmarDevice&>(device);
        // An ordered object keeps the keys as inserted, which the comparison with the exact file
        // text in the first test needs.
        nlohmann::ordered_json json;
        json["device"] = {{"deviceId", fake.id()}, {"deviceIp", fake.ip()}, {"commandPort", fake.port()}};
        json["properties"] = {{"note", fake.note}};
        return json;
      },
      [](const nlohmann::json& json) -> Result<std::string, std::shared_ptr<TesmarDevice>> {
        const auto& device = json.at("device");
        if (!device.contains("deviceId")) return Failure(std::string("\"deviceId\" is missing"));
        auto fake = std::make_shared<FakeTesmarDevice>(device.at("deviceId").get<std::string>(),
                                                       device.at("deviceIp").get<std::string>(),
                                                       device.at("commandPort").get<int>());
        fake->note = json.at("properties").at("note").get<std::string>();
        return Success(std::shared_ptr<TesmarDevice>(fake));
      },
  };
}

// Address and port are fixed; the first test's expected file text spells them out, so they have to
// change together.
std::shared_ptr<FakeTesmarDevice> device(const std::string& id, const std::string& note = "") {
  auto fake = std::make_shared<FakeTesmarDevice>(id, "127.0.0.1", 5001);
  fake->note = note;
  return fake;
}


// Keeps the order of the devices, so comparing the result checks their order as well.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<TesmarDevice>>& devices) {
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d->id());
  return ids;
}

class StaleDeviceRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. A folder left by an earlier process with
    // the same id is cleared before use.
    root = fs::temp_directory_path() / ("stale-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // The temp folder is deliberately not created here: the first write has to create it, and
    // tests that need a file beforehand make the folder themselves.
    file = root / "temp" / "connected_devices.json";
  }
  // Runs after the test body's locals are destroyed, so the repositories are gone before their
  // folder is.
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  fs::path file;
};

TEST_F(StaleDeviceRepositoryTest, TheFirstDeviceCreatesTheFileAndItsFolderAndARestartReadsItBackInOrder) {
  {
    StaleDeviceRepository repository(file, fakeCodec());
    // A file that does not exist yet counts as no devices.
    EXPECT_TRUE(testing::runTask(repository.init()).empty());
    repository.addHydratedDevice(device("TSM-B", "first"));
    repository.addHydratedDevice(device("TSM-A"));
    // Same id as the first device: the note is replaced, the place in the order is not.
    repository.addHydratedDevice(device("TSM-B", "again"));
  }  // the last write is on disk once the repository is gone
  // Compact, in the order of first addition; a device connected again keeps its place.
  EXPECT_EQ(readAll(file),
            R"({"TSM-B":{"device":{"deviceId":"TSM-B","deviceIp":"127.0.0.1","commandPort":5001},"properties":{"note":"again"}},)"
            R"("TSM-A":{"device":{"deviceId":"TSM-A","deviceIp":"127.0.0.1","commandPort":5001},"properties":{"note":""}}})");

  StaleDeviceRepository restarted(file, fakeCodec());
  const auto devices = testing::runTask(restarted.init());
  EXPECT_EQ(idsOf(devices), (std::vector<std::string>{"TSM-B", "TSM-A"}));
  EXPECT_EQ(std::dynamic_pointer_cast<FakeTesmarDevice>(devices[0])->note, "again");
}

TEST_F(StaleDeviceRepositoryTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryFileBehind) {
  StaleDeviceRepository repository(file, fakeCodec());
  repository.addHydratedDevice(device("TSM-1"));
  // Without this wait the file might not exist yet when its inode is read.
  testing::runTask(repository.written());
  // The struct keyword is needed because the type shares its name with the function called below.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  repository.addHydratedDevice(device("TSM-2"));
  testing::runTask(repository.written());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A new file renamed into place, not the old one truncated and rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The folder holds one entry, the file itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StaleDeviceRepositoryTest, RemovingWritesTheFileAndAnUnknownIdOnlyWarns) {
  StaleDeviceRepository repository(file, fakeCodec());
  repository.addHydratedDevice(device("TSM-1"));
  repository.addHydratedDevice(device("TSM-2"));
  repository.removeHydratedDevice("TSM-1");
  // Waits for the writes the three changes caused; the in-memory list below would be right without
  // it.
  testing::runTask(repository.written());
  EXPECT_EQ(nlohmann::json::parse(readAll(file)).size(), 1u);
  EXPECT_EQ(idsOf(repository.hydratedDevices()), std::vector<std::string>{"TSM-2"});

  LogCapture log(tesmarCommunicationLog());
  const auto content = readAll(file);
  struct stat before {};
  ::stat(file.c_str(), &before);
  repository.removeHydratedDevice("TSM-9");
  testing::runTask(repository.written());
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_TRUE(log.contains("StaleDeviceRepository: Attempted to remove non-existent device: TSM-9"));
  // A write replaces the file by a new one, so an unchanged inode shows that nothing was written,
  // not merely that the same text was.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(readAll(file), content);
}

TEST_F(StaleDeviceRepositoryTest, AnUnreadableFileLoadsNothingAndIsLogged) {
  // The first text breaks off in the middle and does not parse; the second parses but is an array
  // where an object is needed.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"TSM-1\": "},
      {"not an object", "[1, 2]"},
  };
  for (const auto& [title, content] : cases) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the repository reads it.
    std::ofstream(file) << content;
    // A new capture for each case, so a message from the previous one cannot satisfy the check.
    LogCapture log(tesmarCommunicationLog());
    StaleDeviceRepository repository(file, fakeCodec());
    EXPECT_TRUE(testing::runTask(repository.init()).empty()) << title;
    EXPECT_TRUE(log.contains("Failed to read connected devices state from file")) << title;
  }
}

// A bad entry (found by fuzzing: nested 300,000 arrays deep, which crashed the start) is skipped
// and logged; the other remembered devices still load.
TEST_F(StaleDeviceRepositoryTest, OneUnreadableEntryCostsOnlyItself) {
  const std::string good = R"({"device":{"deviceId":"A","deviceIp":"1.2.3.4","commandPort":1},"properties":{"note":"a"}})";
  const std::string later = R"({"device":{"deviceId":"C","deviceIp":"1.2.3.5","commandPort":2},"properties":{"note":"c"}})";
  // The first entry comes back from the codec as a Failure. The port "1" throws because text is
  // not a number, and 7 throws because it has no members to look up.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"without deviceId", R"({"device":{"deviceIp":"1.2.3.4","commandPort":1},"properties":{"note":""}})"},
      {"nested deep", std::string(300'000, '[') + std::string(300'000, ']')},
      {"a port of the wrong type", R"({"device":{"deviceId":"B","deviceIp":"x","commandPort":"1"},"properties":{}})"},
      {"no object", "7"},
  };
  for (const auto& [title, entry] : bad) {
    fs::create_directories(file.parent_path());
    // The bad entry sits between two good ones, so loading must carry on past it. The text is
    // joined by hand, which lets the deep nesting go in without being parsed here.
    std::ofstream(file) << "{\"A\":" + good + ",\"B\":" + entry + ",\"C\":" + later + "}";
    LogCapture log(tesmarCommunicationLog());
    StaleDeviceRepository repository(file, fakeCodec());
    EXPECT_EQ(idsOf(testing::runTask(repository.init())), (std::vector<std::string>{"A", "C"})) << title;
    EXPECT_TRUE(log.contains("Skipping the remembered device B: ")) << title;
  }
}

TEST_F(StaleDeviceRepositoryTest, AFailedWriteKeepsTheChangeForTheNextWrite) {
  // A plain file where the folder should be makes every write fail.
  fs::create_directories(root);
  std::ofstream(root / "temp") << "in the way";
  StaleDeviceRepository repository(file, fakeCodec());
  LogCapture log(tesmarCommunicationLog());
  repository.addHydratedDevice(device("TSM-1"));
  // Logged on the writer's thread, delivered on this one.
  EXPECT_TRUE(testing::pumpUntil([&] { return log.contains("Failed to write connected devices state to file"); }));
  // The device stays remembered in memory although its write failed.
  EXPECT_EQ(idsOf(repository.hydratedDevices()), std::vector<std::string>{"TSM-1"});

  fs::remove(root / "temp");
  // Adding TSM-2 triggers the write that succeeds, and it carries the whole list, so TSM-1 reaches
  // the disk with it.
  repository.addHydratedDevice(device("TSM-2"));
  testing::runTask(repository.written());
  StaleDeviceRepository restarted(file, fakeCodec());
  EXPECT_EQ(idsOf(testing::runTask(restarted.init())), (std::vector<std::string>{"TSM-1", "TSM-2"}));
}

TEST_F(StaleDeviceRepositoryTest, AWriteStuckAtShutdownIsAbandonedAfterTheWaitAndEndsAloneLater) {
  // A hung disk: the write returns only once the test lets it, long after the repository is gone.
  struct Disk {
    // The mutex guards both flags: the writer sets writing once it is inside the write, and the
    // test sets back to let it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool back = false;
  };
  // Shared, and captured by value below, because the writer's thread may still use it after the
  // repository is gone.
  auto disk = std::make_shared<Disk>();
  auto hung = [disk](const fs::path&, const std::string&) -> Result<std::string> {
    std::unique_lock lock(disk->mutex);
    disk->writing = true;
    disk->changed.notify_all();
    // Once back is set the condition holds at once, so a later write passes without waiting.
    disk->changed.wait(lock, [&] { return disk->back; });
    // Ending in a Failure leaves a line in the log by which the test can count finished writes.
    return Failure(std::string("the disk answered too late"));
  };
  StrandedWorkers stranded;  // takes over the writer's thread, as the program's does
  LogCapture log(tesmarCommunicationLog());
  // Held by pointer so that the test can destroy the repository at a chosen moment and time it.
  auto repository = std::make_unique<StaleDeviceRepository>(file, fakeCodec(), hung);
  repository->addHydratedDevice(device("TSM-1"));
  {
    std::unique_lock lock(disk->mutex);
    // Makes sure the first write is really stuck before the second device is added. The 30 s are
    // an upper limit for a slow machine, not a delay.
    ASSERT_TRUE(disk->changed.wait_for(lock, std::chrono::seconds(30), [&] { return disk->writing; }));
  }
  repository->addHydratedDevice(device("TSM-2"));  // queued behind the stuck write

  const auto start = std::chrono::steady_clock::now();
  repository.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // A coarse deadline may end up to 5 % early; the 3 s above the wait are for a busy machine's
  // scheduling, far below the shutdown that never ended before.
  EXPECT_GE(took, StaleDeviceRepository::kShutdownWriteWait * 9 / 10);
  EXPECT_LT(took, StaleDeviceRepository::kShutdownWriteWait + std::chrono::seconds(3));
  EXPECT_TRUE(log.contains("StaleDeviceRepository: The connected devices state was still being written after 2000 ms; "
                           "the write is abandoned"));

  // The abandoned write ends on the thread it was left on and reports back, touching only its own copies.
  {
    // The flag changes under the lock; otherwise the writer could check it, miss the change and
    // sleep through the notification.
    std::lock_guard lock(disk->mutex);
    disk->back = true;
  }
  // Releases the stuck write for TSM-1. The queued one for TSM-2 then runs without waiting, which
  // makes the two failures counted below.
  disk->changed.notify_all();
  // The write queued behind it runs too, in order.
  EXPECT_TRUE(testing::pumpUntil(
      [&] { return log.count("Failed to write connected devices state to file the disk answered too late") == 2; }));
  // The thread must have ended before the locals it may report to are destroyed and the folder is
  // removed.
  EXPECT_TRUE(waitForStrandedWorkers(stranded, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quantorium
