#include "tesmar_files/measurement_file_turns.h"

#include <QCoreApplication>
#include <QThread>

#include <map>
#include <stdexcept>
#include <system_error>

namespace quantorium {

namespace {

std::map<std::string, std::shared_ptr<AsyncQueue>>& turnQueues() {
  static std::map<std::string, std::shared_ptr<AsyncQueue>> byFile;
  return byFile;
}

void checkTurnThread() {
  const auto* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    throw std::logic_error("Measurement files are rewritten on the event loop thread only");
  }
}

}  // namespace

namespace file_turns {

std::shared_ptr<AsyncQueue> queueOf(const std::string& key) {
  checkTurnThread();
  auto& queue = turnQueues()[key];
  if (!queue) queue = std::make_shared<AsyncQueue>();
  return queue;
}

void forgetWhenIdle(const std::string& key) {
  const auto found = turnQueues().find(key);
  // Every job that runs or waits holds the queue, so the map's reference alone means idle.
  if (found != turnQueues().end() && found->second.use_count() == 1) turnQueues().erase(found);
}

std::string keyOf(const std::filesystem::path& file) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(file, error);
  return (error ? file : absolute).lexically_normal().string();
}

}  // namespace file_turns

std::size_t waitingTurnsOf(const std::filesystem::path& file) {
  checkTurnThread();
  const auto found = turnQueues().find(file_turns::keyOf(file));
  return found == turnQueues().end() ? 0 : found->second->waiting();
}

}  // namespace quantorium
