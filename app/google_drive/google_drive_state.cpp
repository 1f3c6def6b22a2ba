/*
 * Feeds the pages from two sources: the login's authorization flag becomes auth states, and the
 * Drive listings become months of files that are also stored as JSON. Sign-in results reach the
 * bloc as events from the flag's stream, not from the login call itself. The mediator starts the
 * list's init() when the state turns authorized, and from then on finished uploads and published
 * listings drive the cubit. Listeners are cancelled before their holder closes, and coroutines
 * keep what they use alive across a co_await.
 */
#include "google_drive/google_drive_state.h"

#include <nlohmann/json.hpp>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// These names are written into the stored JSON. If one is changed, codec() no longer knows the
// lists stored under the old name and reads them as an empty state.
constexpr const char* kLoadingType = "GoogleArchiveLoadingState";
constexpr const char* kReadyType = "GoogleArchiveState";

}  // namespace

std::string GoogleDriveAuthState::toString() const {
  std::string kindName = kind == Kind::authorized  ? "GoogleDriveAuthorized"
                         : kind == Kind::loggingIn ? "GoogleDriveLoggingIn"
                                                   : "GoogleDriveUnauthorized";
  std::string text = kindName + "(name: " + name + ", email: " + email;
  if (failure) text += ", failure: " + *failure;
  if (notSetUp) text += ", notSetUp";
  return text + ")";
}

// The base is built before _login, so the starting state is read from the parameter while it still
// holds the pointer. Events run concurrently, so the flag's event can be handled while a sign-in
// is still waiting.
GoogleDriveAuthBloc::GoogleDriveAuthBloc(std::shared_ptr<GoogleLogIn> login)
    : LoggingBloc(login->isAuthorized() ? GoogleDriveAuthState::authorized(login->displayName().value_or(""),
                                                                          login->email().value_or(""))
                                        : GoogleDriveAuthState::unauthorized(login->displayName().value_or(""),
                                                                            login->email().value_or("")),
                  archiveLog(), EventProcessing::concurrent),
      _login(std::move(login)) {
  _authorized = _login->isAuthorizedStream().listen(
      [this](const bool&) { add(GoogleDriveSetAuthorizedState{_login->isAuthorized()}); });
}

void GoogleDriveAuthBloc::close() {
  _authorized.cancel();
  LoggingBloc::close();
}

// A missing name or email becomes an empty text. The state starts without failure and notSetUp, so
// both last only until the next state built here.
GoogleDriveAuthState GoogleDriveAuthBloc::stateFor(bool authorized) const {
  auto name = _login->displayName().value_or("");
  auto email = _login->email().value_or("");
  return authorized ? GoogleDriveAuthState::authorized(std::move(name), std::move(email))
                    : GoogleDriveAuthState::unauthorized(std::move(name), std::move(email));
}

