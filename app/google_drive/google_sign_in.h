#pragma once
// Google sign-in for an installed application: the browser consent through a loopback redirect
// on 127.0.0.1 with PKCE (S256), the credentials kept in the secure store and read back silently
// at every start, and an authorized HTTP client that refreshes its access token by itself.
//
//   auto desktop = GoogleLoginDesktop::create({settings, keys, &clock, prompt});
//   auto login = std::make_shared<TimeoutGoogleLogIn>(desktop, clock);   // what the system uses
//   co_await login->silentLogin();                                       // at most 10 s
//   if (auto client = login->client(); client.isSome()) ... client.value()->get(url) ...
//
// Tokens and the client secret never reach a log; account data only at debug level.
//
// Thread contract: the UI event loop; the secure store is read and written in workers.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/secure_key_storage.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/result.h"
#include "foundation/stream.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;

namespace quantorium {

// Where Google lives and who the program is to it. Deployment settings (D7): the client id and
// secret come from QUANTORIUM_GOOGLE_CLIENT_ID / QUANTORIUM_GOOGLE_CLIENT_SECRET; the endpoint
// roots and the consent time limit can be set for tests and installations behind a gateway.
struct GoogleSignInSettings {
  std::string clientId;
  std::string clientSecret;  // only ever sent in token requests
  // The authorization endpoint is accountsRoot + "o/oauth2/v2/auth".
  std::string accountsRoot = "https://accounts.google.com/";
  // Token requests go to tokenRoot + "token".
  std::string tokenRoot = "https://oauth2.googleapis.com/";
  // User info (apiRoot + "oauth2/v1/userinfo") and Drive (apiRoot + "drive/v3/", "upload/drive/v3/").
  std::string apiRoot = "https://www.googleapis.com/";
  // How long the loopback listener waits for the browser's redirect.
  Duration consentTimeLimit = std::chrono::minutes(10);

  // The deployment settings of the process: QUANTORIUM_GOOGLE_CLIENT_ID, _CLIENT_SECRET,
  // _ACCOUNTS_ROOT, _TOKEN_ROOT, _API_ROOT and _CONSENT_TIME_LIMIT_S; unset ones keep the defaults.
  static GoogleSignInSettings fromEnvironment();

  QUrl authorizationEndpoint() const;
  QUrl tokenEndpoint() const;
  QUrl userInfoEndpoint() const;
};

// The scopes asked for at sign-in, in this order.
const std::vector<std::string>& googleSignInScopes();

// The persisted-state key of the stored credentials record.
inline constexpr const char* kGoogleCredentialsKey = "access_credentials_key";

// A request that did not get an HTTP answer, or whose token refresh failed, or whose body (an
// upload's file) could not be read.
struct GoogleHttpError {
  enum class Kind { noConnection, tokenRefresh, fileRead, other };
  Kind kind = Kind::other;
  std::string message;
  std::string toString() const { return message; }
  bool operator==(const GoogleHttpError&) const = default;
};

struct GoogleHttpAnswer {
  int status = 0;
  QByteArray body;
};

// Waits for the reply and answers its status and body, or why there was none. The reply is deleted.
QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> googleAnswerOf(QNetworkReply* reply);

struct GoogleCredentials {
  std::string tokenType = "Bearer";
  std::string accessToken;
  SystemTime expiry{};
  std::optional<std::string> refreshToken;
  std::optional<std::string> idToken;
  std::vector<std::string> scopes;
};

// The stored record: {"accessToken": {"type", "data", "expiry"}, "refreshToken", "idToken",
// "scopes", "name", "email"}.
struct StoredGoogleAccount {
  GoogleCredentials credentials;
  std::string name;
  std::string email;
  nlohmann::ordered_json toJson() const;
  static Result<std::string, StoredGoogleAccount> fromJson(const nlohmann::ordered_json& json);
};

// The authorized HTTP client: every request carries the current access token, refreshed with the
// refresh token shortly before it expires. Refreshed tokens live in memory only.
class GoogleAuthDesktopClient : public std::enable_shared_from_this<GoogleAuthDesktopClient> {
 public:
  GoogleAuthDesktopClient(GoogleCredentials credentials, GoogleSignInSettings settings, Clock& clock);
  ~GoogleAuthDesktopClient();

  QNetworkAccessManager& network() { return *_network; }
  const GoogleSignInSettings& settings() const { return _settings; }
  // The request with its Authorization header, after a refresh when the token has expired.
  QCoro::Task<Result<GoogleHttpError, QNetworkRequest>> authorize(QNetworkRequest request);
  QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> get(QUrl url);

 private:
  QCoro::Task<Result<GoogleHttpError>> refresh();

