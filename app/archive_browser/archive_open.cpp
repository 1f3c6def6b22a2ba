/*
 * Turns a force file of another format into a new .load file in the archive. convert() reserves an
 * unused name on a worker, emits busy, awaits the injected converter, and then either returns the
 * target or removes it and throws. freeFilePath() proposes the name that convert() claims, and
 * forceFileLoadConverter() supplies a converter built on FileConverter. Once busy has been
 * emitted, both outcomes bring the state back to idle.
 */
#include "archive_browser/archive_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/file_kinds.h"
#include "force_files/file_converter.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

std::string toString(const std::optional<std::string>& pendingPath) {
  return pendingPath ? "PendingArchiveOpen(" + *pendingPath + ")" : std::string("PendingArchiveOpen(none)");
}

std::string toString(LoadConverterState state) {
  switch (state) {
    case LoadConverterState::idle: return "ConverterIdle";
    case LoadConverterState::busy: return "ConverterBusy";
    case LoadConverterState::success: return "ConverterSuccess";
  }
  return "ConverterIdle";
}

std::shared_ptr<LoadConverterCubit> LoadConverterCubit::create(FileStorageRepository storage, Converter converter) {
  return std::shared_ptr<LoadConverterCubit>(new LoadConverterCubit(std::move(storage), std::move(converter)));
}

QCoro::Task<std::filesystem::path> LoadConverterCubit::convert(std::filesystem::path source) {
  // The coroutine itself holds only a bare this, so self keeps the object alive across the waits.
  // shared_from_this() needs a shared owner, which create() provides.
  auto self = shared_from_this();
  const auto created = co_await runInWorker(
      "load-convert-target", [storage = _storage, source](const auto&) -> Result<std::string, std::filesystem::path> {
        const auto target = freeFilePath(LoadKind::convert(source).path(storage));
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return Failure("cannot create " + target.parent_path().string() + ": " + error.message());
        // Made exclusively, so a conversion running at the same time cannot pick the same name.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return Failure("cannot create " + target.string() + ": " + std::strerror(errno));
        ::close(fd);
        return Success(target);
      });
  if (created.isFailure()) {
    zelvoLog()->warning("Could not create the conversion target for " + source.string() + ": " +
                        created.failure().value_or(std::string("unknown reason")));
    // Thrown before busy was emitted, so there is no state to put back.
    throw std::runtime_error("Conversion failed");
  }
  const std::filesystem::path target = created.value();
  emit(LoadConverterState::busy);
  bool converted = false;
  try {
    // Without a converter, converted stays false and the run ends like a failed one, cleanup
    // included.
    if (_converter) converted = co_await _converter(source, target);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Force file conversion failed: ") + error.what());
  }
  // The cleanup stands after the try because co_await is not allowed inside a catch handler; a
  // thrown error and a plain false both arrive here.
  if (!converted) {
    // An empty target would be listed in the archive as a broken measurement.
    co_await runInWorker("load-convert-cleanup", [target](const auto&) {
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
    });
    emit(LoadConverterState::idle);
    throw std::runtime_error("Conversion failed");
  }
  // Success is a passing signal: idle follows at once, so a listener has to react to the emission
  // itself.
  emit(LoadConverterState::success);
  emit(LoadConverterState::idle);
  co_return target;
}

namespace {

// A free function, not a capturing coroutine lambda: its arguments live in its own frame.
QCoro::Task<bool> convertForceFile(std::filesystem::path source, std::filesystem::path target) {
  const auto written = co_await FileConverter(std::move(source), std::move(target)).convertToLoad();
  co_return written.isSuccess();
}

}  // namespace

LoadConverterCubit::Converter forceFileLoadConverter() {
  return [](std::filesystem::path source, std::filesystem::path target) {
    return convertForceFile(std::move(source), std::move(target));
  };
}

std::filesystem::path freeFilePath(const std::filesystem::path& path) {
  std::error_code ignored;
  // exists() also gives false when the check itself fails, so the result is a proposal, not a
  // reservation. The number goes before the last extension: with run.load and run_2.load taken, n
  // reaches 3 and run_3.load is returned.
  if (!std::filesystem::exists(path, ignored)) return path;
  const auto stem = path.stem().string();
  const auto extension = path.extension().string();
  for (int n = 2;; ++n) {
    auto candidate = path.parent_path() / (stem + "_" + std::to_string(n) + extension);
    if (!std::filesystem::exists(candidate, ignored)) return candidate;
  }
}

}  // namespace quantorium
