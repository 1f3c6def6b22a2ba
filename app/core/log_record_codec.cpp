/*
 * Encrypts log texts into single lines and turns such lines back into text, with the base64 and
 * UTF-8 helpers this needs. A codec comes only from create(), which checks the key ring once so
 * that encode() can rely on it. decode() tests a line from the outside in: shape, key identifier,
 * base64, length, authentication and finally text encoding. Bad input comes back as a Failure,
 * while a failing libsodium start or encryption throws.
 */
#include "core/log_record_codec.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

#include "foundation/logger.h"

namespace quantorium {

namespace {

// sodium_init returns 1 when the library is already initialised, so only a negative result is an
// error and repeated calls are fine.
void requireSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Keeping colons out of identifiers matters because decode() splits a line at its colons.
bool isSafeKeyId(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// encode() and decode() must build exactly the same bytes here, otherwise authentication fails.
// encode() also uses the result as the visible start of the line.
std::string associatedData(std::string_view keyId) {
  return std::string(kLogRecordPrefix) + std::string(keyId) + ":";
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  requireSodium();
  // The length from libsodium includes a terminating NUL: 3 bytes give 4 characters plus 1, and
  // the resize below cuts the 5 back to 4.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  requireSodium();
  // An upper bound that also covers lengths not divisible by 4. For 44 characters it reserves 36
  // bytes, of which a 32-byte key uses 32; the real length is set afterwards.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still report success, so
  // the end must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and the loop below must not read past
    // it.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point allowed for each sequence length. C0 80 decodes to 0, which is below
    // 0x80 for two bytes, so it is refused as overlong.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// sodium_memzero is used because a plain fill just before the memory is freed may be optimised
// away.
LogRecordCodec::~LogRecordCodec() {
  for (auto& [id, key] : _keys) sodium_memzero(key.data(), key.size());
}

Result<std::string, std::shared_ptr<const LogRecordCodec>> LogRecordCodec::create(
    const std::map<std::string, std::vector<unsigned char>>& keyRing) {
  requireSodium();
  for (const auto& [id, key] : keyRing) {
    if (!isSafeKeyId(id) || key.size() != kKeyBytes) return Failure(std::string("Log keys need a safe ID and exactly 32 bytes"));
  }
  // encode() uses this lookup without testing it, so no codec may exist without the writing key.
  if (keyRing.find(std::string(kLogWritingKeyId)) == keyRing.end()) return Failure(std::string("Missing writing key"));
  std::shared_ptr<LogRecordCodec> codec(new LogRecordCodec());
  for (const auto& [id, key] : keyRing) codec->_keys.emplace(id, key);
  return Success(std::shared_ptr<const LogRecordCodec>(std::move(codec)));
}

bool LogRecordCodec::hasKey(std::string_view keyId) const { return _keys.find(keyId) != _keys.end(); }

std::string LogRecordCodec::encode(std::string_view text) const {
  const auto& key = _keys.find(kLogWritingKeyId)->second;
  const std::string ad = associatedData(kLogWritingKeyId);
  // Layout is nonce, ciphertext, tag: a text of 100 bytes needs 24 + 100 + 16 = 140.
  std::string payload(kNonceBytes + text.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(payload.data());
  // A fresh random nonce for each record, since a nonce must not repeat under one key. Equal texts
  // therefore give different lines.
  randombytes_buf(out, kNonceBytes);
  unsigned long long cipherLength = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &cipherLength,
                                                 reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                                 out, key.data()) != 0) {
    throw std::runtime_error("Log record encryption failed");
  }
  return ad + base64Encode(payload);
}

Result<std::string, std::string> LogRecordCodec::decode(std::string_view line) const {
  const auto first = line.find(':');
  // Without a first colon, npos is carried over, so the test below needs to look at the second
  // position only. A third colon is refused as well.
  const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
  if (second == std::string_view::npos || line.find(':', second + 1) != std::string_view::npos ||
      line.substr(0, first) != "QLOG1") {
    return Failure(std::string("Unsupported encrypted log format"));
  }
  const std::string_view keyId = line.substr(first + 1, second - first - 1);
  auto key = _keys.find(keyId);
  if (key == _keys.end()) return Failure(std::string("Unknown log key ID"));
  auto payload = base64Decode(line.substr(second + 1));
  if (!payload) return Failure(std::string("Invalid base64 payload"));
  // An empty text still takes 40 bytes. The test also keeps the subtraction that sizes the text
  // from wrapping below zero.
  if (payload->size() < kNonceBytes + kTagBytes) return Failure(std::string("Incomplete encrypted record"));
  const std::string ad = associatedData(keyId);
  const auto* in = reinterpret_cast<const unsigned char*>(payload->data());
  std::string text(payload->size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long textLength = 0;
  // A wrong key, a changed identifier or a changed payload byte makes this fail, and the text
  // buffer is then dropped.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(text.data()), &textLength, nullptr,
                                                 in + kNonceBytes, payload->size() - kNonceBytes,
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), in,
                                                 key->second.data()) != 0) {
    return Failure(std::string("Authentication failed"));
  }
  if (!isValidUtf8(text)) return Failure(std::string("Record is not valid UTF-8"));
  return Success(std::move(text));
}

Result<std::string, std::shared_ptr<const LogRecordCodec>> createBundledLogCodec(std::string_view keyBase64) {
  // 32 bytes encode to 44 characters with exactly one "=" at the end; a second one at index 42
  // would mean 31 bytes. The size is tested first so that back() and the index are valid.
  auto key = keyBase64.size() == 44 && keyBase64.back() == '=' && keyBase64[42] != '=' ? base64Decode(keyBase64)
                                                                                         : std::nullopt;
  if (!key || key->size() != LogRecordCodec::kKeyBytes) {
    return Failure("The log record key (" + std::string(kLogRecordKeySetting) +
                   ") must be standard base64 of 32 bytes, 44 characters");
  }
  std::vector<unsigned char> bytes(key->begin(), key->end());
  sodium_memzero(key->data(), key->size());
  return LogRecordCodec::create({{std::string(kLogWritingKeyId), bytes}});
}

// A null and an empty setting both count as not configured. Failure is not fatal: the reason is
// logged and the caller gets a null codec.
std::shared_ptr<const LogRecordCodec> deploymentLogCodec(const char* setting, Logger& log) {
  auto created = setting && *setting ? createBundledLogCodec(setting)
                                     : Result<std::string, std::shared_ptr<const LogRecordCodec>>(Failure(
                                           "No log record key configured (" + std::string(kLogRecordKeySetting) + ")"));
  if (created.isSuccess()) return created.value();
  log.error(*created.failure() + "; log files are not written");
  return nullptr;
}

}  // namespace quantorium
