// The SD card explorer's state holder against the emulator's card: paths, listing and folders,
// upload with cancel, deletion with a failure among the files, and downloads, whose copy equals
// the card's file by md5sum.

#include <QProcess>

#include "device_pages/sd_storage_explorer_cubit.h"
#include "device_pages_fixture.h"

namespace quantorium {
namespace {

using device_pages_testing::readFile;
using device_pages_testing::writeFile;
using Kind = SdStorageExplorerStateKind;

// md5sum prints the hash, spaces and then the file name, so the text before the first space is the
// hash.
std::string md5Of(const std::filesystem::path& file) {
  QProcess md5;
  md5.start("md5sum", {QString::fromStdString(file.string())});
  md5.waitForFinished(10000);
  return QString::fromUtf8(md5.readAllStandardOutput()).section(' ', 0, 0).toStdString();
}

TEST(BreadcrumbsTest, PathsForListingDeletingAndTransfers) {
  struct Case {
    std::vector<std::string> entered;
    std::string full, upload, fileTransfer;
  };
  const std::vector<Case> cases = {
      {{}, "/sdcard", "", "a.bin"},
      {{"data"}, "/sdcard/data", "data", "data/a.bin"},
      {{"data", "2024"}, "/sdcard/data/2024", "data/2024", "data/2024/a.bin"},
  };
  // Listing and deleting use the full path from "/sdcard", while transfers use a path relative to
  // the card with no leading slash. After entering data and 2024 these are "/sdcard/data/2024" and
  // "data/2024/a.bin". At the root the upload path is empty, and the file path must then be plain
  // "a.bin" with no slash in front.
  for (const auto& c : cases) {
    Breadcrumbs crumbs;
    for (const auto& folder : c.entered) crumbs.enter(folder);
    EXPECT_EQ(crumbs.fullPath(), c.full);
    EXPECT_EQ(crumbs.deletePath() + "/a.bin", c.full + "/a.bin");
    EXPECT_EQ(crumbs.uploadPath(), c.upload);
    EXPECT_EQ(crumbs.uploadFilePath("a.bin"), c.fileTransfer);
    EXPECT_EQ(crumbs.downloadFilePath("a.bin"), c.fileTransfer);
  }
  Breadcrumbs crumbs;
  crumbs.enter("data");
  crumbs.enter("2024");
  // The index is that of the last segment to keep: 1 keeps the root and data and drops 2024.
  crumbs.resetPathToIndex(1);
  // Each segment carries its own slash, so the full path is the segments put one after another.
  EXPECT_EQ(crumbs.segments(), (std::vector<std::string>{"/sdcard", "/data"}));
}

TEST(SdCardDownloadPathTest, NamesAreCutToTheirLastPartAndUnsafeOnesRefused) {
  testing::TempDir root;
  FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (root.path() / "s").string(), false}),
                                root.path());
  const auto folder = storage.subDirPath(ZelvoSubDirs::deviceDownloads);
  EXPECT_EQ(folder.filename(), "device_downloads");
  EXPECT_EQ(sdCardDownloadPath(storage, "x/report.bin"), folder / "report.bin");
  // Only the part after the last slash counts, so leading ".." parts cannot lead out of the
  // downloads folder.
  EXPECT_EQ(sdCardDownloadPath(storage, "../../etc/passwd"), folder / "passwd");
  // The check also looks at the last part: "x/.." ends in ".." and "a/" ends in nothing, so both
  // are refused, while ".hidden" is an ordinary name.
  for (const std::string refused : {"", ".", "..", "x/..", "a/"}) EXPECT_FALSE(isAcceptedSaveAsName(refused)) << refused;
  for (const std::string accepted : {"a.bin", "x/report.bin", ".hidden"}) EXPECT_TRUE(isAcceptedSaveAsName(accepted)) << accepted;
}

class SdStorageExplorerTest : public device_pages_testing::EmulatedDeviceTest {
 protected:
  // The data folder holds only the folder 2024, so a listing of data starts with no files. The
  // tests of uploads and deletion rely on the two levels.
  void SetUp() override {
    card = root.path() / "card";
    writeFile(card / "top.bin", "top");
    writeFile(card / "data" / "2024" / "a.bin", "alpha");
    writeFile(card / "data" / "2024" / "b.bin", "beta");
    writeFile(card / "data" / "2024" / "c.bin", "gamma");
    std::filesystem::create_directories(card / "empty");
  }
  // Listening starts before the first load, so kinds records each state from there on. The
  // subscription is kept in the fixture because it has to outlive this call.
  std::shared_ptr<SdStorageExplorerCubit> explorerFor(std::shared_ptr<ConnectedTesmarDevice> device) {
    auto explorer = std::make_shared<SdStorageExplorerCubit>(std::move(device), storage());
    states = explorer->stream().listen([this](const SdStorageExplorerState& state) { kinds.push_back(state.kind); });
    return explorer;
  }
  std::filesystem::path card;
  // Grows through the whole test, so a test clears it just before the operation whose states it
  // wants to compare.
  std::vector<Kind> kinds;
  Subscription states;
};

