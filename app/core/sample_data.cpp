/*
 * Copies bundled samples, and a measurement named on the command line, into the storage folders
 * without replacing a file that is already there. Seeding sorts the asset names into three groups,
 * pairs each group with a folder and hands the pairs to a worker, where assets not skipped by name
 * go through placeWithoutOverwriting; the seeded flag is read before that work and set after it. A
 * start-up measurement has its own path: its argument is cleaned, checked for kind and place, then
 * copied by copyWithoutOverwriting. Both paths reuse an identical file and otherwise let
 * freePathFor choose the name.
 */
#include "core/sample_data.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/ascii_case.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// Matched against manifest names, which carry no leading ":/". The closing slash keeps a sibling
// folder such as "assets/sample data 2/" out.
constexpr std::string_view kSampleDataPrefix = "assets/sample data/";
constexpr std::string_view kSampleVideosPrefix = "assets/sample videos/";
// Kept in lower case, because isVideo lowers the name before it compares.
constexpr std::array<std::string_view, 6> kVideoExtensions = {".mp4", ".mov", ".m4v", ".avi", ".webm", ".mkv"};

std::string lower(std::string text) {
  text = asciiLower(text);
  return text;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Folders inside the asset tree are dropped: "assets/sample data/a/run.load" becomes "run.load",
// so samples from different subfolders land side by side.
std::string baseName(const std::string& assetName) { return fs::path(assetName).filename().string(); }

bool isVideo(const std::string& name) {
  const auto lowered = lower(name);
  return std::any_of(kVideoExtensions.begin(), kVideoExtensions.end(), [&](auto ext) { return endsWith(lowered, ext); });
}

// The size is compared first, so a file of another length is rejected without being read. A file
// whose size cannot be told counts as different.
bool sameBytes(const fs::path& file, const std::string& bytes) {
  std::error_code error;
  if (fs::file_size(file, error) != bytes.size() || error) return false;
  std::ifstream in(file, std::ios::binary);
  std::string content(bytes.size(), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // The number of bytes read is checked too: the buffer starts out filled with zero bytes, which a
  // short read would leave in place.
  return in.gcount() == static_cast<std::streamsize>(bytes.size()) && content == bytes;
}

// Compares in blocks of 64 KiB, so neither file is held in memory whole. Two files of 100000 bytes
// take two rounds, 65536 and then 34464 bytes; the short second read ends the loop.
bool sameFiles(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::array<char, 64 * 1024> x{};
  std::array<char, 64 * 1024> y{};
  while (left && right) {
    left.read(x.data(), x.size());
    right.read(y.data(), y.size());
    if (left.gcount() != right.gcount()) return false;
    // Only the bytes just read count; after a short last read the rest of both buffers still holds
    // the previous block.
    if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return true;
}

// The target itself when nothing is there, else the first free "stem (n)ext" beside it.
fs::path freePathFor(const fs::path& target) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // taken name.
  if (!fs::exists(fs::symlink_status(target, error))) return target;
  const auto stem = target.stem().string();
  const auto extension = target.extension().string();
  // With "run.tesmar" and "run (1).tesmar" both there, n = 1 is refused and n = 2 gives "run
  // (2).tesmar".
  for (int n = 1;; ++n) {
    auto candidate = target.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
  }
}

// A symbolic link gives false even when it points at a regular file, and so does a path that does
// not exist.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// Names of the folder's own regular files, links not followed.
std::set<std::string> fileNamesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // A folder that cannot be opened sets the error at once and yields an empty set.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // is_regular_file on an entry follows links, hence the separate test for a link.
    if (it->is_regular_file(error) && !it->is_symlink(error)) names.insert(it->path().filename().string());
  }
  return names;
}

// One group of asset names and the single folder they all go to.
struct SeedTarget {
  std::vector<std::string> assets;
  fs::path folder;
};

// An existing folder is a success, so this can run at every start.
Result<std::string> ensureFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Failure("cannot create " + folder.string() + ": " + error.message());
  return Success<>::empty();
}

