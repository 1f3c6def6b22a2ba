/*
 * Writes a mask session to disk as a folder of measurement copies, the mask, device
 * configurations, HTML reports and a JSON record. Saving and exporting are free coroutines that
 * take the store and session by value, so they own what they read across suspensions. Both begin
 * with copyAll, because the links and the JSON name the store's copies rather than the source
 * files. measurementFile is the one rule for those names and touches no disk; copying, linking and
 * the JSON go through it and so agree. A save stops at the first failure, and session.json comes
 * last.
 */
#include "adjustment_records/adjustment_mask_session_store.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "domain/enum_names.h"
#include "foundation/file_name_part.h"
#include "foundation/worker.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

constexpr const char* kMaskNotSaved = "Could not save session mask";
constexpr const char* kConfigurationNotSaved = "Could not save intermediate configuration";
constexpr const char* kUnknownDevice = "Unknown measurement device: ";
constexpr const char* kOverlapRule = "Overlapping cells use the last completed adjustment pass.";

// Position of the device in the session's configurations, the first match on a repeated id. The
// number ends up in file names, so reordering the configurations between two saves would give
// existing copies another device's name.
std::optional<std::size_t> deviceIndex(const AdjustmentMaskSession& session, const std::string& deviceId) {
  const auto& configurations = session.configurations();
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    if (configurations[i].first == deviceId) return i;
  }
  return std::nullopt;
}

std::string configurationFileName(std::size_t index) { return "device_" + std::to_string(index) + ".tesmarconfig"; }

