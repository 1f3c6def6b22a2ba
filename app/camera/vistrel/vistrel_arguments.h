#pragma once
// The argument rules of the "vistrel" channel, for every method.

#include <cstdint>
#include <string>

#include "core/standard_message_codec.h"

namespace quantorium::vistrel {

// An integer argument: int32 or int64, the default when absent; throws "Invalid integer: <name>".
std::int64_t readIntArgument(const EncodableMap& arguments, const char* name, std::int64_t fallback);
// A required text argument; throws "Missing <name>", or "bad variant access" for another type.
std::string readTextArgument(const EncodableMap& arguments, const char* name);

}  // namespace quantorium::vistrel
