/*
 * Sends one prompt to the chat-completion service and reduces what comes back to an answer text or
 * one failure with a user message. The request checks the address before the key enters a header,
 * posts, and waits for the reply, the time limit or the size limit. The status is judged first,
 * and the body is parsed only after a 2xx status, so the service's own error texts do not reach
 * the user. The status and body checks use no network and can be called by themselves.
 */
#include "ai_account/ai_analysis_request.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ai_account/email_password_sign_in.h"
#include "core/network_errors.h"
#include "foundation/completer.h"

namespace quantorium {

namespace {

using Kind = AiAnalysisFailure::Kind;

// An analysis is a few kilobytes; a body beyond this is no answer of the service.
constexpr qint64 kMaxReplyBytes = 16LL * 1024 * 1024;

const char* const kNoAnalysis = "OpenAI returned no analysis text.";
const char* const kDeclined = "The selected model declined to analyze this input.";
const char* const kUnreadable = "OpenAI returned an unreadable response.";

struct Exchange {
  int status = 0;
  QByteArray body;
};

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

OpenAiSettings OpenAiSettings::fromEnvironment() {
  OpenAiSettings settings;
  // An unset or empty variable keeps the default host.
  if (const char* url = std::getenv("QUANTORIUM_OPENAI_API_URL"); url && *url) settings.apiHost = QUrl(QString::fromUtf8(url));
  return settings;
}

// Tests the trimmed text, so a caller has to trim before using the id. "gpt-5" passes; "my model",
// "-x" and an empty text do not.
bool isValidOpenAiModelId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9][a-zA-Z0-9._:-]*$"));
  return pattern.match(id.trimmed()).hasMatch();
}

// The same rule as for the account's credentials.
bool isAcceptedOpenAiAddress(const QUrl& address) { return isAcceptedAccountAddress(address); }

std::optional<AiAnalysisFailure> failureOfOpenAiStatus(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 400) return AiAnalysisFailure{Kind::rejected, "OpenAI rejected the request. Try fewer measurements or a different model."};
  if (status == 401) return AiAnalysisFailure{Kind::rejected, "OpenAI rejected the API key. Check the key and try again."};
  if (status == 403 || status == 404) {
    return AiAnalysisFailure{Kind::rejected,
                             "The selected model may be unavailable to this OpenAI project. Check model access or "
                             "choose a different model."};
  }
  if (status == 429) return AiAnalysisFailure{Kind::rejected, "Check the OpenAI project quota or try again in a moment."};
  // Takes what the cases above left below 500. Redirects are not followed, so a 302 lands here as
  // "HTTP 302".
  if (status < 500) {
    return AiAnalysisFailure{Kind::rejected, "The OpenAI request failed (HTTP " + std::to_string(status) + ")."};
  }
  return AiAnalysisFailure{Kind::rejected, "OpenAI is temporarily unavailable. Try again in a moment."};
}

Result<AiAnalysisFailure, std::string> evaluateOpenAiReply(const QByteArray& body) {
  // Stateless makes a sequence cut off at the end count as an error too, instead of being held
  // back for a next call.
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(body);
  if (decoder.hasError()) return Failure(AiAnalysisFailure{Kind::unreadable, kUnreadable});
  // With exceptions turned off, bad JSON gives a discarded value, tested next.
  const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (json.is_discarded()) return Failure(AiAnalysisFailure{Kind::unreadable, kUnreadable});
  // The order matters: indexing a const object by a missing key is undefined in nlohmann json, so
  // contains comes before the index.
  if (!json.is_object() || !json.contains("choices") || !json["choices"].is_array() || json["choices"].empty()) {
    return Failure(AiAnalysisFailure{Kind::noAnalysis, kNoAnalysis});
  }
  const auto& choice = json["choices"][0];
  if (choice.is_object() && choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
    const auto reason = choice["finish_reason"].get<std::string>();
    // Checked before the content, so an answer cut off at the limit is reported as a failure even
    // when it carries text.
    if (reason == "length") {
      return Failure(AiAnalysisFailure{Kind::responseLimit, "The model reached its response limit. Try fewer measurements."});
    }
    if (reason == "content_filter") return Failure(AiAnalysisFailure{Kind::declined, kDeclined});
  }
  if (choice.is_object() && choice.contains("message") && choice["message"].is_object()) {
    const auto& message = choice["message"];
    // A null refusal is not a string and does not count as declined.
    if (message.contains("refusal") && message["refusal"].is_string()) {
      return Failure(AiAnalysisFailure{Kind::declined, kDeclined});
    }
    if (message.contains("content") && message["content"].is_string()) {
      const auto content = trimmed(message["content"].get<std::string>());
      if (!content.empty()) return Success(content);
    }
  }
  return Failure(AiAnalysisFailure{Kind::noAnalysis, kNoAnalysis});
}

