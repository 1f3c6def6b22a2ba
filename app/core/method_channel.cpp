/*
 * Carries method calls to the handler registered under a channel's name and brings the answers
 * back. A call is encoded, looked up in the registry, decoded for the handler, and its answer
 * returns as an envelope that becomes a result or an error. The registry's map is the shared
 * state, and its mutex covers lookups and changes but not a running handler. A registry must
 * outlive the registrations and channels that point to it.
 */
#include "core/method_channel.h"

#include <exception>

namespace quantorium {

// Taking the registry pointer out of the source leaves that one empty, so its destructor removes
// nothing.
ChannelRegistration::ChannelRegistration(ChannelRegistration&& other) noexcept
    : _registry(std::exchange(other._registry, nullptr)), _channel(std::move(other._channel)), _token(other._token) {}

ChannelRegistration& ChannelRegistration::operator=(ChannelRegistration&& other) noexcept {
  if (this != &other) {
    // The entry held so far is removed first; overwriting its token would leave it registered with
    // no owner.
    release();
    _registry = std::exchange(other._registry, nullptr);
    _channel = std::move(other._channel);
    _token = other._token;
  }
  return *this;
}

void ChannelRegistration::release() {
  // Clearing the pointer first makes a second release, or the destructor after an explicit one, do
  // nothing.
  if (auto* registry = std::exchange(_registry, nullptr)) registry->remove(_channel, _token);
}

ChannelRegistration MethodChannelRegistry::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  std::lock_guard lock(_mutex);
  const auto token = _nextToken++;
  _handlers[channel] = Entry{token, std::make_shared<BinaryMessageHandler>(std::move(handler))};
  return ChannelRegistration(this, channel, token);
}

bool MethodChannelRegistry::hasHandler(const std::string& channel) const {
  std::lock_guard lock(_mutex);
  return _handlers.contains(channel);
}

void MethodChannelRegistry::remove(const std::string& channel, std::uint64_t token) {
  std::lock_guard lock(_mutex);
  auto it = _handlers.find(channel);
  // If token 2 has replaced token 1 under this name, releasing 1 finds 2 here and erases nothing.
  if (it != _handlers.end() && it->second.token == token) _handlers.erase(it);
}

QCoro::Task<std::optional<ChannelMessage>> MethodChannelRegistry::send(std::string channel, ChannelMessage message) {
  std::shared_ptr<BinaryMessageHandler> handler;
  {
    // The lock ends before the handler is called: the mutex is not recursive, and a handler may
    // itself send or register through this registry.
    std::lock_guard lock(_mutex);
    if (auto it = _handlers.find(channel); it != _handlers.end()) handler = it->second.handler;
  }
  if (!handler) co_return std::nullopt;
  // The copy keeps the handler (and a coroutine lambda's captures) alive while it answers, even
  // when it is unregistered meanwhile.
  auto reply = (*handler)(std::move(message));
  co_return co_await std::move(reply);
}

std::string MethodChannelError::toString() const {
  if (message && !message->empty()) return *message;
  return code;
}

std::string missingPluginMessage(const std::string& method, const std::string& channel) {
  return "No implementation found for method " + method + " on channel " + channel;
}

std::optional<ChannelMessage> MethodResponse::encode() const {
  // An empty reply means not implemented and gives no bytes, while a success with a default value
  // still gives an envelope.
  if (!_reply) return std::nullopt;
  if (const auto* result = std::get_if<EncodableValue>(&*_reply)) return StandardMethodCodec::encodeSuccessEnvelope(*result);
  return StandardMethodCodec::encodeErrorEnvelope(std::get<MethodError>(*_reply));
}

// The channel object must stay alive until the task ends, since its name is read again after the
// await for the error texts.
QCoro::Task<Result<MethodChannelError, EncodableValue>> MethodChannel::invokeMethod(std::string method,
                                                                                   EncodableValue arguments) const {
  using Reply = Result<MethodChannelError, EncodableValue>;
  auto message = StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(arguments)});
  auto sending = _registry->send(_name, std::move(message));
  auto reply = co_await std::move(sending);
  if (!reply) {
    co_return Reply(Failure(MethodChannelError{MethodChannelError::Kind::missingPlugin, "missing_plugin",
                                               missingPluginMessage(method, _name), {}}));
  }
  auto envelope = StandardMethodCodec::decodeEnvelope(*reply);
  if (envelope.isFailure()) {
    co_return Reply(Failure(MethodChannelError{MethodChannelError::Kind::badReply, "bad_reply",
                                               "Reply of " + method + " on " + _name + ": " + *envelope.failure(), {}}));
  }
  auto decoded = std::move(envelope).value();
  if (auto* error = std::get_if<MethodError>(&decoded)) {
    co_return Reply(Failure(MethodChannelError{MethodChannelError::Kind::platformError, std::move(error->code),
                                               std::move(error->message), std::move(error->details)}));
  }
  co_return Reply(Success(std::move(std::get<EncodableValue>(decoded))));
}

namespace {

QCoro::Task<std::optional<ChannelMessage>> answer(std::shared_ptr<MethodCallHandler> handler, ChannelMessage message) {
  auto call = StandardMethodCodec::decodeMethodCall(message);
  if (call.isFailure()) co_return MethodResponse::error("bad_call", *call.failure()).encode();
  std::optional<MethodResponse> response;
  std::string thrown;
  try {
    auto handling = (*handler)(std::move(call).value());
    response = co_await std::move(handling);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  // The response is empty here only when the handler threw; a not-implemented answer is a filled
  // response that encodes to nothing. Exceptions not derived from std::exception pass on to the
  // awaiting caller.
  if (!response) co_return MethodResponse::error("error", thrown).encode();
  co_return response->encode();
}

}  // namespace

ChannelRegistration MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  auto shared = std::make_shared<MethodCallHandler>(std::move(handler));
  // Passing the shared pointer by value puts a copy in the coroutine's frame, so the handler
  // survives a registration released during the call.
  return _registry->setMessageHandler(_name, [shared](ChannelMessage message) { return answer(shared, std::move(message)); });
}

}  // namespace quantorium
