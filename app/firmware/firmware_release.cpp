#include "firmware/firmware_release.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/ascii_case.h"
#include "firmware/file_to_string_converter.h"

namespace quantorium {

namespace {

constexpr std::string_view kRootSegment = "tesmar_firmware";
constexpr std::string_view kBetaSegment = "beta";

std::size_t slotOf(FirmwareUpdateFileType type) { return static_cast<std::size_t>(type); }

std::string lowerCased(std::string_view text) {
  std::string lower(text);
  lower = asciiLower(lower);
  return lower;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

std::string joinedFolder(const std::vector<std::string>& segments) {
  std::string folder;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) folder += (i ? "/" : "") + segments[i];
  return folder;
}

std::string optionalText(const std::optional<FirmwareUpdateFile>& file) { return file ? file->toString() : "null"; }

// Folder path to its file paths, in the order the folders first appeared.
using FolderPaths = std::vector<std::pair<std::string, std::vector<std::string>>>;

void addToFolder(FolderPaths& folders, const std::string& folder, const std::string& path) {
  auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& entry) { return entry.first == folder; });
  if (it == folders.end()) {
    folders.emplace_back(folder, std::vector<std::string>{path});
  } else {
    it->second.push_back(path);
  }
}

std::vector<FirmwareUpdateBundle> buildVersionedBundles(const FolderPaths& folders) {
  std::vector<FirmwareUpdateBundle> bundles;
  for (const auto& [folder, paths] : folders) {
    const auto slash = folder.rfind('/');
    const auto version = parseFirmwareVersion(slash == std::string::npos ? folder : folder.substr(slash + 1));
    if (!version || *version == VersionNumber(0, 0, 0, 0)) continue;
    auto bundle = FirmwareUpdateBundle::fromFilePaths(*version, paths);
    if (!bundle.files().empty()) bundles.push_back(std::move(bundle));
  }
  std::stable_sort(bundles.begin(), bundles.end(), [](const FirmwareUpdateBundle& a, const FirmwareUpdateBundle& b) {
    if (!(a.version() == b.version())) return !(a.version() <= b.version());
    return a.files().front().pathInBucket() < b.files().front().pathInBucket();
  });
  return bundles;
}

}  // namespace

std::string_view publishedFileName(FirmwareUpdateFileType type) {
  switch (type) {
    case FirmwareUpdateFileType::esp32: return "zelvo_esp32.bin";
    case FirmwareUpdateFileType::cm4: return "zelvo_stm_CM4.bin";
    case FirmwareUpdateFileType::cm7: return "zelvo_stm_CM7.bin";
    case FirmwareUpdateFileType::fpga: return "zelvo_fpga_max10.bin";
  }
  return "";
}

// ----- one image -----

FirmwareUpdateFile::FirmwareUpdateFile(std::string pathInBucket, FirmwareUpdateFileType type,
                                       std::optional<std::filesystem::path> downloadedFile)
    : _pathInBucket(std::move(pathInBucket)), _type(type), _downloadedFile(std::move(downloadedFile)) {}

FirmwareUpdateFile FirmwareUpdateFile::withDownloadedFile(std::optional<std::filesystem::path> file) const {
  return FirmwareUpdateFile(_pathInBucket, _type, std::move(file));
}

std::string FirmwareUpdateFile::toString() const {
  return "FirmwareUpdateFile{pathInBucket: " + _pathInBucket + ", fileName: " + fileName() +
         ", type: " + quantorium::toString(_type) +
         ", downloadedFile: " + (_downloadedFile ? _downloadedFile->string() : std::string("null")) + "}";
}

nlohmann::ordered_json FirmwareUpdateFile::toJson() const {
  nlohmann::ordered_json json;
  json["pathInBucket"] = _pathInBucket;
  json["fileName"] = fileName();
  json["type"] = std::string(nameOf(_type));
  json["downloadedFile"] = FileToStringConverter::toJson(_downloadedFile);
  return json;
}

