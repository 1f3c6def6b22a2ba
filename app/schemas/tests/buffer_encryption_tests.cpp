/*
 * Checks buffer encryption against the published AES-128 counter mode vectors, then its padding,
 * the input it rejects and where its settings come from. The settings are a key and an
 * initialization vector of 16 bytes each; encryptBuffer pads the plain bytes to whole blocks and
 * XORs them with a keystream, and decryptBuffer undoes both or returns a failure. Since the vector
 * is fixed in the settings, equal input gives equal output, and the tests use that to get at the
 * keystream itself. The last test changes environment variables of the whole process and removes
 * them at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schemas/encryption.h"

namespace quantorium::zelvo_buffers {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time, so "2b7e" gives 0x2b and 0x7e. With an odd count the last digit
// becomes a byte of its own, and std::stoi throws on a pair that does not start with a hex digit,
// so callers pass whole pairs.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The key comes first, the initialization vector second. The vector ends in 0xff, so the step to
// the second block already carries: fe ff becomes ff 00.
BufferEncryptionSettings nistSettings() {
  return BufferEncryptionSettings::fromHex("2b7e151628aed2a6abf7158809cf4f3c", "f0fbc4e6cc98292e97520c3d294b5ac9").value();
}

// NIST SP 800-38A, F.5.1 CTR-AES128.Encrypt: the counter carries from its last byte onwards.
TEST(BufferEncryptionTest, CounterModeMatchesTheNistVectorsBeforeThePadding) {
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172a"
      "ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef"
      "f69f2445df4f9b17ad2b417be66c3710");
  const Bytes expected = fromHex(
      "874d6191b620e3261bef6864990db6ce"
      "9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab"
      "1e031dda2fbe03d1792170a0f3009cee");

  const auto encrypted = encryptBuffer(plain, nistSettings());
  ASSERT_TRUE(encrypted.isSuccess());
  // 64 bytes fill four blocks exactly, so a whole block of padding follows: 64 + 16 = 80. The
  // vectors have no padding, hence the comparison of the first 64 bytes alone.
  ASSERT_EQ(encrypted.value().size(), 80u);
  EXPECT_EQ(Bytes(encrypted.value().begin(), encrypted.value().begin() + 64), expected);
  EXPECT_EQ(decryptBuffer(encrypted.value(), nistSettings()).value(), plain);
}

TEST(BufferEncryptionTest, PadsToTheNextBlockAndRoundTrips) {
  struct Case {
    std::size_t plainLength;
    std::size_t encryptedLength;
  };
  // The encrypted length is (plainLength / 16 + 1) * 16 in integer division: 15 gives 16, 16 gives
  // 32 and 1000 gives 63 * 16 = 1008. At least one padding byte is added, so the last byte can
  // state the padding's length.
  for (const auto [plainLength, encryptedLength] : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}, Case{1000, 1008}}) {
    Bytes plain(plainLength);
    for (std::size_t i = 0; i < plainLength; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    const auto encrypted = encryptBuffer(plain, nistSettings());
    ASSERT_TRUE(encrypted.isSuccess());
    EXPECT_EQ(encrypted.value().size(), encryptedLength) << plainLength;
    const auto decrypted = decryptBuffer(encrypted.value(), nistSettings());
    ASSERT_TRUE(decrypted.isSuccess()) << decrypted.toString();
    EXPECT_EQ(decrypted.value(), plain);
  }
}

TEST(BufferEncryptionTest, EveryPartStartsFromTheInitializationVector) {
  const Bytes plain(40, 0x11);
  const auto first = encryptBuffer(plain, nistSettings()).value();
  const auto second = encryptBuffer(plain, nistSettings()).value();
  EXPECT_EQ(first, second);
  // A full padding block of 16 bytes of 16 is encrypted with the keystream's second block.
  const auto padded = encryptBuffer(Bytes(16, 0x10), nistSettings()).value();
  const auto empty = encryptBuffer(Bytes{}, nistSettings()).value();
  // The 16 plain bytes of 0x10 equal the padding of an empty input, so the two blocks match if
  // both start at the first counter value.
  EXPECT_EQ(Bytes(padded.begin(), padded.begin() + 16), empty);
}

TEST(BufferEncryptionTest, RejectsBadLengthsAndPaddings) {
  const auto settings = nistSettings();
  EXPECT_EQ(decryptBuffer(Bytes(15), settings).failure(), "Cannot decrypt 15 bytes: not a whole number of 16-byte blocks");
  // Zero is a multiple of 16, but even an empty buffer encrypts to one block; here there is no
  // last byte to read the padding from.
  EXPECT_TRUE(decryptBuffer(Bytes{}, settings).isFailure());

  // Encrypt blocks whose plain last bytes are bad paddings: 0, 17, and padding bytes that differ.
  const auto keystream = encryptBuffer(Bytes(16, 0x00), settings).value();  // first block = keystream
  for (const Bytes& badBlock : {Bytes(16, 0x00), Bytes(16, 0x11), [] {
         Bytes b(16, 0x03);
         // The last byte, 3, claims bytes 13 to 15 as padding, but byte 13 holds 4.
         b[13] = 0x04;
         return b;
       }()}) {
    Bytes encrypted(16);
    // Decryption XORs with the same keystream, so this block decrypts to exactly badBlock, a
    // padding that encryptBuffer does not produce.
    for (int i = 0; i < 16; ++i) encrypted[i] = badBlock[i] ^ keystream[i];
    const auto decrypted = decryptBuffer(encrypted, settings);
    ASSERT_TRUE(decrypted.isFailure());
    EXPECT_EQ(*decrypted.failure(), "Cannot decrypt 16 bytes: invalid padding");
  }
}

TEST(BufferEncryptionTest, SettingsComeFromHexTextsOfSixteenBytes) {
  EXPECT_TRUE(BufferEncryptionSettings::fromHex("00112233445566778899aabbccddeeff", "FFEEDDCCBBAA99887766554433221100").isSuccess());
  EXPECT_TRUE(BufferEncryptionSettings::fromHex("0011", "FFEEDDCCBBAA99887766554433221100").isFailure());
  // This vector has the right length of 32 digits, so it is the two z that must be refused.
  EXPECT_TRUE(BufferEncryptionSettings::fromHex("00112233445566778899aabbccddeeff", "zz112233445566778899aabbccddeeff").isFailure());
  // The settings have no text form of their own: logging one shows no key bytes.
  EXPECT_EQ(textOf(nistSettings()), "BufferEncryptionSettings");
}

TEST(BufferEncryptionTest, DeploymentSettingsComeFromTheEnvironment) {
  unsetenv(kBufferKeySetting);
  unsetenv(kBufferInitializationVectorSetting);
  // The function is called in several states of the environment and has to read it anew each time;
  // a remembered first result would fail the expectations below.
  EXPECT_EQ(deploymentBufferEncryptionSettings().failure(),
            "No buffer encryption key configured (QUANTORIUM_DREVIX_KEY, QUANTORIUM_DREVIX_IV)");
  setenv(kBufferKeySetting, "00112233445566778899aabbccddeeff", 1);
  setenv(kBufferInitializationVectorSetting, "not hex", 1);
  EXPECT_TRUE(deploymentBufferEncryptionSettings().isFailure());
  setenv(kBufferInitializationVectorSetting, "FFEEDDCCBBAA99887766554433221100", 1);
  EXPECT_EQ(deploymentBufferEncryptionSettings().value(),
            BufferEncryptionSettings::fromHex("00112233445566778899aabbccddeeff", "FFEEDDCCBBAA99887766554433221100").value());
  // The checks above are EXPECT_ macros, which do not return early, so a mismatch still leaves the
  // environment clear for later tests.
  unsetenv(kBufferKeySetting);
  unsetenv(kBufferInitializationVectorSetting);
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
