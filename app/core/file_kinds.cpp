/*
 * Turns ids, times and existing paths into file names and locations. The factories of the kinds
 * put a base name, a folder and an extension together without cleaning the name; that waits until
 * fileName(), which path() and createFile() both go through. There the text after the last dot of
 * the base name counts as an extension and is replaced, so a factory must mind the dots in the
 * texts it joins. LegacyFileKind and OmbrilexAsciiKind stand apart: they name files beside an
 * existing one and need no storage.
 */
#include "core/file_kinds.h"

#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/measurement_file_names.h"
#include "foundation/ascii_case.h"
#include "foundation/file_name_part.h"

namespace quantorium {

namespace {

// Counted in bytes, as std::string::size() does, so a name with multi-byte UTF-8 characters
// reaches the limit with fewer than 255 characters.
constexpr std::size_t kMaxFileNameLength = 255;

// Splits at both kinds of separator on every platform: "a\b/c" gives "c". A name that ends in a
// separator gives an empty text, which safeComponent turns into "_".
std::string lastComponent(const std::string& name) {
  const auto separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Names partly come from outside (device ids, SD-card names, mask names): no control characters,
// and never "." or ".." as a whole name.
std::string safeComponent(const std::string& name) {
  std::string safe;
  // The bytes are read as unsigned: where char is signed, UTF-8 bytes above 0x7F would be
  // negative, fail the test against 0x20 and be lost.
  for (unsigned char c : lastComponent(name)) {
    if (c >= 0x20 && c != 0x7F) safe += static_cast<char>(c);
  }
  // Tested after the filtering, because dropping control characters can itself leave an empty name
  // or "..".
  if (safe.empty() || safe == "." || safe == "..") return "_";
  return safe;
}

// Drops the last extension only: "a.b.load" gives "a.b".
std::string stemOf(const std::filesystem::path& path) { return path.filename().stem().string(); }

std::string lowerCase(std::string text) {
  text = asciiLower(text);
  return text;
}

// Callers that also put a time in the name pass the same one here, so that the name and the date
// folder agree.
KindFolder dated(ZelvoSubDirs subDir, SystemTime time) { return {subDir, subdirForCompiledMeasurements(time)}; }

std::string removeWhitespace(const std::string& text) {
  std::string out;
  // std::isspace is undefined for negative values other than EOF, hence the unsigned char.
  for (unsigned char c : text) {
    if (!std::isspace(c)) out += static_cast<char>(c);
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  // Blank text has to leave here: substr would throw with npos as its start.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// Patient and visit texts end up in a file name: only characters that cannot leave the folder.
std::string pathSafe(const std::string& text) {
  // Separators go before the dot pairs are shrunk, since removing them can create a pair: "./."
  // becomes ".." and then ".". Each round takes one dot away, so "a...b" ends as "a.b".
  std::string out;
  for (unsigned char c : removeWhitespace(text)) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') continue;
    out += static_cast<char>(c);
  }
  while (out.find("..") != std::string::npos) out.replace(out.find(".."), 2, ".");
  return out;
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte to be dropped, and it exists because shorter texts have returned
  // already. If it is a continuation byte (10xxxxxx), the cut would fall inside a character, so
  // end moves back to that character's first byte. Cutting the three bytes of "aé" to two moves
  // end from 2 to 1 and leaves "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string replaceExtension(const std::string& name, const std::string& extension) {
  // With ".json", "run.load" becomes "run.json", and "AP.1" becomes "AP.json" because its last dot
  // counts too. A name without a dot, or whose only dot comes first, keeps all its text: ".run"
  // becomes ".run.json".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + extension;
  return name.substr(0, dot) + extension;
}

// The name is cleaned before its extension is replaced, so a dot in a folder part does no harm:
// "a.b/c" is first reduced to "c". The other way round, the cut would fall at the dot in "a.b".
std::string FileKind::fileName() const { return replaceExtension(safeComponent(_name), _fileExtension); }

std::filesystem::path FileKind::folderPath(const FileStorageRepository& storage) const {
  auto folder = storage.subDirPath(_folder.subDir);
  // Appending an empty path would add a trailing separator to the folder.
  return _folder.inside.empty() ? folder : folder / _folder.inside;
}

std::filesystem::path FileKind::path(const FileStorageRepository& storage) const {
  return folderPath(storage) / fileName();
}

Result<std::string, std::filesystem::path> FileKind::createFile(const FileStorageRepository& storage) const {
  const auto file = path(storage);
  std::error_code ec;
  // Folders that exist already are not an error here.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Failure("Cannot create folder " + file.parent_path().string() + ": " + ec.message());
  // Without O_EXCL an existing file counts as success, and without O_TRUNC it keeps its content.
  // Success therefore doesn't tell the caller that the file is new. The umask narrows the mode
  // 0666.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Failure("Cannot create file " + file.string() + ": " + std::strerror(errno));
  ::close(fd);
  return Success(file);
}

TesmarKind TesmarKind::fromObm(SystemTime time) {
  return TesmarKind(createFileNameFrom(time), dated(ZelvoSubDirs::tesmarData, time), ".tesmar");
}

TesmarKind TesmarKind::fromObmUnsynced(const std::vector<std::filesystem::path>& deviceFiles) {
  // The stems are joined in the order given, so "a.x" and "b.y" give "a_b_unsynced", and the same
  // files in another order give another name.
  std::string name;
  for (std::size_t i = 0; i < deviceFiles.size(); ++i) {
    if (i) name += "_";
    name += stemOf(deviceFiles[i]);
  }
  return TesmarKind(name + "_unsynced", {ZelvoSubDirs::temp, {}}, ".tesmar");
}

TesmarKind TesmarKind::fromLiveUnsynced(const std::string& measurementId) {
  return TesmarKind(measurementId + "_unsynced", {ZelvoSubDirs::temp, {}}, ".tesmar");
}

namespace {
// Shared by the factory and the test below, so the two cannot drift apart.
constexpr std::string_view kCalibrationCaptureEnd = "_calibration_capture";
}  // namespace

TesmarKind TesmarKind::calibrationCapture(const std::string& captureId) {
  return TesmarKind(captureId + std::string(kCalibrationCaptureEnd), {ZelvoSubDirs::temp, {}}, ".tesmar");
}

// Looks at the name alone, not at the folder, so a capture is still recognised after a move. The
// ending must close the stem, and the extension is compared with its case.
bool TesmarKind::isCalibrationCapture(const std::filesystem::path& file) {
  return file.extension() == ".tesmar" && file.stem().string().ends_with(kCalibrationCaptureEnd);
}

TesmarKind TesmarKind::savedFromStreamUnsynced(SystemTime time) {
  return TesmarKind("hulva_" + formatLocalTime(time, kMeasurementSecondsDateFormat) + "_streamed_and_unsynced",
                    dated(ZelvoSubDirs::tesmarData, time), ".tesmar");
}

TesmarKind TesmarKind::importPreservingFilename(const std::filesystem::path& path, SystemTime time) {
  return TesmarKind(stemOf(path), dated(ZelvoSubDirs::tesmarData, time), ".tesmar");
}

TesmarKind TesmarKind::defaultFrom(const std::string& fileName) {
  // Only the time is taken from the given name; the new name and the date folder are both built
  // from it.
  const SystemTime time = dateFromFilename(fileName);
  return TesmarKind(createFileNameFrom(time), dated(ZelvoSubDirs::tesmarData, time), ".tesmar");
}

TesmarRawKind TesmarRawKind::downloadObmTemp(const std::string& deviceId, const std::string& fileName) {
  std::string id = deviceId;
  // Dots vanish from the id but become "_" in the file name, so this must run before the loop
  // below: "AP.1" and "rec.bin" give "rec_bin_AP1".
  std::erase(id, '.');
  // Both parts come from the device: a separator or dot in either must neither cut the name short
  // nor be taken for the extension.
  std::string name = fileName + "_" + id;
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '.') c = '_';
  }
  return TesmarRawKind(name, {ZelvoSubDirs::temp, {}}, ".tesmar_raw");
}

TesmarConfigKind::TesmarConfigKind(const std::string& name)
    : FileKind(name, {ZelvoSubDirs::tesmarConfig, {}}, ".tesmarconfig") {}

// Rows are written first although columns are the first parameter: columns 32 and rows 64 give
// "s64xs32-raw-". Both are int, so the compiler won't notice swapped arguments.
TesmarConfigKind TesmarConfigKind::create(int columns, SystemTime time, int rows) {
  return TesmarConfigKind("s" + std::to_string(rows) + "xs" + std::to_string(columns) + "-raw-" +
                          formatLocalTime(time, "yy-MM-dd-HH-mm-ss"));
}

TesmarMaskKind::TesmarMaskKind(const std::string& name) : FileKind(name, {ZelvoSubDirs::tesmarMask, {}}, ".tesmarmask") {}

TesmarMaskKind TesmarMaskKind::draft(const std::vector<std::string>& areaNames, SystemTime time) {
  // The set both sorts and removes duplicates, so the order in which areas are listed doesn't
  // change the name: "b", "a", "b" give "a_b".
  std::set<std::string> names;
  for (const auto& name : areaNames) {
    if (!name.empty()) names.insert(name);
  }
  std::string joined;
  // An empty joined text marks the first name. That works because empty names were left out above.
  for (const auto& name : names) joined += (joined.empty() ? "" : "_") + name;
  return TesmarMaskKind(joined + "_" + formatLocalTime(time, "dd_MM_yyyy-HH_mm_ss"));
}

LoadKind::LoadKind(SystemTime time, const std::string& prefix, const std::string& fileExtension)
    : FileKind(prefix + formatLocalTime(time, kMeasurementMsDateFormat), dated(ZelvoSubDirs::loadData, time),
               fileExtension) {}

std::string LoadKind::importExtension(const std::filesystem::path& path) {
  return lowerCase(path.extension().string()) == ".pdo" ? ".pdo" : ".load";
}

LoadKind LoadKind::importPreservingFilename(const std::filesystem::path& path, SystemTime time) {
  // The whole file name goes in, extension included, and fileName() then swaps that extension:
  // "run.PDO" becomes "run.pdo".
  return LoadKind(path.filename().string(), dated(ZelvoSubDirs::loadData, time), importExtension(path));
}

LoadKind LoadKind::convert(const std::filesystem::path& file) { return LoadKind(dateFromFilename(file)); }

LoadKind LoadKind::googleDriveImport(const std::string& fileName) {
  return LoadKind(dateFromFilename(fileName), "ulmerax_", importExtension(fileName));
}

LoadKind LoadKind::defaultFrom(const std::string& fileName) {
  return LoadKind(dateFromFilename(fileName), "", importExtension(fileName));
}

LoadKind LoadKind::temporary(const std::filesystem::path& file) {
  // The time is formatted here because the constructor that takes a time would choose the dated
  // load folder instead of the temporary one.
  return LoadKind(formatLocalTime(dateFromFilename(file), kMeasurementMsDateFormat), KindFolder{ZelvoSubDirs::temp, {}},
                  ".load");
}

LoadKind LoadKind::corrupted(const std::filesystem::path& file) {
  return LoadKind(stemOf(file) + "_corrupted", KindFolder{ZelvoSubDirs::temp, {}}, ".load");
}

LoadRawKind::LoadRawKind(const std::string& name, SystemTime time)
    : FileKind(name, dated(ZelvoSubDirs::loadRaw, time), ".load_raw") {}

std::string LoadRawKind::defaultFilename(const std::string& prefix, SystemTime time) {
  return prefix + "-" + formatLocalTime(time, "yyyy-MM-dd");
}

std::string VideoKind::sanitizeCameraIdForFilename(std::string_view cameraName) {
  return fileNamePart(cameraName, {.alphabet = FileNameRule::Alphabet::asciiWord,
                                   .refused = FileNameRule::Refused::dropped,
                                   .keepDots = false,
                                   .blanksToOne = true,
                                   .controlBlanks = true,
                                   .oneUnderscore = true,
                                   .whenEmpty = "camera"});
}

VideoKind::VideoKind(const std::string& cameraName, SystemTime time, int index)
    : FileKind([&] {
        // The first 19 characters of an ISO 8601 time end with the seconds, as in
        // "2024-05-06T07:08:09"; fractions and zone are cut off. The colons are replaced because
        // Windows doesn't allow them in file names. Videos of one camera within the same second
        // differ only in the index.
        std::string stamp = formatIso8601Local(time).substr(0, 19);
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        return sanitizeCameraIdForFilename(cameraName) + "_" + stamp + "_" + std::to_string(index);
      }(),
               dated(ZelvoSubDirs::video, time), ".mp4") {}

VideoKind VideoKind::fromMeasurementFilename(const std::filesystem::path& measurementPath,
                                             const std::filesystem::path& sourceVideoPath) {
  // WithoutBraces matters: otherwise the first of the eight characters would be "{". The random
  // part keeps several videos of one measurement apart.
  const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
  const std::string extension = lowerCase(sourceVideoPath.extension().string());
  return VideoKind(stemOf(measurementPath) + "_" + uuid, KindFolder{ZelvoSubDirs::video, {}},
                   extension.empty() ? ".mp4" : extension);
}

MeasurementVideoTimingKind::MeasurementVideoTimingKind(const std::string& measurementId)
    : FileKind(measurementId, {ZelvoSubDirs::video, ".synchronization"}, ".json") {}

// The name carries its extension already: a device id may hold a "." ("AP.1"), and the text after
// it is part of the id, not an extension to replace, or start and end would share one file.
TimeSyncKind TimeSyncKind::start(const std::string& deviceId) {
  return TimeSyncKind(deviceId + "_start.json", {ZelvoSubDirs::temp, {}}, ".json");
}

TimeSyncKind TimeSyncKind::end(const std::string& deviceId) {
  return TimeSyncKind(deviceId + "_end.json", {ZelvoSubDirs::temp, {}}, ".json");
}

StaleDeviceRepositoryKind::StaleDeviceRepositoryKind() : FileKind("connected_devices", {ZelvoSubDirs::temp, {}}, ".json") {}

FirmwareUpdateKind::FirmwareUpdateKind(const std::string& downloadId, const std::string& fileName)
    : FileKind(stemOf(lastComponent(downloadId + "_" + fileName)) + "_encrypted", {ZelvoSubDirs::temp, {}},
               std::filesystem::path(lastComponent(fileName)).extension().string()) {}

WindowsScriptsKind::WindowsScriptsKind(WindowsScript script)
    : FileKind(script == WindowsScript::checkRegistry   ? "check_registry"
               : script == WindowsScript::checkFirewall ? "check_firewall"
                                                        : "add_reg_key",
               {ZelvoSubDirs::temp, {}}, ".ps1") {}

LegacyFileKind::LegacyFileKind(const std::filesystem::path& measurementFile, std::string extension)
    : _basePath((measurementFile.parent_path() / stemOf(measurementFile)).string()), _extension(std::move(extension)) {}

std::filesystem::path LegacyFileKind::path() const {
  const std::filesystem::path base(_basePath);
  return base.parent_path() / replaceExtension(base.filename().string(), _extension);
}

std::string OmbrilexAsciiKind::identificationSuffix(const std::optional<MeasurementIdentification>& identification) {
  if (!identification) return "";
  std::string suffix;
  for (const auto& slot : identification->entries()) {
    // An entry is skipped only when both texts are blank. With one of them filled, both pieces are
    // still added, so id "12" without a name gives "12_".
    if (!slot || (trimmed(slot->id).empty() && trimmed(slot->name).empty())) continue;
    for (const auto& piece : {pathSafe(slot->id), pathSafe(slot->name)}) suffix += (suffix.empty() ? "" : "_") + piece;
  }
  return suffix;
}

std::filesystem::path OmbrilexAsciiKind::file(const std::filesystem::path& forceFile,
                                              const std::optional<MeasurementIdentification>& identification) {
  // The text is added after the measurement's extension, which stays in the name: "m1.load" with
  // id "12" and name "A B" gives "m1.load_ASCII_12_AB.txt".
  std::string path = forceFile.string() + "_ASCII";
  const std::string suffix = identificationSuffix(identification);
  if (!suffix.empty()) path += "_" + suffix;
  // ".txt" must be on before the cut, so that limitPathLength keeps it and shortens the text in
  // front of it.
  return limitPathLength(path + ".txt");
}

std::filesystem::path OmbrilexAsciiKind::legacyFile(const std::filesystem::path& forceFile) {
  // Equals file() without an identification as long as the name fits the limit; this one is not
  // shortened.
  return forceFile.string() + "_ASCII.txt";
}

std::filesystem::path limitPathLength(const std::filesystem::path& path) {
  const std::string base = path.stem().string();
  const std::string extension = path.extension().string();
  if (base.size() + extension.size() <= kMaxFileNameLength) return path;
  // With ".txt", 251 bytes are left for the base name. The result can fall a few bytes short of
  // 255 when the cut would have split a character.
  return path.parent_path() / (cutUtf8(base, kMaxFileNameLength - extension.size()) + extension);
}

}  // namespace quantorium
