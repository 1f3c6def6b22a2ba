/*
 * Keeps a cloud sign-in as a pair of tokens, in memory in `_held` and mirrored in the persisted
 * store, and hands out a usable ID token on request. Requests go through post(), which checks the
 * address, sends one JSON body and returns the parsed answer or an AccountFailure. signIn() and
 * idToken() pass new tokens to hold(), which updates both copies; forgetSignIn() clears both.
 * These operations are coroutines that take shared_from_this() first, so a std::shared_ptr must
 * own the object. `_held` can change during a co_await and has to be checked again after it.
 */
#include "ai_account/email_password_sign_in.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/network_errors.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// An answer of the account service is a few hundred bytes.
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

std::int64_t millisecondsOf(SystemTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The failure of an answer that is not a success, from its status and the service's error code.
AccountFailure failureOfAnswer(int status, const std::string& code) {
  using Kind = AccountFailure::Kind;
  // The service's code is tested before the status, so a known code decides the kind whatever
  // status it came with. Without one, 503 gives serviceFailed and 404 gives rejected, a difference
  // idToken() relies on when it decides whether to drop the sign-in.
  if (code == "INVALID_CREDENTIALS") return {Kind::wrongCredentials, "wrong e-mail address or password"};
  if (code == "EMAIL_EXISTS") return {Kind::accountExists, "an account with this e-mail address already exists"};
  if (status >= 500) return {Kind::serviceFailed, "the account service failed (HTTP " + std::to_string(status) + ")"};
  return {Kind::rejected, "the account service refused the request (HTTP " + std::to_string(status) + ")"};
}

}  // namespace

SystemTime idTokenExpiryOf(SystemTime now, const nlohmann::json& answer) {
  constexpr std::int64_t kLongest = std::chrono::duration_cast<std::chrono::seconds>(kMaxIdTokenLifetime).count();
  std::int64_t seconds = 0;
  if (answer.is_object() && answer.contains("expiresIn")) {
    const auto& value = answer["expiresIn"];
    // The unsigned case comes first because is_number_integer() is also true for unsigned values,
    // and one above the signed range would turn negative in get<std::int64_t>(). Here 3600 stays
    // 3600, 100000 is cut to 86400 and -5 becomes 0. A fraction or a string such as "3600" leaves
    // 0, so the token counts as expired at once.
    if (value.is_number_unsigned()) {
      seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kLongest));
    } else if (value.is_number_integer()) {
      seconds = std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, kLongest);
    }
  }
  return now + std::chrono::seconds(seconds);
}

SystemTime storedIdTokenExpiry(SystemTime now, std::int64_t milliseconds) {
  const auto latest = now + kMaxIdTokenLifetime;
  if (milliseconds <= 0) return SystemTime{};
  // Compared in milliseconds, where the stored value cannot overflow.
  if (milliseconds >= millisecondsOf(latest)) return latest;
  // Only values between the epoch and `latest` get here, so the conversion to the clock's finer
  // unit stays in range.
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(milliseconds)));
}

struct EmailPasswordSignIn::Answer {
  nlohmann::json body;
};

AccountCloudSettings AccountCloudSettings::fromEnvironment() {
  AccountCloudSettings settings;
  // An unset and an empty variable are treated alike: baseUrl stays empty, which post() reports as
  // notConfigured.
  if (const char* url = std::getenv("QUANTORIUM_ACCOUNT_SERVICE_URL"); url && *url) {
    settings.baseUrl = QUrl(QString::fromUtf8(url));
  }
  return settings;
}

void releaseReply(QNetworkReply* reply) {
  if (!reply) return;
  // Disconnecting comes first because abort() on a running reply emits finished at once, which
  // would run the handlers again. deleteLater() keeps the object alive until control is back in
  // the event loop, so a slot of the reply may still be on the call stack.
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  reply->abort();
  reply->deleteLater();
}

bool isAcceptedAccountAddress(const QUrl& address) {
  if (!address.isValid() || address.host().isEmpty()) return false;
  const auto scheme = address.scheme().toLower();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const auto host = address.host();
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  QHostAddress ip;
  return ip.setAddress(host) && ip.isLoopback();
}

EmailPasswordSignIn::EmailPasswordSignIn(AccountCloudSettings settings, std::shared_ptr<PersistedStateStore> store,
                                         Clock& clock)
    : _settings(std::move(settings)),
      _store(std::move(store)),
      _clock(clock),
      _network(std::make_unique<QNetworkAccessManager>()) {
  // The stored sign-in; anything unreadable counts as none.
  const auto stored = _store->read(kTokenStoreKey);
  if (!stored || !stored->is_object()) return;
  const auto& json = *stored;
  if (!json.contains("refreshToken") || !json["refreshToken"].is_string() || !json.contains("idToken") ||
      !json["idToken"].is_string() || !json.contains("idTokenExpiresAt") || !json["idTokenExpiresAt"].is_number_integer()) {
    zelvoLog()->warning("The stored cloud sign-in does not read; signed out");
    _store->remove(kTokenStoreKey);
    return;
  }
  // The expiry is measured against the present clock, so a stored time three days ahead becomes
  // now plus 24 hours.
  _held = Held{json["idToken"].get<std::string>(), json["refreshToken"].get<std::string>(),
               storedIdTokenExpiry(_clock.now(), json["idTokenExpiresAt"].get<std::int64_t>())};
}

