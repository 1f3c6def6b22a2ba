// The account service's answers and the stored sign-in: the ID token's expiry read from either
// lies between now and now plus the longest lifetime (or at the epoch, expired), whatever number
// the text holds.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_account/email_password_sign_in.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (json.is_discarded()) return 0;
  const SystemTime now(std::chrono::seconds(1'700'000'000));
  const auto latest = now + kMaxIdTokenLifetime;
  const auto expiry = idTokenExpiryOf(now, json);
  if (expiry < now || expiry > latest) __builtin_trap();
  if (json.is_object() && json.contains("idTokenExpiresAt") && json["idTokenExpiresAt"].is_number_integer()) {
    const auto stored = storedIdTokenExpiry(now, json["idTokenExpiresAt"].get<std::int64_t>());
    if (stored > latest || (stored != SystemTime{} && stored < SystemTime(std::chrono::milliseconds(1)))) {
      __builtin_trap();
    }
  }
  return 0;
}
