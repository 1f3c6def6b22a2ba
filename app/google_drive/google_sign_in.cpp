/*
 * Signs a desktop user in to Google with OAuth 2.0 in the browser and keeps an authorized HTTP
 * client for the Drive store. Interactive login opens a loopback listener, sends the browser to
 * the consent page, trades the returned code for tokens, asks for the user's name and email, then
 * saves the record in the secure store. Silent login rebuilds the client from that record, and
 * both end with a test request that may sign out again. The client refreshes its access token
 * before a request when expiry is near. A wrapper bounds how long callers wait for the silent
 * login.
 */
#include "google_drive/google_sign_in.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/network_errors.h"
#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

// Bounds what one connection may send before the blank line that ends its request head; past it
// the connection is answered with 400.
constexpr std::size_t kMaxRedirectRequestBytes = 16 * 1024;
// A token this close to its expiry is refreshed before a request.
constexpr auto kExpiryMargin = std::chrono::seconds(30);
// A transfer that moves no byte for this long ends with an error.
constexpr int kTransferTimeoutMs = 60'000;

// A variable that is set but empty counts as unset, so the fallback applies to both.
std::string environmentOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::move(fallback);
}

// Lets the endpoint methods append a path without caring how the root was written; applying it
// twice changes nothing, and an empty root becomes a lone slash.
std::string withSlash(std::string root) {
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 on success alone. Throwing keeps a buffer of zeros from ever becoming a
  // verifier or a state.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("The secure random source failed");
  return bytes;
}

// The URL alphabet without padding needs no escaping in a query: 24 bytes give 32 characters, 32
// bytes give 43.
std::string base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Keys and values are escaped one by one and the separators added afterwards, so a value such as
// "a b&c" goes out as "a%20b%26c" and cannot split into two fields.
QByteArray formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  QByteArray body;
  for (const auto& [key, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' +
            QUrl::toPercentEncoding(QString::fromStdString(value));
  }
  return body;
}


// The token answer: access token, lifetime, and what the code exchange adds. Never logged.
Result<std::string, GoogleCredentials> credentialsFromTokenAnswer(const QByteArray& body, SystemTime now,
                                                                  std::optional<GoogleCredentials> previous) {
  // With exceptions turned off, text that is not JSON yields a discarded value, which fails the
  // is_object check below like any other wrong answer.
  const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
  if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string())
    return Failure(std::string("The token answer has no access token"));
  // On a refresh the previous credentials are the base, so a refresh token, id token or scope list
  // that the answer leaves out is kept. The code exchange passes none and starts empty.
  GoogleCredentials credentials = previous.value_or(GoogleCredentials{});
  credentials.accessToken = json["access_token"].get<std::string>();
  if (json.contains("token_type") && json["token_type"].is_string()) credentials.tokenType = json["token_type"].get<std::string>();
  // An answer without a usable lifetime is taken to last an hour.
  std::int64_t lifetime = 3600;
  if (json.contains("expires_in") && json["expires_in"].is_number_integer()) lifetime = json["expires_in"].get<std::int64_t>();
  // A negative lifetime becomes zero, so the token counts as expired at once and the next
  // authorize refreshes it. With 3599 s received at 12:00:00 the expiry is 12:59:59.
  credentials.expiry = now + std::chrono::seconds(std::max<std::int64_t>(0, lifetime));
  if (json.contains("refresh_token") && json["refresh_token"].is_string())
    credentials.refreshToken = json["refresh_token"].get<std::string>();
  if (json.contains("id_token") && json["id_token"].is_string()) credentials.idToken = json["id_token"].get<std::string>();
  if (json.contains("scope") && json["scope"].is_string()) {
    // A scope list in the answer replaces the earlier one; without the clear, each refresh would
    // append the same scopes again.
    credentials.scopes.clear();
    const auto text = QString::fromStdString(json["scope"].get<std::string>());
    for (const auto& scope : text.split(' ', Qt::SkipEmptyParts)) credentials.scopes.push_back(scope.toStdString());
  }
  return Success(std::move(credentials));
}

// The reason of a refused token request: its status and Google's error code, never the body.
std::string tokenRefusal(const GoogleHttpAnswer& answer) {
  // The result reads like "status 400, invalid_grant"; a body that is not JSON or has no textual
  // error leaves just the status.
  const auto json = nlohmann::json::parse(answer.body.toStdString(), nullptr, false);
  std::string reason = "status " + std::to_string(answer.status);
  if (json.is_object() && json.contains("error") && json["error"].is_string()) reason += ", " + json["error"].get<std::string>();
  return reason;
}

QNetworkRequest formRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  return request;
}

