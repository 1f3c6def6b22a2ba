/*
 * Sends method calls through a channel, its registry and the codec, and checks what the caller
 * gets back for good answers, refusals and unreadable bytes. Each test builds its own registry, so
 * handlers of the same name in two tests do not meet. A call gives a task that runTask completes,
 * and its outcome is a value or a failure with a kind, a code and a text. Releasing the handle
 * from a registration removes the handler, so it is held while messages are sent.
 */
#include "core/method_channel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.h"

namespace quantorium {
namespace {

using testing::runTask;

TEST(MethodChannelTest, AnUnregisteredChannelAnswersMissingPlugin) {
  MethodChannelRegistry registry;
  MethodChannel channel("oculane/camera_properties", registry);
  // Creating the channel registers nothing, so the call ends as a failure value naming method and
  // channel, not as an exception.
  auto reply = runTask(channel.invokeMethod("getPreviewStatistics", EncodableMap{{"textureId", EncodableValue::integer(3)}}));
  ASSERT_TRUE(reply.isFailure());
  EXPECT_TRUE(reply.failure()->isMissingPlugin());
  EXPECT_EQ(reply.failure()->toString(),
            "No implementation found for method getPreviewStatistics on channel oculane/camera_properties");
}

TEST(MethodChannelTest, HandlersAnswerResultsErrorsAndNotImplemented) {
  MethodChannelRegistry registry;
  MethodChannel channel("vistrel", registry);
  std::vector<MethodCall> calls;
  // The handler writes to calls by reference, so calls is declared before the registration and
  // outlives it. Every call is recorded before the branches, including the one that throws.
  auto registration = channel.setMethodCallHandler([&calls](MethodCall call) -> QCoro::Task<MethodResponse> {
    calls.push_back(call);
    if (call.method == "devices") co_return MethodResponse::success(EncodableList{});
    if (call.method == "startRecording") co_return MethodResponse::error("vistrel", "Already recording");
    if (call.method == "explode") throw std::runtime_error("handler broke");
    co_return MethodResponse::notImplemented();
  });

  EXPECT_EQ(runTask(channel.invokeMethod("devices")).value(), EncodableValue(EncodableList{}));

  auto error = runTask(channel.invokeMethod("startRecording", EncodableMap{{"id", "vistrel:1"}, {"path", "/v.mp4"}}));
  ASSERT_TRUE(error.isFailure());
  EXPECT_EQ(error.failure()->kind, MethodChannelError::Kind::platformError);
  EXPECT_EQ(error.failure()->code, "vistrel");
  EXPECT_EQ(error.failure()->toString(), "Already recording");

  // A handler that declines a method looks to the caller just like a channel with no handler.
  auto missing = runTask(channel.invokeMethod("nothing"));
  EXPECT_TRUE(missing.failure()->isMissingPlugin());

  // The exception does not escape the task: its what() text becomes the failure's text, under the
  // general code "error".
  auto thrown = runTask(channel.invokeMethod("explode"));
  EXPECT_EQ(thrown.failure()->code, "error");
  EXPECT_EQ(thrown.failure()->toString(), "handler broke");

  // The arguments arrive as sent, keys in order.
  ASSERT_EQ(calls.size(), 4u);
  // The calls were devices, startRecording, nothing and explode, so index 1 holds the one sent
  // with arguments.
  const auto* args = calls[1].arguments.asMap();
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->entries()[0].first, EncodableValue("id"));
  EXPECT_EQ(args->entries()[1].first, EncodableValue("path"));
}

TEST(MethodChannelTest, ARegistrationLastsAsLongAsItsHandleAndNeverRemovesANewerOne) {
  MethodChannelRegistry registry;
  MethodChannel channel("vistrel", registry);
  auto answering = [](std::string text) {
    // A lambda coroutine reads its captures from the lambda object, not from its own frame, so the
    // handler must still exist while its task runs.
    return [text](MethodCall) -> QCoro::Task<MethodResponse> { co_return MethodResponse::success(text); };
  };
  auto first = channel.setMethodCallHandler(answering("first"));
  auto second = channel.setMethodCallHandler(answering("second"));
  // The second handler has already taken the name. A release that removed by name alone would take
  // it away too, and the next call would fail.
  first.release();
  EXPECT_EQ(runTask(channel.invokeMethod("m")).value(), EncodableValue("second"));
  second.release();
  EXPECT_FALSE(registry.hasHandler("vistrel"));
  EXPECT_TRUE(runTask(channel.invokeMethod("m")).failure()->isMissingPlugin());
}

TEST(MethodChannelTest, BadBytesOnEitherSideBecomeErrors) {
  MethodChannelRegistry registry;
  // An envelope starts with 0 for success or 1 for an error. This reply starts with 7, so it
  // cannot be decoded.
  auto garbage = registry.setMessageHandler("raw", [](ChannelMessage) -> QCoro::Task<std::optional<ChannelMessage>> {
    co_return ChannelMessage{7, 50};
  });
  auto reply = runTask(MethodChannel("raw", registry).invokeMethod("m"));
  EXPECT_EQ(reply.failure()->kind, MethodChannelError::Kind::badReply);

  auto handler = MethodChannel("calls", registry).setMethodCallHandler([](MethodCall) -> QCoro::Task<MethodResponse> {
    co_return MethodResponse::success();
  });
  // The bytes are an int32 zero where the method name belongs, then null arguments. The handler
  // would answer success, so bad_call shows that the call was refused before reaching it. The
  // envelope itself still decodes, which is why isSuccess holds although it carries an error.
  auto answer = runTask(registry.send("calls", ChannelMessage{3, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(answer.has_value());
  auto envelope = StandardMethodCodec::decodeEnvelope(*answer);
  ASSERT_TRUE(envelope.isSuccess());
  EXPECT_EQ(std::get<MethodError>(envelope.value()).code, "bad_call");
}

}  // namespace
}  // namespace quantorium