TEST_F(SdStorageExplorerTest, ListsFoldersGoesBackAndKeepsAFolderThatCannotBeListed) {
  auto device = startEmulated(card, "EMU-SD");
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);

  // runTask returns when the coroutine has finished, so the results can be checked at once without
  // polling.
  testing::runTask(explorer->load());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::loading, Kind::loaded}));
  EXPECT_EQ(explorer->state().folders, (std::vector<std::string>{"data", "empty"}));
  EXPECT_EQ(explorer->state().files, (std::vector<std::string>{"top.bin"}));

  testing::runTask(explorer->load("empty"));
  EXPECT_EQ(explorer->state().kind, Kind::loaded);
  EXPECT_TRUE(explorer->state().files.empty() && explorer->state().folders.empty());

  // Goes back to the segment with index 0 and lists it again in the same call.
  testing::runTask(explorer->resetPath(0));
  EXPECT_EQ(explorer->state().kind, Kind::loaded);
  EXPECT_EQ(explorer->state().breadcrumbs.fullPath(), "/sdcard");

  // A folder that cannot be listed keeps its segment, so an earlier breadcrumb leads back.
  (void)testing::await(device->disconnect());
  // The device has just been disconnected, which makes this listing fail.
  testing::runTask(explorer->load("data"));
  EXPECT_EQ(explorer->state().kind, Kind::error);
  EXPECT_EQ(explorer->state().failure, SdStorageFailure::loadFolder);
  EXPECT_EQ(explorer->breadcrumbs().fullPath(), "/sdcard/data");
}

TEST_F(SdStorageExplorerTest, UploadsIntoTheFolderShownAndACancelBringsBackTheListing) {
  auto device = startEmulated(card, "EMU-SD");
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);
  testing::runTask(explorer->load("data"));
  const auto local = root.path() / "local" / "new.bin";
  writeFile(local, std::string(20000, 'n'));

  testing::runTask(explorer->uploadFile(local, TransferCancellationToken()));
  EXPECT_EQ(readFile(card / "data" / "new.bin"), std::string(20000, 'n'));
  // The three files in 2024 lie one level deeper, so new.bin alone shows that the upload went into
  // data.
  EXPECT_EQ(explorer->state().files, (std::vector<std::string>{"new.bin"}));

  const auto before = explorer->state();
  TransferCancellationToken token;
  // The token is cancelled before the upload starts, so the outcome does not depend on timing.
  token.cancel();
  kinds.clear();
  testing::runTask(explorer->uploadFile(local, token));
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::loading, Kind::loaded}));
  // The whole state is compared, so folders, files and breadcrumbs must all return as they were.
  EXPECT_EQ(explorer->state(), before);
}

TEST_F(SdStorageExplorerTest, DeletesTheOthersWhenOneFailsAndSaysSoAfterTheListing) {
  auto device = startEmulated(card, "EMU-SD", {"--sd-listed-name", "ghost.bin"});
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);
  testing::runTask(explorer->load("data"));
  // A load with a name enters that folder from the current one, so the two calls lead to
  // data/2024.
  testing::runTask(explorer->load("2024"));

  std::vector<std::string> progress;
  std::vector<Subscription> inner;
  std::vector<std::string> deletedNames;
  auto watch = explorer->stream().listen([&](const SdStorageExplorerState& state) {
    // The progress is a stream of its own, carried by a state. Its subscription is stored in
    // inner, as one local to this callback would end when the callback returns.
    if (state.deleteProgress) inner.push_back(state.deleteProgress->listen([&](const std::string& name) { progress.push_back(name); }));
    if (state.kind == Kind::fileDeleted) deletedNames = state.fileNames;
  });
  kinds.clear();
  testing::runTask(explorer->deleteFiles({"a.bin", "ghost.bin", "c.bin"}));
  // Progress names each file in turn, ghost.bin included, whereas the deleted names below hold
  // only those that really went.
  EXPECT_EQ(progress, (std::vector<std::string>{"a.bin", "ghost.bin", "c.bin"}));
  EXPECT_EQ(deletedNames, (std::vector<std::string>{"a.bin", "c.bin"}));
  // The failure comes last, after the new listing. In the other order the loaded state would
  // replace the error at once and the user would not see it.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::loading, Kind::fileDeleted, Kind::loaded, Kind::error}));
  EXPECT_EQ(explorer->state().failure, SdStorageFailure::deleteFile);
  EXPECT_FALSE(std::filesystem::exists(card / "data" / "2024" / "a.bin"));
  EXPECT_TRUE(std::filesystem::exists(card / "data" / "2024" / "b.bin"));
  EXPECT_FALSE(std::filesystem::exists(card / "data" / "2024" / "c.bin"));
}

