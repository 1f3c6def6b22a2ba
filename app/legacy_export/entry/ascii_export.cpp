/*
 * Finds or writes the ASCII text of a measurement file and answers with its path.
 * exportMeasurementAsAsciiFile picks the route by extension: .tesmar files are converted directly,
 * the in-shoe text before the mat text, while force files go through the converter holder. The
 * holder queues its conversions, publishes states as it goes and sends percentages on a separate
 * stream, so a caller learns the outcome from the state or from the file on disk. Two further
 * functions each make one text without the holder.
 */
#include "legacy_export/entry/ascii_export.h"

#include <algorithm>
#include <cctype>

#include "core/file_kinds.h"
#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

std::string loweredExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  extension = asciiLower(extension);
  return extension;
}

// The error_code overload does not throw: a path that cannot be examined counts as absent, and the
// caller goes on to try the export.
bool fileIsThere(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The pressure texts' settings: value width 7 and 3 decimals, time width 10 and 5 decimals.
AsciiExportRequest pressureTextRequest(const std::filesystem::path& source, const std::filesystem::path& target) {
  AsciiExportRequest request;
  request.source = source;
  request.target = target;
  request.valueWidth = 7;
  request.valueDigits = 3;
  request.timeWidth = 10;
  request.timeDigits = 5;
  request.type = AsciiType::pressureValues;
  // With keep, a text that appears between the caller's look and the write comes back as an
  // existingFile failure, which the caller takes as a result.
  request.existing = ExistingTarget::keep;
  return request;
}

// The in-shoe text holds one left and one right insole: a measurement with another device, or a
// second insole of a side, is written as the mat text, which holds every device.
QCoro::Task<bool> inShoeTextHoldsEveryDevice(std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file) {
  const auto raw = co_await magician->rawInfo(file);
  // Unreadable device information counts as fitting, so the in-shoe conversion is still tried; if
  // that fails, the caller falls through to the mat text.
  if (raw.isFailure()) co_return true;
  int left = 0, right = 0;
  // A left and a right device count 1 and 1 and fit; two left devices count 2 and 0 and do not. A
  // measurement without devices also fits.
  for (const auto& [header, last] : raw.value().deviceToLastFrameNumber) {
    const auto& side = header.offlineInformation().configuration().sensorGeometry().sensorChirality();
    if (side == "left") {
      ++left;
    } else if (side == "right") {
      ++right;
    } else {
      co_return false;
    }
  }
  co_return left <= 1 && right <= 1;
}

}  // namespace

AsciiConfiguration forceAsciiLabels() { return AsciiConfiguration{}; }

QCoro::Task<std::optional<std::filesystem::path>> exportMeasurementAsAsciiFile(
    std::shared_ptr<OmbrilexAsciiConverterCubit> forceConverter, std::filesystem::path file,
    std::shared_ptr<TesmarIoMagician> magician) {
  try {
    const std::string extension = loweredExtension(file);
    if (extension == ".tesmar") {
      if (!magician) magician = TesmarIoMagician::createNoCache();
      const auto asc = LegacyFileKind::asc(file).path();
      if (co_await inShoeTextHoldsEveryDevice(magician, file)) {
        if (fileIsThere(asc)) co_return asc;
        auto hulva = co_await convertTesmarToAsciiHulva(pressureTextRequest(file, asc), magician);
        // Success carrying false is no text either, so it falls through to the mat text just as a
        // failure other than existingFile does.
        if (hulva.isSuccess() && hulva.value()) co_return asc;
        // Written meanwhile by another export of the same file: that text is the one.
        if (hulva.isFailure() && hulva.failure()->kind == LegacyExportFailureKind::existingFile) co_return asc;
      }
      const auto txt = LegacyFileKind::txt(file).path();
      if (fileIsThere(txt)) co_return txt;
      auto ostriq = co_await convertTesmarToAsciiOstriq(pressureTextRequest(file, txt), magician);
      if (ostriq.isSuccess() && ostriq.value()) co_return txt;
      if (ostriq.isFailure() && ostriq.failure()->kind == LegacyExportFailureKind::existingFile) co_return txt;
      co_return std::nullopt;
    }
    if (extension == ".load" || extension == ".drevix" || extension == ".pdo") {
      // Named without an identification, as the holder names it when it gets no report; both names
      // must agree or the finished text would not be found below.
      const auto target = OmbrilexAsciiKind::file(file, std::nullopt);
      if (fileIsThere(target)) co_return target;
      if (!forceConverter) co_return std::nullopt;
      // The conversion returns no result and the holder catches conversion errors itself, so the
      // file's presence afterwards is the sign of success.
      co_await forceConverter->convertMeasurementFileToAsciiFile(file, std::nullopt);
      if (fileIsThere(target)) co_return target;
      co_return std::nullopt;
    }
    co_return std::nullopt;
  } catch (const std::exception& error) {
    zelvoLog()->warning("ASCII export failed for " + file.string() + ": " + error.what());
    co_return std::nullopt;
  }
}

OmbrilexAsciiConverterCubitImpl::OmbrilexAsciiConverterCubitImpl(std::shared_ptr<OmbrilexIoMagician> magician)
    : _magician(std::move(magician)) {}

