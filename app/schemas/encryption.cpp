/*
 * Turns a plain buffer into AES-128-CTR ciphertext and back, with both directions running through
 * one keystream helper. Encryption pads first and then applies the keystream; decryption applies
 * it and then checks and strips the padding. The key pair is parsed from hexadecimal text, either
 * given directly or read from two environment variables. Each failure comes back as a Result with
 * a text that names sizes or settings, not key values.
 */
#include "schemas/encryption.h"

#include <cstdlib>

#include <openssl/evp.h>

#include <memory>

namespace quantorium::zelvo_buffers {

namespace {

constexpr std::size_t kBlockLength = 16;

// The shipped pair. Kept as one constant so that the deployment setting can replace it whole.

struct CipherContextDeleter {
  // Lets every early return in applyKeystream free the context.
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Needs exactly 2 * N digits of either case, with no prefix or spaces. "7f" gives 7 * 16 + 15 =
// 127. On a bad digit `out` may already be partly filled, so the caller must discard it, as
// fromHex does.
template <std::size_t N>
bool parseHex(std::string_view hex, std::array<std::uint8_t, N>& out) {
  if (hex.size() != 2 * N) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < N; ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// Counter mode is its own inverse: the same call encrypts and decrypts.
Result<std::string, std::vector<std::uint8_t>> applyKeystream(std::span<const std::uint8_t> input,
                                                              const BufferEncryptionSettings& settings) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return Failure(std::string("Cannot create the cipher context"));
  // OpenSSL takes no lengths here: it reads 16 bytes from each pointer, which the fixed array
  // sizes guarantee.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr, settings.key.data(),
                         settings.initializationVector.data()) != 1) {
    return Failure(std::string("Cannot initialise AES-128-CTR"));
  }
  // EVP_EncryptUpdate may in general write up to a block more than it is given; the spare block is
  // cut off by the resize at the end.
  std::vector<std::uint8_t> output(input.size() + kBlockLength);
  int written = 0;
  int total = 0;
  if (!input.empty()) {
    if (EVP_EncryptUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
      return Failure(std::string("AES-128-CTR failed on ") + std::to_string(input.size()) + " bytes");
    }
    total = written;
  }
  if (EVP_EncryptFinal_ex(context.get(), output.data() + total, &written) != 1) {
    return Failure(std::string("AES-128-CTR failed to finish"));
  }
  // Counter mode holds nothing back, so the output is as long as the input. decryptBuffer relies
  // on this when it reads the last byte.
  output.resize(static_cast<std::size_t>(total + written));
  return Success(std::move(output));
}

}  // namespace

Result<std::string, BufferEncryptionSettings> BufferEncryptionSettings::fromHex(std::string_view keyHex,
                                                                                std::string_view initializationVectorHex) {
  BufferEncryptionSettings settings;
  if (!parseHex(keyHex, settings.key)) return Failure(std::string("The buffer encryption key is not 32 hexadecimal digits"));
  if (!parseHex(initializationVectorHex, settings.initializationVector)) {
    return Failure(std::string("The buffer initialisation vector is not 32 hexadecimal digits"));
  }
  return Success(settings);
}

Result<std::string, BufferEncryptionSettings> deploymentBufferEncryptionSettings() {
  const char* key = std::getenv(kBufferKeySetting);
  const char* iv = std::getenv(kBufferInitializationVectorSetting);
  // A variable that is set but empty counts as missing.
  if (!key || !*key || !iv || !*iv) {
    return Failure(std::string("No buffer encryption key configured (") + kBufferKeySetting + ", " +
                   kBufferInitializationVectorSetting + ")");
  }
  return BufferEncryptionSettings::fromHex(key, iv);
}

Result<std::string, std::vector<std::uint8_t>> encryptBuffer(std::span<const std::uint8_t> plain,
                                                             const BufferEncryptionSettings& settings) {
  // Always 1 to 16: 20 bytes get 12 bytes of value 12, and 32 bytes get a whole block of value 16.
  // Decryption can therefore always take the last byte as the padding length.
  const std::size_t padding = kBlockLength - plain.size() % kBlockLength;
  std::vector<std::uint8_t> padded(plain.begin(), plain.end());
  padded.insert(padded.end(), padding, static_cast<std::uint8_t>(padding));
  return applyKeystream(padded, settings);
}

Result<std::string, std::vector<std::uint8_t>> decryptBuffer(std::span<const std::uint8_t> encrypted,
                                                             const BufferEncryptionSettings& settings) {
  // Empty input is refused too, since even an empty plain buffer encrypts to 16 bytes.
  if (encrypted.size() % kBlockLength != 0 || encrypted.empty()) {
    return Failure("Cannot decrypt " + std::to_string(encrypted.size()) + " bytes: not a whole number of 16-byte blocks");
  }
  auto decrypted = applyKeystream(encrypted, settings);
  if (decrypted.isFailure()) return decrypted;
  auto plain = std::move(decrypted).value();
  const std::size_t padding = plain.back();
  // The range checks must come before all_of, because the iterator subtraction is valid only when
  // the padding fits in the buffer.
  const bool valid = padding >= 1 && padding <= kBlockLength && padding <= plain.size() &&
                     std::all_of(plain.end() - static_cast<std::ptrdiff_t>(padding), plain.end(),
                                 [&](std::uint8_t byte) { return byte == padding; });
  if (!valid) return Failure("Cannot decrypt " + std::to_string(encrypted.size()) + " bytes: invalid padding");
  plain.resize(plain.size() - padding);
  return Success(std::move(plain));
}

}  // namespace quantorium::zelvo_buffers