Result<std::string, FirmwareUpdateFile> FirmwareUpdateFile::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("A firmware file is not an object"));
  const auto path = json.find("pathInBucket");
  if (path == json.end() || !path->is_string()) return Failure(std::string("A firmware file has no pathInBucket"));
  const auto typeName = json.find("type");
  if (typeName == json.end() || !typeName->is_string()) return Failure(std::string("A firmware file has no type"));
  const auto type = enumFromName<FirmwareUpdateFileType>(typeName->get<std::string>());
  if (!type) return Failure("Unknown firmware file type " + typeName->get<std::string>());
  const auto name = json.find("fileName");
  if (name == json.end() || !name->is_string() || name->get<std::string>() != publishedFileName(*type))
    return Failure("A firmware file of type " + std::string(nameOf(*type)) + " has another file name");
  std::optional<std::filesystem::path> downloaded;
  if (const auto file = json.find("downloadedFile"); file != json.end()) {
    auto read = FileToStringConverter::fromJson(*file);
    if (read.isFailure()) return Failure(read.failure().value_or(std::string()));
    downloaded = std::move(read).value();
  }
  return Success(FirmwareUpdateFile(path->get<std::string>(), *type, std::move(downloaded)));
}

// ----- one release -----

FirmwareUpdateBundle::FirmwareUpdateBundle(VersionNumber version, std::optional<FirmwareUpdateFile> esp32,
                                           std::optional<FirmwareUpdateFile> cm4,
                                           std::optional<FirmwareUpdateFile> cm7,
                                           std::optional<FirmwareUpdateFile> fpga)
    : _version(version), _files{std::move(esp32), std::move(cm4), std::move(cm7), std::move(fpga)} {}

FirmwareUpdateBundle FirmwareUpdateBundle::fromFilePaths(VersionNumber version, const std::vector<std::string>& paths) {
  FirmwareUpdateBundle bundle(version);
  for (const auto& path : paths) {
    const auto slash = path.rfind('/');
    const auto name = lowerCased(slash == std::string::npos ? path : path.substr(slash + 1));
    for (const auto type : kFirmwareUpdateFileTypes) {
      if (name != lowerCased(publishedFileName(type))) continue;
      auto& slot = bundle._files[slotOf(type)];
      if (slot && slot->pathInBucket() != path) return FirmwareUpdateBundle(version);
      slot = FirmwareUpdateFile(path, type);
    }
  }
  return bundle;
}

const std::optional<FirmwareUpdateFile>& FirmwareUpdateBundle::file(FirmwareUpdateFileType type) const {
  return _files[slotOf(type)];
}

std::vector<FirmwareUpdateFile> FirmwareUpdateBundle::files() const {
  std::vector<FirmwareUpdateFile> present;
  for (const auto& file : _files)
    if (file) present.push_back(*file);
  return present;
}

bool FirmwareUpdateBundle::hasCompleteDownload() const {
  const auto present = files();
  if (present.empty()) return false;
  std::error_code error;
  return std::all_of(present.begin(), present.end(), [&](const FirmwareUpdateFile& file) {
    return file.downloadedFile() && std::filesystem::is_regular_file(*file.downloadedFile(), error);
  });
}

bool FirmwareUpdateBundle::matchesRelease(const FirmwareUpdateBundle& other) const {
  if (!(_version == other._version)) return false;
  for (std::size_t slot = 0; slot < _files.size(); ++slot) {
    const auto& mine = _files[slot];
    const auto& theirs = other._files[slot];
    if (mine.has_value() != theirs.has_value()) return false;
    if (mine && mine->pathInBucket() != theirs->pathInBucket()) return false;
  }
  return true;
}

FirmwareUpdateBundle FirmwareUpdateBundle::withFile(FirmwareUpdateFileType type,
                                                    std::optional<FirmwareUpdateFile> file) const {
  auto copy = *this;
  copy._files[slotOf(type)] = std::move(file);
  return copy;
}

FirmwareUpdateBundle FirmwareUpdateBundle::attachDownloadedFiles(
    const std::map<FirmwareUpdateFileType, std::filesystem::path>& files) const {
  auto copy = *this;
  for (auto& file : copy._files) {
    if (!file) continue;
    const auto given = files.find(file->type());
    file = file->withDownloadedFile(given == files.end() ? std::nullopt : std::optional(given->second));
  }
  return copy;
}

