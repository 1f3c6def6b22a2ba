/*
 * Creates and fetches keys in the secure store and encrypts bytes with AES-GCM, for callers with
 * their own key and for whole files. Sealed data is laid out as nonce, ciphertext, tag;
 * sealWithKey writes this layout and openWithKey takes it apart, so they must change together. The
 * file methods fetch the file key first, then seal and write, or read and open. Encrypting may
 * create a missing key, while decrypting accepts only an existing one. The background variants run
 * the same steps in a worker on data they own.
 */
#include "core/file_encryption_repository.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "core/log_record_codec.h"

namespace quantorium {

namespace {

// Marks in the store that a key was created once, so that its loss is noticed.
std::string createdMarkName(std::string_view name) { return std::string(name) + ".created"; }

// One mutex for all key names. Without it, two threads that both find a key missing would each
// create one, and the second would replace a key already in use.
std::mutex& keyCreationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Frees the context on every way out. The context is null when allocation failed, so users test it
// before the first call; an object must not be copied, as both copies would free it.
struct CipherContext {
  CipherContext() : context(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
  EVP_CIPHER_CTX* context;
};

// Wipes its bytes on every way out of the scope, early returns included.
struct WipedString {
  std::string bytes;
  ~WipedString() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::string toString(FileEncryptionFailure failure) {
  switch (failure) {
    case FileEncryptionFailure::keyUnavailable: return "FileEncryptionFailure.keyUnavailable";
    case FileEncryptionFailure::encryptionFailed: return "FileEncryptionFailure.encryptionFailed";
    case FileEncryptionFailure::decryptionFailed: return "FileEncryptionFailure.decryptionFailed";
    case FileEncryptionFailure::ioError: return "FileEncryptionFailure.ioError";
  }
  // Reached only by a value outside the enum, as the switch covers each named one.
  return "FileEncryptionFailure.unknown";
}

// Answers the stored key, or creates one if it is missing and creation allows it. A key that is
// present but unusable is never replaced, since data may still depend on it. The returned bytes
// are the caller's to wipe.
Result<FileEncryptionFailure, std::string> FileEncryptionRepository::getOrCreateRawKeyBytes(
    std::string_view name, std::size_t length, SecureKeyStorage* keyStorage, KeyCreation creation) {
  const std::string keyName(name);
  if (!keyStorage) {
    zelvoLog()->error("No secure store is configured; key " + keyName + " is unavailable");
    return Failure(FileEncryptionFailure::keyUnavailable);
  }
  std::lock_guard lock(keyCreationMutex());
  auto stored = keyStorage->read(keyName);
  // A failed read is not the same as a missing key: creating one here could overwrite a key that
  // is still in the store.
  if (stored.isFailure()) {
    zelvoLog()->error("Cannot read key " + keyName + " from " + keyStorage->description() + ": " + *stored.failure());
    return Failure(FileEncryptionFailure::keyUnavailable);
  }
  // An empty text counts as missing, just like no entry at all.
  if (stored.value() && !stored.value()->empty()) {
    auto bytes = base64Decode(*stored.value());
    if (!bytes) {
      zelvoLog()->error("Key " + keyName + " in " + keyStorage->description() + " is not valid base64; it is left as it is");
      return Failure(FileEncryptionFailure::keyUnavailable);
    }
    if (bytes->size() != length) {
      zelvoLog()->error("Key " + keyName + " in " + keyStorage->description() + " has " + std::to_string(bytes->size()) +
                        " bytes where " + std::to_string(length) + " are needed; it is not used");
      // The rejected bytes may still be key material, so they are wiped before the return.
      sodium_memzero(bytes->data(), bytes->size());
      return Failure(FileEncryptionFailure::keyUnavailable);
    }
    return Success(std::move(*bytes));
  }

  auto mark = keyStorage->read(createdMarkName(name));
  // The mark only decides what is logged. If it cannot be read, the key counts as never created.
  const bool existedBefore = mark.isSuccess() && mark.value().has_value();
  // For callers that decrypt: a fresh key could not open existing data, so none is made.
  if (creation == KeyCreation::existingOnly) {
    zelvoLog()->error("Key " + keyName + " is missing from " + keyStorage->description() +
                      (existedBefore ? "; it existed before and data encrypted with it cannot be decrypted" : ""));
    return Failure(FileEncryptionFailure::keyUnavailable);
  }
  WipedString key{std::string(length, '\0')};
  randombytes_buf(key.bytes.data(), key.bytes.size());
  // The key is handed out only once it is stored; otherwise data could be encrypted with a key
  // that is gone after this run.
  if (auto written = keyStorage->write(keyName, base64Encode(key.bytes)); written.isFailure()) {
    zelvoLog()->error("Cannot store key " + keyName + " in " + keyStorage->description() + ": " + *written.failure());
    return Failure(FileEncryptionFailure::keyUnavailable);
  }
  (void)keyStorage->write(createdMarkName(name), "1");
  if (existedBefore) {
    zelvoLog()->error("Key " + keyName + " was lost from " + keyStorage->description() +
                      "; a new key was created, and data encrypted with the lost key can no longer be decrypted");
  } else {
    zelvoLog()->info("Created key " + keyName + " in " + keyStorage->description());
  }
  return Success(key.bytes);
}

namespace {

// The key length chooses the cipher: 16 bytes for AES-128, 32 for AES-256. Any other length gives
// null, which both callers report as keyUnavailable.
const EVP_CIPHER* gcmCipherFor(std::size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

}  // namespace

// The associated data is authenticated but not stored in the result, so openWithKey must be given
// the same text again.
Result<FileEncryptionFailure, std::string> sealWithKey(std::string_view key, std::string_view plain,
                                                       std::string_view associatedData) {
  const EVP_CIPHER* kind = gcmCipherFor(key.size());
  if (!kind) return Failure(FileEncryptionFailure::keyUnavailable);
  constexpr auto kNonceBytes = FileEncryptionRepository::kNonceBytes;
  constexpr auto kTagBytes = FileEncryptionRepository::kTagBytes;
  // GCM ciphertext is as long as its plain text, so the whole result is allocated once and the
  // parts are written in place.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A fresh random nonce for each call: GCM loses its protection when a nonce repeats under the
  // same key. It also makes two seals of the same text differ.
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return Failure(FileEncryptionFailure::encryptionFailed);
  CipherContext cipher;
  int length = 0;
  auto* cipherText = nonce + kNonceBytes;
  // The order matters: cipher first, then nonce length, then key and nonce, as the length must be
  // known before the nonce is read. Associated data goes in before the text, with a null output,
  // and the tag exists only after the final step. The first call that fails ends the chain.
  if (!cipher.context || EVP_EncryptInit_ex(cipher.context, kind, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      (!associatedData.empty() &&
       EVP_EncryptUpdate(cipher.context, nullptr, &length, reinterpret_cast<const unsigned char*>(associatedData.data()),
                         static_cast<int>(associatedData.size())) != 1) ||
      EVP_EncryptUpdate(cipher.context, cipherText, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.context, cipherText + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cipherText + plain.size()) != 1) {
    return Failure(FileEncryptionFailure::encryptionFailed);
  }
  return Success(std::move(out));
}

// A wrong key, changed bytes and different associated data all end in decryptionFailed; the caller
// cannot tell them apart.
Result<FileEncryptionFailure, std::string> openWithKey(std::string_view key, std::string_view sealed,
                                                       std::string_view associatedData) {
  const EVP_CIPHER* kind = gcmCipherFor(key.size());
  if (!kind) return Failure(FileEncryptionFailure::keyUnavailable);
  constexpr auto kNonceBytes = FileEncryptionRepository::kNonceBytes;
  constexpr auto kTagBytes = FileEncryptionRepository::kTagBytes;
  // Also keeps the unsigned subtraction below from wrapping. Input of exactly nonce and tag length
  // passes and stands for empty plain text.
  if (sealed.size() < kNonceBytes + kTagBytes) return Failure(FileEncryptionFailure::decryptionFailed);
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipherLength = sealed.size() - kNonceBytes - kTagBytes;
  std::string plain(cipherLength, '\0');
  // Copied because the control call that sets the tag takes a pointer to non-const data.
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  CipherContext cipher;
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // Mirrors the sequence in sealWithKey, but the expected tag is set before the final step, which
  // compares it. Until that step succeeds the decrypted bytes are unverified.
  if (!cipher.context || EVP_DecryptInit_ex(cipher.context, kind, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      (!associatedData.empty() &&
       EVP_DecryptUpdate(cipher.context, nullptr, &length, reinterpret_cast<const unsigned char*>(associatedData.data()),
                         static_cast<int>(associatedData.size())) != 1) ||
      EVP_DecryptUpdate(cipher.context, out, &length, nonce + kNonceBytes, static_cast<int>(cipherLength)) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.context, out + length, &length) != 1) {
    // The buffer may already hold decrypted bytes that failed the check, so they are wiped and not
    // returned.
    sodium_memzero(plain.data(), plain.size());
    return Failure(FileEncryptionFailure::decryptionFailed);
  }
  return Success(std::move(plain));
}

Result<FileEncryptionFailure, std::filesystem::path> FileEncryptionRepository::encryptBytesToFile(
    std::string_view bytes, const std::filesystem::path& target) const {
  auto key = getOrCreateRawKeyBytes(kFileEncryptionKeyName, kFileKeyBytes, _keyStorage.get());
  if (key.isFailure()) return Failure(FileEncryptionFailure::keyUnavailable);
  WipedString keyBytes{key.value()};
  // No associated data is used here, so an encrypted file still opens after it is renamed or
  // moved.
  auto sealed = sealWithKey(keyBytes.bytes, bytes);
  if (sealed.isFailure()) return Failure(*sealed.failure());
  auto written = writeFileAtomically(target, sealed.value(), {.mode = 0600});
  if (written.isFailure()) {
    zelvoLog()->error("Cannot write encrypted file: " + *written.failure());
    return Failure(FileEncryptionFailure::encryptionFailed);
  }
  return Success(target);
}

Result<FileEncryptionFailure, std::string> FileEncryptionRepository::decryptFileToBytes(
    const std::filesystem::path& file) const {
  // The key is looked up before the file, so a missing key is reported even when the file is
  // missing too.
  auto key = getOrCreateRawKeyBytes(kFileEncryptionKeyName, kFileKeyBytes, _keyStorage.get(), KeyCreation::existingOnly);
  if (key.isFailure()) return Failure(FileEncryptionFailure::keyUnavailable);
  WipedString keyBytes{key.value()};
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Failure(FileEncryptionFailure::ioError);

  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  // A file that exists but cannot be read gives decryptionFailed; ioError is kept for one that is
  // not found. An empty file passes this test and is refused by openWithKey for its length.
  if (!in || in.bad()) return Failure(FileEncryptionFailure::decryptionFailed);
  return openWithKey(keyBytes.bytes, buffer.str());
}

QCoro::Task<Result<FileEncryptionFailure, std::string>> FileEncryptionRepository::rawKeyBytesInBackground(
    std::string name, std::size_t length, std::shared_ptr<SecureKeyStorage> keyStorage, KeyCreation creation) {
  // The job owns the name and shares the key storage, so the raw pointer it passes on stays valid
  // while it runs.
  co_return co_await runInWorker("key-store", [name = std::move(name), length, keyStorage, creation](const CancellationToken&) {
    return getOrCreateRawKeyBytes(name, length, keyStorage.get(), creation);
  });
}

QCoro::Task<Result<FileEncryptionFailure, std::filesystem::path>> FileEncryptionRepository::encryptBytesToFileInBackground(
    std::string bytes, std::filesystem::path target) const {
  // The job works on a copy of the repository, so the object this was called on need not outlive
  // it.
  co_return co_await runInWorker("file-encryption", [repository = *this, bytes = std::move(bytes),
                                                     target = std::move(target)](const CancellationToken&) {
    return repository.encryptBytesToFile(bytes, target);
  });
}

QCoro::Task<Result<FileEncryptionFailure, std::string>> FileEncryptionRepository::decryptFileToBytesInBackground(
    std::filesystem::path file) const {
  // As with encryption, the job carries its own repository and path.
  co_return co_await runInWorker("file-encryption", [repository = *this, file = std::move(file)](const CancellationToken&) {
    return repository.decryptFileToBytes(file);
  });
}

}  // namespace quantorium
