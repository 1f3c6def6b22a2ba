/*
 * Checks how the bundled samples are copied into the user's storage and how a measurement named on
 * the command line gets there. The seeding runs on assets held in memory, a temporary folder and a
 * store in memory, whose flag tells a first run from a later one; several tests seed twice to show
 * the difference. The second half covers the cleaning of an argument and the copying of the file
 * it names. In both halves a file of the user is kept, even if its name is the one wanted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/file_kinds.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "core/sample_data.h"
#include "shell_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// An asset bundle held in a map that the tests may change between two runs of the seeding.
class MapAssets final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : assets) names.push_back(name);
    return names;
  }
  std::optional<std::string> load(const std::string& name) const override {
    const auto found = assets.find(name);
    // An asset with this marker as its content is still named by the manifest but cannot be
    // loaded, which imitates a damaged bundle.
    if (found == assets.end() || found->second == "!unreadable") return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::string> assets;
};

// Reads the bytes unchanged. A file that does not exist gives an empty text and no error, so
// comparing with a non-empty text also proves that the file is there.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the missing folders and replaces an existing file. The stream is a temporary, so the file
// is closed, and its content written out, when the function returns.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Sorted, because the order in which a folder is walked is not defined; a folder that does not
// exist counts as empty.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Folder and extension decide together, the extension without regard to case. clip.MP4 lies among
// the sample data but goes to the videos, while run.tesmar, which lies among the videos, goes
// nowhere. The force names also show the sorting: a.LOAD was given after b.load and comes out
// before it.
TEST(SampleAssetGroupsTest, AssetsAreSortedIntoTheirGroupsAndVideosGoToTheVideoGroupOnly) {
  const auto groups = sampleAssetGroups({"assets/sample data/walk.tesmar", "assets/sample data/b.load",
                                         "assets/sample data/a.LOAD", "assets/sample data/clip.MP4",
                                         "assets/sample videos/run.webm", "assets/sample videos/run.tesmar",
                                         "assets/other/x.load", "assets/sample data/notes.txt"});
  EXPECT_EQ(groups.force, (std::vector<std::string>{"assets/sample data/a.LOAD", "assets/sample data/b.load"}));
  EXPECT_EQ(groups.pressure, std::vector<std::string>{"assets/sample data/walk.tesmar"});
  EXPECT_EQ(groups.videos, (std::vector<std::string>{"assets/sample data/clip.MP4", "assets/sample videos/run.webm"}));
}

class SeedingTest : public ::testing::Test {
 protected:
  // Three force samples, two pressure samples and one video, beside two assets that are no samples
  // and must not be copied.
  SeedingTest() {
    assets->assets = {{"assets/sample data/one.load", "L1"},
                      {"assets/sample data/two.load", "L2"},
                      {"assets/sample data/three.load", "L3"},
                      {"assets/sample data/walk.tesmar", "T1"},
                      {"assets/sample data/jump.tesmar", "T2"},
                      {"assets/sample data/clip.MP4", "V1"},
                      {"assets/icons/logo.png", "P"},
                      {"assets/configs/left.tesmarconfig.bak", "C"}};
  }
  void seed() { testing::runTask(seedSampleLoadFiles(storage, assets, store)); }

  // The order of these members matters: the storage is built from the folder, and the paths below
  // from the storage. Destruction runs the other way, so the folder goes last.
  testing::TempDir folder;
  std::shared_ptr<FileStorageRepository> storage = testing::storageIn(folder.path());
  std::shared_ptr<MapAssets> assets = std::make_shared<MapAssets>();
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  fs::path loads = storage->loadDirPath() / "sample data";
  fs::path tesmars = storage->tesmarDirPath() / "sample data";
  fs::path videos = storage->videoDirPath() / "sample videos";
};

TEST_F(SeedingTest, TheFirstRunCopiesEverySampleAndKeepsWhatIsThere) {
  write(loads / "mine.load", "user");
  seed();
  EXPECT_EQ(namesIn(loads), (std::vector<std::string>{"mine.load", "one.load", "three.load", "two.load"}));
  EXPECT_EQ(namesIn(tesmars), (std::vector<std::string>{"jump.tesmar", "walk.tesmar"}));
  EXPECT_EQ(namesIn(videos), std::vector<std::string>{"clip.MP4"});
  EXPECT_EQ(contentOf(tesmars / "walk.tesmar"), "T1");
  EXPECT_EQ(contentOf(loads / "mine.load"), "user");
  // The flag is set after a complete run; later starts go by it.
  EXPECT_EQ(store->storedText(kSampleSeedingFlagKey), "true");
}

// With the flag set, a name that is present is enough. two.load is gone and comes back, while the
// changed walk.tesmar is neither overwritten nor given a copy beside it.
TEST_F(SeedingTest, ALaterRunRestoresOnlyTheMissingSamplesAndLeavesPresentFilesAlone) {
  seed();
  fs::remove(loads / "two.load");
  write(tesmars / "walk.tesmar", "changed by the user");
  write(loads / "own.load", "user");
  seed();
  EXPECT_EQ(namesIn(loads), (std::vector<std::string>{"one.load", "own.load", "three.load", "two.load"}));
  EXPECT_EQ(contentOf(loads / "two.load"), "L2");
  EXPECT_EQ(contentOf(tesmars / "walk.tesmar"), "changed by the user");
  EXPECT_EQ(namesIn(tesmars), (std::vector<std::string>{"jump.tesmar", "walk.tesmar"}));
}

TEST_F(SeedingTest, AUsersFileUnderASamplesNameIsKeptAndTheSampleTakesAFreeName) {
  write(tesmars / "walk.tesmar", "the user's walk");
  write(tesmars / "jump.tesmar", "T2");  // identical: taken as it is
  seed();
  EXPECT_EQ(contentOf(tesmars / "walk.tesmar"), "the user's walk");
  EXPECT_EQ(contentOf(tesmars / "walk (1).tesmar"), "T1");
  EXPECT_EQ(namesIn(tesmars), (std::vector<std::string>{"jump.tesmar", "walk (1).tesmar", "walk.tesmar"}));
}

TEST_F(SeedingTest, AFailedFirstRunIsLoggedAndLeavesTheFlagUnsetForTheNextStart) {
  assets->assets["assets/sample data/two.load"] = "!unreadable";
  testing::LogCapture log(zelvoLog());
  seed();
  EXPECT_TRUE(log.contains("Error seeding sample data: cannot read the asset assets/sample data/two.load"));
  // Without the flag the next start counts as a first run again and tries all the samples once
  // more.
  EXPECT_FALSE(store->read(kSampleSeedingFlagKey));
  assets->assets["assets/sample data/two.load"] = "L2";
  seed();
  EXPECT_EQ(store->storedText(kSampleSeedingFlagKey), "true");
  // Exactly three: what the failed run may already have copied has the same content and is not
  // copied twice.
  EXPECT_EQ(namesIn(loads).size(), 3u);
  // Without a store the seeding is refused and logged, never thrown.
  testing::runTask(seedSampleLoadFiles(storage, assets, nullptr));
  EXPECT_TRUE(log.contains("Error seeding sample data: "));
}

// The extension may stand in the middle of the name: "left.tesmarconfig.bak" counts, though it
// ends otherwise.
TEST_F(SeedingTest, BundledConfigurationsAreTheAssetsWhoseNameHoldsTheExtension) {
  const auto bundled = bundledConfigFiles(*assets);
  ASSERT_EQ(bundled, std::vector<AssetConfiguration>{{"assets/configs/left.tesmarconfig.bak"}});
  const auto file = bundled.front().file(*assets);
  EXPECT_EQ(file.baseName, "left.tesmarconfig.bak");
  EXPECT_EQ(file.bytes, "C");
  // An asset that is not in the bundle gives a file without bytes instead of an exception.
  EXPECT_EQ(AssetConfiguration{"assets/gone.tesmarconfig"}.file(*assets).bytes, std::nullopt);
}

// A lone quote stays (no file has that name, so the import skips it).
TEST(CleanArgumentTest, WhiteSpaceAndOnePairOfQuotesAreRemoved) {
  // One pair goes and no more: two quotes on each side leave one on each side. The pair has to
  // match, so a text that opens with a double quote and closes with a single one stays whole. If
  // nothing is left, the result is no value rather than an empty text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  /data/a.tesmar \n", "/data/a.tesmar"}, {"\"/data/my walk.tesmar\"", "/data/my walk.tesmar"},
      {"'/data/b.load'", "/data/b.load"},      {"'", "'"},
      {"\"\"", std::nullopt},                  {"   ", std::nullopt},
      {"\"/data/c.load'", "\"/data/c.load'"},  {"\"\"x\"\"", "\"x\""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cleanArgument(text), expected);
  }
}

// The storage and the folder the arguments come from are separate temporary places, so a path
// shows whether a file was copied.
class StartupMeasurementTest : public ::testing::Test {
 protected:
  std::optional<fs::path> ingest(std::vector<std::string> arguments) {
    return testing::runTask(ingestStartupMeasurement(std::move(arguments), storage));
  }
  testing::TempDir folder;
  testing::TempDir outside;
  std::shared_ptr<FileStorageRepository> storage = testing::storageIn(folder.path() / "storage");
};

TEST_F(StartupMeasurementTest, TheFirstMeasurementArgumentIsCopiedIntoTheStorageUnlessItIsThereAlready) {
  // Lies in a subfolder, so the check for files already in the storage has to look deeper than the
  // top level.
  const auto inStorage = storage->tesmarDirPath() / "2024" / "own.tesmar";
  write(inStorage, "inside");
  EXPECT_EQ(ingest({inStorage.string()}), inStorage);
  EXPECT_EQ(ingest({}), std::nullopt);

  const auto pdo = outside / "session_2024-03-05_10-11-12.pdo";
  write(pdo, "pdo");
  // The arguments are tried in turn: missing.load does not exist, the lone quote names no file,
  // notes.txt is no measurement, and the quoted .pdo file is taken. The last argument would do as
  // well but is no longer looked at.
  const auto copied = ingest({(outside / "missing.load").string(), "'", (outside / "notes.txt").string(),
                              "\"" + pdo.string() + "\"", inStorage.string()});
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, LoadKind::googleDriveImport(pdo.filename().string()).path(*storage));
  EXPECT_TRUE(copied->filename().string().starts_with("ulmerax_"));
  EXPECT_EQ(copied->extension(), ".pdo");
  EXPECT_EQ(contentOf(*copied), "pdo");

  // The extension is recognised in capitals and written in small letters in the storage: RUN.LOAD
  // ends as a .load file.
  const auto upper = outside / "RUN.LOAD";
  write(upper, "force");
  const auto force = ingest({upper.string()});
  ASSERT_TRUE(force);
  EXPECT_EQ(force->extension(), ".load");
  EXPECT_EQ(contentOf(*force), "force");
}

TEST_F(StartupMeasurementTest, AnExistingTargetIsReusedWhenIdenticalAndNeverOverwritten) {
  const auto source = outside / "hulva_2024-03-05_10-11-12-123.tesmar";
  write(source, "first");
  // The place in the storage follows from the file's name alone, so two sources of the same name
  // want the same target.
  const auto target = TesmarKind::defaultFrom(source.filename().string()).path(*storage);
  EXPECT_EQ(ingest({source.string()}), target);
  EXPECT_EQ(ingest({source.string()}), target);  // the same file again: nothing new
  // Same name, other content: the target is taken by "first", so "second" has to get another name
  // in the same folder.
  write(source, "second");
  const auto other = ingest({source.string()});
  ASSERT_TRUE(other);
  EXPECT_NE(*other, target);
  EXPECT_EQ(contentOf(target), "first");
  EXPECT_EQ(contentOf(*other), "second");
  EXPECT_EQ(other->parent_path(), target.parent_path());
}

}  // namespace
}  // namespace quantorium