std::string slashed(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

// Works on the text of the paths, so neither has to exist. Seen from s/stage_2, the file
// s/stage_1/a.tesmar becomes ../stage_1/a.tesmar, which still holds when the session folder is
// moved as a whole.
std::string relativeTo(const std::filesystem::path& file, const std::filesystem::path& folder) {
  return slashed(file.lexically_relative(folder).string());
}

// Serves as the key of a link map, where equal texts would overwrite each other; the pass number
// at the front keeps passes apart. Reads the mask through a pointer, so the session must hold one.
std::string linkText(const AdjustmentMaskSession& session, const AdjustmentMaskPass& pass) {
  return "Pass " + std::to_string(pass.number) + " — " + std::string(nameOf(pass.stage)) + " — " +
         pass.label(*session.mask()) + (pass.successful ? "" : " (interrupted)");
}

// Searches before appending, so a repeated key takes the new value but keeps its first position in
// the output.
template <class V>
void putEntry(InsertionOrderedMap<std::string, V>& map, const std::string& key, V value) {
  for (auto& [k, v] : map) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  map.emplace_back(key, std::move(value));
}

template <class V>
const V* findEntry(const InsertionOrderedMap<std::string, V>& map, const std::string& key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

nlohmann::ordered_json sortedCells(const CellIdSet& cells) {
  auto ids = cells.values();
  std::ranges::sort(ids);
  return ids;
}

// Starting from object() matters when there are no sets: a default ordered_json would be written
// as null, not as {}.
nlohmann::ordered_json cellsByDevice(const DeviceCellSets& sets) {
  auto object = nlohmann::ordered_json::object();
  for (const auto& [deviceId, cells] : sets) object[deviceId] = sortedCells(cells);
  return object;
}

// A folder that already exists is no error, so saving again to the same place passes. The
// error_code overload turns a failure into a Result rather than an exception out of the worker.
QCoro::Task<Result<std::string>> createFolder(std::filesystem::path folder) {
  co_return co_await runInWorker("session folder", [folder = std::move(folder)](const CancellationToken&) -> Result<std::string> {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Failure(folder.string() + ": " + error.message());
    return Success<>::empty();
  });
}

// Takes references although it suspends, so a caller must keep both objects alive until the task
// ends; saveSession and exportFiles await it on their own by-value parameters. Running it again
// costs little, since copies already in place are kept.
QCoro::Task<Result<std::string>> copyAll(const AdjustmentMaskSessionStore& store, const AdjustmentMaskSession& session) {
  for (const auto& pass : session.passes()) {
    for (const auto& [deviceId, source] : pass.measurementFiles) {
      const auto target = store.measurementFile(session, pass, deviceId);
      if (target.isFailure()) co_return Failure(*target.failure());
      const auto copied = co_await copyMeasurementFile(source, target.value());
      if (copied.isFailure()) co_return copied;
    }
  }
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string>> saveSession(AdjustmentMaskSessionStore store, AdjustmentMaskSession session) {
  const auto& directory = store.directory();
  if (auto made = co_await createFolder(directory); made.isFailure()) co_return made;
  if (auto copied = co_await copyAll(store, session); copied.isFailure()) co_return copied;

  const auto mask = co_await TesmarMaskSerializer().serializeTesmarMask(directory / "mask.tesmarmask", *session.mask());
  if (mask.isFailure()) co_return Failure(std::string(kMaskNotSaved));

  // After three passes the save point is stage_3, next to the measurement copies of pass 3 if
  // passes are numbered from 1; a finalized session writes to final whatever its pass count.
  const auto savePoint = directory / (session.phase() == AdjustmentMaskPhase::finalized
                                          ? std::string("final")
                                          : "stage_" + std::to_string(session.passes().size()));
  if (auto made = co_await createFolder(savePoint); made.isFailure()) co_return made;

  const auto coverage = AdjustmentMaskSessionStore::coverageLines(session);
  AutomaticCalibrationHtmlReportWriter::SessionInput page{.identificationLines = coverage};
  const auto& configurations = session.configurations();
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    const auto& [deviceId, configuration] = configurations[i];
    const auto fileName = configurationFileName(i);
    const auto written =
        co_await TesmarConfigurationFileMagician().serializeConfigurationFile(configuration, savePoint / fileName);
    if (written.isFailure()) co_return Failure(std::string(kConfigurationNotSaved));

    const auto links = store.measurementFileLinks(session, deviceId, savePoint);
    if (links.isFailure()) co_return Failure(*links.failure());
    page.configurationFileNames.emplace_back(deviceId, fileName);
    page.measurementFiles.emplace_back(deviceId, links.value());

    auto adjustment = session.combinedReport(deviceId, AdjustmentMaskOperation::adjustment);
    auto calibration = session.combinedReport(deviceId, AdjustmentMaskOperation::calibration);
    // Past this line at least one report exists. The fallback below relies on it: with no
    // calibration report it reads adjustmentReport->geometryName.
    if (!adjustment && !calibration) continue;
    const auto adjustmentReport =
        adjustment ? std::make_shared<const AutomaticCalibrationReport>(std::move(*adjustment)) : nullptr;
    const auto calibrationReport =
        calibration ? std::make_shared<const AutomaticCalibrationReport>(std::move(*calibration)) : nullptr;
    if (adjustmentReport) page.adjustmentReports.emplace_back(deviceId, adjustmentReport);
    if (calibrationReport) page.calibrationReports.emplace_back(deviceId, calibrationReport);

    // adjustmentReport may be null here, calibrationReport may not: a report carrying just the
    // geometry name takes its place.
    CalibrationHtmlReportInput input{
        .adjustmentReport = adjustmentReport,
        .subtitle = deviceId,
        .measurementFiles = links.value(),
        .identificationLines = coverage,
        .calibrationReport = calibrationReport ? calibrationReport
                                               : std::make_shared<const AutomaticCalibrationReport>(
                                                     AutomaticCalibrationReport{.geometryName = adjustmentReport->geometryName}),
        .savedConfigurationName = fileName};
    const auto report = co_await AutomaticCalibrationHtmlReportWriter::write(std::move(input), savePoint);
    if (report.isFailure()) co_return Failure(*report.failure());
  }

  const auto sessionPage = co_await AutomaticCalibrationHtmlReportWriter::writeSession(std::move(page), savePoint);
  if (sessionPage.isFailure()) co_return Failure(*sessionPage.failure());

  auto json = store.sessionJson(session, savePoint);
  co_return co_await runInWorker("session json", [file = savePoint / "session.json", json = std::move(json)](
                                                      const CancellationToken&) { return writeFileAtomically(file, json); });
}

// Copies through the store instead of straight from the sources, so an export also works before
// the first save and leaves the store's copies filled for the session's other devices too, not
// just the requested one.
QCoro::Task<Result<std::string, MeasurementFileLinks>> exportFiles(AdjustmentMaskSessionStore store,
                                                                   AdjustmentMaskSession session, std::string deviceId,
                                                                   std::filesystem::path targetFolder,
                                                                   std::string baseName) {
  if (auto copied = co_await copyAll(store, session); copied.isFailure()) co_return Failure(*copied.failure());
  // With baseName report.html and session folder abc this ends in report_measurements/abc. The
  // session part keeps exports of different sessions apart, which matters because an existing copy
  // is not replaced.
  const auto folder = targetFolder /
                      (std::filesystem::path(baseName).stem().string() + "_measurements") /
                      store.directory().filename();
  MeasurementFileLinks links;
  for (const auto& pass : session.passes()) {
    if (!findEntry(pass.measurementFiles, deviceId)) continue;
    const auto stored = store.measurementFile(session, pass, deviceId);
    if (stored.isFailure()) co_return Failure(*stored.failure());
    const auto copy = folder / stored.value().filename();
    if (auto copied = co_await copyMeasurementFile(stored.value(), copy); copied.isFailure()) {
      co_return Failure(*copied.failure());
    }
    putEntry(links, linkText(session, pass), relativeTo(copy, targetFolder));
  }
  co_return Success(std::move(links));
}

}  // namespace

std::filesystem::path AdjustmentMaskSessionStore::newSessionFolder(const std::filesystem::path& configurationFolder) {
  return configurationFolder / "adjustment_sessions" / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

QCoro::Task<Result<std::string>> AdjustmentMaskSessionStore::save(AdjustmentMaskSession session) const {
  // The coroutine holds its own copy of the store, so the caller's may go meanwhile.
  return saveSession(*this, std::move(session));
}

QCoro::Task<Result<std::string, MeasurementFileLinks>> AdjustmentMaskSessionStore::exportMeasurementFiles(
    AdjustmentMaskSession session, std::string deviceId, std::filesystem::path targetFolder, std::string baseName) const {
  return exportFiles(*this, std::move(session), std::move(deviceId), std::move(targetFolder), std::move(baseName));
}

// Pass 7 over "A, B" of the first device gives stage_7/pass_007_, the stage name, then
// _A_B_device_0.tesmar. Changing a part of this name detaches copies already on disk: the next
// save would not find them and would copy again.
Result<std::string, std::filesystem::path> AdjustmentMaskSessionStore::measurementFile(
    const AdjustmentMaskSession& session, const AdjustmentMaskPass& pass, const std::string& deviceId) const {
  const auto index = deviceIndex(session, deviceId);
  if (!index) return Failure(AdjustmentMaskRefusal{AdjustmentMaskRefusal::Kind::state, kUnknownDevice + deviceId}.toString());
  auto number = std::to_string(pass.number);
  // Padding to three digits makes names sort by pass: 7 becomes 007, 1000 stays as it is. Without
  // the check, 3 - size() would wrap around for four digits.
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  const auto name = "pass_" + number + "_" + std::string(nameOf(pass.stage)) + "_" +
                    safeFilenamePart(pass.label(*session.mask())) + "_device_" + std::to_string(*index) + ".tesmar";
  return Success(_directory / ("stage_" + std::to_string(pass.number)) / name);
}

Result<std::string, MeasurementFileLinks> AdjustmentMaskSessionStore::measurementFileLinks(
    const AdjustmentMaskSession& session, const std::string& deviceId, const std::filesystem::path& folder) const {
  MeasurementFileLinks links;
  for (const auto& pass : session.passes()) {
    // This test comes first, so an id found in no pass gives an empty map, even when the session
    // does not know the device.
    if (!findEntry(pass.measurementFiles, deviceId)) continue;
    const auto file = measurementFile(session, pass, deviceId);
    if (file.isFailure()) return Failure(*file.failure());
    putEntry(links, linkText(session, pass), relativeTo(file.value(), folder));
  }
  return Success(std::move(links));
}

std::vector<std::string> AdjustmentMaskSessionStore::coverageLines(const AdjustmentMaskSession& session) {
  std::vector<std::string> lines;
  for (const auto& area : session.mask()->areas()) {
    const auto state = [&](const AreaIdSet& done) { return done.contains(area.uuid()) ? "complete" : "not completed"; };
    lines.push_back(area.name().value_or(area.uuid()) + ": adjustment " + state(session.adjustedAreaIds()) +
                    "; calibration " + state(session.calibratedAreaIds()));
  }
  lines.emplace_back(kOverlapRule);
  return lines;
}

std::string AdjustmentMaskSessionStore::safeFilenamePart(std::string_view text) {
  // Cut first, so the cut never ends in a dot or a blank.
  return fileNamePart(text, {.blanksToOne = true,
                             .commaBlanks = true,
                             .maxCharacters = 80,
                             .trimmedEnd = U". _",
                             .whenEmpty = "scope"});
}

// File paths are relative to savePoint, so the same session gives different text for different
// save points. Keys appear in the order they are assigned here.
std::string AdjustmentMaskSessionStore::sessionJson(const AdjustmentMaskSession& session,
                                                    const std::filesystem::path& savePoint) const {
  nlohmann::ordered_json json;
  json["version"] = 1;
  json["phase"] = std::string(nameOf(session.phase()));
  json["operation"] = std::string(nameOf(session.operation()));
  auto devices = nlohmann::ordered_json::array();
  for (const auto& [deviceId, configuration] : session.configurations()) devices.push_back(deviceId);
  json["devices"] = devices;
  json["adjustedAreas"] = session.adjustedAreaIds().values();
  json["calibratedAreas"] = session.calibratedAreaIds().values();
  json["adjustedCells"] = cellsByDevice(session.adjustedCells());
  json["calibratedCells"] = cellsByDevice(session.calibratedCells());
  auto passes = nlohmann::ordered_json::array();
  for (const auto& pass : session.passes()) {
    nlohmann::ordered_json entry;
    entry["number"] = pass.number;
    entry["stage"] = std::string(nameOf(pass.stage));
    entry["areas"] = pass.areaIds.values();
    entry["scope"] = pass.label(*session.mask());
    entry["successful"] = pass.successful;
    auto files = nlohmann::ordered_json::object();
    for (const auto& [deviceId, source] : pass.measurementFiles) {
      const auto stored = measurementFile(session, pass, deviceId);
      // A device the session does not hold has no copy; save() refuses such a pass first.
      if (stored.isSuccess()) files[deviceId] = relativeTo(stored.value(), savePoint);
    }
    entry["measurementFiles"] = files;
    entry["cells"] = cellsByDevice(pass.cells);
    passes.push_back(std::move(entry));
  }
  json["passes"] = passes;
  // dump throws on text that is not valid UTF-8, so names and labels placed above must be UTF-8.
  return json.dump(2);
}

// An existing target ends the copy at once with success, without a look at the source, which may
// be gone by then.
QCoro::Task<Result<std::string>> copyMeasurementFile(std::filesystem::path source, std::filesystem::path target) {
  co_return co_await runInWorker(
      "measurement copy", [source = std::move(source), target = std::move(target)](const CancellationToken&) -> Result<std::string> {
        std::error_code error;
        if (std::filesystem::exists(target, error)) return Success<>::empty();
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return Failure(target.parent_path().string() + ": " + error.message());
        // Same folder as the target, so the rename stays within one file system and gives the
        // final name in one step. += appends to the name, giving a.tesmar.partial.
        auto partial = target;
        partial += ".partial";
        // Overwriting matters after an interrupted copy: its leftover .partial file would
        // otherwise make this one fail.
        std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing, error);
        if (error) return Failure(source.string() + ": " + error.message());
        // The data must be on disk before it gets its final name. After a power loss in between, a
        // short file under that name would pass the exists test and be kept for good.
        if (auto flushed = flushFileToDisk(partial); flushed.isFailure()) return flushed;
        std::filesystem::rename(partial, target, error);
        if (error) return Failure(target.string() + ": " + error.message());
        return flushFolderToDisk(target.parent_path());
      });
}

}  // namespace quantorium