// With onlyMissing, a sample is skipped as soon as a regular file of its name is there, whatever
// its content, so one the user has edited is neither replaced nor copied again beside it.
// Otherwise placeWithoutOverwriting compares the bytes. The first asset that cannot be read or
// written ends the copy; those already placed stay.
Result<std::string> copyAssets(const AssetBundle& assets, const SeedTarget& target, bool onlyMissing) {
  if (auto made = ensureFolder(target.folder); made.isFailure()) return made;
  // The folder has been made by now, so a group without assets still leaves an empty folder.
  if (target.assets.empty()) return Success<>::empty();
  const auto present = onlyMissing ? fileNamesIn(target.folder) : std::set<std::string>{};
  for (const auto& name : target.assets) {
    const auto base = baseName(name);
    if (onlyMissing && present.contains(base)) continue;
    const auto bytes = assets.load(name);
    if (!bytes) return Failure("cannot read the asset " + name);
    auto placed = placeWithoutOverwriting(target.folder / base, *bytes);
    if (placed.isFailure()) return Failure(placed.failure().value_or("cannot write " + base));
  }
  return Success<>::empty();
}

// A failure in one target keeps the later ones from being tried in this run.
Result<std::string> seedInWorker(const AssetBundle& assets, const std::vector<SeedTarget>& targets, bool firstRun) {
  for (const auto& target : targets) {
    if (auto copied = copyAssets(assets, target, !firstRun); copied.isFailure()) return copied;
  }
  return Success<>::empty();
}

// Compares path components, not text, so "/data/store2" does not lie within "/data/store", while
// the root lies within itself. Both sides are made canonical first, so links and ".." do not hide
// where a path really leads.
bool liesWithin(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const auto normalRoot = fs::weakly_canonical(root, error).lexically_normal();
  const auto normalPath = fs::weakly_canonical(path, error).lexically_normal();
  auto r = normalRoot.begin();
  auto p = normalPath.begin();
  for (; r != normalRoot.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == normalPath.end() || *p != *r) return false;
  }
  return true;
}

Result<std::string, fs::path> copyWithoutOverwriting(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return Failure("cannot create " + target.parent_path().string() + ": " + error.message());
  if (isRegularFile(target) && sameFiles(source, target)) return Success(target);
  const auto destination = freePathFor(target);
  // The bytes go to a temporary path and get the destination name only on commit, so a copy that
  // breaks off leaves no partial measurement under that name.
  const auto temporary = temporaryPathBeside(destination);
  fs::copy_file(source, temporary, fs::copy_options::none, error);
  if (error) {
    fs::remove(temporary, error);
    return Failure("cannot copy to " + destination.string() + ": " + error.message());
  }
  if (auto committed = commitTemporaryFile(temporary, destination); committed.isFailure()) {
    return Failure(committed.failure().value_or("cannot write " + destination.string()));
  }
  return Success(destination);
}

}  // namespace

// ---- assets -------------------------------------------------------------------------------------