// Defined here because the header only forward-declares QNetworkAccessManager, and the unique_ptr
// needs the complete type to delete it.
EmailPasswordSignIn::~EmailPasswordSignIn() = default;

// Replaces the sign-in in both places. The strings are copied into the JSON before `held` is moved
// from, and an exception from the write leaves `_held` as it was.
void EmailPasswordSignIn::hold(Held held) {
  nlohmann::ordered_json stored;
  stored["idToken"] = held.idToken;
  stored["refreshToken"] = held.refreshToken;
  stored["idTokenExpiresAt"] = millisecondsOf(held.idTokenExpiresAt);
  _store->write(kTokenStoreKey, stored);
  _held = std::move(held);
}

void EmailPasswordSignIn::forgetSignIn() {
  _held.reset();
  _store->remove(kTokenStoreKey);
}

// Both strings are taken by value so that they live in the coroutine's frame, independent of the
// caller's temporaries.
QCoro::Task<Result<AccountFailure, EmailPasswordSignIn::Answer>> EmailPasswordSignIn::post(std::string endpoint,
                                                                                             std::string body) {
  using Outcome = Result<AccountFailure, Answer>;
  auto self = shared_from_this();
  if (_settings.baseUrl.isEmpty()) {
    co_return Failure(AccountFailure{AccountFailure::Kind::notConfigured,
                                     "no account service is set up (QUANTORIUM_ACCOUNT_SERVICE_URL)"});
  }
  QUrl url = _settings.baseUrl;
  // Adds exactly one slash between base path and endpoint: "/v1" and "/v1/" both give
  // "/v1/signIn", an empty path gives "/signIn".
  url.setPath(url.path() + (url.path().endsWith('/') ? "" : "/") + QString::fromStdString(endpoint));
  if (!isAcceptedAccountAddress(url)) {
    co_return Failure(AccountFailure{AccountFailure::Kind::refusedAddress,
                                     "the account service address must use https"});
  }
  // The log shows a request while it waits, which can be the whole time limit.
  zelvoLog()->info("Asking the account service at " + url.toString(QUrl::RemovePath | QUrl::RemoveQuery).toStdString() +
                   " (" + endpoint + ")");
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  // Redirects are followed unless they lead from https to http, so a request begun encrypted is
  // not sent on in the clear.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QPointer<QNetworkReply> reply(_network->post(request, QByteArray::fromStdString(body)));
  Completer<Outcome> done;
  auto received = std::make_shared<QByteArray>();
  // `done` is completed before the abort because abort() runs the finished handler at once, and
  // that would report the cancelled request as a transport failure instead of a timeout.
  Timer limit = _clock.singleShot(kRequestTimeLimit, [done, reply]() mutable {
    done.complete(Failure(AccountFailure{AccountFailure::Kind::timedOut, "the account service did not answer in time"}));
    if (reply) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received, done]() mutable {
    received->append(reply->readAll());
    // The size is checked as the data arrives, so an oversized answer is cut off early instead of
    // being collected to its end.
    if (received->size() > kMaxAnswerBytes) {
      done.complete(Failure(AccountFailure{AccountFailure::Kind::serviceFailed, "the account service answered too much"}));
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, received, done]() mutable {
    received->append(reply->readAll());
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Qt numbers transport and proxy errors below ContentAccessDenied and HTTP error answers from
    // there on. A 401 therefore passes on to the JSON code below, while a connection that broke
    // after the status line stops here and its partial body is not parsed.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
      // The transport's own words name hosts and reasons, never the request's body.
      done.complete(Failure(AccountFailure{isConnectionError(error) ? AccountFailure::Kind::unreachable
                                                                    : AccountFailure::Kind::serviceFailed,
                                           "the account service cannot be reached (" +
                                               reply->errorString().toStdString() + ")"}));
      return;
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value, for which
    // is_object() is false.
    const auto json = nlohmann::json::parse(received->toStdString(), nullptr, false);
    const int code = status.toInt();
    if (code < 200 || code >= 300) {
      std::string errorCode;
      if (json.is_object() && json.contains("error") && json["error"].is_string()) errorCode = json["error"].get<std::string>();
      done.complete(Failure(failureOfAnswer(code, errorCode)));
      return;
    }
    // A success with an unreadable body becomes an empty object. That is enough for signUp() and
    // signOut(), which ignore the body; signIn() and idToken() find no token in it and fail.
    done.complete(Success(Answer{json.is_discarded() ? nlohmann::json::object() : json}));
  });
  auto waiting = done.future();
  auto outcome = co_await std::move(waiting);
  limit.cancel();
  releaseReply(reply);
  co_return outcome;
}

namespace {

// Missing, of another type and empty all count as absent. contains() has to come before the
// indexing, since operator[] on a const object requires the key to exist.
std::optional<std::string> stringField(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string() || body[key].get<std::string>().empty()) {
    return std::nullopt;
  }
  return body[key].get<std::string>();
}

AccountFailure malformedAnswer() {
  return {AccountFailure::Kind::serviceFailed, "the account service gave an answer without tokens"};
}

}  // namespace

