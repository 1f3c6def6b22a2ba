// Bytes from the runner or a plug-in: a value, a method call or a reply envelope. Whatever decodes
// must encode back to bytes that decode again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/standard_message_codec.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto value = StandardMessageCodec::decode(bytes); value.isSuccess()) {
    // (Equality is not checked: a NaN payload never equals itself.)
    if (StandardMessageCodec::decode(StandardMessageCodec::encode(value.value())).isFailure()) std::abort();
    (void)value.value().toString();
  }
  if (auto call = StandardMethodCodec::decodeMethodCall(bytes); call.isSuccess()) {
    if (StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call.value())).isFailure()) std::abort();
  }
  (void)StandardMethodCodec::decodeEnvelope(bytes);
  return 0;
}
