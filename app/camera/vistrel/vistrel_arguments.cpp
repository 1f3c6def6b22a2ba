/*
 * Pulls typed values out of a call's argument map and throws VistrelError when the stored type
 * does not fit.
 */
#include "camera/vistrel/vistrel_arguments.h"

#include "camera/vistrel/ueye_runtime.h"

namespace quantorium::vistrel {

std::int64_t readIntArgument(const EncodableMap& arguments, const char* name, std::int64_t fallback) {
  const auto* value = arguments.find(name);
  // The fallback covers an absent key alone; a present value that is neither int32 nor int64 ends
  // in the throw below.
  if (!value) return fallback;
  if (const auto* v = std::get_if<std::int32_t>(&value->variant())) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value->variant())) return *v;
  throw VistrelError(std::string("Invalid integer: ") + name);
}

std::string readTextArgument(const EncodableMap& arguments, const char* name) {
  const auto* value = arguments.find(name);
  if (!value) throw VistrelError(std::string("Missing ") + name);
  if (const auto* text = value->asString()) return *text;
  throw VistrelError("bad variant access");
}

}  // namespace quantorium::vistrel
