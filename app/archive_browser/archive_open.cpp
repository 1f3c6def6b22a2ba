#include "archive_browser/archive_open.h"

#include <stdexcept>

#include "core/file_kinds.h"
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
  auto self = shared_from_this();
  struct Target {
    Result<std::string, std::filesystem::path> file;
    bool existed;
  };
  const auto created = co_await runInWorker("load-convert-target", [storage = _storage, source](const auto&) {
    const auto kind = LoadKind::convert(source);
    const bool existed = std::filesystem::exists(kind.path(storage));
    return Target{kind.createFile(storage), existed};
  });
  if (created.file.isFailure()) {
    zelvoLog()->warning("Could not create the conversion target for " + source.string() + ": " +
                        created.file.failure().value_or(std::string("unknown reason")));
    throw std::runtime_error("Conversion failed");
  }
  const std::filesystem::path target = created.file.value();
  const bool targetExisted = created.existed;
  emit(LoadConverterState::busy);
  bool converted = false;
  try {
    if (_converter) converted = co_await _converter(source, target);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Force file conversion failed: ") + error.what());
  }
  if (!converted) {
    // An empty target would be listed in the archive as a broken measurement; a file that was
    // there before stays.
    if (!targetExisted) co_await runInWorker("load-convert-cleanup", [target](const auto&) {
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
    });
    emit(LoadConverterState::idle);
    throw std::runtime_error("Conversion failed");
  }
  emit(LoadConverterState::success);
  emit(LoadConverterState::idle);
  co_return target;
}

}  // namespace quantorium
