#pragma once
// Two application-wide holders of the archive: the file another part asks the archive to open,
// and the conversion of a force file of another format into an archive .load file.
//
// Thread contract: the UI thread; file work runs on workers.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/file_storage_repository.h"
#include "force_files/ombrilex_io_repository.h"
#include "foundation/state_holder.h"

namespace quantorium {

// A path waiting to be opened in the archive: producers emit it and select the archive tab; the
// archive page takes it out with clear() and opens the file.
class PendingArchiveOpenCubit : public Cubit<std::optional<std::string>> {
 public:
  PendingArchiveOpenCubit() : Cubit(std::nullopt) {}
  void open(std::string path) { emit(std::move(path)); }
  void clear() { emit(std::nullopt); }
};

std::string toString(const std::optional<std::string>& pendingPath);

enum class LoadConverterState { idle, busy, success };
std::string toString(LoadConverterState state);

class LoadConverterCubit : public Cubit<LoadConverterState>, public std::enable_shared_from_this<LoadConverterCubit> {
 public:
  // Writes the converted source into target; false when it could not.
  using Converter = std::function<QCoro::Task<bool>(std::filesystem::path source, std::filesystem::path target)>;

  // Without a converter the conversion is not available here and every call fails.
  static std::shared_ptr<LoadConverterCubit> create(FileStorageRepository storage, Converter converter = {});

  bool isAvailable() const { return static_cast<bool>(_converter); }
  const FileStorageRepository& storage() const { return _storage; }

  // The new .load file in the dated force folder of the source's name; beside a file already at
  // that path, never over it. Throws "Conversion failed" and leaves no empty target behind when
  // the conversion fails.
  QCoro::Task<std::filesystem::path> convert(std::filesystem::path source);

 private:
  LoadConverterCubit(FileStorageRepository storage, Converter converter)
      : Cubit(LoadConverterState::idle), _storage(std::move(storage)), _converter(std::move(converter)) {}

  FileStorageRepository _storage;
  Converter _converter;
};

// Converts a force file of any recognised format into a .load file; a file whose format is not
// known or cannot be read fails.
LoadConverterCubit::Converter forceFileLoadConverter();

// `path` when nothing is there, else the first free "<stem>_2<ext>", "<stem>_3<ext>", ... beside it.
std::filesystem::path freeFilePath(const std::filesystem::path& path);

}  // namespace quantorium