// One request of the browser on the loopback listener.
struct RedirectRequest {
  std::string method;
  QUrlQuery query;
  // Becomes null if the socket is deleted while the token exchange runs; answerBrowser then does
  // nothing.
  QPointer<QTcpSocket> socket;
};

// Answers and closes one browser connection. Statuses other than 200 share the reason phrase
// "Error", and an empty page goes out with length 0 and no content type.
void answerBrowser(QTcpSocket* socket, int status, const QByteArray& page) {
  if (!socket) return;
  QByteArray head = status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 " + QByteArray::number(status) + " Error\r\n";
  if (!page.isEmpty()) head += "Content-Type: text/html; charset=UTF-8\r\n";
  head += "Content-Length: " + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n";
  // The answer outlives the listener: the socket goes once its bytes are out.
  socket->setParent(nullptr);
  // UniqueConnection keeps a second answer on the same socket from adding another deleteLater.
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater, Qt::UniqueConnection);
  socket->write(head + page);
  socket->flush();
  // Closing waits for bytes still queued to be written, so the page is not cut off.
  socket->disconnectFromHost();
}

// Reads the request head of one connection. Requests for other paths than the redirect's (a
// browser's favicon) are refused and the wait goes on; the first request for the redirect itself
// decides the sign-in.
void readRedirect(QTcpSocket* socket, Completer<RedirectRequest> arrived) {
  // A request head may arrive in several pieces. The buffer is shared with the handler and lives
  // as long as that connection does.
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, arrived]() mutable {
    *buffer += socket->readAll();
    const auto end = buffer->indexOf("\r\n\r\n");
    // No blank line yet: keep what came and wait for the next readyRead, unless the limit is
    // passed.
    if (end < 0) {
      if (static_cast<std::size_t>(buffer->size()) > kMaxRedirectRequestBytes) answerBrowser(socket, 400, {});
      return;
    }
    // A request line such as "GET /?code=x&state=y HTTP/1.1" splits into method, target and
    // version; fewer than three parts is not HTTP.
    const auto line = buffer->left(buffer->indexOf("\r\n")).split(' ');
    if (line.size() < 3) return answerBrowser(socket, 400, {});
    const QUrl target(QString::fromLatin1(line[1]));
    if (target.path() != "/" && !target.path().isEmpty()) return answerBrowser(socket, 404, {});
    // Once a redirect has been delivered, a later one cannot change the outcome and is answered
    // with 500.
    if (arrived.isDone()) return answerBrowser(socket, 500, {});
    // Completed from the event loop, not inside this signal: the sign-in may close the listener
    // and with it this socket.
    QMetaObject::invokeMethod(
        socket,
        [arrived, request = RedirectRequest{line[0].toStdString(), QUrlQuery(target.query()), QPointer<QTcpSocket>(socket)}]() mutable {
          // This copy and the one awaited in obtainCredentials share one outcome, so completing it
          // here resumes the sign-in.
          arrived.complete(std::move(request));
        },
        Qt::QueuedConnection);
  });
}

QByteArray successPage() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorization successful.</title></head>"
         "<body><h2 style=\"text-align: center\">Application has successfully obtained access credentials</h2>"
         "<p style=\"text-align: center\">This window can be closed now.</p></body></html>";
}

// Checks for the key before indexing, because operator[] on a const JSON object requires the key
// to exist. The exception it throws ends obtainCredentials, so an account without an email or a
// name does not sign in.
std::string textField(const nlohmann::json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || !json[key].is_string())
    throw std::runtime_error(std::string("The user info has no ") + key);
  return json[key].get<std::string>();
}

}  // namespace

// ----- settings -----

GoogleSignInSettings GoogleSignInSettings::fromEnvironment() {
  // The defaults of a fresh settings object serve as fallbacks for the roots and the time limit.
  // The client id and secret have no fallback here, and obtainCredentials refuses to start while
  // either is empty.
  GoogleSignInSettings settings;
  settings.clientId = environmentOr("QUANTORIUM_GOOGLE_CLIENT_ID", "");
  settings.clientSecret = environmentOr("QUANTORIUM_GOOGLE_CLIENT_SECRET", "");
  settings.accountsRoot = withSlash(environmentOr("QUANTORIUM_GOOGLE_ACCOUNTS_ROOT", settings.accountsRoot));
  settings.tokenRoot = withSlash(environmentOr("QUANTORIUM_GOOGLE_TOKEN_ROOT", settings.tokenRoot));
  settings.apiRoot = withSlash(environmentOr("QUANTORIUM_GOOGLE_API_ROOT", settings.apiRoot));
  const auto limit = environmentOr("QUANTORIUM_GOOGLE_CONSENT_TIME_LIMIT_S", "");
  if (!limit.empty()) {
    char* end = nullptr;
    const auto seconds = std::strtol(limit.c_str(), &end, 10);
    // The whole text must be a positive number: "90" sets 90 seconds, while "90s", "0" and "-5"
    // leave the default in place.
    if (end && *end == '\0' && seconds > 0) settings.consentTimeLimit = std::chrono::seconds(seconds);
  }
  return settings;
}

