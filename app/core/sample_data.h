#pragma once
// Files the program puts in place at start-up:
// - the sensor configurations that come with the assets (`bundledConfigFiles`);
// - the sample measurements and videos, copied into the storage folders: all of them on the first
//   run (the flag "seeded_sample_load_files_v1" in the persisted state), afterwards only those
//   that are missing, so a sample the user deleted comes back and the user's own files stay;
// - the measurement named on the command line, copied into the dated storage folders unless it
//   already lies in the storage.
// A file already present under a sample's or an import's name is never overwritten: an identical
// file is taken as it is, a different one keeps its name and the copy gets a free one
// ("name (1).tesmar").
//
// Thread contract: the UI event loop; files are read and written in workers. An asset bundle is
// read from those workers, so its load() may run on any thread.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asset_configuration.h"
#include "core/file_storage_repository.h"
#include "foundation/persisted_state_store.h"
#include "foundation/result.h"

namespace quantorium {

inline constexpr const char* kSampleSeedingFlagKey = "seeded_sample_load_files_v1";
inline constexpr const char* kSampleDataFolderName = "sample data";
inline constexpr const char* kSampleVideosFolderName = "sample videos";

// The program's Qt resources below ":/assets".
class QtResourceAssets final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override;
  std::optional<std::string> load(const std::string& name) const override;
};

// The bundled configurations: every asset whose name contains ".tesmarconfig". Read once at
// start-up; the root tree holds them.
std::vector<AssetConfiguration> bundledConfigFiles(const AssetBundle& assets);

// The three groups of sample assets, each sorted by name.
struct SampleAssetGroups {
  std::vector<std::string> force;     // "assets/sample data/" ... ".load"
  std::vector<std::string> pressure;  // "assets/sample data/" ... ".tesmar"
  std::vector<std::string> videos;    // "assets/sample videos/" or "assets/sample data/", video extensions
};
SampleAssetGroups sampleAssetGroups(std::vector<std::string> manifest);

// Copies the samples (see above). Never throws: a failure is logged as "Error seeding sample data: "
// with the reason, and a failed first run leaves the flag unset so the next start tries again.
QCoro::Task<> seedSampleLoadFiles(std::shared_ptr<const FileStorageRepository> storage,
                                  std::shared_ptr<const AssetBundle> assets,
                                  std::shared_ptr<PersistedStateStore> store);

// The argument without surrounding white space and one pair of matching quotes; nothing if empty.
std::optional<std::string> cleanArgument(const std::string& text);

// The first argument that names an existing .tesmar, .load or .pdo file: itself when it lies in the
// storage, else its copy in the dated storage folder (pressure: the standard name from the start
// time in its name; force: "ulmerax_" and that time). A failed copy is logged ("Failed to copy
// startup measurement ") and the next argument is tried.
QCoro::Task<std::optional<std::filesystem::path>> ingestStartupMeasurement(std::vector<std::string> arguments,
                                                                        std::shared_ptr<const FileStorageRepository> storage);

// Puts bytes at target unless an identical file is there; a different file there keeps its place
// and the bytes go to the first free "stem (n)ext" beside it. The path written (or found) back.
Result<std::string, std::filesystem::path> placeWithoutOverwriting(const std::filesystem::path& target,
                                                                   const std::string& bytes);

}  // namespace quantorium
