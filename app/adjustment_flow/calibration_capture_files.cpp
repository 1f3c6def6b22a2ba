#include "adjustment_flow/calibration_capture_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>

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
  const fs::path capture = file.parent_path() / name.substr(0, at + kCaptureName.size());
  if (!TesmarKind::isCalibrationCapture(capture)) return std::nullopt;
  return capture;
}

// The run an interrupted calibration's recording belongs to: its name without "_adjustment" and
// the extension.
std::optional<std::string> interruptedRunOf(const fs::path& file) {
  static const std::regex kName(R"(^(.+_interrupted_\d{6}_\d{6}(?:_\d+)?)(?:_adjustment)?\.tesmar$)");
  std::smatch match;
  const std::string name = file.filename().string();
  if (!std::regex_match(name, match, kName)) return std::nullopt;
  return match[1].str();
}

}  // namespace

CalibrationCaptureLeftovers findFilesByGroup(const fs::path& folder,
                                             const std::function<std::optional<std::string>(const fs::path&)>& groupOf) {
  CalibrationCaptureLeftovers found;
  std::set<std::string> groups;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const auto group = groupOf(entry->path());
    std::error_code kind;
    if (!group || !entry->is_regular_file(kind)) continue;
    found.files.push_back(entry->path());
    const auto size = entry->file_size(kind);
    if (!kind) found.bytes += static_cast<std::int64_t>(size);
    groups.insert(*group);
  }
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
    if (error) failures.push_back(file.string() + ": " + error.message());
  }
  return failures;
}

bool holdsTheSameBytes(const fs::path& original, const fs::path& copy) {
  std::error_code error;
  if (!fs::is_regular_file(original, error) || !fs::is_regular_file(copy, error)) return false;
  const auto length = fs::file_size(original, error);
  if (error || fs::file_size(copy, error) != length || error) return false;
  std::ifstream a(original, std::ios::binary);
  std::ifstream b(copy, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> left(1 << 20);
  std::vector<char> right(left.size());
  for (std::uintmax_t compared = 0; compared < length;) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uintmax_t>(left.size(), length - compared));
    if (!a.read(left.data(), chunk) || !b.read(right.data(), chunk)) return false;
    if (!std::equal(left.begin(), left.begin() + chunk, right.begin())) return false;
    compared += static_cast<std::uintmax_t>(chunk);
  }
  return true;
}

void CalibrationCaptureFiles::made(fs::path capture) {
  if (std::none_of(_captures.begin(), _captures.end(), [&](const Capture& c) { return c.file == capture; })) {
    _captures.push_back({std::move(capture), {}});
  }
}

void CalibrationCaptureFiles::kept(const fs::path& capture, fs::path copy) {
  for (auto& c : _captures) {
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
  _captures.clear();
  if (captures.empty()) co_return std::vector<fs::path>{};
  co_return co_await runInWorker("calibration-captures", [captures = std::move(captures)](const CancellationToken&) {
    std::vector<fs::path> removed;
    for (const auto& capture : captures) {
      std::error_code error;
      if (!fs::exists(capture.file, error)) continue;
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
