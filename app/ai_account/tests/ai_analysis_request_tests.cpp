/*
 * Drives requestOpenAiAnalysis against a loopback fake, and evaluateOpenAiReply and
 * isValidOpenAiModelId as plain calls. The fixture owns the fake and hands out request links aimed
 * at it, so a test scripts an answer, runs the task to its end and then compares both the result
 * and what the fake recorded. Failures are checked by their exact user-facing text, so a change of
 * wording in the production code has to be repeated here. The time limit is tested with a virtual
 * clock, which keeps the test from waiting for real minutes.
 */
#include <gtest/gtest.h>

#include "ai_account/ai_analysis_request.h"
#include "chat_completion_fake.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::ChatCompletionFake;
using testing::runTask;

struct ChatFixture : ::testing::Test {
  ChatCompletionFake chat;
  // The fake binds whatever port is free, so the host has to be read from the running instance.
  // Each call returns fresh links that a test may alter, as the stall test does with the clock.
  OpenAiRequestLinks links() {
    OpenAiRequestLinks links;
    links.settings.apiHost = QUrl(QString::fromStdString(chat.baseUrl()));
    return links;
  }
};

TEST_F(ChatFixture, TheRequestCarriesThePathTheBearerKeyAndTheBodyKeysInOrder) {
  // The blanks and the newline around the text must be trimmed from the answer, while the prompt
  // in the next call carries a newline and quotes that must arrive escaped.
  chat.answer(200, ChatCompletionFake::reply("  Heel strike is symmetric.\n "));
  const auto answer = runTask(requestOpenAiAnalysis("sk-test-key", "gpt-6.1-terra", "Line one\n\"two\"", links()));
  ASSERT_TRUE(answer.isSuccess());
  EXPECT_EQ(answer.value(), "Heel strike is symmetric.");
  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test-key");
  EXPECT_EQ(requests[0].contentType, "application/json");
  // The body is compared as text rather than as parsed JSON, so the key order model, messages,
  // store and the absence of spaces are part of the expectation.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-6.1-terra","messages":[{"role":"user","content":"Line one\n\"two\""}],"store":false})");
}

TEST_F(ChatFixture, EveryStatusHasItsMessage) {
  const std::vector<std::pair<int, const char*>> cases = {
      {400, "OpenAI rejected the request. Try fewer measurements or a different model."},
      {401, "OpenAI rejected the API key. Check the key and try again."},
      {403, "The selected model may be unavailable to this OpenAI project. Check model access or choose a different model."},
      {404, "The selected model may be unavailable to this OpenAI project. Check model access or choose a different model."},
      {429, "Check the OpenAI project quota or try again in a moment."},
      {302, "The OpenAI request failed (HTTP 302)."},
      {418, "The OpenAI request failed (HTTP 418)."},
      {500, "OpenAI is temporarily unavailable. Try again in a moment."},
      {503, "OpenAI is temporarily unavailable. Try again in a moment."},
  };
  for (const auto& [status, message] : cases) {
    // The body is a valid completion each time, so a failure can only come from the status.
    chat.answer(status, ChatCompletionFake::reply("text that is never shown"));
    const auto answer = runTask(requestOpenAiAnalysis("sk-test-key", "gpt-5", "p", links()));
    ASSERT_TRUE(answer.isFailure()) << status;
    EXPECT_EQ(answer.failure()->message, message) << status;
    EXPECT_EQ(answer.failure()->message.find("sk-test-key"), std::string::npos);
  }
  // A redirect is not followed: the key never travels on.
  EXPECT_EQ(chat.requests().size(), cases.size());
}

