#pragma once
// One prompt to the chat-completion service and its answer text, with every expected failure as one
// message for the user; and the catalogue of offered models.
//
//   auto answer = co_await requestOpenAiAnalysis(key, "gpt-6.1-terra", prompt, {OpenAiSettings::fromEnvironment()});
//   if (answer.isFailure()) show(answer.failure()->message);
//
// The key goes only to the configured host, over https with the peer's certificate checked (plain
// http only to a loopback host, for tests), and never reaches a log or a message. Redirects are
// not followed, so the key never travels on.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <string>

#include "foundation/clock.h"
#include "foundation/result.h"

namespace quantorium {

// Where the chat-completion service lives (D15): the deployment setting QUANTORIUM_OPENAI_API_URL.
struct OpenAiSettings {
  QUrl apiHost = QUrl(QStringLiteral("https://api.openai.com"));
  static OpenAiSettings fromEnvironment();
};

struct OpenAiModel {
  const char* id;
  const char* label;
  const char* description;
};

inline constexpr std::array<OpenAiModel, 6> kOpenAiModels = {{
    {"gpt-6.1-terra", "GPT-6.1 Terra", "Efficient reasoning for everyday measurement analysis."},
    {"gpt-6.1-sol", "GPT-6.1 Sol", "Deeper reasoning for complex measurements."},
    {"gpt-6-astra", "GPT-6 Astra", "Highest capability for demanding comparisons."},
    {"gpt-6-luna", "GPT-6 Luna", "Low-cost option for focused summaries."},
    {"chat-latest", "ChatGPT Instant", "Follows the current Instant model in ChatGPT."},
    {"gpt-5", "GPT-5", "Previous Quantorium default."},
}};

bool isValidOpenAiModelId(const QString& id);

// An address the key may be sent to: https, or http to a loopback host.
bool isAcceptedOpenAiAddress(const QUrl& address);

struct AiAnalysisFailure {
  enum class Kind { timedOut, connection, unreadable, rejected, noAnalysis, declined, responseLimit, refusedAddress };
  Kind kind = Kind::rejected;
  std::string message;  // what the user reads
};

struct OpenAiRequestLinks {
  OpenAiSettings settings;
  Clock* clock = &Clock::system();
  std::chrono::milliseconds timeLimit = std::chrono::seconds(180);
};

// The answer text, trimmed, or the failure with its message.
QCoro::Task<Result<AiAnalysisFailure, std::string>> requestOpenAiAnalysis(std::string apiKey, std::string model,
                                                                          std::string prompt, OpenAiRequestLinks links);

// The failure of a reply's status; none for 200 to 299.
std::optional<AiAnalysisFailure> failureOfOpenAiStatus(int status);
// The answer of a successful reply's body, or why there is none.
Result<AiAnalysisFailure, std::string> evaluateOpenAiReply(const QByteArray& body);

}  // namespace quantorium