TEST_F(SdStorageExplorerTest, DownloadsIntoDeviceDownloadsWithProgressAndSortsItsFailures) {
  const std::string big(3'000'000, 'x');
  // The tail differs from the rest of the content, so a copy that lost its last bytes would not
  // match.
  writeFile(card / "data" / "big.bin", big + "end");
  auto device = startEmulated(card, "EMU-SD");
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);
  testing::runTask(explorer->load("data"));

  std::vector<ProgressUpdate> updates;
  std::vector<Subscription> inner;
  std::vector<std::string> downloadedNames;
  auto watch = explorer->stream().listen([&](const SdStorageExplorerState& state) {
    if (state.downloading) inner.push_back(state.downloading->listen([&](const ProgressUpdate& update) { updates.push_back(update); }));
    if (state.kind == Kind::fileDownloaded) downloadedNames = state.fileNames;
  });
  // An earlier copy under the same name is replaced whole.
  const auto target = storage()->subDirPath(ZelvoSubDirs::deviceDownloads) / "copy.bin";
  // The older copy is shorter and different, so anything left of it would change the hash.
  writeFile(target, "older copy");
  EXPECT_TRUE(testing::runTask(explorer->downloadFile(explorer->breadcrumbs(), "big.bin", "x/copy.bin")));
  EXPECT_EQ(md5Of(target), md5Of(card / "data" / "big.bin"));
  EXPECT_EQ(downloadedNames, (std::vector<std::string>{"copy.bin"}));
  ASSERT_FALSE(updates.empty());
  // The last update must report the full size, so a progress bar ends at 100 percent.
  EXPECT_EQ(updates.back().received, updates.back().total);
  EXPECT_EQ(explorer->state().kind, Kind::loaded);

  struct Case {
    std::string file, saveAs;
    std::optional<SdStorageFailure> failure;
    std::string detail;
  };
  // A folder where the copy should land cannot take the file: the transfer's own words follow.
  std::filesystem::create_directories(storage()->subDirPath(ZelvoSubDirs::deviceDownloads) / "blocked.bin" / "inside");
  // The three cases fail at different points: the file is not on the card, the name is refused, or
  // the copy cannot be put in place because a folder that is not empty has its name. Only the last
  // carries a detail text.
  for (const Case& c : std::vector<Case>{{"gone.bin", "gone.bin", SdStorageFailure::downloadFile, ""},
                                         {"big.bin", "..", SdStorageFailure::saveAsNameRefused, ""},
                                         {"big.bin", "blocked.bin", SdStorageFailure::fileManagement, "Failed to download file"}}) {
    EXPECT_FALSE(testing::runTask(explorer->downloadFile(explorer->breadcrumbs(), c.file, c.saveAs)));
    EXPECT_EQ(explorer->state().kind, Kind::error) << c.file;
    EXPECT_EQ(explorer->state().failure, c.failure) << c.file;
    EXPECT_EQ(explorer->state().detail, c.detail) << c.file;
  }
  // None of the failed downloads touched the copy made earlier.
  EXPECT_EQ(readFile(target), big + "end");
}

TEST_F(SdStorageExplorerTest, ADownloadWithoutAnnouncedLengthIsRefusedWithTheFileSizeText) {
  auto device = startEmulated(card, "EMU-SD");
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);
  testing::runTask(explorer->load());
  Breadcrumbs root;
  // The device refuses anything above its limit; an empty file is below 1 byte.
  writeFile(card / "zero.bin", "");
  // An empty file ends in the same failure as one that is too large, since the accepted size
  // starts at 1 byte.
  EXPECT_FALSE(testing::runTask(explorer->downloadFile(root, "zero.bin", "zero.bin")));
  EXPECT_EQ(explorer->state().failure, SdStorageFailure::fileTooBig);
}

TEST_F(SdStorageExplorerTest, ACancelledDownloadListsAgainWithoutAMessage) {
  writeFile(card / "slow.bin", std::string(400'000, 's'));
  auto device = startEmulated(card, "EMU-SD");
  ASSERT_TRUE(device);
  auto explorer = explorerFor(device);
  testing::runTask(explorer->load());
  auto cancelOnFirst = explorer->stream().listen([&](const SdStorageExplorerState& state) {
    // Cancels from inside the state callback, as soon as a state carries the download's progress
    // stream, so no timer is needed to hit a running transfer.
    if (state.downloading) explorer->cancelDownload();
  });
  // The result is false for a cancel as well as for a failure; only the state tells them apart,
  // here loaded instead of error.
  EXPECT_FALSE(testing::runTask(explorer->downloadFile(explorer->breadcrumbs(), "slow.bin", "slow.bin")));
  EXPECT_EQ(explorer->state().kind, Kind::loaded);
  // No partial file may stay under the chosen name.
  EXPECT_FALSE(std::filesystem::exists(storage()->subDirPath(ZelvoSubDirs::deviceDownloads) / "slow.bin"));
}

}  // namespace
}  // namespace quantorium
