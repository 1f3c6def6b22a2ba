#pragma once
// Every file name the system invents, in one place. A kind is a small value: a base name, the
// storage folder it belongs in (with an optional date folder or other subfolder inside it) and an
// extension. Its path is computed on demand; only createFile touches the disk.
//
//   auto file = TesmarKind::fromLiveUnsynced(measurementId).path(storage);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/formatting.h"
#include "foundation/result.h"
#include "domain/measurement_identification.h"

namespace quantorium {

// The folder of a kind: a configured storage folder and a path inside it (may be empty).
struct KindFolder {
  ZelvoSubDirs subDir;
  std::filesystem::path inside;
};

class FileKind {
 public:
  FileKind(std::string name, KindFolder folder, std::string fileExtension)
      : _name(std::move(name)), _folder(std::move(folder)), _fileExtension(std::move(fileExtension)) {}
  virtual ~FileKind() = default;

  const std::string& name() const { return _name; }
  const KindFolder& subfolder() const { return _folder; }
  const std::string& fileExtension() const { return _fileExtension; }

  // The file name: the last component of the name, made safe for a path, with its extension
  // replaced by fileExtension().
  std::string fileName() const;
  // The folder of the kind, inside the storage folder configured for it.
  std::filesystem::path folderPath(const FileStorageRepository& storage) const;
  std::filesystem::path path(const FileStorageRepository& storage) const;
  // Creates the file and its missing folders; an existing file is left untouched.
  Result<std::string, std::filesystem::path> createFile(const FileStorageRepository& storage) const;

 private:
  std::string _name;
  KindFolder _folder;
  std::string _fileExtension;
};

struct TesmarKind : FileKind {
  using FileKind::FileKind;
  static TesmarKind fromObm(SystemTime time);
  static TesmarKind fromObmUnsynced(const std::vector<std::filesystem::path>& deviceFiles);
  static TesmarKind fromLiveUnsynced(const std::string& measurementId);
  // A calibration run's capture of one device, in the temporary folder until the run's end offers
  // it; named apart from live recordings so that recovery after a crash never takes it for one.
  static TesmarKind calibrationCapture(const std::string& captureId);
  static bool isCalibrationCapture(const std::filesystem::path& file);
  static TesmarKind savedFromStreamUnsynced(SystemTime time = std::chrono::system_clock::now());
  static TesmarKind importPreservingFilename(const std::filesystem::path& path, SystemTime time);
  static TesmarKind defaultFrom(const std::string& fileName);
};

struct TesmarRawKind : FileKind {
  using FileKind::FileKind;
  static TesmarRawKind downloadObmTemp(const std::string& deviceId, const std::string& fileName);
};

struct TesmarConfigKind : FileKind {
  explicit TesmarConfigKind(const std::string& name);
  // "s<rows>xs<columns>-raw-<yy-MM-dd-HH-mm-ss>"
  static TesmarConfigKind create(int columns, SystemTime time, int rows);
};

struct TesmarMaskKind : FileKind {
  explicit TesmarMaskKind(const std::string& name);
  // The distinct non-empty area names in ascending order joined with "_", then "_" and the time
  // as dd_MM_yyyy-HH_mm_ss.
  static TesmarMaskKind draft(const std::vector<std::string>& areaNames, SystemTime time = std::chrono::system_clock::now());
};

struct LoadKind : FileKind {
  using FileKind::FileKind;
  explicit LoadKind(SystemTime time, const std::string& prefix = "", const std::string& fileExtension = ".load");
  static LoadKind importPreservingFilename(const std::filesystem::path& path, SystemTime time);
  static LoadKind convert(const std::filesystem::path& file);
  static LoadKind googleDriveImport(const std::string& fileName);
  static LoadKind defaultFrom(const std::string& fileName);
  static LoadKind temporary(const std::filesystem::path& file);
  static LoadKind corrupted(const std::filesystem::path& file);
  // ".pdo" for a .pdo path (any case), else ".load".
  static std::string importExtension(const std::filesystem::path& path);
};

struct LoadRawKind : FileKind {
  LoadRawKind(const std::string& name, SystemTime time);
  // prefix + "-" + the time as yyyy-MM-dd
  static std::string defaultFilename(const std::string& prefix, SystemTime time);
};

struct VideoKind : FileKind {
  using FileKind::FileKind;
  VideoKind(const std::string& cameraName, SystemTime time, int index);
  static VideoKind fromMeasurementFilename(const std::filesystem::path& measurementPath,
                                           const std::filesystem::path& sourceVideoPath);
  // Keeps ASCII letters, digits, "_", "-" and whitespace (runs become one "_"); "camera" when empty.
  static std::string sanitizeCameraIdForFilename(std::string_view cameraName);
};

struct MeasurementVideoTimingKind : FileKind {
  explicit MeasurementVideoTimingKind(const std::string& measurementId);
};

struct TimeSyncKind : FileKind {
  using FileKind::FileKind;
  static TimeSyncKind start(const std::string& deviceId);
  static TimeSyncKind end(const std::string& deviceId);
};

struct StaleDeviceRepositoryKind : FileKind {
  StaleDeviceRepositoryKind();
};

struct FirmwareUpdateKind : FileKind {
  FirmwareUpdateKind(const std::string& downloadId, const std::string& fileName);
};

enum class WindowsScript { checkRegistry, checkFirewall, addRegKey };

struct WindowsScriptsKind : FileKind {
  explicit WindowsScriptsKind(WindowsScript script);
};

// Export files next to a measurement file: the measurement's folder and base name with the
// kind's extension.
class LegacyFileKind {
 public:
  LegacyFileKind(const std::filesystem::path& measurementFile, std::string extension);
  static LegacyFileKind txt(const std::filesystem::path& file) { return {file, ".txt"}; }
  static LegacyFileKind asc(const std::filesystem::path& file) { return {file, ".asc"}; }
  static LegacyFileKind mva(const std::filesystem::path& file) { return {file, ".mva"}; }
  static LegacyFileKind fgt(const std::filesystem::path& file) { return {file, ".fgt"}; }
  static LegacyFileKind mat(const std::filesystem::path& file) { return {file, ".mat"}; }
  static LegacyFileKind col(const std::filesystem::path& file) { return {file, ".col"}; }
  static LegacyFileKind sol(const std::filesystem::path& file) { return {file, ".sol"}; }

  const std::string& basePath() const { return _basePath; }
  const std::string& extension() const { return _extension; }
  std::filesystem::path path() const;

 private:
  std::string _basePath;
  std::string _extension;
};

struct OmbrilexAsciiKind {
  // "<file>_ASCII[_<identification>].txt", the file name cut to 255 characters.
  static std::filesystem::path file(const std::filesystem::path& forceFile,
                                    const std::optional<MeasurementIdentification>& identification);
  // "<file>_ASCII.txt"
  static std::filesystem::path legacyFile(const std::filesystem::path& forceFile);
  // The identification's entries as "id_name_id_name...", whitespace and path characters removed.
  static std::string identificationSuffix(const std::optional<MeasurementIdentification>& identification);
};

// Cuts a file name of 256 or more characters (base name and extension) to exactly 255, keeping
// the extension.
std::filesystem::path limitPathLength(const std::filesystem::path& path);

// Replaces the extension of a name (the text from its last ".", unless that dot starts the name).
std::string replaceExtension(const std::string& name, const std::string& extension);

}  // namespace quantorium