// A successful sign-in emits nothing here: the login's flag stream adds
// GoogleDriveSetAuthorizedState, and that event emits the authorized state.
QCoro::Task<> GoogleDriveAuthBloc::handle(GoogleDriveAuthEvent event) {
  if (std::holds_alternative<GoogleDriveLogin>(event)) {
    // A second request while signing in, or when already signed in, is dropped, so two quick
    // clicks start one sign-in.
    if (state().kind != GoogleDriveAuthState::Kind::unauthorized) co_return;
    if (!_login->isSetUp()) {
      archiveLog()->warning("Google sign-in is not set up: no client id");
      auto next = stateFor(false);
      next.notSetUp = true;
      emit(std::move(next));
      co_return;
    }
    emit(GoogleDriveAuthState::loggingIn(state()));
    // The coroutine's own copy keeps the login alive while it is suspended.
    auto login = _login;
    std::optional<std::string> failure;
    try {
      co_await login->login();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // A failed sign-in changes no flag, so nothing else would end the signing in.
    if (failure) {
      onError(*failure);
      // The bloc may have closed, or the flag's event may have changed the state, during the wait.
      // Only a state that still says signing in is replaced.
      if (!isClosed() && state().kind == GoogleDriveAuthState::Kind::loggingIn) {
        auto next = stateFor(false);
        next.failure = failure;
        emit(std::move(next));
      }
    }
    co_return;
  }
  if (std::holds_alternative<GoogleDriveSilentLogin>(event)) {
    auto login = _login;
    co_await login->silentLogin();
    co_return;
  }
  // The two other alternatives have returned above, so std::get cannot throw here.
  emit(stateFor(std::get<GoogleDriveSetAuthorizedState>(event).authorized));
}

std::string GoogleDriveArchiveState::toString() const {
  std::size_t count = 0;
  for (const auto& month : months)
    for (const auto& day : month.days) count += day.files.size();
  return std::string(loading ? "GoogleDriveLoading" : "GoogleDriveReady") + "(months: " + std::to_string(months.size()) +
         ", files: " + std::to_string(count) + ")";
}

std::vector<CloudUlmeraxFile> filesToShowInApp(const std::vector<CloudUlmeraxFile>& files) {
  std::vector<CloudUlmeraxFile> shown;
  for (const auto& file : files)
    if (isBinaryUlmeraxFile(file)) shown.push_back(file);
  return shown;
}

// Writes and reads the stored list. An unknown type gives the default state as a success, while
// damaged months give a failure, so one unreadable month rejects the whole list instead of leaving
// a gap.
PersistedStateCodec<GoogleDriveArchiveState> GoogleDriveArchiveCubit::codec() {
  return {
      [](const GoogleDriveArchiveState& state) {
        nlohmann::ordered_json months = nlohmann::ordered_json::array();
        for (const auto& month : state.months)
          months.push_back(monthToJson<CloudUlmeraxFile>(month, [](const CloudUlmeraxFile& file) { return file.toJson(); }));
        return nlohmann::ordered_json{{"runtimeType", state.loading ? kLoadingType : kReadyType}, {"months", months}};
      },
      [](const nlohmann::ordered_json& json) -> Result<std::string, GoogleDriveArchiveState> {
        if (!json.is_object()) return Failure(std::string("The stored Drive list is not an object"));
        const auto type = json.contains("runtimeType") && json["runtimeType"].is_string()
                              ? json["runtimeType"].get<std::string>()
                              : std::string();
        if (type != kReadyType && type != kLoadingType) return Success(GoogleDriveArchiveState{});
        GoogleDriveArchiveState state{type == kLoadingType, {}};
        if (json.contains("months")) {
          if (!json["months"].is_array()) return Failure(std::string("The stored months are not a list"));
          for (const auto& month : json["months"]) {
            auto read = monthFromJson<CloudUlmeraxFile>(month, &CloudUlmeraxFile::fromJson);
            if (read.isFailure()) return Failure(read.failure().value_or("unreadable month"));
            state.months.push_back(std::move(read).value());
          }
        }
        return Success(std::move(state));
      }};
}

GoogleDriveArchiveCubit::GoogleDriveArchiveCubit(std::shared_ptr<GoogleDrive> drive, std::shared_ptr<PersistedStateStore> store)
    : HydratedLoggingCubit(GoogleDriveArchiveState{}, kStorageKey, codec(), archiveLog(), std::move(store)),
      _drive(std::move(drive)) {}

// Listens before it refreshes, so the listing that the refresh publishes is already heard. The
// listeners hold weak pointers so that they don't keep the cubit alive.
QCoro::Task<> GoogleDriveArchiveCubit::init() {
  auto self = shared_from_this();
  _uploads = _drive->uploadedFileStream().listen([weak = weak_from_this()](const std::string&) {
    if (auto held = weak.lock()) runDetached(held->refresh());
  });
  _files = _drive->files().listen([weak = weak_from_this()](const std::vector<CloudUlmeraxFile>& files) {
    auto held = weak.lock();
    if (!held) return;
    held->_cloudFiles = filesToShowInApp(files);
    held->updateState();
  });
  co_await refresh();
}

// A successful listing has reached _cloudFiles through the files() listener. After a failed one
// _cloudFiles is unchanged, and updateState() still ends the loading, with the last files received
// or none.
QCoro::Task<> GoogleDriveArchiveCubit::refresh() {
  auto self = shared_from_this();
  co_await updateCloudFiles();
  if (!isClosed()) updateState();
}

QCoro::Task<> GoogleDriveArchiveCubit::updateCloudFiles() {
  auto self = shared_from_this();
  // The months stay in the loading state, so the pages can go on showing them during the listing.
  emit(state().asLoading());
  (void)co_await _drive->getAllFiles();
}

void GoogleDriveArchiveCubit::updateState() { emit(GoogleDriveArchiveState::done(monthsFromUlmeraxFile(_cloudFiles))); }

void GoogleDriveArchiveCubit::resetHydratedState() { emit(GoogleDriveArchiveState{}); }

// The listeners go first, so that neither can emit into a closed cubit.
void GoogleDriveArchiveCubit::close() {
  _uploads.cancel();
  _files.cancel();
  HydratedLoggingCubit::close();
}

GoogleDriveAuthMediator::GoogleDriveAuthMediator(std::shared_ptr<GoogleDriveAuthBloc> auth,
                                                 std::shared_ptr<GoogleDriveArchiveCubit> archive)
    : _archive(std::move(archive)) {
  // Compares kinds only, so a new name or failure text under the same kind does nothing. Signing
  // in counts as a kind of its own: unauthorized, loggingIn, unauthorized after a failed sign-in
  // empties the list again.
  _states = auth->stream().listen([this, last = auth->state().kind](const GoogleDriveAuthState& state) mutable {
    if (state.kind == last) return;
    last = state.kind;
    if (state.kind == GoogleDriveAuthState::Kind::authorized) runDetached(_archive->init());
    else if (state.kind == GoogleDriveAuthState::Kind::unauthorized) _archive->resetHydratedState();
  });
}

}  // namespace quantorium
