#pragma once
// Memory dumps (.load_raw) into .load files through the download pipeline: the converter that runs
// in the conversion's worker and tells its phases, and the presenter that turns those phases into
// the conversion page's counter and status line.
//
// Thread contract: DumpToLoadfile runs synchronously in its worker; the presenter on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "usb_force/libft4222/memory_dump.h"
#include "usb_hub/device_to_load_file.h"

namespace quantorium {

class AppLocalizations;

struct DumpToLoadfileProgressState {
  enum class Kind {
    idle,
    startGetMeasurementInfo,
    stopGetMeasurementInfo,  // number: the measurements to write
    startRawDataAnalysis,
    endRawDataAnalysis,
    startReadOmbrilexPackets,
    startWriteLoadile,  // number: chunks written
    startSync,
    stopSync,
    fileDone,      // fileName, number: the result's position among all results so far
    allFilesDone,  // number: the measurements that could not be written
    error,
  };
  Kind kind = Kind::idle;
  std::string fileName;
  std::int64_t number = 0;
  std::filesystem::path file;  // fileDone: the written file

  // Whether the state carries content: such states are sent every time, even when repeated.
  bool hasContent() const;
  bool operator==(const DumpToLoadfileProgressState&) const = default;
};

struct DumpConversion {
  std::vector<std::filesystem::path> files;
  std::vector<DeviceToLoadFileFailure> failures;
};

class DumpToLoadfile {
 public:
  using Emit = std::function<void(const DumpToLoadfileProgressState&)>;

  // A dump read into the device whose memory it is.
  using ReadDump = std::function<Result<std::string, std::shared_ptr<LibFtDevice>>(const std::filesystem::path&)>;

  explicit DumpToLoadfile(Emit emit, ReadDump read = deviceFromDump) : _emit(std::move(emit)), _read(std::move(read)) {}

  // Reads the dumps one after another into devices, then writes their measurements (grouped by
  // start time across all dumps) through the writer. Ends with allFilesDone, or with error when a
  // dump cannot be read or the pipeline fails as a whole.
  Result<std::string, DumpConversion> tryConvertDumps(const std::vector<std::filesystem::path>& paths,
                                                      const FileStorageRepository& storage,
                                                      LoadFileGroupWriter& writer);

  const DumpToLoadfileProgressState& state() const { return _state; }

 private:
  Result<std::string, DumpConversion> convertDumps(const std::vector<std::filesystem::path>& paths,
                                                   const FileStorageRepository& storage, LoadFileGroupWriter& writer);
  // A content-free state equal to the current one is dropped.
  void emitProgress(DumpToLoadfileProgressState state);

  Emit _emit;
  ReadDump _read;
  DumpToLoadfileProgressState _state;
};

// The conversion page's view of the progress: the counter, the status line and, once the
// conversion has ended, what the page tells the user.
class DumpToLoadfileProgress {
 public:
  struct Ending {
    std::optional<QString> error;  // none: converted
  };
  struct View {
    QString counter;  // empty while the number of measurements is unknown
    QString status;
    std::optional<Ending> ending;
  };

  View next(const DumpToLoadfileProgressState& state, const AppLocalizations& texts);

 private:
  std::optional<DumpToLoadfileProgressState> _last;
  std::int64_t _measurements = 0;
  std::int64_t _index = 0;
  QString _status = QStringLiteral("Getting measurement info");
};

}  // namespace quantorium