QCoro::Task<Result<AccountFailure>> EmailPasswordSignIn::signIn(std::string email, std::string password) {
  auto self = shared_from_this();
  zelvoLog()->debug("Cloud sign-in of " + email);
  nlohmann::json body{{"email", email}, {"password", password}};
  // dump() throws when a string is not valid UTF-8, so the e-mail address and password must be
  // UTF-8.
  auto answer = co_await post("signIn", body.dump());
  if (answer.isFailure()) co_return Failure(*answer.failure());
  const auto& json = answer.value().body;
  auto idToken = stringField(json, "idToken");
  auto refreshToken = stringField(json, "refreshToken");
  // Both tokens are required before anything is held, so a failed attempt leaves an earlier
  // sign-in in place.
  if (!idToken || !refreshToken) co_return Failure(malformedAnswer());
  hold(Held{*idToken, *refreshToken, idTokenExpiryOf(_clock.now(), json)});
  zelvoLog()->info("Signed in to the cloud account");
  co_return Success<>::empty();
}

// Creates the account only: tokens in the answer are not read, and the user is signed in by a
// separate signIn().
QCoro::Task<Result<AccountFailure>> EmailPasswordSignIn::signUp(std::string email, std::string password) {
  auto self = shared_from_this();
  zelvoLog()->debug("Cloud account registration of " + email);
  nlohmann::json body{{"email", email}, {"password", password}};
  auto answer = co_await post("signUp", body.dump());
  if (answer.isFailure()) co_return Failure(*answer.failure());
  zelvoLog()->info("A cloud account was created");
  co_return Success<>::empty();
}

QCoro::Task<Result<AccountFailure>> EmailPasswordSignIn::signOut() {
  auto self = shared_from_this();
  if (!_held) co_return Success<>::empty();
  // Copied before forgetSignIn() empties `_held`. The local sign-in ends before the request, so it
  // stays ended even when the service cannot be reached and a failure is returned.
  const auto refreshToken = _held->refreshToken;
  forgetSignIn();
  nlohmann::json body{{"refreshToken", refreshToken}};
  auto answer = co_await post("signOut", body.dump());
  if (answer.isFailure()) co_return Failure(*answer.failure());
  zelvoLog()->info("Signed out of the cloud account");
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string, std::string>> EmailPasswordSignIn::idToken() {
  auto self = shared_from_this();
  if (!_held) co_return Failure(std::string("nobody is signed in"));
  // With an expiry at 12:00:00 the held token is returned up to just before 11:59:00; from
  // 11:59:00 on it is refreshed first.
  if (_clock.now() + kExpiryMargin < _held->idTokenExpiresAt) co_return Success(_held->idToken);
  const auto refreshToken = _held->refreshToken;
  nlohmann::json body{{"refreshToken", refreshToken}};
  auto answer = co_await post("refresh", body.dump());
  // A sign-out while the refresh ran wins.
  if (!_held || _held->refreshToken != refreshToken) co_return Failure(std::string("nobody is signed in"));
  // Only a refusal by the service ends the sign-in. After a timeout, a lost connection or a 5xx
  // the tokens stay held, so a later call can try the refresh again.
  if (answer.isFailure()) {
    const auto failure = *answer.failure();
    // The service no longer knows the sign-in: it is over here too.
    if (failure.kind == AccountFailure::Kind::wrongCredentials || failure.kind == AccountFailure::Kind::rejected) {
      forgetSignIn();
    }
    co_return Failure(failure.text);
  }
  const auto& json = answer.value().body;
  auto idToken = stringField(json, "idToken");
  if (!idToken) co_return Failure(malformedAnswer().text);
  // The service may leave out a new refresh token, in which case the one just used is kept.
  hold(Held{*idToken, stringField(json, "refreshToken").value_or(refreshToken),
            idTokenExpiryOf(_clock.now(), json)});
  co_return Success(*idToken);
}

}  // namespace quantorium