// The slash is ensured again here because settings can also be filled in without fromEnvironment.
QUrl GoogleSignInSettings::authorizationEndpoint() const {
  return QUrl(QString::fromStdString(withSlash(accountsRoot) + "o/oauth2/v2/auth"));
}
QUrl GoogleSignInSettings::tokenEndpoint() const { return QUrl(QString::fromStdString(withSlash(tokenRoot) + "token")); }
QUrl GoogleSignInSettings::userInfoEndpoint() const {
  return QUrl(QString::fromStdString(withSlash(apiRoot) + "oauth2/v1/userinfo"));
}

// The two userinfo scopes cover the name and email that obtainCredentials reads after the
// exchange; drive.file covers the app's access to Drive files.
const std::vector<std::string>& googleSignInScopes() {
  static const std::vector<std::string> scopes{"https://www.googleapis.com/auth/drive.file",
                                               "https://www.googleapis.com/auth/userinfo.profile",
                                               "https://www.googleapis.com/auth/userinfo.email"};
  return scopes;
}

// Makes the PKCE secret, 128 characters long, which is the most the standard allows.
std::string makeCodeVerifier() {
  static constexpr std::string_view kUnreserved =
      "0123456789-._~abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kUnreserved.size();
  std::string verifier;
  while (verifier.size() < 128) {
    // About 124 of 160 bytes pass the limit on average, so the outer loop often needs a second
    // batch.
    for (const unsigned char byte : randomBytes(160)) {
      // The alphabet has 66 characters, so the limit is 256 - 58 = 198. Byte 197 maps to index 65,
      // the last one, and 198 to 255 are dropped; kept, they would make the first 58 characters
      // likelier than the other 8. The size check ends the verifier in the middle of a batch.
      if (byte >= kLimit || verifier.size() == 128) continue;
      verifier += kUnreserved[byte % kUnreserved.size()];
    }
  }
  return verifier;
}

// A fresh value for each consent; the redirect has to bring it back unchanged, which ties the
// answer to the request made here.
std::string makeOAuthState() { return base64Url(QByteArray::fromStdString(randomBytes(24))); }

// The S256 form of PKCE: the browser's address carries just this hash, and the token endpoint
// compares it with the hash of the verifier sent in the exchange. The 32-byte digest becomes 43
// characters.
std::string codeChallengeOf(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest));
}

// ----- HTTP -----

QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> googleAnswerOf(QNetworkReply* reply) {
  // The reply is released through deleteLater because this coroutine may be resumed from inside
  // the reply's own finished signal, where deleting it directly is not allowed.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  co_await qCoro(reply).waitForFinished();
  const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Codes from 201 on are HTTP answers (404, 500, ...); below they say the transfer broke off,
  // also after a status line (a body cut short).
  const auto error = reply->error();
  // A 404 has a status and an error code above 200, so it is a Success that carries 404. A peer
  // that closes in the middle of a 200 body has a status too, but a code below 201, and becomes a
  // Failure.
  if (status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied))
    co_return Success(GoogleHttpAnswer{status.toInt(), reply->readAll()});
  // The kind lets callers tell being offline from other transfer failures.
  const auto kind = isConnectionError(reply->error()) ? GoogleHttpError::Kind::noConnection : GoogleHttpError::Kind::other;
  co_return Failure(GoogleHttpError{kind, reply->errorString().toStdString()});
}

// ----- credentials record -----

nlohmann::ordered_json StoredGoogleAccount::toJson() const {
  // The keys written here must match those fromJson reads, or records already stored stop loading.
  nlohmann::ordered_json json;
  json["accessToken"] = {{"type", credentials.tokenType},
                         {"data", credentials.accessToken},
                         {"expiry", formatIso8601Utc(credentials.expiry)}};
  if (credentials.refreshToken) json["refreshToken"] = *credentials.refreshToken;
  // A missing id token is written as null while a missing refresh token is left out; fromJson
  // reads both as absent.
  json["idToken"] = credentials.idToken ? nlohmann::ordered_json(*credentials.idToken) : nlohmann::ordered_json();
  json["scopes"] = credentials.scopes;
  json["name"] = name;
  json["email"] = email;
  return json;
}

