#pragma once
// Named method channels inside the process: the application reaches the runner and the native
// plug-ins only through them. A plug-in registers a handler under its channel's name; a caller
// sends bytes of the standard method codec and gets the reply's bytes, or nothing when no handler
// is registered or the handler does not implement the method. Both sides own what they allocate:
// every message crosses as encoded bytes, so maps and lists are copies.
//
// The runner hands the program's registry down; tests make their own. The camera layer still
// reaches its plug-ins through the process's registry, so that is the program's one.
//
//   MethodChannel channel("vistrel", registry);
//   auto reply = co_await channel.invokeMethod("devices");
//   if (reply.isFailure()) ... reply.failure()->toString()
//
//   auto registration = MethodChannel("vistrel", registry).setMethodCallHandler(
//       [](MethodCall call) -> QCoro::Task<MethodResponse> { co_return MethodResponse::success({}); });
//
// Thread contract: the registry may be used from any thread; a handler runs on the caller's thread
// and may hand its work to a worker of its own before it answers.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/standard_message_codec.h"
#include "foundation/result.h"

namespace quantorium {

using ChannelMessage = std::vector<std::uint8_t>;
// Answers a message with a reply, or with nothing (not implemented).
using BinaryMessageHandler = std::function<QCoro::Task<std::optional<ChannelMessage>>(ChannelMessage)>;

class MethodChannelRegistry;

// Keeps a handler registered while it lives; a later registration under the same name replaces it,
// and the replaced one's release then leaves the newer handler alone.
class [[nodiscard]] ChannelRegistration {
 public:
  ChannelRegistration() = default;
  ChannelRegistration(MethodChannelRegistry* registry, std::string channel, std::uint64_t token)
      : _registry(registry), _channel(std::move(channel)), _token(token) {}
  ChannelRegistration(ChannelRegistration&& other) noexcept;
  ChannelRegistration& operator=(ChannelRegistration&& other) noexcept;
  ChannelRegistration(const ChannelRegistration&) = delete;
  ChannelRegistration& operator=(const ChannelRegistration&) = delete;
  ~ChannelRegistration() { release(); }

  void release();

 private:
  MethodChannelRegistry* _registry = nullptr;
  std::string _channel;
  std::uint64_t _token = 0;
};

// Where the program's bridge, the plug-ins and the application meet: the runner owns one and
// passes it down; tests make their own.
class MethodChannelRegistry {
 public:
  ChannelRegistration setMessageHandler(const std::string& channel, BinaryMessageHandler handler);
  bool hasHandler(const std::string& channel) const;
  // The handler's reply; nothing when no handler is registered or it implements nothing for this.
  QCoro::Task<std::optional<ChannelMessage>> send(std::string channel, ChannelMessage message);

 private:
  friend class ChannelRegistration;
  void remove(const std::string& channel, std::uint64_t token);

  struct Entry {
    std::uint64_t token;
    std::shared_ptr<BinaryMessageHandler> handler;
  };
  mutable std::mutex _mutex;  // guards _handlers and _nextToken
  std::map<std::string, Entry> _handlers;
  std::uint64_t _nextToken = 1;
};

// Why a call did not give a result.
struct MethodChannelError {
  enum class Kind {
    platformError,  // the handler answered an error: code, message, details
    missingPlugin,  // no handler, or the method is not implemented
    badReply,       // the reply's bytes do not decode
  };
  Kind kind = Kind::platformError;
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;

  bool isMissingPlugin() const { return kind == Kind::missingPlugin; }
  // The message (the code when there is none): the text the callers show and log.
  std::string toString() const;
  bool operator==(const MethodChannelError&) const = default;
};

// "No implementation found for method <method> on channel <channel>"
std::string missingPluginMessage(const std::string& method, const std::string& channel);

// What a handler answers.
class MethodResponse {
 public:
  static MethodResponse success(EncodableValue result = {}) { return MethodResponse(std::move(result)); }
  static MethodResponse error(std::string code, std::optional<std::string> message = std::nullopt,
                              EncodableValue details = {}) {
    return MethodResponse(MethodError{std::move(code), std::move(message), std::move(details)});
  }
  static MethodResponse notImplemented() { return MethodResponse(); }

  // The encoded envelope; nothing for "not implemented".
  std::optional<ChannelMessage> encode() const;

 private:
  MethodResponse() = default;
  explicit MethodResponse(EncodableValue result) : _reply(std::move(result)) {}
  explicit MethodResponse(MethodError error) : _reply(std::move(error)) {}
  std::optional<std::variant<EncodableValue, MethodError>> _reply;
};

using MethodCallHandler = std::function<QCoro::Task<MethodResponse>(MethodCall)>;

class MethodChannel {
 public:
  MethodChannel(std::string name, MethodChannelRegistry& registry)
      : _name(std::move(name)), _registry(&registry) {}

  const std::string& name() const { return _name; }

  QCoro::Task<Result<MethodChannelError, EncodableValue>> invokeMethod(std::string method,
                                                                       EncodableValue arguments = {}) const;

  // Decodes each call for the handler and encodes its answer. A call that does not decode is
  // answered with the error "bad_call"; a handler that throws, with "error" and the exception's text.
  ChannelRegistration setMethodCallHandler(MethodCallHandler handler) const;

 private:
  std::string _name;
  MethodChannelRegistry* _registry;
};

}  // namespace quantorium