std::string FirmwareUpdateBundle::toString() const {
  return "FirmwareUpdateBundle{version: " + _version.toString() + ", esp32: " + optionalText(_files[0]) +
         ", cm4: " + optionalText(_files[1]) + ", cm7: " + optionalText(_files[2]) + ", fpga: " + optionalText(_files[3]) +
         "}";
}

nlohmann::ordered_json FirmwareUpdateBundle::toJson() const {
  nlohmann::ordered_json json;
  json["version"] = {{"major", _version.major()},
                     {"minor", _version.minor()},
                     {"patch", _version.patch()},
                     {"hotfix", _version.hotfix()}};
  for (const auto type : kFirmwareUpdateFileTypes) {
    const auto& file = _files[slotOf(type)];
    json[std::string(nameOf(type))] = file ? file->toJson() : nlohmann::ordered_json(nullptr);
  }
  return json;
}

Result<std::string, FirmwareUpdateBundle> FirmwareUpdateBundle::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object() || !json.contains("version")) return Failure(std::string("A firmware release has no version"));
  auto version = VersionNumber::fromJson(nlohmann::json::parse(json["version"].dump()));
  if (version.isFailure()) return Failure(version.failure().value_or(std::string("A firmware release has no version")));
  FirmwareUpdateBundle bundle(version.value());
  for (const auto type : kFirmwareUpdateFileTypes) {
    const auto entry = json.find(std::string(nameOf(type)));
    if (entry == json.end() || entry->is_null()) continue;
    auto file = FirmwareUpdateFile::fromJson(*entry);
    if (file.isFailure()) return Failure(file.failure().value_or(std::string()));
    if (file.value().type() != type)
      return Failure("The " + std::string(nameOf(type)) + " slot of a firmware release holds another image");
    bundle._files[slotOf(type)] = std::move(file).value();
  }
  return Success(std::move(bundle));
}

// ----- the catalogue -----

std::optional<FirmwareUpdateBundle> FirmwareChannelCatalog::betaBundle() const {
  if (!versionedBetaBundles.empty()) return versionedBetaBundles.front();
  return unversionedBetaBundle;
}

std::optional<VersionNumber> parseFirmwareVersion(std::string_view text) {
  static const QRegularExpression pattern(QStringLiteral("^\\d+\\.\\d+\\.\\d+(?:\\.\\d+)?$"));
  const QString candidate = QString::fromUtf8(text.data(), qsizetype(text.size()));
  if (!pattern.match(candidate).hasMatch()) return std::nullopt;
  int parts[4] = {0, 0, 0, 0};
  std::size_t index = 0;
  std::size_t start = 0;
  while (start <= text.size() && index < 4) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // \d also matches digits of other scripts; only ASCII decimals are a version.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++index;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return VersionNumber(parts[0], parts[1], parts[2], parts[3]);
}

FirmwareChannelCatalog parseJsonForFirmwareChannels(const nlohmann::json& listing) {
  FirmwareChannelCatalog catalog;
  if (!listing.is_object()) return catalog;
  const auto files = listing.find("files");
  if (files == listing.end() || !files->is_array()) return catalog;
  FolderPaths stable;
  FolderPaths versionedBeta;
  FolderPaths unversionedBeta;
  for (const auto& element : *files) {
    if (!element.is_string()) continue;
    const auto path = element.get<std::string>();
    const auto segments = splitPath(path);
    if (segments.size() < 3 || segments.front() != kRootSegment || segments.back().empty()) continue;
    const bool beta = lowerCased(segments[1]) == kBetaSegment;
    const auto folder = joinedFolder(segments);
    if (beta && segments.size() == 3) {
      addToFolder(unversionedBeta, folder, path);
    } else if (beta && segments.size() == 4) {
      addToFolder(versionedBeta, folder, path);
    } else if (!beta && segments.size() == 3) {
      addToFolder(stable, folder, path);
    }
  }
  for (const auto& [folder, paths] : unversionedBeta) {
    auto bundle = FirmwareUpdateBundle::fromFilePaths(VersionNumber(0, 0, 0, 0), paths);
    if (!bundle.files().empty()) {
      catalog.unversionedBetaBundle = std::move(bundle);
      break;
    }
  }
  catalog.stableBundles = buildVersionedBundles(stable);
  catalog.versionedBetaBundles = buildVersionedBundles(versionedBeta);
  return catalog;
}

}  // namespace quantorium
