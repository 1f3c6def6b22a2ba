#pragma once
// The one ASCII export of a measurement file: .tesmar files become the in-shoe text (.asc) when it
// holds every device (one left and one right insole at most), else, or when that cannot be
// written, the mat text (.txt); force files (.load, .drevix, .pdo) become
// "<file>_ASCII[_<identification>].txt" through the force converter holder. A text that exists is
// handed out as it is and never overwritten; a failed export hands out nothing.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

#include "force_files/ombrilex_io_magician.h"
#include "foundation/async_queue.h"
#include "legacy_export/force_ascii.h"
#include "legacy_export/legacy_ascii.h"
#include "shell_interface/ascii_converter_holders.h"

namespace quantorium {

class TesmarIoMagician;

// The texts both force callers pass.
AsciiConfiguration forceAsciiLabels();

// Null magician: a new front end for the export.
QCoro::Task<std::optional<std::filesystem::path>> exportMeasurementAsAsciiFile(
    std::shared_ptr<OmbrilexAsciiConverterCubit> forceConverter, std::filesystem::path file,
    std::shared_ptr<TesmarIoMagician> magician = nullptr);

// The exports made on their own for a new measurement file. The .load text takes the name its
// report's identification gives; none when it could not be written.
QCoro::Task<std::optional<std::filesystem::path>> automaticLoadAscii(std::filesystem::path file);
// One attempt at the mat text of a .tesmar file (values 7.3, times 10.5): true when written.
QCoro::Task<bool> automaticTesmarAsciiAttempt(std::filesystem::path file, std::filesystem::path target);

// The force converter holder: one conversion at a time, its percentages on progress(). A
// conversion asked for while one runs waits its turn; its text may exist by then, and is handed out.
class OmbrilexAsciiConverterCubitImpl final : public OmbrilexAsciiConverterCubit,
                                              public std::enable_shared_from_this<OmbrilexAsciiConverterCubitImpl> {
 public:
  // Null: a new force front end per conversion.
  explicit OmbrilexAsciiConverterCubitImpl(std::shared_ptr<OmbrilexIoMagician> magician = nullptr);

  QCoro::Task<> convertMeasurementFileToAsciiFile(std::filesystem::path file,
                                                  std::optional<OmbrilexMeasurementReport> report = std::nullopt) override;
  void checkAsciiFileExists(std::filesystem::path file, std::optional<OmbrilexMeasurementReport> report = std::nullopt) override;
  Stream<double> progress() const override { return _progress.stream(); }
  void close() override;

 private:
  QCoro::Task<bool> convertNow(std::filesystem::path file, std::optional<OmbrilexMeasurementReport> report);

  std::shared_ptr<OmbrilexIoMagician> _magician;
  StreamController<double> _progress;
  AsyncQueue _conversions;
};

}  // namespace quantorium