// The token data, its expiry, the name and the email are required, and lacking one fails the whole
// record. Other fields are optional, and one of the wrong type is treated as missing. An expired
// token is accepted, since authorize refreshes it before use.
Result<std::string, StoredGoogleAccount> StoredGoogleAccount::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object() || !json.contains("accessToken") || !json["accessToken"].is_object())
    return Failure(std::string("The stored credentials have no access token"));
  const auto& token = json["accessToken"];
  StoredGoogleAccount account;
  if (!token.contains("data") || !token["data"].is_string() || !token.contains("expiry") || !token["expiry"].is_string())
    return Failure(std::string("The stored access token is incomplete"));
  account.credentials.accessToken = token["data"].get<std::string>();
  if (token.contains("type") && token["type"].is_string()) account.credentials.tokenType = token["type"].get<std::string>();
  // The parser writes the expiry straight into the account; on failure the half-filled account is
  // dropped.
  if (!parseIso8601(token["expiry"].get<std::string>(), account.credentials.expiry))
    return Failure(std::string("The stored access token has no readable expiry"));
  if (json.contains("refreshToken") && json["refreshToken"].is_string())
    account.credentials.refreshToken = json["refreshToken"].get<std::string>();
  if (json.contains("idToken") && json["idToken"].is_string()) account.credentials.idToken = json["idToken"].get<std::string>();
  if (json.contains("scopes") && json["scopes"].is_array())
    for (const auto& scope : json["scopes"])
      if (scope.is_string()) account.credentials.scopes.push_back(scope.get<std::string>());
  if (!json.contains("name") || !json["name"].is_string() || !json.contains("email") || !json["email"].is_string())
    return Failure(std::string("The stored credentials have no account"));
  account.name = json["name"].get<std::string>();
  account.email = json["email"].get<std::string>();
  return Success(std::move(account));
}

// ----- authorized client -----

GoogleAuthDesktopClient::GoogleAuthDesktopClient(GoogleCredentials credentials, GoogleSignInSettings settings, Clock& clock)
    : _credentials(std::move(credentials)),
      _settings(std::move(settings)),
      _clock(&clock),
      _network(std::make_unique<QNetworkAccessManager>()) {
  // Set on the manager, so it covers both the refresh and the requests made by get.
  _network->setTransferTimeout(kTransferTimeoutMs);
}

// Defined here, where QNetworkAccessManager is a complete type, as destroying the unique_ptr
// requires.
GoogleAuthDesktopClient::~GoogleAuthDesktopClient() = default;

QCoro::Task<Result<GoogleHttpError>> GoogleAuthDesktopClient::refresh() {
  // Holds the client across the awaits, since a logout may drop the owner's reference meanwhile.
  // It requires that the client is owned by a shared_ptr.
  auto self = shared_from_this();
  if (!_credentials.refreshToken)
    co_return Failure(GoogleHttpError{GoogleHttpError::Kind::tokenRefresh, "The access token expired and there is no refresh token"});
  const auto body = formBody({{"grant_type", "refresh_token"},
                              {"refresh_token", *_credentials.refreshToken},
                              {"client_id", _settings.clientId},
                              {"client_secret", _settings.clientSecret}});
  auto answer = co_await googleAnswerOf(_network->post(formRequest(_settings.tokenEndpoint()), body));
  if (answer.isFailure()) co_return Failure(answer.failure().value());
  if (answer.value().status != 200)
    co_return Failure(GoogleHttpError{GoogleHttpError::Kind::tokenRefresh,
                                      "The access token could not be refreshed (" + tokenRefusal(answer.value()) + ")"});
  // The current credentials go in as the base because a refresh answer commonly omits the refresh
  // token; without them the next refresh would have nothing to send.
  auto refreshed = credentialsFromTokenAnswer(answer.value().body, _clock->now(), _credentials);
  if (refreshed.isFailure())
    co_return Failure(GoogleHttpError{GoogleHttpError::Kind::tokenRefresh, refreshed.failure().value()});
  // Replaced after every check has passed, so a failed refresh leaves the old credentials as they
  // were. This updates the client's own copy; the stored record is not rewritten here.
  _credentials = std::move(refreshed).value();
  co_return Success<>::empty();
}

QCoro::Task<Result<GoogleHttpError, QNetworkRequest>> GoogleAuthDesktopClient::authorize(QNetworkRequest request) {
  auto self = shared_from_this();
  // With an expiry of 12:59:59 and the 30 s margin, requests from 12:59:29 on refresh first, so a
  // token does not run out on its way to the server.
  if (_clock->now() + kExpiryMargin >= _credentials.expiry) {
    auto refreshed = co_await refresh();
    if (refreshed.isFailure()) co_return Failure(refreshed.failure().value());
  }
  // Built after the possible refresh, so the header carries the new token.
  request.setRawHeader("Authorization", QByteArray::fromStdString(_credentials.tokenType + " " + _credentials.accessToken));
  co_return Success(std::move(request));
}