QCoro::Task<std::optional<std::filesystem::path>> automaticLoadAscii(std::filesystem::path file) {
  auto magician = OmbrilexIoMagician::create();
  auto report = co_await magician->getMeasurementReport(file);
  // An unreadable report does not stop the export; the text is then named without an
  // identification.
  const auto identification = report.isSuccess() ? report.value().measurementIdentification : std::nullopt;
  const auto target = OmbrilexAsciiKind::file(file, identification);
  OmbrilexAsciiGenerator generator(magician, forceAsciiLabels());
  auto done = co_await generator.convertMeasurementFileToAscii(target, file);
  if (!done.isSuccess()) {
    measurementIoLog()->warning("The ASCII export of " + file.string() + " failed: " + done.failure()->message);
    co_return std::nullopt;
  }
  co_return target;
}

// Uses the widths of pressureTextRequest but leaves `existing` at the request's default. A failure
// and a success carrying false both come back as false, without a log entry here.
QCoro::Task<bool> automaticTesmarAsciiAttempt(std::filesystem::path file, std::filesystem::path target) {
  AsciiExportRequest request;
  request.source = std::move(file);
  request.target = std::move(target);
  request.valueWidth = 7;
  request.valueDigits = 3;
  request.timeWidth = 10;
  request.timeDigits = 5;
  request.type = AsciiType::pressureValues;
  auto done = co_await convertTesmarToAsciiOstriq(std::move(request), TesmarIoMagician::createNoCache());
  co_return done.isSuccess() && done.value();
}

QCoro::Task<> OmbrilexAsciiConverterCubitImpl::convertMeasurementFileToAsciiFile(std::filesystem::path file,
                                                                                 std::optional<OmbrilexMeasurementReport> report) {
  if (isClosed()) co_return;
  // shared_from_this needs the holder to be owned by a shared_ptr. The queued closure keeps it
  // alive while it waits its turn.
  auto self = shared_from_this();
  // Cleared on close: a waiting conversion then ends without starting.
  co_await _conversions.add<bool>([self, file, report]() { return self->convertNow(file, report); });
}

QCoro::Task<bool> OmbrilexAsciiConverterCubitImpl::convertNow(std::filesystem::path file,
                                                              std::optional<OmbrilexMeasurementReport> report) {
  auto self = shared_from_this();
  if (isClosed()) co_return false;
  publish({OmbrilexAsciiConverterState::Kind::inProgress, file});
  try {
    const auto identification = report ? report->measurementIdentification : std::nullopt;
    const auto target = OmbrilexAsciiKind::file(file, identification);
    // Looked up only when its turn comes, so a second request for the same file finds the text the
    // first one wrote. This overload of exists can throw, which ends in the failure state below.
    if (std::filesystem::exists(target)) {
      publish({OmbrilexAsciiConverterState::Kind::fileExists, target});
      co_return true;
    }
    OmbrilexAsciiGenerator generator(_magician ? _magician : OmbrilexIoMagician::create(), forceAsciiLabels());
    // The progress callback refers to the holder weakly, so a callback kept by the generator does
    // not extend its life.
    std::weak_ptr<OmbrilexAsciiConverterCubitImpl> weak = self;
    auto done = co_await generator.convertMeasurementFileToAscii(
        target, file,
        [weak](double percent) {
          if (auto held = weak.lock()) held->_progress.add(percent);
        },
        ExistingTarget::keep);
    if (done.isSuccess()) {
      publish({OmbrilexAsciiConverterState::Kind::fileExists, target});
      co_return true;
    }
    measurementIoLog()->warning("The ASCII export of " + file.string() + " failed: " + done.failure()->message);
    publish({OmbrilexAsciiConverterState::Kind::failure, {}});
  } catch (const std::exception& error) {
    measurementIoLog()->warning(std::string("The ASCII export failed: ") + error.what());
    publish({OmbrilexAsciiConverterState::Kind::failure, {}});
  }
  co_return false;
}

void OmbrilexAsciiConverterCubitImpl::checkAsciiFileExists(std::filesystem::path file,
                                                           std::optional<OmbrilexMeasurementReport> report) {
  // Runs at once, outside the conversion queue. The current name wins over the legacy one, and
  // initial means that neither is there.
  try {
    const auto identification = report ? report->measurementIdentification : std::nullopt;
    const auto target = OmbrilexAsciiKind::file(file, identification);
    if (std::filesystem::exists(target)) {
      publish({OmbrilexAsciiConverterState::Kind::fileExists, target});
      return;
    }
    const auto legacy = OmbrilexAsciiKind::legacyFile(file);
    if (std::filesystem::exists(legacy)) {
      publish({OmbrilexAsciiConverterState::Kind::fileExists, legacy});
      return;
    }
    publish({OmbrilexAsciiConverterState::Kind::initial, {}});
  } catch (const std::exception& error) {
    measurementIoLog()->warning(std::string("Checking the ASCII file failed: ") + error.what());
    publish({OmbrilexAsciiConverterState::Kind::failure, {}});
  }
}

void OmbrilexAsciiConverterCubitImpl::close() {
  // Waiting conversions are dropped first, so that none starts while the progress stream and the
  // base are being closed.
  _conversions.clear();
  _progress.close();
  OmbrilexAsciiConverterCubit::close();
}

}  // namespace quantorium
