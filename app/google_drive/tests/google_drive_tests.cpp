/*
 * Runs GoogleDrive against a fake Google server and checks three sides of each transfer: what the
 * server recorded, what the call returned and what lies on disk. A test builds a DriveRig,
 * arranges files and failures on it, runs the coroutine to its end with runTask and then compares.
 * Failures are armed by path and status before the call they should hit, and listeners for
 * finished uploads and downloads are attached before it too, as they collect notices while it
 * runs. Uploads, listings, downloads and their handling of a missing sign-in are covered, with the
 * folder name helpers tested directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "google_drive/google_drive.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::GoogleFakeServer;

// Makes the parent folders first, since a stream does not create them. Binary mode keeps the bytes
// as given on each platform, and the unnamed stream closes at the end of its statement, so the
// file is complete on disk when the path is returned.
std::filesystem::path writeDriveTestFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also fails when the file is missing.
std::string readDriveTestFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The members depend on their order: login takes its client from google, and drive takes both
// login and the server's address. Destruction runs the other way, so the drive member goes before
// the server it talks to.
struct DriveRig {
  GoogleFakeServer google;
  testing::TempDir folder;
  // Starts signed in, so a test that wants the signed-out state has to call logout itself.
  std::shared_ptr<testing::ScriptedGoogleLogIn> login = [this] {
    auto scripted = std::make_shared<testing::ScriptedGoogleLogIn>();
    scripted->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    scripted->signIn();
    return scripted;
  }();
  std::shared_ptr<GoogleDrive> drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
};

TEST(GoogleDriveTest, ConcurrentUploadsCreateTheRootAndEachDayFolderOnceAndSendMetadataThenBytes) {
  DriveRig rig;
  rig.google.setCreateDelayMs(30);  // lookups of concurrent uploads would overlap without the lock
  // Large enough to be reported in fractions; the other two files hold three bytes and none, for
  // the small and the empty case.
  const std::string content(300'000, 'x');
  const auto first = writeDriveTestFile(rig.folder.path() / "2024-03-05_10-11-12-123.load", content);
  const auto second = writeDriveTestFile(rig.folder.path() / "2024-03-05_11-00-00-000.tesmar", "abc");
  const auto other = writeDriveTestFile(rig.folder.path() / "2024-04-01_09-00-00-000.tesmar", "");
  std::vector<std::string> uploaded;
  auto watch = rig.drive->uploadedFileStream().listen([&](const std::string& name) { uploaded.push_back(name); });
  std::vector<double> progress;
  std::vector<double> emptyProgress;

  std::vector<QCoro::Task<Result<CloudFailure, bool>>> uploads;
  // The tasks are collected before waitForAll runs them to their end together. The first two files
  // share the day 2024-03-05 and the third has 2024-04-01, so both the root and one day folder are
  // wanted by more than one upload.
  uploads.push_back(rig.drive->upload(first, "left foot", [&](double fraction) { progress.push_back(fraction); }));
  uploads.push_back(rig.drive->upload(second, "", {}));
  uploads.push_back(rig.drive->upload(other, "", [&](double fraction) { emptyProgress.push_back(fraction); }));
  auto results = testing::runTask(waitForAll(std::move(uploads)));

  for (const auto& result : results) EXPECT_TRUE(result.isSuccess()) << result.toString();
  const auto folders = rig.google.folders();
  // One root and two days make 3. This must hold before the map below is built, because folders of
  // the same name would overwrite each other there and hide a duplicate.
  ASSERT_EQ(rig.google.folderCreates(), 3);
  std::map<std::string, GoogleFakeServer::DriveFile> byName;
  for (const auto& folder : folders) byName[folder.name] = folder;
  ASSERT_TRUE(byName.count("zelvo quantorium"));
  EXPECT_TRUE(byName["zelvo quantorium"].parents.empty());
  // Day folders have the root as their only parent, while the root itself names none.
  EXPECT_EQ(byName["2024-03-05"].parents, std::vector<std::string>{byName["zelvo quantorium"].id});
  EXPECT_EQ(byName["2024-04-01"].parents, std::vector<std::string>{byName["zelvo quantorium"].id});

  const auto sent = rig.google.uploads();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& upload : sent) EXPECT_TRUE(upload.wellFormed) << upload.metadata;
  for (const auto& file : rig.google.files()) {
    EXPECT_EQ(file.mimeType, "application/octet-stream");
    if (file.name == "2024-03-05_10-11-12-123.load") {
      EXPECT_EQ(file.content, content);
      EXPECT_EQ(file.description, "left foot");
      EXPECT_EQ(file.parents, std::vector<std::string>{byName["2024-03-05"].id});
    }
  }
  EXPECT_EQ(uploaded.size(), 3u);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  // Fractions may repeat but never fall, and the last one is exactly 1.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(emptyProgress.empty());  // a 0-byte file reports no progress

  // The next upload of a known day creates nothing.
  EXPECT_TRUE(testing::runTask(rig.drive->upload(second, "", {})).isSuccess());
  EXPECT_EQ(rig.google.folderCreates(), 3);
  // Starts with an entry so that the check below proves something: the map only becomes empty if
  // the stream hands its current value to a new listener and no finished upload is left in it.
  std::map<std::string, DriveProgressSink> running{{"x", {}}};
  auto sinks = rig.drive->uploadProgressControllers().listen([&](const auto& map) { running = map; });
  EXPECT_TRUE(running.empty());
}

// Several send blocks and a ragged end, each byte by its position, so a block sent twice, out of
// order or cut short shows; the token expired, so the upload must carry the refreshed one.
TEST(GoogleDriveTest, AnUploadOfSeveralBlocksArrivesWholeWithARefreshedToken) {
  DriveRig rig;
  GoogleCredentials expired;
  expired.accessToken = "access-0";
  // One minute in the past, so the client has to fetch a new token before it can send.
  expired.expiry = Clock::system().now() - std::chrono::minutes(1);
  expired.refreshToken = "refresh-1";
  // The rig signed in with a valid client, so this one replaces it and signIn is called again to
  // hand it out.
  rig.login->clientToHand =
      std::make_shared<GoogleAuthDesktopClient>(expired, testing::fakeGoogleSettings(rig.google), Clock::system());
  rig.login->signIn();
  // 3 MiB and 12,345 bytes, 3,158,073 in all, so the length is no multiple of a usual block size.
  std::string content((3 << 20) + 12'345, '\0');
  // The product alone repeats after 256 bytes, and blocks would look alike. The quotient shifts
  // it: byte 0 is 0, while byte 65,536 is 0 + 65,536 / 4099 = 15.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919 + i / 4099) & 0xFF);
  const auto file = writeDriveTestFile(rig.folder.path() / "2024-03-05_10-11-12-123.load", content);
  std::vector<double> progress;

  ASSERT_TRUE(testing::runTask(rig.drive->upload(file, "", [&](double f) { progress.push_back(f); })).isSuccess());

  const auto files = rig.google.files();
  ASSERT_EQ(files.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(files[0].content == content);
  EXPECT_EQ(rig.google.refreshGrants(), 1);
  const auto uploads = rig.google.requestsTo("/upload/drive/v3/files");
  // A single upload request shows that the token was renewed beforehand and not after a refused
  // first try.
  ASSERT_EQ(uploads.size(), 1u);
  // rfind with position 0 tests for a prefix. The number after it is left open; the next check
  // only rules out the expired token.
  EXPECT_EQ(uploads[0].authorization.rfind("Bearer access-", 0), 0u);
  EXPECT_NE(uploads[0].authorization, "Bearer access-0");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST(GoogleDriveTest, FolderNamesAreEscapedInQueries) {
  // Both the quote and the backslash get a backslash in front. An unescaped quote would end the
  // string inside the query early.
  EXPECT_EQ(driveQueryQuoted(R"(it's a \ test)"), R"(it\'s a \\ test)");
  DriveRig rig;
  const auto file = writeDriveTestFile(rig.folder.path() / "2024-03-05_10-11-12-123.load", "abc");
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(testing::runTask(rig.drive->uploadFile(file, "a.load", R"(day's \ folder)", {}, "")).isSuccess());
  // Found again by its exact name the second time, so it was created once.
  EXPECT_EQ(rig.google.folderCreates(), 2);
  const auto folders = rig.google.folders();
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.name == R"(day's \ folder)"; }));
}

TEST(GoogleDriveTest, ARefusedCreateOrAMissingSignInFailsWithoutANotice) {
  // One way for an upload to fail, and the kind of failure the caller has to see for it.
  struct Case {
    const char* name;
    std::function<void(DriveRig&)> arrange;
    CloudFailure::Kind kind;
  };
  // The kind depends on the step that failed and not on the status alone: a 403 on the create
  // gives other, while a 500 on the folder lookup gives auth, the same as being signed out.
  const std::vector<Case> cases{
      {"create refused", [](DriveRig& rig) { rig.google.failNext("/upload/drive/v3/files", 403); }, CloudFailure::Kind::other},
      {"folder lookup fails", [](DriveRig& rig) { rig.google.failNext("/drive/v3/files", 500); }, CloudFailure::Kind::auth},
      {"signed out", [](DriveRig& rig) { testing::runTask(rig.login->logout()); }, CloudFailure::Kind::auth},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new rig for each case, so an armed failure or a sign-out cannot reach the next one.
    DriveRig rig;
    test.arrange(rig);
    const auto file = writeDriveTestFile(rig.folder.path() / "2024-03-05_10-11-12-123.load", "abc");
    int notices = 0;
    auto watch = rig.drive->uploadedFileStream().listen([&](const std::string&) { ++notices; });
    const auto result = testing::runTask(rig.drive->upload(file, "", {}));
    ASSERT_TRUE(result.hasFailureValue());
    EXPECT_EQ(result.failure()->kind, test.kind);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(rig.login->logins, 0);  // uploads never open the browser
  }
}

TEST(GoogleDriveTest, TheListingFollowsEveryPageAndDropsTrashedAndNamelessFiles) {
  DriveRig rig;
  // Small pages force the listing to follow page tokens.
  rig.google.setPageSize(2);
  for (int i = 0; i < 4; ++i)
    rig.google.addFile({"", "2024-03-0" + std::to_string(i + 1) + "_10-00-00-000.tesmar", "", {}, "comment " + std::to_string(i), false, "x"});
  rig.google.addFile({"", "2024-03-09_10-00-00-000.tesmar", "", {}, {}, true, "x"});  // trashed
  // Neither the .txt ending nor the text/plain type excludes a file, so this one counts: 4 + 1 = 5
  // are listed.
  rig.google.addFile({"", "2024-03-09_11-00-00-000.txt", "text/plain", {}, {}, false, "x"});
  std::vector<CloudUlmeraxFile> published;
  auto watch = rig.drive->files().listen([&](const auto& files) { published = files; });

  const auto listed = testing::runTask(rig.drive->getAllFiles());

  ASSERT_TRUE(listed.isSuccess());
  EXPECT_EQ(listed.value().size(), 5u);
  // The list on the stream and the one returned have to be the same, in the same order.
  EXPECT_EQ(published, listed.value());
  // Five files in pages of two need three requests: 2 + 2 + 1.
  EXPECT_EQ(rig.google.requestsTo("/drive/v3/files").size(), 3u);
  for (const auto& file : listed.value()) EXPECT_NE(file.filename(), "2024-03-09_10-00-00-000.tesmar");
  EXPECT_EQ(listed.value()[0].comment(), "comment 0");

  // Armed after a successful listing, so an earlier result must not stand in for the failed one.
  rig.google.failNext("/drive/v3/files", 500);
  EXPECT_TRUE(testing::runTask(rig.drive->getAllFiles()).isFailure());
}

TEST(GoogleDriveTest, AnEmptyPageTokenEndsTheListing) {
  DriveRig rig;
  // Three files in pages of two fill two pages. The last page carries an empty token, and a client
  // that took it for a further page would send a third request.
  rig.google.setPageSize(2);
  rig.google.endListingsWithAnEmptyToken(true);
  for (int i = 0; i < 3; ++i) rig.google.addFile({"", "2024-03-0" + std::to_string(i + 1) + "_10-00-00-000.tesmar", "", {}, {}, false, "x"});
  const auto listed = testing::runTask(rig.drive->getAllFiles());
  ASSERT_TRUE(listed.isSuccess());
  EXPECT_EQ(listed.value().size(), 3u);
  EXPECT_EQ(rig.google.requestsTo("/drive/v3/files").size(), 2u);
}

TEST(GoogleDriveTest, ADownloadStreamsBesideItsTargetAndNeverReplacesAFile) {
  // existing puts a file at the target beforehand, succeeds is the expected outcome, and progress
  // tells whether a fraction is reported at all, which needs a known size and at least some bytes
  // of the file.
  struct Case {
    const char* name;
    std::function<void(DriveRig&)> arrange;
    bool existing;
    bool succeeds;
    bool progress;
  };
  const std::vector<Case> cases{
      {"with size", [](DriveRig&) {}, false, true, true},
      {"without size", [](DriveRig& rig) { rig.google.omitSizes(true); }, false, true, false},
      {"cut short", [](DriveRig& rig) { rig.google.cutMediaAfter(100'000); }, false, false, true},
      {"cut short without size", [](DriveRig& rig) {
         // Without a size there is no total to compare with, so the broken transfer itself has to
         // be noticed.
         rig.google.omitSizes(true);
         rig.google.cutMediaAfter(100'000);
       }, false, false, false},
      {"media refused", [](DriveRig& rig) { rig.google.failNext("/drive/v3/files/", 500, 2); }, false, false, false},
      // The whole body arrives, but fewer bytes than the file's metadata names.
      {"shorter than its size", [](DriveRig& rig) { rig.google.overstateSizesBy(100); }, false, false, true},
      // The error page is no part of the file: neither written nor counted.
      {"error page for the media", [](DriveRig& rig) { rig.google.failNextMedia(503, 200'000); }, false, false, false},
      {"target exists", [](DriveRig&) {}, true, false, false},
  };
  const std::string content(500'000, 'm');
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    DriveRig rig;
    test.arrange(rig);
    const auto id = rig.google.addFile({"", "2024-03-05_10-11-12-123.tesmar", "", {}, {}, false, content});
    // The two folders do not exist unless the case writes a file there, so a successful download
    // has to create them.
    const auto target = rig.folder.path() / "pressure" / "2024-03-05" / "hulva_2024-03-05_10-11-12-123.tesmar";
    if (test.existing) writeDriveTestFile(target, "mine");
    std::vector<double> progress;
    std::vector<DownloadedDriveFile> notices;
    auto watch = rig.drive->downloadedFileStream().listen([&](const auto& done) { notices.push_back(done); });

    const auto result = testing::runTask(rig.drive->downloadFile(
        "2024-03-05_10-11-12-123.tesmar", id, target, [&](double fraction) { progress.push_back(fraction); }));

    EXPECT_EQ(result.isSuccess(), test.succeeds) << result.toString();
    EXPECT_EQ(!progress.empty(), test.progress);
    if (test.succeeds) {
      EXPECT_EQ(readDriveTestFile(target), content);
      if (test.progress) EXPECT_DOUBLE_EQ(progress.back(), 1.0);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].path, target);
    } else {
      EXPECT_TRUE(notices.empty());
      if (test.existing) EXPECT_EQ(readDriveTestFile(target), "mine");
      else EXPECT_FALSE(std::filesystem::exists(target));
    }
    // No temporary file stays behind.
    std::size_t entries = 0;
    // A download that fails early may not have created the folder, and directory_iterator throws
    // on a missing one.
    if (std::filesystem::exists(target.parent_path()))
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target.parent_path())) ++entries;
    // The one entry allowed is the target itself, either just downloaded or the user's own file.
    EXPECT_EQ(entries, test.succeeds || test.existing ? 1u : 0u);
  }
}

TEST(GoogleDriveTest, ADownloadWhileSignedOutAsksForTheSignInAndPassesItsFailureOn) {
  DriveRig rig;
  testing::runTask(rig.login->logout());
  // Set after the sign-out, so the sign-in that the download asks for is the one that fails.
  rig.login->loginFailure = "Error occurred while obtaining access credentials: access_denied";
  const auto target = rig.folder.path() / "x.tesmar";
  // The failed sign-in comes out as an exception and not as a failure value. Unlike an upload, a
  // download does ask for the sign-in, hence the one login counted below.
  EXPECT_THROW((void)testing::runTask(rig.drive->downloadFile("x.tesmar", "id", target, {})), std::runtime_error);
  EXPECT_EQ(rig.login->logins, 1);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(GoogleDriveTest, DayFoldersFollowTheArchiveNamesDate) {
  // The date is found with or without a prefix in front: hulva_2023-12-31_23-59-59-999.tesmar
  // gives 2023-12-31.
  EXPECT_EQ(subFolderNameFrom("2024-03-05_10-11-12-123.load"), "2024-03-05");
  EXPECT_EQ(subFolderNameFrom("hulva_2023-12-31_23-59-59-999.tesmar"), "2023-12-31");
}

}  // namespace
}  // namespace quantorium
