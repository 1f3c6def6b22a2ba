/*
 * Brings measurement files into the archive in three steps: find them under a folder, learn each
 * one's format and start time, then copy it to the path built from that time and the source's
 * name. Legacy load and drevix files pass through the converter first, so the bytes come from the
 * converted file but the name from the source. Disk work goes through runInWorker. Some problems
 * come back as a Failure and others are thrown, so a caller has to handle both.
 */
#include "archive_browser/archive_import.h"

#include <algorithm>
#include <optional>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "force_files/format_detection.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
  text = asciiLower(text);
  return text;
}

// The path is taken by value because the coroutine outlives the caller's expression while it is
// suspended.
QCoro::Task<std::optional<DateTime>> loadStartTime(fs::path file) {
  auto report = co_await OmbrilexIoMagician::create(0)->getMeasurementReport(file);
  std::optional<DateTime> start;
  // The header holds milliseconds and the factor 1000 turns them into microseconds: 1500 becomes
  // 1500000.
  if (report.isSuccess()) start = DateTime::local(report.value().mainHeader.startTimeMsSinceEpoch * 1000);
  // A report that could not be read does not end the import here: the resolver runs with an empty
  // start and the file, and its answer decides.
  co_return co_await runInWorker("import-start-time", [start, file](const auto&) {
    return resolveImportedMeasurementStartTime(start, file);
  });
}

QCoro::Task<std::optional<DateTime>> tesmarStartTime(fs::path file) {
  auto information = co_await TesmarIoMagician::createNoCache()->rawInfo(file);
  std::optional<DateTime> start;
  if (information.isSuccess()) start = information.value().mainHeader.startTime();
  co_return co_await runInWorker("import-start-time", [start, file](const auto&) {
    return resolveImportedMeasurementStartTime(start, file);
  });
}

}  // namespace

const std::vector<std::string>& importedMeasurementExtensions() {
  // Entries must be lower case and without a dot, since the folder scan compares them with a
  // lowered extension whose dot is cut off.
  static const std::vector<std::string> extensions = {"drevix", "load", "pdo", "tesmar"};
  return extensions;
}

std::vector<fs::path> measurementFilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // The error code overloads keep the scan from throwing. An error on opening gives an empty list,
  // and one while advancing ends the loop with the files found so far.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // is_regular_file follows links, so a link to a file needs the second test to be left out.
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const auto extension = lowered(it->path().extension().string());
    const auto& accepted = importedMeasurementExtensions();
    // The extension carries its dot: "Run.PDO" gives ".pdo" and is looked up as "pdo". The size
    // test drops names with no extension or a bare dot.
    if (extension.size() > 1 && std::find(accepted.begin(), accepted.end(), extension.substr(1)) != accepted.end()) {
      files.push_back(it->path());
    }
  }
  return files;
}

QCoro::Task<Result<std::string, fs::path>> importMeasurementFile(fs::path file, FileStorageRepository storage,
                                                                std::shared_ptr<LoadConverterCubit> converter) {
  const auto format = co_await runInWorker("import-format", [file](const auto&) { return determineFormat(file); });
  if (format.isFailure()) co_return Failure("the kind of " + file.string() + " is not known");
  fs::path copyFrom = file;
  std::optional<DateTime> start;
  bool force = true;
  switch (format.value()) {
    case FileFormat::loadLegacy:
    case FileFormat::drevix:
      if (!converter) throw std::runtime_error("Conversion failed");
      // Only the copy source changes. The target name and the messages below still use the
      // original file.
      copyFrom = co_await converter->convert(file);
      start = co_await loadStartTime(copyFrom);
      break;
    case FileFormat::load: start = co_await loadStartTime(file); break;
    case FileFormat::tesmar:
      force = false;
      start = co_await tesmarStartTime(file);
      break;
    case FileFormat::txt: co_return Failure(file.string() + " is a text file");
  }
  // Checked before anything is written, because the target path cannot be built without a time.
  if (!start) co_return Failure("no start time in " + file.string());
  const auto time = start->toSystemTime();
  const fs::path wanted = force ? LoadKind::importPreservingFilename(file, time).path(storage)
                                : TesmarKind::importPreservingFilename(file, time).path(storage);
  // Both paths are captured by value, as the lambda runs on another thread.
  co_return co_await runInWorker("import-copy", [copyFrom, wanted](const auto&) -> Result<std::string, fs::path> {
    std::error_code error;
    fs::create_directories(wanted.parent_path(), error);
    if (error) throw std::runtime_error("Cannot create " + wanted.parent_path().string() + ": " + error.message());
    // A file of that name in the day folder stays; the import goes beside it.
    auto copied = copyToFreeName(copyFrom, wanted);
    if (copied.isFailure()) {
      zelvoLog()->error("Error while copying  " + copyFrom.string() + " to " + wanted.string() + ": " +
                        copied.failure().value_or(""));
      return Failure(copied.failure().value_or("not copied"));
    }
    return copied;
  });
}

// The order of the tests matters: nothing imported wins over a failure count, and failures win
// over the single-file wording. With 5 and 2 the text is "5 files imported, 2 failed".
std::string importSummary(std::size_t imported, std::size_t failed) {
  if (imported == 0) return "Error while importing files";
  if (failed > 0) return std::to_string(imported) + " files imported, " + std::to_string(failed) + " failed";
  if (imported == 1) return "File imported successfully";
  return std::to_string(imported) + " files imported successfully";
}

}  // namespace quantorium
