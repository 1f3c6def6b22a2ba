/*
 * Keeps one job queue per file in a map that has no lock; the thread check on lookups guards it. A
 * turn finds its queue by normalised path and drops the entry once nobody else holds it.
 */
#include "tesmar_files/measurement_file_turns.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>
#include <system_error>

namespace quantorium {

namespace {

void checkTurnThread() {
  const auto* app = QCoreApplication::instance();
  // Without an application object there is no thread to compare with, and the check passes.
  if (app && QThread::currentThread() != app->thread()) {
    throw std::logic_error("Measurement files are rewritten on the event loop thread only");
  }
}

}  // namespace

namespace file_turns {

std::string keyOf(const std::filesystem::path& file) {
  std::error_code error;
  // Purely lexical: /a/../b/m and /b/m share a key, but symbolic links are not resolved.
  const auto absolute = std::filesystem::absolute(file, error);
  return (error ? file : absolute).lexically_normal().string();
}

}  // namespace file_turns

std::shared_ptr<MeasurementFileTurns> MeasurementFileTurns::create() {
  return std::shared_ptr<MeasurementFileTurns>(new MeasurementFileTurns());
}

std::shared_ptr<AsyncQueue> MeasurementFileTurns::queueOf(const std::string& key) {
  checkTurnThread();
  auto& queue = _byFile[key];
  if (!queue) queue = std::make_shared<AsyncQueue>();
  return queue;
}

void MeasurementFileTurns::forgetWhenIdle(const std::string& key) {
  // The caller must release its own reference first, as inTurnOf does, or the count stays above 1
  // and the entry remains.
  const auto found = _byFile.find(key);
  // Every job that runs or waits holds the queue, so the map's reference alone means idle.
  if (found != _byFile.end() && found->second.use_count() == 1) _byFile.erase(found);
}

std::size_t MeasurementFileTurns::waitingTurnsOf(const std::filesystem::path& file) const {
  checkTurnThread();
  const auto found = _byFile.find(file_turns::keyOf(file));
  return found == _byFile.end() ? 0 : found->second->waiting();
}

}  // namespace quantorium
