#pragma once
// The archive page's view of one archive folder: each list of the repository split by detected
// file format and grouped into months. Formats are detected in a worker and remembered per
// (path, size, modification time), so an unchanged file is not read again on the next list.
//
// Thread contract: the cubit lives on the UI thread; the format cache is shared with the workers
// that fill it and guards itself.
#include <QCoro/QCoroTask>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "archive_catalog/force_file_services.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "archive_catalog/ulmerax_file.h"
#include "foundation/state_holder.h"

namespace quantorium {

struct MeasurementArchivePageState {
  bool loaded = false;  // LocalArchivePageLoading until the first list, then LocalArchivePageLoaded
  std::vector<LocalUlmeraxFile> validFiles;
  std::vector<LocalUlmeraxFile> drevixFiles;
  std::vector<LocalUlmeraxFile> loadLegacyFiles;
  std::vector<LocalUlmeraxFile> asciiFiles;
  std::vector<LocalUlmeraxFile> unimportedFiles;
  std::vector<LocalUlmeraxFile> tesmarFiles;
  std::vector<Month<LocalUlmeraxFile>> months;  // of validFiles

  static MeasurementArchivePageState loading() { return {}; }
  std::string toString() const;
  bool operator==(const MeasurementArchivePageState&) const = default;
};

// Detected formats by (path, size, modification time).
class FileFormatCache {
 public:
  // Detects through the cache; synchronous file access.
  std::optional<FileFormat> formatOf(const std::filesystem::path& file);
  std::size_t size() const;

 private:
  struct Key {
    std::uintmax_t size;
    std::filesystem::file_time_type modified;
    bool operator==(const Key&) const = default;
  };
  mutable std::mutex _mutex;  // guards _entries
  std::map<std::string, std::pair<Key, std::optional<FileFormat>>> _entries;
};

// The six lists and the months of one list (formats through the cache).
MeasurementArchivePageState pageStateOf(const std::vector<LocalUlmeraxFile>& files, FileFormatCache& formats);

class MeasurementArchivePageCubit : public Cubit<MeasurementArchivePageState>,
                                    public std::enable_shared_from_this<MeasurementArchivePageCubit> {
 public:
  explicit MeasurementArchivePageCubit(std::shared_ptr<MeasurementArchiveRepository> repository);

  const std::shared_ptr<MeasurementArchiveRepository>& repository() const { return _repository; }

  // (Re)subscribes to the repository's lists; one page state per list, in list order.
  void init();
  void close() override;

 private:
  QCoro::Task<> drain();

  std::shared_ptr<MeasurementArchiveRepository> _repository;
  std::shared_ptr<FileFormatCache> _formats = std::make_shared<FileFormatCache>();
  Subscription _subscription;
  std::deque<std::vector<LocalUlmeraxFile>> _pending;
  bool _draining = false;
};

class TesmarmeasurementArchiveCubit final : public MeasurementArchivePageCubit {
 public:
  using MeasurementArchivePageCubit::MeasurementArchivePageCubit;
};

class LoadMeasurementArchiveCubit final : public MeasurementArchivePageCubit {
 public:
  using MeasurementArchivePageCubit::MeasurementArchivePageCubit;
};

}  // namespace quantorium
