#pragma once
// The release types of the firmware feature: the four images of a TESMAR release, one release
// (bundle) with its images, the catalogue sorted into channels, and the failure kinds. The
// catalogue is parsed from the cloud's bucket listing, which is outside data: what does not fit
// the layout is left out, nothing fails.
//
//   auto catalog = parseJsonForFirmwareChannels(listing);   // listing: {"files": ["tesmar_firmware/1.2.3/zelvo_esp32.bin", ...]}
//   if (auto beta = catalog.betaBundle()) ... beta->files() ...

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "domain/version_number.h"
#include "foundation/result.h"

namespace quantorium {

enum class FirmwareUpdateFileType { esp32, cm4, cm7, fpga };

template <>
struct EnumNames<FirmwareUpdateFileType> {
  static constexpr std::string_view typeName = "FirmwareUpdateFileType";
  static constexpr std::array<std::string_view, 4> names = {"esp32", "cm4", "cm7", "fpga"};
};

inline constexpr std::array<FirmwareUpdateFileType, 4> kFirmwareUpdateFileTypes = {
    FirmwareUpdateFileType::esp32, FirmwareUpdateFileType::cm4, FirmwareUpdateFileType::cm7,
    FirmwareUpdateFileType::fpga};

// The name under which the image is published ("zelvo_esp32.bin", ...).
std::string_view publishedFileName(FirmwareUpdateFileType type);

enum class FirmwareUpdateFailure {
  noPermission,
  noInternetConnection,
  unknownError,
  fileUploadFailed,
  invalidResponse,
  invalidVersionFormat,
  fileNotFound,
  fileNotDeleted,
  fileDownloadFailed,
  noFilesToDelete,
};

template <>
struct EnumNames<FirmwareUpdateFailure> {
  static constexpr std::string_view typeName = "FirmwareUpdateFailure";
  static constexpr std::array<std::string_view, 10> names = {
      "noPermission",        "noInternetConnection", "unknownError", "fileUploadFailed",   "invalidResponse",
      "invalidVersionFormat", "fileNotFound",        "fileNotDeleted", "fileDownloadFailed", "noFilesToDelete"};
};

class FirmwareUpdateFile {
 public:
  FirmwareUpdateFile(std::string pathInBucket, FirmwareUpdateFileType type,
                     std::optional<std::filesystem::path> downloadedFile = std::nullopt);

  const std::string& pathInBucket() const { return _pathInBucket; }
  // Always the published name of the type, whatever the case of the listed path, so a local or
  // device path built from it never carries text from outside.
  std::string fileName() const { return std::string(publishedFileName(_type)); }
  FirmwareUpdateFileType type() const { return _type; }
  const std::optional<std::filesystem::path>& downloadedFile() const { return _downloadedFile; }

  FirmwareUpdateFile withDownloadedFile(std::optional<std::filesystem::path> file) const;

  bool operator==(const FirmwareUpdateFile&) const = default;
  std::string toString() const;
  // {"pathInBucket", "fileName", "type", "downloadedFile"}
  nlohmann::ordered_json toJson() const;
  // Refuses a type name outside the four, and a file name that is not the type's published one.
  static Result<std::string, FirmwareUpdateFile> fromJson(const nlohmann::ordered_json& json);

 private:
  std::string _pathInBucket;
  FirmwareUpdateFileType _type;
  std::optional<std::filesystem::path> _downloadedFile;
};

class FirmwareUpdateBundle {
 public:
  explicit FirmwareUpdateBundle(VersionNumber version, std::optional<FirmwareUpdateFile> esp32 = std::nullopt,
                                std::optional<FirmwareUpdateFile> cm4 = std::nullopt,
                                std::optional<FirmwareUpdateFile> cm7 = std::nullopt,
                                std::optional<FirmwareUpdateFile> fpga = std::nullopt);

  // One release from the paths of one folder: each path whose last segment names an image (any
  // case) fills that image; a second, different path for an image empties the whole release.
  static FirmwareUpdateBundle fromFilePaths(VersionNumber version, const std::vector<std::string>& paths);

  const VersionNumber& version() const { return _version; }
  const std::optional<FirmwareUpdateFile>& file(FirmwareUpdateFileType type) const;
  // The images that are present, always in the order esp32, cm4, cm7, fpga.
  std::vector<FirmwareUpdateFile> files() const;
  // Every image present has a downloaded file that exists now (and there is at least one).
  bool hasCompleteDownload() const;
  // Same version and the same bucket path in each of the four slots.
  bool matchesRelease(const FirmwareUpdateBundle& other) const;
  FirmwareUpdateBundle withFile(FirmwareUpdateFileType type, std::optional<FirmwareUpdateFile> file) const;
  // Every image gets the file given for its type, or none where the map has none.
  FirmwareUpdateBundle attachDownloadedFiles(const std::map<FirmwareUpdateFileType, std::filesystem::path>& files) const;

  bool operator==(const FirmwareUpdateBundle&) const = default;
  std::string toString() const;
  nlohmann::ordered_json toJson() const;
  static Result<std::string, FirmwareUpdateBundle> fromJson(const nlohmann::ordered_json& json);

 private:
  VersionNumber _version;
  std::array<std::optional<FirmwareUpdateFile>, 4> _files;
};

struct FirmwareChannelCatalog {
  std::vector<FirmwareUpdateBundle> stableBundles;         // newest first
  std::vector<FirmwareUpdateBundle> versionedBetaBundles;  // newest first
  std::optional<FirmwareUpdateBundle> unversionedBetaBundle;

  // The newest versioned beta release, else the unversioned one, else none.
  std::optional<FirmwareUpdateBundle> betaBundle() const;
  bool operator==(const FirmwareChannelCatalog&) const = default;
};

// "1.2.3" or "1.2.3.4" (decimal digits only); none for anything else or a part out of range.
std::optional<VersionNumber> parseFirmwareVersion(std::string_view text);

// The catalogue of a bucket listing: the member "files" of paths
//   tesmar_firmware/<version>/<file>           stable
//   tesmar_firmware/beta/<version>/<file>      versioned beta ("beta" in any case)
//   tesmar_firmware/beta/<file>                unversioned beta (version 0.0.0.0)
// Version folders that are no version or 0.0.0.0 give no release; releases are sorted newest
// first, equal versions by the bucket path of their first image.
FirmwareChannelCatalog parseJsonForFirmwareChannels(const nlohmann::json& listing);

}  // namespace quantorium
