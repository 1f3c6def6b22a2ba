/*
 * Asks the plug-in for the network interfaces and turns its reply into values or into an error
 * that says which step failed. listIpv4Interfaces sends the request and hands the answer to
 * readReply, which checks from the outside in: a reply at all, readable bytes, the outer list, its
 * value, then the elements. While the bytes are decoded, readInterfaceInfo turns each typed value
 * into a map, and readReply takes that map apart by the same three keys, so the two must change
 * together.
 */
#include "settings/tarnwell.h"

#include "core/custom_value_codec.h"

namespace quantorium {

namespace {

constexpr std::uint8_t kInterfaceInfoType = 129;

TarnwellError decodingError(const std::string& what) {
  return {TarnwellError::Kind::decoding, "decoding-error", what, {}};
}

// Type 129 stands for an InterfaceInfo: a list whose first three are a text, a text and an integer.
Result<std::string, EncodableValue> readInterfaceInfo(std::uint8_t type, EncodableValue inner) {
  // The failure text travels through the decoder's result and ends as the message of a decoding
  // error in readReply.
  if (type != kInterfaceInfoType) return Failure("unknown value type " + std::to_string(type));
  const auto* list = inner.asList();
  if (!list || list->size() < 3 || !(*list)[0].asString() || !(*list)[1].asString() || !(*list)[2].asInt()) {
    return Failure(std::string("an InterfaceInfo is not [text, text, integer]"));
  }
  return Success(EncodableValue(EncodableMap{{"name", *(*list)[0].asString()},
                                             {"address", *(*list)[1].asString()},
                                             {"prefixLength", *(*list)[2].asInt()}}));
}

}  // namespace

// The outer list tells success from failure by its length: [[...]] carries a result, ["E1", "no
// adapter", null] an error with code, message and details, and [] is a decoding error.
Result<TarnwellError, std::vector<InterfaceInfo>> Tarnwell::readReply(const std::optional<ChannelMessage>& reply) {
  if (!reply) {
    return Failure(TarnwellError{TarnwellError::Kind::channel, "channel-error",
                                 std::string("Unable to establish connection on channel: \"") + kTarnwellChannel + "\".",
                                 {}});
  }
  const auto decoded = decodeWithCustomTypes(*reply, readInterfaceInfo);
  if (decoded.isFailure()) return Failure(decodingError(decoded.failure().value_or("unreadable reply")));
  const auto* envelope = decoded.value().asList();
  if (!envelope || envelope->empty()) return Failure(decodingError("the reply is not a list"));
  // A badly typed error is still reported as the plug-in's: a code that is not text becomes an
  // empty string, a message that is not text becomes no message.
  if (envelope->size() > 1) {
    const auto* code = (*envelope)[0].asString();
    const auto* message = (*envelope)[1].asString();
    return Failure(TarnwellError{TarnwellError::Kind::host, code ? *code : std::string(),
                                 message ? std::optional<std::string>(*message) : std::nullopt,
                                 envelope->size() > 2 ? (*envelope)[2] : EncodableValue()});
  }
  if ((*envelope)[0].isNull()) {
    return Failure(TarnwellError{TarnwellError::Kind::null, "null-error",
                                 std::string("Host platform returned null value for non-null return value."), {}});
  }
  // An empty inner list is a valid answer and gives an empty vector.
  const auto* values = (*envelope)[0].asList();
  if (!values) return Failure(decodingError("the result is not a list"));
  std::vector<InterfaceInfo> interfaces;
  for (const auto& value : *values) {
    const auto* info = value.asMap();
    // Only values of type 129 arrive as maps with these three keys.
    const auto* name = info ? info->find("name") : nullptr;
    const auto* address = info ? info->find("address") : nullptr;
    const auto* prefix = info ? info->find("prefixLength") : nullptr;
    // The null tests come first, as the later ones dereference; a found name also proves that info
    // is not null. One bad element fails the whole reply, so a caller gets no partial list.
    if (!name || !address || !prefix || info->size() != 3 || !name->asString() || !address->asString() ||
        !prefix->asInt()) {
      return Failure(decodingError("an element is not an InterfaceInfo"));
    }
    interfaces.push_back({*name->asString(), *address->asString(), *prefix->asInt()});
  }
  return Success(std::move(interfaces));
}

// The coroutine keeps a reference to the registry, so the registry must live until the task has
// finished.
QCoro::Task<Result<TarnwellError, std::vector<InterfaceInfo>>> Tarnwell::listIpv4Interfaces(MethodChannelRegistry& registry) {
  // The request is null; its content is ignored.
  auto reply = co_await registry.send(kTarnwellChannel, StandardMessageCodec::encode(EncodableValue()));
  co_return readReply(reply);
}

}  // namespace quantorium