// Success means that an HTTP answer came, whatever its status; callers check for 200 themselves.
QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> GoogleAuthDesktopClient::get(QUrl url) {
  auto self = shared_from_this();
  auto request = co_await authorize(QNetworkRequest(url));
  if (request.isFailure()) co_return Failure(request.failure().value());
  co_return co_await googleAnswerOf(_network->get(request.value()));
}

// ----- desktop sign-in -----

std::shared_ptr<GoogleLoginDesktop> GoogleLoginDesktop::create(Links links) {
  // Instances start out in a shared_ptr because the coroutines below call shared_from_this.
  return std::shared_ptr<GoogleLoginDesktop>(new GoogleLoginDesktop(std::move(links)));
}

GoogleLoginDesktop::GoogleLoginDesktop(Links links) : _links(std::move(links)) {
  // Later code dereferences the clock without checking, so an absent one is replaced by the system
  // clock here.
  if (!_links.clock) _links.clock = &Clock::system();
}

Option<std::shared_ptr<GoogleAuthDesktopClient>> GoogleLoginDesktop::client() const {
  if (!_client) return None<std::shared_ptr<GoogleAuthDesktopClient>>();
  return Some(_client);
}

// Has a value while a consent's listener is open. The listener belongs to the running sign-in and
// is held weakly here, so the port disappears with it.
std::optional<int> GoogleLoginDesktop::consentPort() const {
  const auto listener = _consentListener.lock();
  if (!listener || !listener->isListening()) return std::nullopt;
  return listener->serverPort();
}

void GoogleLoginDesktop::signIn(std::shared_ptr<GoogleAuthDesktopClient> client, std::string name, std::string email) {
  _client = std::move(client);
  _name = std::move(name);
  _email = std::move(email);
  // Comes last, so whoever reacts to the change finds the client, name and email already set.
  _authorized.add(true);
}