  GoogleCredentials _credentials;
  GoogleSignInSettings _settings;
  Clock* _clock;
  std::unique_ptr<QNetworkAccessManager> _network;
};

class GoogleLogIn {
 public:
  virtual ~GoogleLogIn() = default;
  // Interactive sign-in through the browser; throws with the reason when it fails.
  virtual QCoro::Task<> login() = 0;
  virtual QCoro::Task<> silentLogin() = 0;
  virtual QCoro::Task<> logout() = 0;
  virtual bool isAuthorized() const = 0;
  // Replays the current flag to each new listener.
  virtual Stream<bool> isAuthorizedStream() const = 0;
  virtual Option<std::shared_ptr<GoogleAuthDesktopClient>> client() const = 0;
  virtual std::optional<std::string> email() const = 0;
  virtual std::optional<std::string> displayName() const = 0;
  // False when the installation carries no client of its own, so no sign-in can start. No
  // default: a sign-in that wraps another says what the wrapped one says.
  virtual bool isSetUp() const = 0;
};

class GoogleLoginDesktop final : public GoogleLogIn, public std::enable_shared_from_this<GoogleLoginDesktop> {
 public:
  // Opens the consent address in the system browser; a failure says why it could not.
  using Prompt = std::function<Result<std::string>(const QUrl& address)>;
  struct Links {
    GoogleSignInSettings settings;
    std::shared_ptr<SecureKeyStorage> keys;
    Clock* clock = &Clock::system();
    Prompt prompt;
  };
  static std::shared_ptr<GoogleLoginDesktop> create(Links links);

  QCoro::Task<> login() override;
  QCoro::Task<> silentLogin() override;
  QCoro::Task<> logout() override;
  bool isAuthorized() const override { return _authorized.value().value_or(false); }
  Stream<bool> isAuthorizedStream() const override { return _authorized.stream(); }
  Option<std::shared_ptr<GoogleAuthDesktopClient>> client() const override;
  std::optional<std::string> email() const override { return _email; }
  std::optional<std::string> displayName() const override { return _name; }
  bool isSetUp() const override { return !_links.settings.clientId.empty() && !_links.settings.clientSecret.empty(); }

  // The port the open consent listens on; none while no consent is open.
  std::optional<int> consentPort() const;

 private:
  explicit GoogleLoginDesktop(Links links);
  struct Obtained {
    std::shared_ptr<GoogleAuthDesktopClient> client;
    GoogleCredentials credentials;
    std::string email;
    std::string name;
  };
  QCoro::Task<Obtained> obtainCredentials();
  QCoro::Task<std::optional<StoredGoogleAccount>> loadAutoRefreshClient();
  QCoro::Task<> saveAutoRefreshClient(StoredGoogleAccount account);
  QCoro::Task<> testClientAfterLogin();
  void signIn(std::shared_ptr<GoogleAuthDesktopClient> client, std::string name, std::string email);

  Links _links;
  std::shared_ptr<GoogleAuthDesktopClient> _client;
  std::optional<std::string> _email;
  std::optional<std::string> _name;
  ValueStreamController<bool> _authorized{false};
  // Ends the open consent's wait; a new sign-in calls it.
  std::function<void()> _endOpenConsent;
  std::weak_ptr<QTcpServer> _consentListener;
};

// Bounds the silent sign-in to the time limit and lets every caller share one pending attempt;
// everything else goes to the wrapped sign-in unchanged.
class TimeoutGoogleLogIn final : public GoogleLogIn, public std::enable_shared_from_this<TimeoutGoogleLogIn> {
 public:
  static constexpr Duration kTimeout = std::chrono::seconds(10);
  TimeoutGoogleLogIn(std::shared_ptr<GoogleLogIn> inner, Clock& clock, Duration timeout = kTimeout);

  QCoro::Task<> login() override { return _inner->login(); }
  QCoro::Task<> silentLogin() override;
  QCoro::Task<> logout() override { return _inner->logout(); }
  bool isAuthorized() const override { return _inner->isAuthorized(); }
  Stream<bool> isAuthorizedStream() const override { return _inner->isAuthorizedStream(); }
  Option<std::shared_ptr<GoogleAuthDesktopClient>> client() const override { return _inner->client(); }
  std::optional<std::string> email() const override { return _inner->email(); }
  std::optional<std::string> displayName() const override { return _inner->displayName(); }
  bool isSetUp() const override { return _inner->isSetUp(); }

 private:
  struct Pending {
    std::vector<Completer<bool>> waiters;
  };
  QCoro::Task<> runAttempt(std::shared_ptr<Pending> pending);

  std::shared_ptr<GoogleLogIn> _inner;
  Clock* _clock;
  Duration _timeout;
  std::shared_ptr<Pending> _pending;
};

// Text helpers of the sign-in, exposed for tests: a PKCE verifier of 128 unreserved characters, a
// state of 24 random bytes in base64url, and the S256 challenge of a verifier.
std::string makeCodeVerifier();
std::string makeOAuthState();
std::string codeChallengeOf(const std::string& verifier);

}  // namespace quantorium
