/*
 * Takes a new measurement file through up to three steps: its upload, its ASCII export and the
 * upload of that export. uploadTesmar and uploadLoad differ only in the metadata reader, exporter
 * and log word they pass; uploadMeasurement runs the shared sequence and emits a state for the
 * outcomes. Metadata is read first, and without it nothing else happens and no state is emitted.
 * The coroutines hold a shared pointer to the object across their waits, so it must be owned by a
 * shared_ptr, which create ensures.
 */
#include "google_drive/drive_upload_cubit.h"

#include "core/file_kinds.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

std::string onOff(bool value) { return value ? "true" : "false"; }

}  // namespace

// The constructor is private, so std::make_shared cannot reach it; shared_from_this in the
// coroutines throws unless a shared_ptr already owns the object.
std::shared_ptr<DriveUploadCubit> DriveUploadCubit::create(Links links) {
  return std::shared_ptr<DriveUploadCubit>(new DriveUploadCubit(std::move(links)));
}

DriveUploadCubit::DriveUploadCubit(Links links) : Cubit(DriveUploadIdle{}), _links(std::move(links)) {}

QCoro::Task<> DriveUploadCubit::uploadTesmar(std::filesystem::path file) {
  auto self = shared_from_this();
  co_await uploadMeasurement(std::move(file), &DriveUploadCubit::tesmarMetadata, &DriveUploadCubit::createTesmarAscii,
                             "tesmar");
}

QCoro::Task<> DriveUploadCubit::uploadLoad(std::filesystem::path file) {
  auto self = shared_from_this();
  co_await uploadMeasurement(std::move(file), &DriveUploadCubit::loadMetadata, &DriveUploadCubit::createLoadAscii, "load");
}

QCoro::Task<> DriveUploadCubit::uploadMeasurement(std::filesystem::path file, MetadataReader readMetadata,
                                                  AsciiExporter createAscii, std::string extension) {
  auto self = shared_from_this();
  // A switch changed or a sign-in ending while the file is handled does not change its handling.
  const bool signedIn = _links.login && _links.login->isAuthorized();
  const auto switches = _links.switches;
  const auto metadata = co_await (this->*readMetadata)(file);
  if (!metadata) {
    zelvoLog()->debug("[Mediator] Skipping ." + extension + " upload for " + file.string() + ". Could not read metadata.");
    co_return;
  }
  zelvoLog()->debug("[Mediator] Handling file " + file.string() + " autoUpload=" + onOff(switches.uploadNewMeasurements) +
                    ", asciiAutoCreate=" + onOff(switches.createAscii) + ", asciiAutoUpload=" + onOff(switches.uploadAscii) +
                    ")");
  // A failed upload does not end the handling: the export below is still created and may be
  // uploaded in its turn.
  if (signedIn && switches.uploadNewMeasurements) {
    if (co_await uploadFile(file, metadata->name, metadata->comment)) {
      zelvoLog()->debug("[Mediator] ." + extension + " upload SUCCESS for " + metadata->name);
      emit(MeasurementUploadedToDrive{});
    } else {
      zelvoLog()->debug("[Mediator] ." + extension + " upload FAILED for " + metadata->name);
      emit(AutomaticDriveUploadFailure{});
    }
  }
  if (!switches.createAscii) co_return;
  const auto ascii = co_await (this->*createAscii)(file);
  if (!ascii) {
    zelvoLog()->debug("[Mediator] ASCII creation FAILED for " + file.string());
    emit(AsciiUploadToDriveFailure{});
    co_return;
  }
  zelvoLog()->debug("[Mediator] ASCII creation SUCCESS at " + ascii->string());
  emit(AsciiCreatedAutomatically{});
  // A missing sign-in takes this branch as well as a switch that is off, under the same log text.
  // The export stays on disk.
  if (!signedIn || !switches.uploadAscii) {
    zelvoLog()->debug("[Mediator] ASCII auto-upload is disabled. Skipping upload for " + ascii->string());
    co_return;
  }
  // The export goes up under its own file name but with the comment read from the measurement.
  const auto name = ascii->filename().string();
  if (co_await uploadFile(*ascii, name, metadata->comment)) {
    zelvoLog()->debug("[Mediator] ASCII upload SUCCESS for " + name);
    emit(AsciiUploadToDriveSuccess{});
  } else {
    zelvoLog()->debug("[Mediator] ASCII upload FAILED for " + name);
    emit(AutomaticDriveUploadFailure{});
  }
}

QCoro::Task<bool> DriveUploadCubit::uploadFile(std::filesystem::path file, std::string name,
                                                std::optional<std::string> comment) {
  auto self = shared_from_this();
  if (!_links.drive) co_return false;
  // The folder is derived before name is moved into the call below.
  const auto folder = subFolderNameFrom(name);
  auto uploaded = co_await _links.drive->uploadFile(std::move(file), std::move(name), folder, [](double) {},
                                                    comment.value_or(std::string()));
  co_return uploaded.isSuccess();
}

QCoro::Task<std::optional<DriveUploadCubit::Metadata>> DriveUploadCubit::tesmarMetadata(std::filesystem::path file) {
  auto self = shared_from_this();
  // Created on first use and kept in _links, so later files share the same front end.
  if (!_links.tesmarMagician) _links.tesmarMagician = TesmarIoMagician::create();
  auto info = co_await _links.tesmarMagician->rawInfo(file);
  if (!info.isSuccess()) co_return std::nullopt;
  co_return Metadata{info.value().mainHeader.comment(), file.filename().string()};
}

QCoro::Task<std::optional<DriveUploadCubit::Metadata>> DriveUploadCubit::loadMetadata(std::filesystem::path file) {
  auto self = shared_from_this();
  if (!_links.ombrilexMagician) _links.ombrilexMagician = OmbrilexIoMagician::create();
  auto report = co_await _links.ombrilexMagician->getMeasurementReport(file);
  if (!report.isSuccess()) co_return std::nullopt;
  co_return Metadata{report.value().comment, file.filename().string()};
}

QCoro::Task<std::optional<std::filesystem::path>> DriveUploadCubit::createTesmarAscii(std::filesystem::path file) {
  auto self = shared_from_this();
  if (!_links.exports.tesmarAttempt) co_return std::nullopt;
  const auto target = LegacyFileKind::txt(file).path();
  // The first attempt starts at once and the wait grows with the number: 250 ms before the second,
  // 500 ms before the third. Waiting at the head of the loop means no delay follows the last
  // failure. A conversion that returns false is retried just like one that throws.
  for (int attempt = 0; attempt < kTesmarAsciiAttempts; ++attempt) {
    if (attempt > 0) {
      zelvoLog()->debug("[Mediator] ASCII retry attempt #" + std::to_string(attempt));
      co_await sleepFor(*_links.clock, kTesmarAsciiRetryStep * attempt);
    }
    // A throwing conversion counts as a failed attempt, so the user still learns the export failed.
    try {
      if (co_await _links.exports.tesmarAttempt(file, target)) co_return target;
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("[Mediator] ASCII conversion threw: ") + error.what());
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::filesystem::path>> DriveUploadCubit::createLoadAscii(std::filesystem::path file) {
  auto self = shared_from_this();
  if (!_links.exports.load) co_return std::nullopt;
  try {
    // Awaited inside the try, so an exception from the export's task ends up here as a failed
    // export instead of leaving uploadMeasurement without a state. Unlike the .tesmar export, this
    // one gets a single attempt.
    co_return co_await _links.exports.load(file);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("[Mediator] ASCII conversion threw: ") + error.what());
    co_return std::nullopt;
  }
}

}  // namespace quantorium