// Runs one whole consent and returns its result without touching the signed-in state. Each failure
// leaves as an exception, logged once at the end.
QCoro::Task<GoogleLoginDesktop::Obtained> GoogleLoginDesktop::obtainCredentials() {
  auto self = shared_from_this();
  const auto& settings = _links.settings;
  try {
    if (settings.clientId.empty() || settings.clientSecret.empty())
      throw std::runtime_error("Google sign-in is not configured (no client id or secret)");
    // Only one consent at a time: a new sign-in ends the one still open.
    if (_endOpenConsent) std::exchange(_endOpenConsent, nullptr)();

    auto listener = std::make_shared<QTcpServer>();
    // Port 0 lets the system pick a free one, so the sign-in does not depend on a fixed port being
    // available.
    if (!listener->listen(QHostAddress::LocalHost, 0))
      throw std::runtime_error("Cannot listen on the loopback interface: " + listener->errorString().toStdString());
    _consentListener = listener;
    // The numeric address matches the IPv4 listener, where a host name might resolve to IPv6. The
    // exchange below must send the very same text again.
    const auto redirectUri = "http://127.0.0.1:" + std::to_string(listener->serverPort());
    // Stays in this coroutine until the exchange; the browser gets its hash.
    const auto verifier = makeCodeVerifier();
    const auto state = makeOAuthState();

    QUrl address = settings.authorizationEndpoint();
    QUrlQuery query;
    std::string scopes;
    for (const auto& scope : googleSignInScopes()) scopes += (scopes.empty() ? "" : " ") + scope;
    query.addQueryItem("client_id", QString::fromStdString(settings.clientId));
    query.addQueryItem("response_type", "code");
    query.addQueryItem("redirect_uri", QString::fromStdString(redirectUri));
    query.addQueryItem("scope", QString::fromStdString(scopes));
    query.addQueryItem("code_challenge", QString::fromStdString(codeChallengeOf(verifier)));
    query.addQueryItem("code_challenge_method", "S256");
    query.addQueryItem("state", QString::fromStdString(state));
    address.setQuery(query);

    Completer<RedirectRequest> arrived;
    // Tells the two reasons for an empty result apart, a newer sign-in or the time limit. It is
    // shared because the function stored in _endOpenConsent uses it too.
    auto superseded = std::make_shared<bool>(false);
    QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [raw = listener.get(), arrived] {
      while (auto* socket = raw->nextPendingConnection()) readRedirect(socket, arrived);
    });
    // The flag is set before the completer expires, so the waiting sign-in reads the right reason
    // when it resumes.
    _endOpenConsent = [arrived, superseded]() mutable {
      *superseded = true;
      arrived.expire();
    };
    const auto closeListener = [&] {
      listener->close();
      // A newer sign-in may have put its own listener here already; clearing without the
      // comparison would hide that one from consentPort.
      if (_consentListener.lock() == listener) _consentListener.reset();
    };

    // A browser that fails to open is logged and the wait goes on, ending with a redirect, a newer
    // sign-in or the time limit.
    if (_links.prompt) {
      const auto opened = _links.prompt(address);
      // The query carries the state and the challenge: only the endpoint is logged.
      if (opened.isFailure())
        archiveLog()->error("Failed to launch URL: " + settings.authorizationEndpoint().toString().toStdString() +
                            ", error: " + opened.failure().value_or("unknown"));
    } else {
      archiveLog()->error("Failed to launch URL: " + settings.authorizationEndpoint().toString().toStdString() +
                          ", error: no browser to open");
    }

    // Gives an empty result both when the limit passes and when a newer sign-in expires the
    // completer.
    auto request = co_await withTimeout(*_links.clock, settings.consentTimeLimit, arrived);
    if (!request) {
      closeListener();
      throw std::runtime_error(*superseded ? "A new sign-in replaced this one"
                                           : "The browser did not answer within the consent time limit");
    }
    // From here on a new sign-in no longer ends this one, as its redirect has already arrived.
    _endOpenConsent = nullptr;
    // No further browser request is taken once the redirect has come.
    listener->pauseAccepting();

    // Problems are collected instead of thrown, so the waiting browser gets its answer before the
    // sign-in fails.
    std::optional<std::string> refusal;
    std::optional<GoogleCredentials> credentials;
    // The state is compared before the error or the code is looked at, so nothing else in the
    // query counts unless the redirect belongs to this consent.
    if (request->method != "GET") {
      refusal = "The redirect was not a GET request";
    } else if (request->query.queryItemValue("state", QUrl::FullyDecoded).toStdString() != state) {
      refusal = "The redirect's state does not match";
    } else if (request->query.hasQueryItem("error")) {
      refusal = "Error occurred while obtaining access credentials: " +
                request->query.queryItemValue("error", QUrl::FullyDecoded).toStdString();
    } else if (request->query.queryItemValue("code", QUrl::FullyDecoded).isEmpty()) {
      refusal = "The redirect carries no code";
    }
    if (!refusal) {
      // The code is accepted together with the verifier behind the challenge and the redirect
      // address the consent was opened with.
      const auto body = formBody({{"grant_type", "authorization_code"},
                                  {"code", request->query.queryItemValue("code", QUrl::FullyDecoded).toStdString()},
                                  {"code_verifier", verifier},
                                  {"redirect_uri", redirectUri},
                                  {"client_id", settings.clientId},
                                  {"client_secret", settings.clientSecret}});
      // Lives in the coroutine's frame and so outlasts the awaited reply that belongs to it.
      QNetworkAccessManager network;
      auto answer = co_await googleAnswerOf(network.post(formRequest(settings.tokenEndpoint()), body));
      if (answer.isFailure()) {
        refusal = "The token request failed: " + answer.failure().value().message;
      } else if (answer.value().status != 200) {
        refusal = "The token request was refused (" + tokenRefusal(answer.value()) + ")";
      } else {
        auto read = credentialsFromTokenAnswer(answer.value().body, _links.clock->now(), std::nullopt);
        if (read.isFailure()) refusal = read.failure().value();
        else credentials = std::move(read).value();
      }
    }
    // Sent after the exchange, so the success page appears once tokens have really been obtained;
    // a refusal is a bare 500.
    answerBrowser(request->socket.data(), refusal ? 500 : 200, refusal ? QByteArray() : successPage());
    closeListener();
    if (refusal) throw std::runtime_error(*refusal);

    // The user info goes through the client the caller will receive, so its first use happens
    // before the sign-in is announced.
    auto client = std::make_shared<GoogleAuthDesktopClient>(*credentials, settings, *_links.clock);
    auto info = co_await client->get(settings.userInfoEndpoint());
    if (info.isFailure()) throw std::runtime_error("The user info request failed: " + info.failure().value().message);
    if (info.value().status != 200)
      throw std::runtime_error("The user info request was refused (status " + std::to_string(info.value().status) + ")");
    const auto json = nlohmann::json::parse(info.value().body.toStdString(), nullptr, false);
    auto email = textField(json, "email");
    auto name = textField(json, "name");
    co_return Obtained{client, *credentials, std::move(email), std::move(name)};
  } catch (const std::exception& error) {
    // Logged here and passed on, so the caller of login learns of the failure as well.
    archiveLog()->error(std::string("Failed to obtain credentials: ") + error.what());
    throw;
  }
}

