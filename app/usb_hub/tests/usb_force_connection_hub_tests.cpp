/*
 * Runs the USB hub's search, erase, firmware upload and download against emulated devices and
 * checks the result codes, the published lists and the flash contents. The hub allows one
 * operation at a time, so several tests hold a first one at a gated device enumeration and try
 * others meanwhile. A search works in two phases, names first and measurement counts in the
 * background, and later operations have to wait for the second phase. Hub timeouts and waits run
 * on a virtual clock that the tests advance, while pauses in the worker are summed on a clock of
 * its own. The last test covers the loader that turns bundled firmware texts into flash pages.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/clock.h"
#include "usb_force/libft4222/memory_dump.h"
#include "usb_hub_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using forcefixtures::HeaderFixture;
using nlohmann::json;

// Collects each list the hub publishes, in order of arrival. After one complete search
// published[0] holds the names and published[1] the counted devices.
class UsbHubTest : public ::testing::Test, public testing::UsbHubFixture {
 protected:
  // Without an argument the hub gets the fixture's default links; a gated or failing factory can
  // be passed instead. The subscription is stored in the fixture so that it outlasts this
  // function, and a second call would replace it.
  std::shared_ptr<UsbForceConnectionHub> makeHub(std::shared_ptr<DeviceFactory> devices = nullptr) {
    auto hub = std::make_shared<UsbForceConnectionHub>(storage, links(clock, std::move(devices)));
    lists = hub->devicesStream().listen([this](const std::vector<UsbDeviceInfo>& list) { published.push_back(list); });
    return hub;
  }
  // The name list and, once the background count has run, the counted one.
  void awaitLists(std::size_t count) {
    // Waits for at least `count` lists and then drains what is still queued, so there may be more.
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(testing::pumpUntil([&] { return published.size() >= count; })) << published.size();
    testing::drainEvents();
  }

  // The hub's time moves only through advance(), which lets a 40 second limit be tested without
  // waiting for it.
  VirtualClock clock;
  Subscription lists;
  std::vector<std::vector<UsbDeviceInfo>> published;
};

TEST_F(UsbHubTest, ASearchPublishesTheNamesFirstAndTheMeasurementCountsAfterwards) {
  load({{"L00001", {{5, header(1, 0, "R00001")}, {6, header(2, 40)}}}, {"R00001", {{5, header(1, 0, "L00001")}}}});
  auto hub = makeHub();
  const auto result = testing::runTask(hub->searchForAvailableDevices());
  ASSERT_TRUE(result.isSuccess()) << result.toString();
  awaitLists(2);
  // An empty optional means "not counted yet", which differs from a count of 0.
  EXPECT_EQ(published[0], (std::vector<UsbDeviceInfo>{{"L00001", std::nullopt}, {"R00001", std::nullopt}}));
  EXPECT_EQ(published[1], (std::vector<UsbDeviceInfo>{{"L00001", 2}, {"R00001", 1}}));
  EXPECT_EQ(standin.control({{"command", "registers"}})["openInterfaces"], 0) << "no device stays open";
}

// Each of the two phases pauses three times for 500 ms, once before its first attempt and twice
// between attempts: 2 * 3 * 500 ms = 3000 ms. An empty result is still a success, and both phases
// publish their empty list.
TEST_F(UsbHubTest, WithoutDevicesThreeAttemptsHalfASecondApartFindAnEmptyList) {
  load({});
  auto hub = makeHub();
  ASSERT_TRUE(testing::runTask(hub->searchForAvailableDevices()).isSuccess());
  awaitLists(2);
  EXPECT_TRUE(published[0].empty());
  EXPECT_TRUE(published[1].empty());
  // Name phase and background phase: each a pause before and two between the three attempts.
  EXPECT_EQ(workerClock->slept(), 3000ms);
}

TEST_F(UsbHubTest, AnUnreadableNameIsListedByItsPositionAndNoCountsFollow) {
  // Opening device 0 is made to fail while device 1 stays readable. One bad device therefore must
  // not drop the other from the list, and its position stands in for the name it could not give.
  load({{"L00001", {{5, header(1, 0)}}}, {"R00001", {}}}, {{0, {{"statuses", {{"FT_Open", 3}}}}}});
  auto hub = makeHub();
  ASSERT_TRUE(testing::runTask(hub->searchForAvailableDevices()).isSuccess());
  awaitLists(1);
  EXPECT_EQ(published[0], (std::vector<UsbDeviceInfo>{{"Unknown_0", std::nullopt}, {"R00001", std::nullopt}}));
  // The background phase fails as a whole; a second search waits for it (on the hub's clock) and
  // lists the names again, still without counts.
  std::optional<Result<std::string>> second;
  auto search = [&]() -> QCoro::Task<> { second = co_await hub->searchForAvailableDevices(); };
  auto running = search();
  ASSERT_TRUE(testing::pumpUntil([&] {
    // The second search waits on the virtual clock for the background phase to end. Each poll has
    // to move that clock, or the wait would never finish.
    clock.advance(500ms);
    return second.has_value();
  }));
  EXPECT_TRUE(second->isSuccess());
  awaitLists(2);
  // Room for a counted list to follow, were one wrongly sent.
  testing::pumpFor(100ms);
  for (const auto& list : published) {
    ASSERT_EQ(list.size(), 2u);
    for (const auto& device : list) EXPECT_FALSE(device.measurementCount.has_value()) << device.deviceName;
  }
}

TEST_F(UsbHubTest, ASearchThatOutlastsFortySecondsFailsButItsListStillArrives) {
  load({{"L00001", {}}});
  auto gated = std::make_shared<testing::GatedFactory>(factory());
  auto hub = makeHub(gated);
  std::optional<Result<std::string>> result;
  // The lambda is kept in a variable because its coroutine still uses the captured `result` and
  // `hub` after it resumes, long after the call has returned.
  auto search = [&]() -> QCoro::Task<> { result = co_await hub->searchForAvailableDevices(); };
  auto running = search();
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 1; }));
  // 39 s leave the search pending, and one more second reaches the limit of 40 s. The result is
  // there as soon as advance() returns, with no event loop turn in between.
  clock.advance(39s);
  EXPECT_FALSE(result.has_value());
  clock.advance(1s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->isFailure());
  EXPECT_TRUE(published.empty());
  // The timeout ends only the caller's wait. The worker is still held at the gate, so the hub has
  // to stay busy until that worker is finished.
  EXPECT_TRUE(hub->isBusy()) << "the search runs on";
  gated->open();
  awaitLists(2);
  EXPECT_EQ(published[0], (std::vector<UsbDeviceInfo>{{"L00001", std::nullopt}}));
  // A device without recordings is counted as 0, so the optional now holds a value.
  EXPECT_EQ(published[1], (std::vector<UsbDeviceInfo>{{"L00001", 0}}));
  EXPECT_FALSE(hub->isBusy());
}

TEST_F(UsbHubTest, WhileOneOperationRunsSearchEraseFirmwareAndDownloadAreRefused) {
  load({{"L00001", {{5, header(1, 0)}}}});
  auto gated = std::make_shared<testing::GatedFactory>(factory());
  auto hub = makeHub(gated);
  std::optional<Result<int>> erased;
  auto erase = [&]() -> QCoro::Task<> { erased = co_await hub->eraseMemory({{"L00001", std::nullopt}}); };
  auto running = erase();
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 1; }));

  // A refused search reports success, unlike the other three operations, which fail with kBusy.
  // The empty list of publications is what shows that it did nothing.
  EXPECT_TRUE(testing::runTask(hub->searchForAvailableDevices()).isSuccess());
  EXPECT_TRUE(published.empty()) << "a refused search publishes nothing";
  auto again = testing::runTask(hub->eraseMemory({{"L00001", std::nullopt}}));
  // One device and a valid short payload, so the refusal can only come from the hub being busy and
  // not from the argument checks.
  auto firmware = testing::runTask(hub->uploadFirmware({{"L00001", std::nullopt}}, {{0, {1, 2, 3}}}));
  auto download = testing::runTask(hub->download({{"L00001", std::nullopt}}, nullptr, nullptr, {}));
  for (const auto* refused : {&again, &firmware, &download}) {
    ASSERT_TRUE(refused->isFailure());
    EXPECT_EQ(*refused->failure(), usb_codes::kBusy);
  }
  EXPECT_EQ(gated->entered(), 1) << "nothing else reached the devices";
  gated->open();
  ASSERT_TRUE(testing::pumpUntil([&] { return erased.has_value(); }, 20s));
  EXPECT_TRUE(erased->isSuccess()) << erased->toString();
  EXPECT_FALSE(hub->isBusy());
}

TEST_F(UsbHubTest, AnEraseStopsAtTheFirstFailingDeviceAndKeepsThoseBefore) {
  // 0xD8 is the block erase command.
  load({{"A00001", {{5, header(1, 0)}}}, {"B00001", {{5, header(1, 0)}}}, {"C00001", {{5, header(1, 0)}}}},
       {{1, {{"failOpcode", 0xD8}, {"failOpcodeCount", 100000}}}});
  auto hub = makeHub();
  // The third device's page is recorded before the erase to compare against later. Erased flash
  // reads as all f, so the next check makes sure that the page holds data; otherwise an unchanged
  // page would prove nothing.
  const std::string recorded = standin.pageHex(2, 0, 5 * 64);
  ASSERT_NE(recorded.find_first_not_of('f'), std::string::npos);
  // The devices are taken in order: A00001 is erased, B00001 fails on the block erase command, and
  // C00001 is never reached. The failure does not restore A00001.
  auto result = testing::runTask(hub->eraseMemory({{"A00001", 1}, {"B00001", 1}, {"C00001", 1}}));
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(*result.failure(), usb_codes::kWorkerError);
  EXPECT_EQ(standin.pageHex(0, 0, 5 * 64).find_first_not_of('f'), std::string::npos) << "the first is erased";
  EXPECT_EQ(standin.pageHex(2, 0, 5 * 64), recorded) << "the third is untouched";
  EXPECT_FALSE(hub->isBusy());

  // A wanted device that is not connected is simply not there.
  auto absent = testing::runTask(hub->eraseMemory({{"Z99999", std::nullopt}}));
  EXPECT_TRUE(absent.isSuccess());
  EXPECT_EQ(standin.pageHex(2, 0, 5 * 64), recorded);
}

TEST_F(UsbHubTest, FirmwareGoesToExactlyOneDeviceInPagesOfAtMostOneFlashPage) {
  load({{"A00001", {}}, {"B00001", {}}});
  auto hub = makeHub();
  // Forgets the calls made so far, so that the check after the loop sees only what the refused
  // uploads caused.
  standin.clearCalls();
  struct Case {
    std::string name;
    std::vector<UsbDeviceInfo> devices;
    std::vector<OmbrilexMemoryFirmwarePayload> payloads;
    int code;
  };
  // A wrong number of devices gives kNotOneDevice, a bad payload kWorkerError. The size limit is
  // one page of 2048 bytes: 2049 is refused here, and exactly 2048 is accepted further down. An
  // empty payload is refused as well.
  const std::vector<Case> refused = {
      {"two devices", {{"A00001", {}}, {"B00001", {}}}, {{0, {1}}}, usb_codes::kNotOneDevice},
      {"no device", {}, {{0, {1}}}, usb_codes::kNotOneDevice},
      {"a payload over one page", {{"A00001", {}}}, {{0, std::vector<std::uint8_t>(2049, 7)}}, usb_codes::kWorkerError},
      {"an empty payload", {{"A00001", {}}}, {{0, {}}}, usb_codes::kWorkerError},
  };
  for (const auto& c : refused) {
    auto result = testing::runTask(hub->uploadFirmware(c.devices, c.payloads));
    ASSERT_TRUE(result.isFailure()) << c.name;
    EXPECT_EQ(*result.failure(), c.code) << c.name;
  }
  EXPECT_TRUE(standin.calls().empty()) << "refused before any USB call";

  // Whether a name is connected can be known only by asking the devices, so this case stands after
  // the check that no USB call was made.
  auto missing = testing::runTask(hub->uploadFirmware({{"Q00001", {}}}, {{0, {1}}}));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(*missing.failure(), usb_codes::kNotOneDevice) << "no device of that name";

  std::vector<std::uint8_t> image(2048);
  // Gives a pattern that can be recognised when read back: the first four bytes are 0, 7, 14 and
  // 21, in hex 00 07 0e 15. The cast keeps the low 8 bits once i * 7 exceeds 255.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  auto uploaded = testing::runTask(hub->uploadFirmware({{"B00001", {}}}, {{1, image}}));
  ASSERT_TRUE(uploaded.isSuccess()) << uploaded.toString();
  const auto hex = standin.pageHex(1, 0, 1);
  EXPECT_EQ(hex.substr(0, 8), "00070e15");
}

class UsbHubDownloadTest : public UsbHubTest {
 protected:
  struct Outcome {
    // Starts as a failure with a code that no test expects, so an outcome that was never filled in
    // cannot pass for a success.
    Result<int> result = Failure(99);
    std::vector<DownloadUsbProgressState> progress;
    std::vector<std::filesystem::path> files;
    std::vector<DeviceToLoadFileFailure> failures;
    bool failuresBeforeResult = false;
  };
  // Runs one download to its end and gathers everything it reports. The listeners are attached
  // before the download starts, so that nothing sent early is lost.
  Outcome download(UsbForceConnectionHub& hub, std::vector<UsbDeviceInfo> devices) {
    Outcome outcome;
    auto progress = std::make_shared<StreamController<DownloadUsbProgressState>>();
    auto files = std::make_shared<StreamController<std::filesystem::path>>();
    Subscription p = progress->stream().listen([&](const DownloadUsbProgressState& s) { outcome.progress.push_back(s); });
    Subscription f = files->stream().listen([&](const std::filesystem::path& file) { outcome.files.push_back(file); });
    bool ended = false;
    outcome.result = testing::runTask(hub.download(std::move(devices), progress, files,
                                                   [&](std::vector<DeviceToLoadFileFailure> failed) {
                                                     outcome.failures = std::move(failed);
                                                     // `ended` turns true only after runTask() has
                                                     // returned. A callback during the download therefore
                                                     // records true, and a later one would record false.
                                                     // The value also stays false when the callback is
                                                     // never called.
                                                     outcome.failuresBeforeResult = !ended;
                                                   }));
    ended = true;
    return outcome;
  }
  // L00001 and R00001 name each other in their headers and so form one group. S00001 is single,
  // and X00001 is there to show that a connected but unselected device is left alone.
  void loadInsoles() {
    load({{"L00001", {{5, header(1, 0, "R00001")}}},
          {"R00001", {{5, header(1, 0, "L00001")}}},
          {"S00001", {{5, header(1, 30)}}},
          {"X00001", {{5, header(1, 0)}}}});
  }
};

TEST_F(UsbHubDownloadTest, PairedInsolesAndASingleOneGiveOneFileEachWithProgressPerMeasurement) {
  loadInsoles();
  auto hub = makeHub();
  auto outcome = download(*hub, {{"L00001", 1}, {"R00001", 1}, {"S00001", 1}});
  ASSERT_TRUE(outcome.result.isSuccess()) << outcome.result.toString();
  // Three devices make two files, since the pair shares one. The pair comes first, with one line
  // per device in the test writer's output.
  ASSERT_EQ(outcome.files.size(), 2u);
  EXPECT_EQ(registered, outcome.files) << "each file is registered as it arrives";
  std::ifstream pair(outcome.files[0]);
  std::string text((std::istreambuf_iterator<char>(pair)), {});
  EXPECT_EQ(text, "L00001 1\nR00001 1\n");
  EXPECT_EQ(outcome.files[1].filename(), "S00001-1.load");
  EXPECT_EQ(outcome.progress,
            (std::vector<DownloadUsbProgressState>{{"L00001", 1}, {"R00001", 1}, {"S00001", 1}}))
      << "the unselected device is not read";
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(standin.control({{"command", "registers"}})["openInterfaces"], 0);
}

TEST_F(UsbHubDownloadTest, FailedGroupsReachTheCallbackBeforeTheResult) {
  loadInsoles();
  auto hub = makeHub();
  // One of the two groups fails. A single written file is enough for the download to succeed, and
  // the failure arrives only through the callback.
  writer->failFor = {"S00001"};
  auto some = download(*hub, {{"L00001", 1}, {"R00001", 1}, {"S00001", 1}});
  ASSERT_TRUE(some.result.isSuccess()) << "a file was written";
  EXPECT_EQ(some.files.size(), 1u);
  ASSERT_EQ(some.failures.size(), 1u);
  EXPECT_EQ(some.failures[0], (DeviceToLoadFileFailure{"S00001", 1, "Failed to write load file"}));
  EXPECT_TRUE(some.failuresBeforeResult);

  // Failing L00001 fails the whole pair, so three devices give two failures, one per group. With
  // no file left the result turns into kNothingWritten.
  writer->failFor = {"L00001", "S00001"};
  auto none = download(*hub, {{"L00001", 1}, {"R00001", 1}, {"S00001", 1}});
  ASSERT_TRUE(none.result.isFailure());
  EXPECT_EQ(*none.result.failure(), usb_codes::kNothingWritten);
  EXPECT_EQ(none.failures.size(), 2u);
  EXPECT_TRUE(none.failuresBeforeResult);

  // Here no file is written either, but no group failed, so the result is a success and not
  // kNothingWritten.
  auto nothingThere = download(*hub, {{"Z99999", 1}});
  EXPECT_TRUE(nothingThere.result.isSuccess()) << "nothing failed";
}

TEST_F(UsbHubDownloadTest, AWorkerThatDiesBeforeItsResultEndsTheDownload) {
  loadInsoles();
  auto hub = makeHub();
  // The writer throws instead of returning a failure, so the worker ends without sending a result.
  // The hub has to notice that, report kWorkerError and become free again, or the second download
  // below would be refused.
  writer->throwFor = {"S00001"};
  auto outcome = download(*hub, {{"S00001", 1}});
  ASSERT_TRUE(outcome.result.isFailure());
  EXPECT_EQ(*outcome.result.failure(), usb_codes::kWorkerError);
  EXPECT_FALSE(hub->isBusy());
  writer->throwFor.clear();
  EXPECT_TRUE(download(*hub, {{"S00001", 1}}).result.isSuccess()) << "the next download runs";
}

TEST_F(UsbHubDownloadTest, ASecondDownloadDuringOneIsRefused) {
  loadInsoles();
  auto gated = std::make_shared<testing::GatedFactory>(factory());
  auto hub = makeHub(gated);
  std::optional<Result<int>> first;
  auto running = [&]() -> QCoro::Task<> { first = co_await hub->download({{"S00001", 1}}, nullptr, nullptr, {}); }();
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 1; }));
  // Null streams and an empty callback are accepted: a download without listeners still runs and,
  // as the last check shows, still writes its file.
  auto second = testing::runTask(hub->download({{"S00001", 1}}, nullptr, nullptr, {}));
  ASSERT_TRUE(second.isFailure());
  EXPECT_EQ(*second.failure(), usb_codes::kBusy);
  gated->open();
  ASSERT_TRUE(testing::pumpUntil([&] { return first.has_value(); }, 20s));
  EXPECT_TRUE(first->isSuccess()) << first->toString();
  EXPECT_EQ(std::filesystem::exists(storage.rootDirPath() / "S00001-1.load"), true);
}

TEST_F(UsbHubDownloadTest, WhenTheDevicesCannotBeListedEveryOperationFailsWithItsCode) {
  // Fails at the enumeration, the step before any device is opened. Each operation reports that in
  // its own way: kDownloadFailed for the download, kWorkerError for erase and firmware, a plain
  // failure for the search.
  class Unlisted final : public DeviceFactory {
   public:
    LibFtResult<LibFtDevices> getConnectedDevices() const override {
      return Failure(LibFTFailure{FailureType::cantCreateDeviceInfoList, {}});
    }
  };
  auto hub = makeHub(std::make_shared<Unlisted>());
  auto downloaded = download(*hub, {{"L00001", 1}});
  ASSERT_TRUE(downloaded.result.isFailure());
  EXPECT_EQ(*downloaded.result.failure(), usb_codes::kDownloadFailed);
  auto erased = testing::runTask(hub->eraseMemory({{"L00001", 1}}));
  ASSERT_TRUE(erased.isFailure());
  EXPECT_EQ(*erased.failure(), usb_codes::kWorkerError);
  auto uploaded = testing::runTask(hub->uploadFirmware({{"L00001", 1}}, {{0, {1}}}));
  ASSERT_TRUE(uploaded.isFailure());
  EXPECT_EQ(*uploaded.failure(), usb_codes::kWorkerError);
  auto searched = testing::runTask(hub->searchForAvailableDevices());
  EXPECT_TRUE(searched.isFailure());
  EXPECT_TRUE(published.empty()) << "a failed search leaves the list as it was";
  EXPECT_FALSE(hub->isBusy());
}

TEST_F(UsbHubDownloadTest, ADownloadWaitsForTheBackgroundCountToLetGoOfTheDevices) {
  loadInsoles();
  // The name phase lists the devices; the background count's enumeration is held.
  auto gated = std::make_shared<testing::GatedFactory>(factory(), 2);
  auto hub = makeHub(gated);
  ASSERT_TRUE(testing::runTask(hub->searchForAvailableDevices()).isSuccess());
  // The second entry is the background count, now held at the gate. The search itself has already
  // returned, so the download that follows meets a hub whose worker still uses the devices.
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 2; }));
  std::optional<Result<int>> downloaded;
  auto running = [&]() -> QCoro::Task<> {
    downloaded = co_await hub->download({{"S00001", 1}}, nullptr, nullptr, {});
  }();
  // Gives the download time to go wrong: had it not waited, its own enumeration would raise the
  // number of entries to 3.
  testing::pumpFor(300ms);
  EXPECT_EQ(gated->entered(), 2) << "the download's worker has not touched USB";
  EXPECT_FALSE(downloaded.has_value());
  gated->open();
  ASSERT_TRUE(testing::pumpUntil([&] { return downloaded.has_value(); }, 20s));
  EXPECT_TRUE(downloaded->isSuccess()) << downloaded->toString();
  ASSERT_TRUE(testing::pumpUntil([&] { return published.size() == 2; }));
  EXPECT_EQ(published[1].size(), 4u) << "the count ran to its end first";
}

TEST(FirmwarePayloadTest, TheBundledImagesLoadInPageOrderAndBadOnesAreRefused) {
  class Assets final : public AssetBundle {
   public:
    // The manifest is empty on purpose of the check: loading succeeds nevertheless, so the loader
    // has to ask for its files by name.
    std::vector<std::string> manifest() const override { return {}; }
    std::optional<std::string> load(const std::string& name) const override {
      auto found = files.find(name);
      return found == files.end() ? std::nullopt : std::optional(found->second);
    }
    std::map<std::string, std::string> files;
  };
  Assets assets;
  // The lookup is exact, so the mixed case of "Ex00" beside "EX01" and "EX02" matters. The start
  // page follows the file order, 0 to 2, and the second file fills its page to the last of 2048
  // bytes.
  assets.files = {{"assets/ombrilex_firmware/Ex00.txt", "abc"},
                  {"assets/ombrilex_firmware/EX01.txt", std::string(2048, 'x')},
                  {"assets/ombrilex_firmware/EX02.txt", "z"}};
  auto payloads = loadLegacyOmbrilexFirmwarePayloads(assets);
  ASSERT_TRUE(payloads.isSuccess()) << payloads.toString();
  ASSERT_EQ(payloads.value().size(), 3u);
  EXPECT_EQ(payloads.value()[0].startPage, 0);
  EXPECT_EQ(payloads.value()[0].data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(payloads.value()[1].startPage, 1);
  EXPECT_EQ(payloads.value()[2].startPage, 2);

  struct Case {
    std::string name;
    std::string content;  // of EX01; "-" leaves it out
  };
  // An empty string is a case of its own, so "-" has to mark the missing file. Each case changes a
  // fresh copy of the complete set, which leaves EX01 as the only possible cause of the refusal.
  for (const auto& c : std::vector<Case>{{"missing", "-"}, {"empty", ""}, {"one byte over a page", std::string(2049, 'x')}}) {
    auto broken = assets;
    if (c.content == "-") {
      broken.files.erase("assets/ombrilex_firmware/EX01.txt");
    } else {
      broken.files["assets/ombrilex_firmware/EX01.txt"] = c.content;
    }
    auto refused = loadLegacyOmbrilexFirmwarePayloads(broken);
    ASSERT_TRUE(refused.isFailure()) << c.name;
    // The failure has to name the file, so that a broken bundle can be traced to one image.
    EXPECT_NE(refused.failure()->find("EX01.txt"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace quantorium
