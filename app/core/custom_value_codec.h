#pragma once
// Channels whose codec adds value types of its own to the standard message codec: codes 128 to
// 255, each its type byte followed by one standard value, which the channel's reader turns into
// the value the type stands for, or refuses (a Failure that names the fault).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/standard_message_codec.h"

namespace quantorium {

using CustomValueReader = std::function<Result<std::string, EncodableValue>(std::uint8_t type, EncodableValue inner)>;

// Exactly one value that fills the message, the channel's own types read by `custom`.
Result<std::string, EncodableValue> decodeWithCustomTypes(std::span<const std::uint8_t> message,
                                                          const CustomValueReader& custom);

}  // namespace quantorium