QCoro::Task<> GoogleLoginDesktop::login() {
  auto self = shared_from_this();
  archiveLog()->info("Google Desktop Logging in");
  if (isAuthorized()) {
    archiveLog()->debug("Already logged in");
    co_return;
  }
  // Throws on failure, which leaves the sign-in state untouched and nothing saved.
  auto obtained = co_await obtainCredentials();
  signIn(obtained.client, obtained.name, obtained.email);
  // Comes after signIn: a store that cannot be written costs the next silent login, not this
  // session.
  co_await saveAutoRefreshClient(StoredGoogleAccount{obtained.credentials, obtained.name, obtained.email});
  co_await testClientAfterLogin();
}

QCoro::Task<> GoogleLoginDesktop::silentLogin() {
  auto self = shared_from_this();
  archiveLog()->info("Google Desktop Silent Login");
  if (isAuthorized()) {
    archiveLog()->debug("Already logged in");
    co_return;
  }
  // Unreadable or missing records both come back as nothing, with the reason logged there, so a
  // damaged record means staying signed out rather than an error.
  auto stored = co_await loadAutoRefreshClient();
  if (!stored) {
    archiveLog()->debug("No credentials found");
    co_return;
  }
  // A sign-in that finished meanwhile wins over the stored record.
  if (isAuthorized()) co_return;
  // The stored access token may have expired long ago; the test request below then refreshes it
  // first.
  signIn(std::make_shared<GoogleAuthDesktopClient>(stored->credentials, _links.settings, *_links.clock), stored->name,
         stored->email);
  co_await testClientAfterLogin();
}

QCoro::Task<> GoogleLoginDesktop::logout() {
  auto self = shared_from_this();
  archiveLog()->info("Google Desktop Logging out");
  // The local state is cleared before the first await, so the sign-out takes effect at once, even
  // if the store cannot be written.
  _client.reset();
  _authorized.add(false);
  _email.reset();
  _name.reset();
  // The worker's function captures its own copy, so it does not depend on this object's members.
  auto keys = _links.keys;
  if (!keys) co_return;
  try {
    // The store has no removal: an empty value reads as no record.
    auto removed = co_await runInWorker("google-credentials",
                                        [keys](const CancellationToken&) { return keys->write(kGoogleCredentialsKey, ""); });
    if (removed.isFailure()) archiveLog()->error("Failed to delete credentials: " + removed.failure().value_or("unknown"));
  } catch (const std::exception& error) {
    archiveLog()->error(std::string("Failed to delete credentials: ") + error.what());
  }
}

// Does not pass store or format errors on: each is thrown inside the try, logged once below and
// turned into an empty result.
QCoro::Task<std::optional<StoredGoogleAccount>> GoogleLoginDesktop::loadAutoRefreshClient() {
  auto self = shared_from_this();
  auto keys = _links.keys;
  try {
    if (!keys) throw std::runtime_error("no secure store");
    auto read = co_await runInWorker("google-credentials",
                                     [keys](const CancellationToken&) { return keys->read(kGoogleCredentialsKey); });
    if (read.isFailure()) throw std::runtime_error(read.failure().value_or("the secure store cannot be read"));
    const auto& text = read.value();
    // An empty text is what logout writes, so it counts as no record and is not logged as an
    // error.
    if (!text || text->empty()) co_return std::nullopt;
    const auto json = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (json.is_discarded()) throw std::runtime_error("the stored credentials are not JSON");
    auto account = StoredGoogleAccount::fromJson(json);
    if (account.isFailure()) throw std::runtime_error(account.failure().value_or("unreadable"));
    co_return std::move(account).value();
  } catch (const std::exception& error) {
    archiveLog()->error(std::string("Failed to load auto refresh client: ") + error.what());
    co_return std::nullopt;
  }
}

QCoro::Task<> GoogleLoginDesktop::saveAutoRefreshClient(StoredGoogleAccount account) {
  auto self = shared_from_this();
  auto keys = _links.keys;
  try {
    if (!keys) throw std::runtime_error("no secure store");
    // Serialized before the worker starts, so the worker holds nothing but its own text. It sits
    // inside the try because dump throws on strings that are not valid UTF-8.
    auto text = account.toJson().dump();
    auto written = co_await runInWorker("google-credentials", [keys, text = std::move(text)](const CancellationToken&) {
      return keys->write(kGoogleCredentialsKey, text);
    });
    // Failing to save is logged and goes no further; the user stays signed in for this run.
    if (written.isFailure()) throw std::runtime_error(written.failure().value_or("the secure store cannot be written"));
  } catch (const std::exception& error) {
    archiveLog()->error(std::string("Failed to save auto refresh client: ") + error.what());
  }
}

