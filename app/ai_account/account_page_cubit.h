#pragma once
// The account tab's sign-in state: whether a user is signed in, since when through the form, and
// the last failure or notice. It persists under "account_page_cubit"; at creation it restores the
// saved sign-in, which ends 70 days after the last login through the form.
//
//   auto account = std::make_shared<AccountPageCubit>(client, store, clock);
//   runDetached(account->restorePersistedLogin());
//   co_await account->login(email, password);
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ai_account/email_password_sign_in.h"
#include "foundation/clock.h"
#include "foundation/persisted_cubit.h"
#include "shell_interface/root_slots.h"

namespace quantorium {

struct AccountPageState {
  bool isLoggedIn = false;
  bool loading = false;
  std::optional<SystemTime> lastInteractiveLoginAt;
  std::optional<std::string> error;
  // The kind of the failure the error tells, where it came from the account client.
  std::optional<AccountFailure::Kind> errorKind;
  std::optional<std::string> infoMessage;

  // Keeps what is not given; a given nothing clears error (and its kind), infoMessage or
  // lastInteractiveLoginAt.
  struct Change {
    std::optional<std::optional<std::string>> error;
    std::optional<std::optional<std::string>> infoMessage;
    std::optional<bool> isLoggedIn;
    std::optional<std::optional<SystemTime>> lastInteractiveLoginAt;
    std::optional<bool> loading;
  };
  AccountPageState copyWith(Change change) const;
  AccountPageState setError(std::string message, std::optional<AccountFailure::Kind> kind = std::nullopt) const;

  bool operator==(const AccountPageState&) const = default;
};

PersistedStateCodec<AccountPageState> accountPageStateCodec();

class AccountPageCubit final : public PersistedCubit<AccountPageState>,
                               public root_slots::AccountPageCubit,
                               public std::enable_shared_from_this<AccountPageCubit> {
 public:
  static constexpr const char* kStoragePrefix = "account_page_cubit";
  static constexpr std::chrono::seconds kSignInLifetime{6'048'000};  // 70 days

  AccountPageCubit(std::shared_ptr<AccountSignIn> client, std::shared_ptr<PersistedStateStore> store,
                   Clock& clock = Clock::system());

  bool isLoggedIn() const override { return state().isLoggedIn; }

  QCoro::Task<> login(std::string email, std::string password);
  QCoro::Task<> registerAccount(std::string email, std::string password);
  QCoro::Task<> logout();
  // Once at creation, right after the stored state was read.
  QCoro::Task<> restorePersistedLogin();

 private:
  void begin();
  void fail(const std::string& prefix, const AccountFailure& failure);

  std::shared_ptr<AccountSignIn> _client;
  Clock& _clock;
};

}  // namespace quantorium
