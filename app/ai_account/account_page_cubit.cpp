/*
 * Runs sign-in, registration and sign-out through the account client and publishes the result as
 * one state value. Its login, registration and logout calls share a path: old messages are cleared
 * and loading is raised, the client is awaited, a failure is recorded, and a last emission lowers
 * loading. Whether a user counts as signed in is asked of the client rather than concluded from a
 * call's outcome. The restore step compares the stored state with the client, so it has to run
 * after that state was read.
 */
#include "ai_account/account_page_cubit.h"

#include <nlohmann/json.hpp>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

AccountPageState AccountPageState::copyWith(Change change) const {
  AccountPageState next = *this;
  // A given error, even an empty one, drops the old kind, so a kind cannot outlive the message it
  // belongs to. That is why setError assigns the kind after copyWith.
  if (change.error) {
    next.error = *change.error;
    next.errorKind.reset();
  }
  if (change.infoMessage) next.infoMessage = *change.infoMessage;
  if (change.isLoggedIn) next.isLoggedIn = *change.isLoggedIn;
  if (change.lastInteractiveLoginAt) next.lastInteractiveLoginAt = *change.lastInteractiveLoginAt;
  if (change.loading) next.loading = *change.loading;
  return next;
}

AccountPageState AccountPageState::setError(std::string message, std::optional<AccountFailure::Kind> kind) const {
  auto next = copyWith({.error = std::optional(std::move(message)), .infoMessage = std::optional<std::string>()});
  next.errorKind = kind;
  return next;
}

PersistedStateCodec<AccountPageState> accountPageStateCodec() {
  return {
      [](const AccountPageState& state) {
        // Loading, the messages and the failure kind are left out, so they do not survive a
        // restart.
        nlohmann::ordered_json json;
        json["isLoggedIn"] = state.isLoggedIn;
        json["lastInteractiveLoginAt"] = state.lastInteractiveLoginAt
                                             ? nlohmann::ordered_json(formatIso8601Utc(*state.lastInteractiveLoginAt))
                                             : nlohmann::ordered_json(nullptr);
        return json;
      },
      [](const nlohmann::ordered_json& json) -> Result<std::string, AccountPageState> {
        // Anything but an object fails; inside an object, a missing field, a wrong type or an
        // unreadable time keeps its default.
        if (!json.is_object()) return Failure(std::string("not an object"));
        AccountPageState state;
        if (json.contains("isLoggedIn") && json["isLoggedIn"].is_boolean()) state.isLoggedIn = json["isLoggedIn"].get<bool>();
        if (json.contains("lastInteractiveLoginAt") && json["lastInteractiveLoginAt"].is_string()) {
          SystemTime time;
          if (parseIso8601(json["lastInteractiveLoginAt"].get<std::string>(), time)) state.lastInteractiveLoginAt = time;
        }
        return Success(state);
      },
  };
}

AccountPageCubit::AccountPageCubit(std::shared_ptr<AccountSignIn> client, std::shared_ptr<PersistedStateStore> store,
                                   Clock& clock)
    : PersistedCubit(AccountPageState{}, kStoragePrefix, accountPageStateCodec(), std::move(store)),
      _client(std::move(client)),
      _clock(clock) {}

void AccountPageCubit::begin() {
  emit(state().copyWith({.error = std::optional<std::string>(), .infoMessage = std::optional<std::string>(),
                         .loading = true}));
}

void AccountPageCubit::fail(const std::string& prefix, const AccountFailure& failure) {
  zelvoLog()->error("Error: " + failure.text, {.error = failure.text, .stackTrace = StackTrace::current()});
  emit(state().setError(prefix + failure.text, failure.kind));
}

QCoro::Task<> AccountPageCubit::login(std::string email, std::string password) {
  // Holds the cubit until the coroutine ends, even if its owner lets go during the wait.
  auto self = shared_from_this();
  begin();
  const auto outcome = co_await _client->signIn(std::move(email), std::move(password));
  if (outcome.isFailure()) {
    fail("Login failed: ", *outcome.failure());
  } else if (_client->isSignedIn()) {
    // Success alone is not enough: the client must also report a signed-in user. The 70 days count
    // from this moment.
    emit(state().copyWith({.isLoggedIn = true, .lastInteractiveLoginAt = std::optional(_clock.now())}));
  }
  emit(state().copyWith({.loading = false}));
}

QCoro::Task<> AccountPageCubit::registerAccount(std::string email, std::string password) {
  auto self = shared_from_this();
  begin();
  const auto outcome = co_await _client->signUp(std::move(email), std::move(password));
  if (outcome.isFailure()) fail("Registration failed: ", *outcome.failure());
  emit(state().copyWith({.loading = false}));
}

QCoro::Task<> AccountPageCubit::logout() {
  auto self = shared_from_this();
  begin();
  const auto outcome = co_await _client->signOut();
  if (outcome.isFailure()) fail("Logout failed: ", *outcome.failure());
  // The state follows the client: a sign-out the service did not confirm still ended it here.
  if (!_client->isSignedIn()) {
    // copyWith keeps the error that fail may just have set, so a failed sign-out can show its
    // message and still end signed out.
    emit(state().copyWith({.isLoggedIn = false, .lastInteractiveLoginAt = std::optional<SystemTime>()}));
  }
  emit(state().copyWith({.loading = false}));
}

QCoro::Task<> AccountPageCubit::restorePersistedLogin() {
  auto self = shared_from_this();
  const auto signedOut = [this] {
    emit(state().copyWith({.isLoggedIn = false, .lastInteractiveLoginAt = std::optional<SystemTime>(), .loading = false}));
  };
  std::optional<std::string> trouble;
  try {
    if (!_client->isSignedIn()) {
      if (state().isLoggedIn || state().lastInteractiveLoginAt) signedOut();
      co_return;
    }
    const auto now = _clock.now();
    // A signed-in client without a stored time starts its 70 days now.
    const auto since = state().lastInteractiveLoginAt.value_or(now);
    // The comparison is strict: a login on 1 January at 12:00 still holds 70 days later at exactly
    // 12:00 and ends after that.
    if (since + kSignInLifetime < now) {
      const auto outcome = co_await _client->signOut();
      if (outcome.isFailure()) {
        trouble = outcome.failure()->text;
      } else {
        signedOut();
        emit(state().copyWith({.infoMessage = std::optional<std::string>("Your saved login expired. Please log in again.")}));
        co_return;
      }
    } else {
      // Keeps the old time, so restarting the program does not extend the sign-in.
      emit(state().copyWith({.isLoggedIn = true, .lastInteractiveLoginAt = std::optional(since)}));
      co_return;
    }
  } catch (const std::exception& e) {
    trouble = e.what();
  }
  // Reached after a failed sign-out or an exception; the other branches have returned.
  zelvoLog()->error("Failed to restore saved login", {.error = trouble, .stackTrace = StackTrace::current()});
  // Signed out here means signed out in the client too: no token answers for a signed-out user.
  _client->forgetSignIn();
  signedOut();
}

}  // namespace quantorium
