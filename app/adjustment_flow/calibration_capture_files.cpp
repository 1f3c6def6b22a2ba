/*
 * Finds calibration files by their names, deletes them on request, and clears away captures that a
 * byte-identical copy already preserves. Both searches share one folder scan and differ only in
 * the function that turns a file name into a group, so files and groups are counted separately.
 * CalibrationCaptureFiles collects captures and their copies on the flow's event loop, then hands
 * that list to a worker, which compares contents before it deletes. Disk errors are taken as error
 * codes or failed reads, and in a comparison they count as a mismatch, so the capture stays.
 */
#include "adjustment_flow/calibration_capture_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "core/file_kinds.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// The capture a file belongs to: the name up to the end of the capture's own name.
std::optional<fs::path> captureOf(const fs::path& file) {
  static constexpr std::string_view kCaptureName = "_calibration_capture.tesmar";
  const std::string name = file.filename().string();
  const auto at = name.find(kCaptureName);
  if (at == std::string::npos) return std::nullopt;
  // Cutting right after the marker maps side files to their capture:
  // "7_calibration_capture.tesmar.tmp" and "7_calibration_capture.tesmar" both give the latter, so
  // they form one group.
  const fs::path capture = file.parent_path() / name.substr(0, at + kCaptureName.size());
  if (!TesmarKind::isCalibrationCapture(capture)) return std::nullopt;
  return capture;
}

bool allDigits(std::string_view text) {
  // Empty text must fail here, because all_of is true for an empty range; that is what rejects a
  // stamp ending in a bare underscore, such as "123456_123456_".
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "DDDDDD_DDDDDD" or "DDDDDD_DDDDDD_N...": the date, the time and a run's number.
bool isRunStamp(std::string_view text) {
  // The length test comes first because the fixed positions read after it exist only in a text of
  // at least 13 characters.
  if (text.size() < 13 || text[6] != '_' || !allDigits(text.substr(0, 6)) || !allDigits(text.substr(7, 6))) return false;
  return text.size() == 13 || (text[13] == '_' && allDigits(text.substr(14)));
}

// The run an interrupted calibration's recording belongs to: its name without "_adjustment" and
// the extension ("<device>_interrupted_<date>_<time>[_<n>][_adjustment].tesmar").
std::optional<std::string> interruptedRunOf(const fs::path& file) {
  static constexpr std::string_view kExtension = ".tesmar";
  static constexpr std::string_view kAdjustment = "_adjustment";
  static constexpr std::string_view kInterrupted = "_interrupted_";
  const std::string name = file.filename().string();
  std::string_view stem = name;
  if (!stem.ends_with(kExtension)) return std::nullopt;
  stem.remove_suffix(kExtension.size());
  // The extension has to go first for this suffix to be at the end.
  // "pad_interrupted_123456_123456_2_adjustment.tesmar" and the same name without "_adjustment"
  // then give one stem and count as one run.
  if (stem.ends_with(kAdjustment)) stem.remove_suffix(kAdjustment.size());
  // The last "_interrupted_" with a device name before it and the run's stamp after it.
  for (auto at = stem.rfind(kInterrupted); at != std::string_view::npos && at > 0; at = stem.rfind(kInterrupted, at - 1)) {
    if (isRunStamp(stem.substr(at + kInterrupted.size()))) return std::string(stem);
  }
  return std::nullopt;
}

}  // namespace

CalibrationCaptureLeftovers findFilesByGroup(const fs::path& folder,
                                             const std::function<std::optional<std::string>(const fs::path&)>& groupOf) {
  CalibrationCaptureLeftovers found;
  std::set<std::string> groups;
  std::error_code error;
  // A folder that cannot be opened sets the error and gives an empty result; an error while
  // advancing ends the scan with what was found so far.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const auto group = groupOf(entry->path());
    // Kept apart from the loop's own error code, so one unreadable entry is skipped or left out of
    // the size without ending the scan.
    std::error_code kind;
    if (!group || !entry->is_regular_file(kind)) continue;
    found.files.push_back(entry->path());
    const auto size = entry->file_size(kind);
    // A file whose size cannot be read is still listed and its group still counted; only the byte
    // total lacks it.
    if (!kind) found.bytes += static_cast<std::int64_t>(size);
    groups.insert(*group);
  }
  // Directory order is unspecified; sorting gives the caller a stable list.
  std::sort(found.files.begin(), found.files.end());
  found.captures = static_cast<int>(groups.size());
  return found;
}