QCoro::Task<Result<AiAnalysisFailure, std::string>> requestOpenAiAnalysis(std::string apiKey, std::string model,
                                                                          std::string prompt, OpenAiRequestLinks links) {
  QUrl url = links.settings.apiHost;
  url.setPath("/v1/chat/completions");
  if (!isAcceptedOpenAiAddress(url)) {
    co_return Failure(AiAnalysisFailure{Kind::refusedAddress, "The OpenAI address must use https."});
  }
  // One client per request; its end also ends an exchange still running after the time limit.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url);
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(apiKey));
  request.setRawHeader("Content-Type", "application/json");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // A plain http address, accepted for loopback hosts, gets no TLS settings.
  if (url.scheme().compare("https", Qt::CaseInsensitive) == 0) {
    auto tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
  }
  nlohmann::ordered_json body;
  body["model"] = model;
  body["messages"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"role", "user"}, {"content", prompt}}});
  body["store"] = false;

  using Outcome = Result<AiAnalysisFailure, Exchange>;
  // dump throws on text that is not valid UTF-8, so the model and the prompt must arrive as valid
  // UTF-8.
  QPointer<QNetworkReply> reply(network->post(request, QByteArray::fromStdString(body.dump())));
  // Three paths can complete this: the time limit, the size check and the finished handler.
  Completer<Outcome> done;
  auto received = std::make_shared<QByteArray>();
  Timer limit = links.clock->singleShot(links.timeLimit, [done]() mutable {
    done.complete(Failure(AiAnalysisFailure{Kind::timedOut, "OpenAI took too long to respond. Try again with fewer measurements."}));
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received, done]() mutable {
    received->append(reply->readAll());
    // The limit is 16,777,216 bytes; a body of exactly that size passes this check. The test
    // follows the append, so the buffer can exceed the limit by the last chunk.
    if (received->size() > kMaxReplyBytes) done.complete(Failure(AiAnalysisFailure{Kind::unreadable, kUnreadable}));
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, received, done]() mutable {
    received->append(reply->readAll());
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Qt reports HTTP error statuses as errors too, so the error alone does not mean a lost
    // connection. A 401 has an error code from ContentAccessDenied upwards and goes on to the
    // status check, while a connection closed in the middle of a 200 reply has a lower code and
    // fails here.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied &&
                              error != QNetworkReply::ProtocolInvalidOperationError)) {
      done.complete(Failure(AiAnalysisFailure{Kind::connection, "Could not connect to OpenAI. Check your connection and try again."}));
      return;
    }
    done.complete(Success(Exchange{status.toInt(), *received}));
  });
  auto waiting = done.future();
  auto outcome = co_await std::move(waiting);
  // The outcome holds its own copy of the status and body, so timer, reply and client can go
  // before it is read.
  limit.cancel();
  releaseReply(reply);
  network.reset();
  if (outcome.isFailure()) co_return Failure(*outcome.failure());
  const auto& exchange = outcome.value();
  if (auto failure = failureOfOpenAiStatus(exchange.status)) co_return Failure(*failure);
  co_return evaluateOpenAiReply(exchange.body);
}

}  // namespace quantorium
