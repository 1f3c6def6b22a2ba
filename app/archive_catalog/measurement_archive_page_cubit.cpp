/*
 * Turns the repository's file lists into page states, one at a time and in order. The listener set
 * up by init queues each list, and drain takes them from the queue, has a worker build the state
 * through the shared format cache, and emits it. Only the cache is touched by both sides, under
 * its mutex; the queue and the draining flag belong to the cubit's own thread.
 */
#include "archive_catalog/measurement_archive_page_cubit.h"

#include <set>
#include <system_error>

#include "foundation/detached_task.h"
#include "foundation/worker.h"

namespace quantorium {

std::string MeasurementArchivePageState::toString() const {
  if (!loaded) return "LocalArchivePageLoading()";
  return "LocalArchivePageLoaded(validFiles: " + std::to_string(validFiles.size()) +
         ", drevixFiles: " + std::to_string(drevixFiles.size()) +
         ", loadLegacyFiles: " + std::to_string(loadLegacyFiles.size()) +
         ", asciiFiles: " + std::to_string(asciiFiles.size()) +
         ", unimportedFiles: " + std::to_string(unimportedFiles.size()) +
         ", tesmarFiles: " + std::to_string(tesmarFiles.size()) + ", months: " + std::to_string(months.size()) + ")";
}

// A file whose size or time cannot be read gives nullopt and is not remembered. A failed detection
// is remembered as nullopt, so the file is tried again only once its size or time changes.
std::optional<FileFormat> FileFormatCache::formatOf(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  // Taken before the content is read: if the file changes during detection, the entry carries the
  // old key and the next call detects again.
  const Key key{size, modified};
  {
    std::lock_guard lock(_mutex);
    auto found = _entries.find(file.string());
    if (found != _entries.end() && found->second.first == key) return found->second.second;
  }
  // Runs without the lock, so a slow read does not hold up other callers. Two threads may then
  // detect the same file; the later one overwrites the entry.
  auto detected = determineFormat(file);
  std::optional<FileFormat> format;
  if (detected.isSuccess()) format = detected.value();
  std::lock_guard lock(_mutex);
  _entries[file.string()] = {key, format};
  return format;
}

std::size_t FileFormatCache::size() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

MeasurementArchivePageState pageStateOf(const std::vector<LocalUlmeraxFile>& files, FileFormatCache& formats) {
  MeasurementArchivePageState state;
  state.loaded = true;
  std::set<std::string> validNames;
  for (const auto& file : files) {
    const auto format = formats.formatOf(file.file());
    if (format == FileFormat::load || format == FileFormat::tesmar) {
      state.validFiles.push_back(file);
      validNames.insert(file.nameWithoutExtension());
    }
    if (format == FileFormat::drevix) state.drevixFiles.push_back(file);
    if (format == FileFormat::loadLegacy) state.loadLegacyFiles.push_back(file);
    // Goes by the extension, not by the detected format.
    if (file.extension() == "txt") state.asciiFiles.push_back(file);
    if (format == FileFormat::tesmar) state.tesmarFiles.push_back(file);
  }
  // A second pass, because a drevix file may be listed before the valid file of the same name:
  // with "a.drevix" then "a.tesmar", the name "a" is known only after the first loop, and
  // "a.drevix" is then not unimported.
  for (const auto* group : {&state.drevixFiles, &state.loadLegacyFiles}) {
    for (const auto& file : *group) {
      if (!validNames.contains(file.nameWithoutExtension())) state.unimportedFiles.push_back(file);
    }
  }
  state.months = monthsFromUlmeraxFile(state.validFiles);
  return state;
}

MeasurementArchivePageCubit::MeasurementArchivePageCubit(std::shared_ptr<MeasurementArchiveRepository> repository)
    : Cubit(MeasurementArchivePageState::loading()), _repository(std::move(repository)) {}

// Cancelling first keeps a repeated call from leaving two subscriptions that would queue each list
// twice.
void MeasurementArchivePageCubit::init() {
  if (isClosed()) return;
  _subscription.cancel();
  _subscription = _repository->files().listen([this](const std::vector<LocalUlmeraxFile>& files) {
    _pending.push_back(files);
    // A running drain picks up the new list itself; a second one could emit states out of order.
    if (!_draining) runDetached(drain());
  });
}

QCoro::Task<> MeasurementArchivePageCubit::drain() {
  // Keeps the cubit alive while the worker runs, so it must be owned by a shared_ptr.
  auto self = shared_from_this();
  _draining = true;
  while (!_pending.empty() && !isClosed()) {
    auto files = std::move(_pending.front());
    _pending.pop_front();
    // The worker gets its own list and a shared hold on the cache, and touches no member of the
    // cubit.
    auto state = co_await runInWorker("archive-page-state", [files = std::move(files), formats = _formats](
                                                                const CancellationToken&) {
      return pageStateOf(files, *formats);
    });
    emit(std::move(state));
  }
  _draining = false;
}

void MeasurementArchivePageCubit::close() {
  _subscription.cancel();
  // With the queue empty, a drain that is waiting for its worker ends after that list.
  _pending.clear();
  Cubit::close();
}

}  // namespace quantorium