CalibrationCaptureLeftovers findInterruptedCalibrationRecordings(const fs::path& folder) {
  return findFilesByGroup(folder, interruptedRunOf);
}

CalibrationCaptureLeftovers findCalibrationCaptureLeftovers(const fs::path& folder) {
  return findFilesByGroup(folder, [](const fs::path& file) -> std::optional<std::string> {
    const auto capture = captureOf(file);
    return capture ? std::optional<std::string>(capture->string()) : std::nullopt;
  });
}

std::vector<std::string> removeCalibrationCaptureFiles(const std::vector<fs::path>& files) {
  std::vector<std::string> failures;
  for (const auto& file : files) {
    std::error_code error;
    fs::remove(file, error);
    // A file that is already gone is no error for remove, so it is not reported as a failure.
    if (error) failures.push_back(file.string() + ": " + error.message());
  }
  return failures;
}

bool holdsTheSameBytes(const fs::path& original, const fs::path& copy) {
  std::error_code error;
  if (!fs::is_regular_file(original, error) || !fs::is_regular_file(copy, error)) return false;
  const auto length = fs::file_size(original, error);
  // Comparing lengths first rejects a truncated copy without reading either file.
  if (error || fs::file_size(copy, error) != length || error) return false;
  std::ifstream a(original, std::ios::binary);
  std::ifstream b(copy, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> left(1 << 20);
  std::vector<char> right(left.size());
  // Reads at most 1 MiB at a time, so memory use does not grow with the capture: 2.5 MiB takes
  // chunks of 1, 1 and 0.5 MiB. Two empty files skip the loop and count as equal.
  for (std::uintmax_t compared = 0; compared < length;) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uintmax_t>(left.size(), length - compared));
    if (!a.read(left.data(), chunk) || !b.read(right.data(), chunk)) return false;
    if (!std::equal(left.begin(), left.begin() + chunk, right.begin())) return false;
    compared += static_cast<std::uintmax_t>(chunk);
  }
  return true;
}

void CalibrationCaptureFiles::made(fs::path capture) {
  // Noting the same capture twice keeps the first entry and the copies already attached to it.
  if (std::none_of(_captures.begin(), _captures.end(), [&](const Capture& c) { return c.file == capture; })) {
    _captures.push_back({std::move(capture), {}});
  }
}

void CalibrationCaptureFiles::kept(const fs::path& capture, fs::path copy) {
  for (auto& c : _captures) {
    // A capture that was not noted through made is ignored. Since made keeps the paths unique, at
    // most one entry matches and the copy is moved only once.
    if (c.file == capture) c.copies.push_back(std::move(copy));
  }
}

QCoro::Task<std::vector<fs::path>> CalibrationCaptureFiles::removeKept() {
  std::vector<Capture> captures;
  for (auto& capture : _captures) {
    if (!capture.copies.empty()) {
      captures.push_back(std::move(capture));
    } else {
      zelvoLog()->info("Calibration capture kept in the temporary folder, nothing copied it: " + capture.file.string());
    }
  }
  // Emptied before the suspension below: the worker owns its own list, and captures noted while it
  // runs go into a fresh one.
  _captures.clear();
  if (captures.empty()) co_return std::vector<fs::path>{};
  co_return co_await runInWorker("calibration-captures", [captures = std::move(captures)](const CancellationToken&) {
    std::vector<fs::path> removed;
    for (const auto& capture : captures) {
      std::error_code error;
      if (!fs::exists(capture.file, error)) continue;
      // One whole copy is enough, and the search stops at the first; damaged or missing copies
      // before it do no harm.
      const auto whole = std::find_if(capture.copies.begin(), capture.copies.end(),
                                      [&](const fs::path& copy) { return holdsTheSameBytes(capture.file, copy); });
      if (whole == capture.copies.end()) {
        zelvoLog()->warning("Calibration capture kept in the temporary folder, no copy holds it whole: " +
                            capture.file.string());
        continue;
      }
      fs::remove(capture.file, error);
      if (error) {
        zelvoLog()->warning("Calibration capture not removed: " + capture.file.string() + ": " + error.message());
        continue;
      }
      zelvoLog()->debug("Calibration capture removed, its copy is " + whole->string());
      removed.push_back(capture.file);
    }
    return removed;
  });
}

}  // namespace quantorium