TEST(OpenAiReplyTest, TheReplyIsEvaluatedInItsOrder) {
  const char* noText = "OpenAI returned no analysis text.";
  const char* declined = "The selected model declined to analyze this input.";
  // A null message marks the one case that must succeed, with its text trimmed to "fine". An empty
  // refusal string still counts as declined, whereas a null refusal does not, and a cut-off answer
  // is a failure although it has text.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([])", noText},
      {R"({"choices":[]})", noText},
      {R"({"choices":[{"finish_reason":"length","message":{"content":"half an answer"}}]})",
       "The model reached its response limit. Try fewer measurements."},
      {R"({"choices":[{"finish_reason":"content_filter","message":{"content":"x"}}]})", declined},
      {R"({"choices":[{"message":{"refusal":"","content":"x"}}]})", declined},
      {R"({"choices":[{"message":{"refusal":null,"content":" fine "}}]})", nullptr},
      {R"({"choices":[{"message":{"content":" \n \n"}}]})", noText},
      {R"({"choices":[{"message":{"content":42}}]})", noText},
      {R"({"choices":[1]})", noText},
      {"not json", "OpenAI returned an unreadable response."},
      {"{\"choices\":\"\xff\xfe\"}", "OpenAI returned an unreadable response."},
  };
  for (const auto& [body, message] : cases) {
    const auto answer = evaluateOpenAiReply(QByteArray(body));
    if (!message) {
      ASSERT_TRUE(answer.isSuccess()) << body;
      EXPECT_EQ(answer.value(), "fine");
      continue;
    }
    ASSERT_TRUE(answer.isFailure()) << body;
    EXPECT_EQ(answer.failure()->message, message) << body;
  }
}

TEST_F(ChatFixture, AStalledServiceEndsAtTheTimeLimitAndAnAbsentOneIsAConnectionFailure) {
  chat.stall();
  VirtualClock clock;
  auto limited = links();
  limited.clock = &clock;
  testing::Pending<Result<AiAnalysisFailure, std::string>> stalled(requestOpenAiAnalysis("k", "gpt-5", "p", limited));
  // The clock may only move once the request has reached the fake; then 179 s leave the task
  // pending and one more second ends it at 180 s.
  ASSERT_TRUE(testing::pumpUntil([&] { return chat.requests().size() == 1; }));
  clock.advance(std::chrono::seconds(179));
  // Handles pending events first, so that a limit firing too early would show in the next check.
  testing::drainEvents();
  EXPECT_FALSE(stalled.done());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(stalled.waitDone());
  ASSERT_TRUE(stalled.value().isFailure());
  EXPECT_EQ(stalled.value().failure()->message, "OpenAI took too long to respond. Try again with fewer measurements.");

  OpenAiRequestLinks nobody;
  nobody.settings.apiHost = QUrl("http://127.0.0.1:1");
  EXPECT_EQ(runTask(requestOpenAiAnalysis("k", "gpt-5", "p", nobody)).failure()->message,
            "Could not connect to OpenAI. Check your connection and try again.");

  // The key is never sent in the clear to another host.
  OpenAiRequestLinks plain;
  // Plain http is accepted for the loopback fake above but refused for a named host.
  plain.settings.apiHost = QUrl("http://api.openai.com");
  EXPECT_EQ(runTask(requestOpenAiAnalysis("k", "gpt-5", "p", plain)).failure()->kind, AiAnalysisFailure::Kind::refusedAddress);
}

TEST(OpenAiModelTest, TheCatalogueAndTheModelIdPattern) {
  EXPECT_STREQ(kOpenAiModels.front().id, "gpt-6.1-terra");
  EXPECT_EQ(kOpenAiModels.size(), 6u);
  // Blanks around an id are tolerated, blanks inside it are not, and a leading digit is fine where
  // a leading hyphen is not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"ft:gpt-5.1:org", true}, {"  gpt-5  ", true}, {"9model", true}, {"-gpt", false},
      {"gpt 5", false},         {"", false},         {"gpt/5", false}};
  for (const auto& [id, valid] : cases) EXPECT_EQ(isValidOpenAiModelId(id), valid) << id;
}

}  // namespace
}  // namespace quantorium
