#pragma once
// Encryption of the compressed parts of drevix streams: AES-128 in counter mode with PKCS #7 padding.
// Every call starts afresh from the initialisation vector, so two parts encrypted one after another
// use the same keystream; every installation that exchanges force files uses the same key pair.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace quantorium::zelvo_buffers {

// The key and initialisation vector are a deployment setting. The settings have no text form on
// purpose: they are never logged.
struct BufferEncryptionSettings {
  static constexpr std::size_t kKeyLength = 16;
  static constexpr std::size_t kInitializationVectorLength = 16;

  std::array<std::uint8_t, kKeyLength> key{};
  std::array<std::uint8_t, kInitializationVectorLength> initializationVector{};

  // From two texts of 32 hexadecimal digits each, as a configuration file holds them.
  static Result<std::string, BufferEncryptionSettings> fromHex(std::string_view keyHex,
                                                                std::string_view initializationVectorHex);

  friend bool operator==(const BufferEncryptionSettings&, const BufferEncryptionSettings&) = default;
};

// The deployment settings that hold the pair, as 32 hexadecimal digits each. Every installation that
// reads another's drevix parts carries the same values (assets/deployment/quantorium.env).
inline constexpr const char* kBufferKeySetting = "QUANTORIUM_DREVIX_KEY";
inline constexpr const char* kBufferInitializationVectorSetting = "QUANTORIUM_DREVIX_IV";

// The pair from the deployment settings; a Failure when they are missing or malformed.
Result<std::string, BufferEncryptionSettings> deploymentBufferEncryptionSettings();

// Pads `plain` to the next multiple of 16 bytes (a full block when it already is one) and encrypts it.
Result<std::string, std::vector<std::uint8_t>> encryptBuffer(
    std::span<const std::uint8_t> plain, const BufferEncryptionSettings& settings);

// Decrypts and removes the padding; fails on a length that is not a multiple of 16 or a bad padding.
Result<std::string, std::vector<std::uint8_t>> decryptBuffer(
    std::span<const std::uint8_t> encrypted, const BufferEncryptionSettings& settings);

}  // namespace quantorium::zelvo_buffers
