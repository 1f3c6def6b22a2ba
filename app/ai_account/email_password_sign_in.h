#pragma once
// The client of the maker's cloud accounts: e-mail and password in, an ID token and a refresh token
// out. The sign-in is kept in the encrypted persisted-state store, so it survives a restart; the
// ID token is refreshed when it has expired. It is also the firmware's CloudSignInClient.
//
//   auto client = std::make_shared<EmailPasswordSignIn>(AccountCloudSettings::fromEnvironment(), store, clock);
//   auto signedIn = co_await client->signIn(email, password);   // a failure says why, in words
//   auto token = co_await client->idToken();
//
// Endpoints below the base URL (POST, JSON bodies): "signIn" and "signUp" take {"email",
// "password"}; "signIn" and "refresh" answer {"idToken", "refreshToken", "expiresIn"} (seconds);
// "refresh" takes {"refreshToken"}; "signOut" takes {"refreshToken"} and ends it at the service.
//
// Addresses must be https (plain http only to a loopback host). Tokens and passwords never reach a
// log or a failure text; an e-mail address only at debug level.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "firmware/cloud_sign_in.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "foundation/result.h"

class QNetworkAccessManager;

class QNetworkReply;

namespace quantorium {

// Where the account service lives (D15): the deployment setting QUANTORIUM_ACCOUNT_SERVICE_URL.
// Without it (as shipped) there is none, and every request fails at once (notConfigured).
struct AccountCloudSettings {
  QUrl baseUrl;
  static AccountCloudSettings fromEnvironment();
};

// An address a request with credentials may go to: https, or http to a loopback host.
bool isAcceptedAccountAddress(const QUrl& address);

// Ends a request whose answer was taken (or given up on): no more signals from it, aborted, and
// deleted from its event loop.
void releaseReply(QNetworkReply* reply);

// The longest an ID token is taken to hold. A longer "expiresIn", or a stored expiry further
// ahead, is cut to it: a broken or hostile answer never overflows the time arithmetic, and the
// token is at worst refreshed sooner than it had to be.
inline constexpr std::chrono::hours kMaxIdTokenLifetime{24};

// When the token of an account-service answer expires: now plus its "expiresIn" seconds, within
// [now, now + kMaxIdTokenLifetime]; now when the answer has no whole number there.
SystemTime idTokenExpiryOf(SystemTime now, const nlohmann::json& answer);
// A stored expiry (milliseconds since the epoch): at most now + kMaxIdTokenLifetime; one before the
// epoch is the epoch (expired).
SystemTime storedIdTokenExpiry(SystemTime now, std::int64_t milliseconds);

struct AccountFailure {
  enum class Kind {
    wrongCredentials,
    accountExists,
    rejected,
    unreachable,
    timedOut,
    serviceFailed,
    refusedAddress,
    notSignedIn,
    notConfigured
  };
  Kind kind = Kind::serviceFailed;
  // What the user reads; never holds a token, a password or the e-mail address.
  std::string text;
};

// The operations the account state holder relies on.
class AccountSignIn {
 public:
  virtual ~AccountSignIn() = default;
  virtual QCoro::Task<Result<AccountFailure>> signIn(std::string email, std::string password) = 0;
  virtual QCoro::Task<Result<AccountFailure>> signUp(std::string email, std::string password) = 0;
  // Ends the sign-in and removes it from the token store at once, then tells the service.
  virtual QCoro::Task<Result<AccountFailure>> signOut() = 0;
  virtual bool isSignedIn() const = 0;
  // Drops the sign-in here and in the token store, without asking the service.
  virtual void forgetSignIn() = 0;
};

class EmailPasswordSignIn final : public AccountSignIn,
                                  public CloudSignInClient,
                                  public std::enable_shared_from_this<EmailPasswordSignIn> {
 public:
  static constexpr std::chrono::seconds kRequestTimeLimit{30};
  // A token this close to its expiry is refreshed before use.
  static constexpr std::chrono::seconds kExpiryMargin{60};
  static constexpr const char* kTokenStoreKey = "cloud_sign_in";

  EmailPasswordSignIn(AccountCloudSettings settings, std::shared_ptr<PersistedStateStore> store,
                      Clock& clock = Clock::system());
  ~EmailPasswordSignIn() override;

  QCoro::Task<Result<AccountFailure>> signIn(std::string email, std::string password) override;
  QCoro::Task<Result<AccountFailure>> signUp(std::string email, std::string password) override;
  QCoro::Task<Result<AccountFailure>> signOut() override;
  bool isSignedIn() const override { return _held.has_value(); }
  void forgetSignIn() override;

  QCoro::Task<Result<std::string, std::string>> idToken() override;

 private:
  struct Held {
    std::string idToken;
    std::string refreshToken;
    SystemTime idTokenExpiresAt;
  };
  struct Answer;

  QCoro::Task<Result<AccountFailure, Answer>> post(std::string endpoint, std::string body);
  void hold(Held held);

  AccountCloudSettings _settings;
  std::shared_ptr<PersistedStateStore> _store;
  Clock& _clock;
  std::unique_ptr<QNetworkAccessManager> _network;
  std::optional<Held> _held;
};

}  // namespace quantorium
