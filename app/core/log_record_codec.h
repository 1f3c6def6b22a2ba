#pragma once
// One log record as one encrypted text line: "QLOG1:<key id>:<base64 of nonce, ciphertext, tag>",
// XChaCha20-Poly1305 under a 32-byte key, with "QLOG1:<key id>:" as associated data so that a
// record cannot be moved under another key identifier.
//
// Thread contract: a codec is immutable after creation and may be shared between threads.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

class Logger;

inline constexpr std::string_view kLogRecordPrefix = "QLOG1:";
inline constexpr std::string_view kLogWritingKeyId = "zelvo-logs-v1";
// The deployment setting that holds the log key: standard base64 of 32 bytes (44 characters).
inline constexpr const char* kLogRecordKeySetting = "QUANTORIUM_LOG_RECORD_KEY";

class LogRecordCodec {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 24;
  static constexpr std::size_t kTagBytes = 16;

  // Every identifier must match ^[a-zA-Z0-9_-]+$ with a key of 32 bytes, and the writing
  // identifier must be in the ring.
  static Result<std::string, std::shared_ptr<const LogRecordCodec>> create(
      const std::map<std::string, std::vector<unsigned char>>& keyRing);
  ~LogRecordCodec();

  // The record line (without line break) for a record text under the writing key.
  std::string encode(std::string_view text) const;
  // The record text of a line; the failure says what was wrong with it.
  Result<std::string, std::string> decode(std::string_view line) const;
  bool hasKey(std::string_view keyId) const;

 private:
  LogRecordCodec() = default;
  std::map<std::string, std::vector<unsigned char>, std::less<>> _keys;
};

// Reads the deployment's log key (standard base64 text of 32 bytes) into the application codec.
Result<std::string, std::shared_ptr<const LogRecordCodec>> createBundledLogCodec(std::string_view keyBase64);

// The application's codec from the text of the deployment setting (null: not set); none when it
// is no valid key, and then `log` says why, never the key. The start makes it once and hands it to
// what writes and reads the logs, so the reason is said once.
std::shared_ptr<const LogRecordCodec> deploymentLogCodec(const char* setting, Logger& log);

// Standard base64 with "=" padding.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace quantorium
