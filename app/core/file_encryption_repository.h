#pragma once
// Raw secret keys kept in the secure store (created on first use), and whole files encrypted with
// AES-128-GCM: 12-byte nonce, ciphertext, 16-byte tag, no header and no associated data.
//
// Thread contract: all operations may run on any thread. Creating a key is serialised
// process-wide, so two callers asking for a new key at once get the same one.

#include <QCoro/QCoroTask>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "core/secure_key_storage.h"

namespace quantorium {

enum class FileEncryptionFailure { keyUnavailable, encryptionFailed, decryptionFailed, ioError };
std::string toString(FileEncryptionFailure failure);

inline constexpr std::string_view kFileEncryptionKeyName = "tv_nfa_wyk_z4";                 // 16 bytes
inline constexpr std::string_view kPersistedStateKeyName = "ujhudkju_hxuqbny_pgo_o7";       // 32 bytes
inline constexpr std::string_view kArchiveIndexKeyName = "archive_index_database_key_v1";  // 32 bytes

// What to do when the store holds no key under the name.
enum class KeyCreation { createWhenMissing, existingOnly };

// AES-GCM under a raw key of 16 or 32 bytes (AES-128 or AES-256): 12-byte nonce, ciphertext,
// 16-byte tag. The associated data is authenticated but not stored, so a sealed text opens only
// with the same key and the same associated data. A key of another length is keyUnavailable.
Result<FileEncryptionFailure, std::string> sealWithKey(std::string_view key, std::string_view plain,
                                                       std::string_view associatedData = {});
Result<FileEncryptionFailure, std::string> openWithKey(std::string_view key, std::string_view sealed,
                                                       std::string_view associatedData = {});

class FileEncryptionRepository {
 public:
  static constexpr std::size_t kFileKeyBytes = 16;
  static constexpr std::size_t kNonceBytes = 12;
  static constexpr std::size_t kTagBytes = 16;

  explicit FileEncryptionRepository(std::shared_ptr<SecureKeyStorage> keyStorage) : _keyStorage(std::move(keyStorage)) {}

  // The key bytes under the name (stored as base64). A key of another length than asked for, or
  // one that is not base64, is refused and left in place. A missing key is created, and the log
  // says loudly when a key that existed before has gone missing. Without keyStorage no key is
  // available.
  static Result<FileEncryptionFailure, std::string> getOrCreateRawKeyBytes(
      std::string_view name, std::size_t length, SecureKeyStorage* keyStorage,
      KeyCreation creation = KeyCreation::createWhenMissing);

  // Encrypts under the file key and replaces the target atomically (mode 0600), creating folders.
  Result<FileEncryptionFailure, std::filesystem::path> encryptBytesToFile(std::string_view bytes,
                                                                          const std::filesystem::path& target) const;
  // Never creates a key: a missing key cannot decrypt anything.
  Result<FileEncryptionFailure, std::string> decryptFileToBytes(const std::filesystem::path& file) const;

  // The same on a worker, for callers on the UI thread: the Secret Service may hold a call while it
  // shows a keyring prompt, and files may be large. The caller's loop runs meanwhile.
  static QCoro::Task<Result<FileEncryptionFailure, std::string>> rawKeyBytesInBackground(
      std::string name, std::size_t length, std::shared_ptr<SecureKeyStorage> keyStorage,
      KeyCreation creation = KeyCreation::createWhenMissing);
  QCoro::Task<Result<FileEncryptionFailure, std::filesystem::path>> encryptBytesToFileInBackground(
      std::string bytes, std::filesystem::path target) const;
  QCoro::Task<Result<FileEncryptionFailure, std::string>> decryptFileToBytesInBackground(std::filesystem::path file) const;

 private:
  std::shared_ptr<SecureKeyStorage> _keyStorage;
};

}  // namespace quantorium