QCoro::Task<> GoogleLoginDesktop::testClientAfterLogin() {
  auto self = shared_from_this();
  // Keeps hold of the client under test, since _client may be reset or replaced during the
  // request.
  auto client = _client;
  if (!client) co_return;
  auto answer = co_await client->get(_links.settings.userInfoEndpoint());
  // A request that fails without a status leaves the sign-in in place, so starting offline does
  // not sign the user out.
  if (answer.isFailure()) {
    const auto error = answer.failure().value();
    if (error.kind == GoogleHttpError::Kind::noConnection) archiveLog()->error("No internet connection: " + error.message);
    else archiveLog()->error("Failed to test client: " + error.message);
    co_return;
  }
  const int status = answer.value().status;
  // Only an answer that says the credentials are bad ends the sign-in; a 408 or 429 is passing.
  if (status == 400 || status == 401 || status == 403) {
    archiveLog()->debug("Failed to get user info: " + std::to_string(status));
    // Signs out if the tested client is still the current one; a newer sign-in is not undone by
    // the old one's result.
    if (_client == client) co_await logout();
    co_return;
  }
  archiveLog()->info("Successfully tested client after login");
}

// ----- bounded silent sign-in -----

TimeoutGoogleLogIn::TimeoutGoogleLogIn(std::shared_ptr<GoogleLogIn> inner, Clock& clock, Duration timeout)
    : _inner(std::move(inner)), _clock(&clock), _timeout(timeout) {}

// Runs the one underlying attempt that waiting callers share, and hands its outcome to each of
// them.
QCoro::Task<> TimeoutGoogleLogIn::runAttempt(std::shared_ptr<Pending> pending) {
  // The attempt runs detached and may outlast every caller's time limit, so it keeps the object
  // alive itself.
  auto self = shared_from_this();
  std::exception_ptr error;
  try {
    co_await _inner->silentLogin();
  } catch (...) {
    // Held for the waiters, since a detached task has no caller that could catch it.
    error = std::current_exception();
  }
  zelvoLog()->info(std::string("[google-auth] underlying silent login completed authorized=") +
                   (_inner->isAuthorized() ? "true" : "false"));
  // Cleared before the waiters resume, so one that calls silentLogin again starts a new attempt
  // instead of joining a finished one. The pending parameter keeps the list alive for the loop.
  if (_pending == pending) _pending.reset();
  for (auto& waiter : pending->waiters) {
    if (error) waiter.fail(error);
    else waiter.complete(true);
  }
}

// Calls made during an attempt join it, each with its own time limit. With a limit of 5 s and
// calls at 0 s and 3 s, an attempt that ends at 6 s comes too late for the first and in time for
// the second, which would wait until 8 s.
QCoro::Task<> TimeoutGoogleLogIn::silentLogin() {
  auto self = shared_from_this();
  Completer<bool> mine;
  if (!_pending) {
    zelvoLog()->info("[google-auth] silent login started");
    _pending = std::make_shared<Pending>();
    // Registered before the attempt starts, because the attempt may finish before runDetached
    // returns and would then miss this waiter.
    _pending->waiters.push_back(mine);
    runDetached(runAttempt(_pending));
  } else {
    zelvoLog()->debug("[google-auth] reusing pending silent login");
    _pending->waiters.push_back(mine);
  }
  const auto started = _clock->monotonicNow();
  const auto elapsedMs = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(_clock->monotonicNow() - started).count());
  };
  const auto authorized = [&] { return std::string(_inner->isAuthorized() ? "true" : "false"); };
  std::exception_ptr error;
  try {
    // Running out of time ends this wait but not the attempt, which can still complete the sign-in
    // later; until it does, new calls join it.
    auto finished = co_await withTimeout(*_clock, _timeout, mine);
    if (!finished)
      zelvoLog()->warning("[google-auth] silent login timed out after " + elapsedMs() +
                          " ms; continuing without Google Drive");
  } catch (...) {
    // Kept until the closing log line is written, then thrown again for the caller.
    error = std::current_exception();
  }
  zelvoLog()->debug("[google-auth] silent login wait completed in " + elapsedMs() + " ms authorized=" + authorized());
  if (error) std::rethrow_exception(error);
}

}  // namespace quantorium
