#pragma once
// The Google sign-in and the Drive file list in the shape the pages use: GoogleDriveAuthBloc says
// whether the user is signed in (and why the last interactive sign-in failed), the persisted
// GoogleDriveArchiveCubit keeps the archive files on Drive by month and day, and the
// GoogleDriveAuthMediator refreshes that list at each sign-in and empties it at each sign-out.
//
// Thread contract: the UI event loop.
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "google_drive/google_drive.h"
#include "google_drive/google_sign_in.h"
#include "archive_catalog/logging_state_holders.h"
#include "archive_catalog/ulmerax_file.h"
#include "foundation/persisted_state_store.h"
#include "foundation/stream.h"

namespace quantorium {

struct GoogleDriveAuthState {
  enum class Kind { unauthorized, loggingIn, authorized };
  Kind kind = Kind::unauthorized;
  std::string name;
  std::string email;
  // Why the last interactive sign-in failed; only in unauthorized.
  std::optional<std::string> failure;
  // The last sign-in could not start: the installation has no client id.
  bool notSetUp = false;

  static GoogleDriveAuthState unauthorized(std::string name, std::string email, std::optional<std::string> failure = {}) {
    return {Kind::unauthorized, std::move(name), std::move(email), std::move(failure), false};
  }
  static GoogleDriveAuthState loggingIn(const GoogleDriveAuthState& from) {
    return {Kind::loggingIn, from.name, from.email, {}, false};
  }
  static GoogleDriveAuthState authorized(std::string name, std::string email) {
    return {Kind::authorized, std::move(name), std::move(email), {}, false};
  }
  bool isAuthorized() const { return kind == Kind::authorized; }
  // "GoogleDriveAuthorized(name: ..., email: ...)": account data, logged at debug only.
  std::string toString() const;
  bool operator==(const GoogleDriveAuthState&) const = default;
};

struct GoogleDriveLogin {};
struct GoogleDriveSilentLogin {};
struct GoogleDriveSetAuthorizedState {
  bool authorized = false;
};
using GoogleDriveAuthEvent = std::variant<GoogleDriveLogin, GoogleDriveSilentLogin, GoogleDriveSetAuthorizedState>;

class GoogleDriveAuthBloc final : public LoggingBloc<GoogleDriveAuthEvent, GoogleDriveAuthState> {
 public:
  explicit GoogleDriveAuthBloc(std::shared_ptr<GoogleLogIn> login);
  void close() override;

 protected:
  QCoro::Task<> handle(GoogleDriveAuthEvent event) override;

 private:
  GoogleDriveAuthState stateFor(bool authorized) const;

  std::shared_ptr<GoogleLogIn> _login;
  Subscription _authorized;
};

struct GoogleDriveArchiveState {
  bool loading = true;
  std::vector<Month<CloudUlmeraxFile>> months;

  GoogleDriveArchiveState asLoading() const { return {true, months}; }
  static GoogleDriveArchiveState done(std::vector<Month<CloudUlmeraxFile>> months) { return {false, std::move(months)}; }
  std::string toString() const;
  // Equal when the months are, as the list shows nothing else.
  friend bool operator==(const GoogleDriveArchiveState& a, const GoogleDriveArchiveState& b) {
    return a.loading == b.loading && a.months == b.months;
  }
};

// The archive files the pages show: measurement files only, so ASCII exports on Drive are left out.
std::vector<CloudUlmeraxFile> filesToShowInApp(const std::vector<CloudUlmeraxFile>& files);

class GoogleDriveArchiveCubit final : public HydratedLoggingCubit<GoogleDriveArchiveState>,
                                      public std::enable_shared_from_this<GoogleDriveArchiveCubit> {
 public:
  static constexpr const char* kStorageKey = "GoogleDriveArchiveCubit";
  static PersistedStateCodec<GoogleDriveArchiveState> codec();

  explicit GoogleDriveArchiveCubit(std::shared_ptr<GoogleDrive> drive,
                                   std::shared_ptr<PersistedStateStore> store);
  // Follows the uploads and the listings, then refreshes; each run replaces the last one's subscriptions.
  QCoro::Task<> init();
  QCoro::Task<> updateCloudFiles();
  void updateState();
  void resetHydratedState();
  void close() override;

  const std::vector<CloudUlmeraxFile>& cloudFiles() const { return _cloudFiles; }

 private:
  QCoro::Task<> refresh();

  std::shared_ptr<GoogleDrive> _drive;
  std::vector<CloudUlmeraxFile> _cloudFiles;
  Subscription _uploads;
  Subscription _files;
};

// Couples the two: a sign-in refreshes the Drive list, a sign-out empties it. Only changes count,
// not the state found at creation.
class GoogleDriveAuthMediator {
 public:
  GoogleDriveAuthMediator(std::shared_ptr<GoogleDriveAuthBloc> auth, std::shared_ptr<GoogleDriveArchiveCubit> archive);

 private:
  std::shared_ptr<GoogleDriveArchiveCubit> _archive;
  Subscription _states;
};

}  // namespace quantorium
