// The cloud functions against the loopback fake: the listing and its failures, the download of a
// release into encrypted files that Python's cryptography opens, and that no file of a failed
// download remains.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "firmware_test_fixture.h"
#include "log_capture.h"
#include "foundation/named_loggers.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using firmware_testing::FirmwareWorld;
using testing::FirmwareCloudFake;
using Endpoint = FirmwareCloudFake::Endpoint;
using testing::LogCapture;

class FirmwareDownloadTest : public FirmwareWorld {};

TEST_F(FirmwareDownloadTest, TheListingCarriesTheBearerTokenAndFeedsTheCatalogue) {
  auto listing = testing::await(repository->listBucketContents());
  ASSERT_TRUE(listing.isSuccess()) << listing.toString();
  const auto catalog = parseJsonForFirmwareChannels(listing.value());
  ASSERT_EQ(catalog.stableBundles.size(), 1u);
  EXPECT_TRUE(catalog.stableBundles[0].matchesRelease(release()));
  const auto requests = cloud.requestsTo(Endpoint::listing);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + FirmwareCloudFake::kToken);
}

TEST_F(FirmwareDownloadTest, ListingFailuresAreSortedByCause) {
  struct Case {
    const char* name;
    FirmwareCloudFake::Answer answer;
    FirmwareUpdateFailure expected;
  };
  const std::vector<Case> cases = {
      {"401", {.status = 401}, FirmwareUpdateFailure::noPermission},
      {"403", {.status = 403}, FirmwareUpdateFailure::noPermission},
      {"500", {.status = 500}, FirmwareUpdateFailure::noPermission},
      {"201 is not 200", {.status = 201, .body = R"({"files":[]})"}, FirmwareUpdateFailure::noPermission},
      {"no JSON", {.status = 200, .body = "<html>"}, FirmwareUpdateFailure::invalidResponse},
      {"an empty body", {.status = 200, .body = ""}, FirmwareUpdateFailure::invalidResponse},
      {"a JSON array", {.status = 200, .body = R"(["tesmar_firmware/1.2.3/zelvo_esp32.bin"])"}, FirmwareUpdateFailure::unknownError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.script(Endpoint::listing, c.answer);
    auto listing = testing::await(repository->listBucketContents());
    ASSERT_TRUE(listing.isFailure());
    EXPECT_EQ(listing.failure(), c.expected);
  }

  auto signedOut = makeRepository(std::nullopt);
  EXPECT_EQ(testing::await(signedOut->listBucketContents()).failure(), FirmwareUpdateFailure::unknownError);

  // Nobody listens on the address any more.
  FirmwareCloudSettings gone;
  {
    FirmwareCloudFake closed;
    gone.listingUrl = QUrl(QString::fromStdString(closed.listingUrl()));
  }
  auto unreachable = std::make_shared<FirebaseFunctionsRepository>(
      FirebaseFunctionsRepository::Links{std::make_shared<firmware_testing::FixedSignIn>(FirmwareCloudFake::kToken),
                                         storage, encryption, gone, &clock});
  EXPECT_EQ(testing::await(unreachable->listBucketContents()).failure(), FirmwareUpdateFailure::noInternetConnection);
}

TEST_F(FirmwareDownloadTest, AStalledListingEndsAfterFiveSecondsAndTheTokenStaysOutOfTheLog) {
  LogCapture log(zelvoLog());
  cloud.script(Endpoint::listing, {.stall = true});
  testing::Pending listing(repository->listBucketContents());
  ASSERT_TRUE(testing::pumpUntil([&] { return cloud.requestsTo(Endpoint::listing).size() == 1; }));
  clock.advance(4900ms);
  testing::pumpFor(50ms);
  EXPECT_FALSE(listing.done());
  clock.advance(100ms);
  ASSERT_TRUE(listing.waitDone(5s));
  EXPECT_EQ(listing.value().failure(), FirmwareUpdateFailure::noInternetConnection);
  EXPECT_TRUE(log.contains("FirmwareUpdateCubit - listBucketContents timed out with error: "));
  EXPECT_FALSE(log.contains(FirmwareCloudFake::kToken));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(FirmwareDownloadTest, AReleaseIsStoredEncryptedAndPythonReadsTheServedBytes) {
  LogCapture log(zelvoLog());
  auto downloaded = testing::await(repository->downloadFiles(release()));
  ASSERT_TRUE(downloaded.isSuccess()) << downloaded.toString();
  const auto& bundle = downloaded.value();
  EXPECT_TRUE(bundle.matchesRelease(release()));
  ASSERT_TRUE(bundle.hasCompleteDownload());

  // Fetched one after the other, in the fixed order, each with its path and the token.
  std::vector<std::string> asked;
  for (const auto& request : cloud.requestsTo(Endpoint::downloadUrl)) {
    asked.push_back(request.pathHeader);
    EXPECT_EQ(request.authorization, std::string("Bearer ") + FirmwareCloudFake::kToken);
  }
  EXPECT_EQ(asked, firmware_testing::releasePaths());

  const std::regex name("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}_(.+)_encrypted\\.bin");
  std::string batch;
  for (const auto& file : bundle.files()) {
    SCOPED_TRACE(file.fileName());
    const auto& local = *file.downloadedFile();
    EXPECT_EQ(local.parent_path(), tempFolder());
    std::smatch match;
    const auto fileName = local.filename().string();
    ASSERT_TRUE(std::regex_match(fileName, match, name)) << fileName;
    EXPECT_EQ(match[1].str() + ".bin", file.fileName());
    const auto prefix = fileName.substr(0, 36);
    if (batch.empty()) batch = prefix;
    EXPECT_EQ(prefix, batch);
    const auto served = firmware_testing::imageBytes(file.pathInBucket());
    EXPECT_EQ(firmware_testing::fileBytes(local).find(served.substr(0, 64)), std::string::npos);  // never in plain text
    EXPECT_EQ(decryptedByPython(local), served);
  }
  EXPECT_EQ(tempFiles().size(), 4u);
  EXPECT_FALSE(log.contains(FirmwareCloudFake::kToken));

  // A second download is a batch of its own.
  auto again = testing::await(repository->downloadFiles(release()));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_NE(again.value().files()[0].downloadedFile()->filename().string().substr(0, 36), batch);
  EXPECT_EQ(tempFiles().size(), 8u);
}

TEST_F(FirmwareDownloadTest, AFailedDownloadLeavesNoFileOfItsBatch) {
  struct Case {
    const char* name;
    Endpoint endpoint;
    FirmwareCloudFake::Answer answer;
    FirmwareUpdateFailure expected;
    std::optional<std::string> downloadUrl = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the URL function refuses the third image", Endpoint::downloadUrl, {.status = 403, .after = 2},
       FirmwareUpdateFailure::fileDownloadFailed},
      {"an empty downloadUrl", Endpoint::downloadUrl, {.status = 200, .body = R"({"downloadUrl":""})"},
       FirmwareUpdateFailure::invalidResponse},
      {"no downloadUrl", Endpoint::downloadUrl, {.status = 200, .body = R"({"url":"x"})"}, FirmwareUpdateFailure::invalidResponse},
      {"a downloadUrl that is no string", Endpoint::downloadUrl, {.status = 200, .body = R"({"downloadUrl":7})"},
       FirmwareUpdateFailure::fileDownloadFailed},
      {"no JSON", Endpoint::downloadUrl, {.status = 200, .body = "{"}, FirmwareUpdateFailure::invalidResponse},
      {"a JSON array", Endpoint::downloadUrl, {.status = 200, .body = "[]"}, FirmwareUpdateFailure::fileDownloadFailed},
      {"the image host answers 404", Endpoint::image, {.status = 404}, FirmwareUpdateFailure::fileDownloadFailed},
      {"the second image is empty", Endpoint::image, {.status = 200, .body = "", .after = 1},
       FirmwareUpdateFailure::fileDownloadFailed},
      {"an ftp address", Endpoint::image, {}, FirmwareUpdateFailure::invalidResponse, "ftp://127.0.0.1/x.bin"},
      {"plain http to another host", Endpoint::image, {}, FirmwareUpdateFailure::invalidResponse,
       "http://firmware.example.com/x.bin"},
      {"a file address", Endpoint::image, {}, FirmwareUpdateFailure::invalidResponse, "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.script(Endpoint::downloadUrl, {});
    cloud.script(Endpoint::image, {});
    cloud.setDownloadUrlOverride(c.downloadUrl);
    cloud.script(c.endpoint, c.answer);
    auto result = testing::await(repository->downloadFiles(release()));
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.failure(), c.expected);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  }
}

TEST_F(FirmwareDownloadTest, NothingIsAskedForWithoutImagesOrWithoutAnAccount) {
  EXPECT_EQ(testing::await(repository->downloadFiles(FirmwareUpdateBundle(VersionNumber(2, 1, 0)))).failure(),
            FirmwareUpdateFailure::fileNotFound);
  auto signedOut = makeRepository(std::nullopt);
  EXPECT_EQ(testing::await(signedOut->downloadFiles(release())).failure(), FirmwareUpdateFailure::noPermission);
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
}

TEST_F(FirmwareDownloadTest, AnImageHostThatStallsFailsAfterThirtySecondsWithoutAByte) {
  cloud.script(Endpoint::image, {.stallAfterBytes = 100, .times = 1});
  testing::Pending download(repository->downloadFiles(release()));
  ASSERT_TRUE(testing::pumpUntil([&] { return cloud.requestsTo(Endpoint::image).size() == 1; }));
  testing::pumpFor(200ms);
  // The bytes that arrived restart the wait; it is the silence after them that counts.
  clock.advance(29s);
  testing::pumpFor(50ms);
  EXPECT_FALSE(download.done());
  clock.advance(1s);
  ASSERT_TRUE(download.waitDone(5s));
  EXPECT_EQ(download.value().failure(), FirmwareUpdateFailure::noInternetConnection);
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A stalled download-URL call has its own 30 s limit.
  cloud.script(Endpoint::downloadUrl, {.stall = true});
  testing::Pending stalled(repository->downloadFiles(release()));
  ASSERT_TRUE(testing::pumpUntil([&] { return cloud.requestsTo(Endpoint::downloadUrl).size() == 2; }));
  clock.advance(30s);
  ASSERT_TRUE(stalled.waitDone(5s));
  EXPECT_EQ(stalled.value().failure(), FirmwareUpdateFailure::noInternetConnection);
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
}

TEST(FirmwareImageAddressTest, OnlyHttpsOrLoopbackHttpIsFetched) {
  for (const char* accepted : {"https://storage.example.com/a.bin?sig=1", "http://127.0.0.1:8080/a", "http://localhost/a",
                               "http://[::1]:80/a", "HTTPS://Storage.example.com/a"}) {
    SCOPED_TRACE(accepted);
    EXPECT_TRUE(isAcceptedImageAddress(QUrl(accepted)));
  }
  for (const char* refused : {"http://10.0.0.1/a", "http://example.com/a", "ftp://127.0.0.1/a", "file:///tmp/a",
                              "data:application/octet-stream;base64,AA==", "https:///nohost", "javascript:alert(1)"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(isAcceptedImageAddress(QUrl(refused)));
  }
}

}  // namespace
}  // namespace quantorium