std::vector<std::string> QtResourceAssets::manifest() const {
  std::vector<std::string> names;
  // The iterator yields ":/assets/..."; dropping two characters leaves "assets/...", the form that
  // load() expects and puts ":/" in front of again.
  QDirIterator it(":/assets", QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) names.push_back(it.next().mid(2).toStdString());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> QtResourceAssets::load(const std::string& name) const {
  QFile file(":/" + QString::fromStdString(name));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<AssetConfiguration> bundledConfigFiles(const AssetBundle& assets) {
  std::vector<AssetConfiguration> bundled;
  for (const auto& name : assets.manifest()) {
    // The text may stand anywhere in the name, not only at its end.
    if (name.find(".tesmarconfig") != std::string::npos) bundled.push_back({name});
  }
  return bundled;
}

// Takes the manifest by value because it sorts it; the groups inherit that order.
SampleAssetGroups sampleAssetGroups(std::vector<std::string> manifest) {
  std::sort(manifest.begin(), manifest.end());
  SampleAssetGroups groups;
  for (const auto& name : manifest) {
    const bool inData = name.starts_with(kSampleDataPrefix);
    const bool inVideos = name.starts_with(kSampleVideosPrefix);
    // Videos are tested first and accepted from both folders, the other two kinds from the data
    // folder only. A name that fits no group is left out.
    if ((inData || inVideos) && isVideo(name)) {
      groups.videos.push_back(name);
    } else if (inData && endsWith(lower(name), ".load")) {
      groups.force.push_back(name);
    } else if (inData && endsWith(lower(name), ".tesmar")) {
      groups.pressure.push_back(name);
    }
  }
  return groups;
}

Result<std::string, fs::path> placeWithoutOverwriting(const fs::path& target, const std::string& bytes) {
  if (isRegularFile(target) && sameBytes(target, bytes)) return Success(target);
  const auto destination = freePathFor(target);
  auto written = writeFileAtomically(destination, bytes);
  if (written.isFailure()) return Failure(written.failure().value_or("cannot write " + destination.string()));
  return Success(destination);
}

// The shared pointers are taken by value, so the coroutine frame keeps the objects alive while it
// waits for the worker.
QCoro::Task<> seedSampleLoadFiles(std::shared_ptr<const FileStorageRepository> storage,
                                  std::shared_ptr<const AssetBundle> assets, std::shared_ptr<PersistedStateStore> store) {
  try {
    if (!store) throw std::runtime_error("no persisted-state store");
    const auto groups = sampleAssetGroups(assets->manifest());
    const auto flag = store->read(kSampleSeedingFlagKey);
    // A missing flag, or one that is not a boolean, counts as a first run.
    const bool seeded = flag && flag->is_boolean() && flag->get<bool>();
    std::vector<SeedTarget> targets = {{groups.force, storage->loadDirPath() / kSampleDataFolderName},
                                       {groups.pressure, storage->tesmarDirPath() / kSampleDataFolderName},
                                       {groups.videos, storage->videoDirPath() / kSampleVideosFolderName}};
    const auto result = co_await runInWorker("sample data", [assets, targets, seeded](const CancellationToken&) {
      return seedInWorker(*assets, targets, !seeded);
    });
    if (result.isFailure()) throw std::runtime_error(failureReason(result,
                                                                   "the sample data could not be put in place"));
    // Written only after every target succeeded. Setting it earlier would turn the retry after a
    // failed first run into a run that checks names only.
    if (!seeded) store->write(kSampleSeedingFlagKey, true);
  } catch (const std::exception& e) {
    zelvoLog()->error(std::string("Error seeding sample data: ") + e.what());
  }
}

// White space inside the quotes stays, and only one pair is removed. An argument of two quotes
// alone becomes empty and gives nothing.
std::optional<std::string> cleanArgument(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  std::string cleaned = text.substr(first, last - first + 1);
  // The length test keeps a lone quote from being taken as both ends of a pair.
  if (cleaned.size() >= 2 && (cleaned.front() == '"' || cleaned.front() == '\'') && cleaned.back() == cleaned.front()) {
    cleaned = cleaned.substr(1, cleaned.size() - 2);
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// Arguments that are no regular file or have another extension are passed over silently, so
// options and other words on the command line do no harm. The extension is compared in lower case,
// so "RUN.TESMAR" is accepted.
QCoro::Task<std::optional<fs::path>> ingestStartupMeasurement(std::vector<std::string> arguments,
                                                           std::shared_ptr<const FileStorageRepository> storage) {
  auto found = co_await runInWorker("startup measurement", [arguments, storage](const CancellationToken&) {
    std::optional<fs::path> result;
    for (const auto& argument : arguments) {
      const auto cleaned = cleanArgument(argument);
      if (!cleaned) continue;
      const fs::path path(*cleaned);
      if (!isRegularFile(path)) continue;
      const auto extension = lower(path.extension().string());
      if (extension != ".tesmar" && extension != ".load" && extension != ".pdo") continue;
      // Checked before any copying, so opening a measurement from the storage does not create a
      // second one.
      if (liesWithin(path, storage->rootDirPath())) return std::optional<fs::path>(path);
      const auto name = path.filename().string();
      const fs::path target = extension == ".tesmar" ? TesmarKind::defaultFrom(name).path(*storage)
                                                     : LoadKind::googleDriveImport(name).path(*storage);
      auto copied = copyWithoutOverwriting(path, target);
      if (copied.isSuccess()) return std::optional<fs::path>(copied.value());
      zelvoLog()->error("Failed to copy startup measurement " + path.string() + ": " + copied.failure().value_or(""));
    }
    return result;
  });
  co_return found;
}

}  // namespace quantorium
