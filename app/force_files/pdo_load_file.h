#pragma once
// A .pdo file seen as a .load file: converted once per file version (size and modification time)
// into a private temporary folder, which every read then opens. The folders live as long as the
// object and are removed in the background when it goes.
//
// Thread contract: created, used and dropped on one thread (the owner's event loop); the probe
// and the conversion run in workers.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/completer.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

inline constexpr const char* kPdoFolderPrefix = "zelvo-pdo-";

class PdoLoadFile : public std::enable_shared_from_this<PdoLoadFile> {
 public:
  using FileResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  // `temporaryRoot` is where the conversion folders go; the system's temporary folder by default.
  static std::shared_ptr<PdoLoadFile> create(std::filesystem::path file,
                                             std::optional<std::filesystem::path> temporaryRoot = std::nullopt);
  ~PdoLoadFile();
  PdoLoadFile(const PdoLoadFile&) = delete;
  PdoLoadFile& operator=(const PdoLoadFile&) = delete;

  // The file a .load reader must open: the file itself when it is no .pdo (by name, or by a first
  // word that is no device count 0 to 6), else the converted file. Concurrent calls for an unchanged
  // file share one conversion; a failed conversion is tried again on the next call.
  QCoro::Task<FileResult> resolve();

  // The folders made so far, for tests.
  const std::vector<std::filesystem::path>& folders() const { return _folders; }

 private:
  struct Signature {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const Signature&) const = default;
  };
  struct Conversion {
    Signature signature;
    std::optional<FileResult> result;
    std::vector<Completer<FileResult>> waiters;
  };

  PdoLoadFile(std::filesystem::path file, std::filesystem::path temporaryRoot);
  QCoro::Task<FileResult> convert(std::shared_ptr<Conversion> conversion);

  std::filesystem::path _file;
  std::filesystem::path _temporaryRoot;
  std::shared_ptr<Conversion> _conversion;
  std::vector<std::filesystem::path> _folders;
  std::unique_ptr<WorkerThread> _probe;
};

// Removes the conversion folders under `temporaryRoot` whose process is gone (a crash leaves them).
// Synchronous: call it in a worker.
void removeStalePdoFolders(const std::filesystem::path& temporaryRoot);

}  // namespace quantorium
