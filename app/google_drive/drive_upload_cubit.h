#pragma once
// The automatic handling of a new measurement file (an SD download's .tesmar, a USB download's
// .load): upload it to Drive, create its ASCII export beside it, upload that export, as the three
// automation switches say. The uploads need a Google sign-in and never open the browser consent.
// Each step's outcome is the state; the states carry no data, so an outcome equal to the last one
// is not emitted again.
//
//   auto uploads = DriveUploadCubit::create({.login = login, .drive = drive, .exports = exports});
//   uploads->setSwitches(switches);
//   co_await uploads->uploadTesmar(file);
//
// Thread contract: the UI event loop; the conversions run in workers. A running handling keeps
// its holder.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "google_drive/google_drive.h"
#include "google_drive/google_sign_in.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"

namespace quantorium {

class OmbrilexIoMagician;
class TesmarIoMagician;

struct DriveUploadIdle {
  bool operator==(const DriveUploadIdle&) const = default;
};
struct MeasurementUploadedToDrive {
  bool operator==(const MeasurementUploadedToDrive&) const = default;
};
struct AsciiCreatedAutomatically {
  bool operator==(const AsciiCreatedAutomatically&) const = default;
};
struct AsciiUploadToDriveSuccess {
  bool operator==(const AsciiUploadToDriveSuccess&) const = default;
};
// The ASCII export could not be created.
struct AsciiUploadToDriveFailure {
  bool operator==(const AsciiUploadToDriveFailure&) const = default;
};
// The upload of the measurement or of its export failed.
struct AutomaticDriveUploadFailure {
  bool operator==(const AutomaticDriveUploadFailure&) const = default;
};

using DriveUploadState = std::variant<DriveUploadIdle, MeasurementUploadedToDrive, AsciiCreatedAutomatically,
                                      AsciiUploadToDriveSuccess, AsciiUploadToDriveFailure, AutomaticDriveUploadFailure>;

// The automation switches the handling follows.
struct DriveAutoSwitches {
  bool uploadNewMeasurements = false;
  bool createAscii = false;
  bool uploadAscii = false;
  bool operator==(const DriveAutoSwitches&) const = default;
};

// The text exports the handling creates; the exporting room hands them in.
struct DriveUploadAsciiExports {
  // The export of a .load file: its path, or none when it failed.
  std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::filesystem::path load)> load;
  // One attempt at the text of a .tesmar file into `target`: true when it was written.
  std::function<QCoro::Task<bool>(std::filesystem::path tesmar, std::filesystem::path target)> tesmarAttempt;
};

class DriveUploadCubit final : public Cubit<DriveUploadState>, public std::enable_shared_from_this<DriveUploadCubit> {
 public:
  static constexpr int kTesmarAsciiAttempts = 3;
  static constexpr Duration kTesmarAsciiRetryStep = std::chrono::milliseconds(250);

  struct Links {
    std::shared_ptr<GoogleLogIn> login;
    std::shared_ptr<GoogleDrive> drive;
    DriveUploadAsciiExports exports;
    DriveAutoSwitches switches;
    Clock* clock = &Clock::system();
    // Null: new front ends.
    std::shared_ptr<TesmarIoMagician> tesmarMagician;
    std::shared_ptr<OmbrilexIoMagician> ombrilexMagician;
  };
  static std::shared_ptr<DriveUploadCubit> create(Links links);

  void setSwitches(DriveAutoSwitches switches) { _links.switches = switches; }
  const DriveAutoSwitches& switches() const { return _links.switches; }

  QCoro::Task<> uploadTesmar(std::filesystem::path file);
  QCoro::Task<> uploadLoad(std::filesystem::path file);

 private:
  struct Metadata {
    std::optional<std::string> comment;
    std::string name;
  };
  using MetadataReader = QCoro::Task<std::optional<Metadata>> (DriveUploadCubit::*)(std::filesystem::path);
  using AsciiExporter = QCoro::Task<std::optional<std::filesystem::path>> (DriveUploadCubit::*)(std::filesystem::path);

  explicit DriveUploadCubit(Links links);

  QCoro::Task<> uploadMeasurement(std::filesystem::path file, MetadataReader readMetadata, AsciiExporter createAscii,
                                  std::string extension);
  QCoro::Task<bool> uploadFile(std::filesystem::path file, std::string name, std::optional<std::string> comment);
  QCoro::Task<std::optional<Metadata>> tesmarMetadata(std::filesystem::path file);
  QCoro::Task<std::optional<Metadata>> loadMetadata(std::filesystem::path file);
  QCoro::Task<std::optional<std::filesystem::path>> createTesmarAscii(std::filesystem::path file);
  QCoro::Task<std::optional<std::filesystem::path>> createLoadAscii(std::filesystem::path file);

  Links _links;
};

}  // namespace quantorium
