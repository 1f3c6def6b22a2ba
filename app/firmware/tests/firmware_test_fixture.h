/*
 * Builds the world the firmware tests run in: four images in a cloud fake, and a repository that
 * fetches them with a fixed sign-in and keeps downloads encrypted in a temporary folder. SetUp
 * wires it bottom up: storage and keys, then encryption, then the bucket, and last the repository
 * that uses them. The parts stay members, so a test looks at the same files and moves the same
 * time as the repository. A derived fixture has to run this SetUp before it touches any of them.
 */
#pragma once
// The firmware tests' world: a storage folder, a file key store, the cloud fake with a release in
// its bucket, a repository on a virtual clock, and reading an encrypted download back with
// Python's cryptography, which shares no code with ours.

#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_encryption_repository.h"
#include "core/file_storage_repository.h"
#include "core/storage_app_config.h"
#include "firmware/firebase_functions_repository.h"
#include "firmware_cloud_fake.h"
#include "foundation/clock.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::firmware_testing {

class FixedSignIn final : public CloudSignInClient {
 public:
  explicit FixedSignIn(std::optional<std::string> token) : token(std::move(token)) {}
  QCoro::Task<Result<std::string, std::string>> idToken() override {
    // Counted before the token is looked at, so a refused request counts too.
    ++calls;
    if (!token) co_return Failure(std::string("Nobody is signed in"));
    co_return Success(*token);
  }
  std::optional<std::string> token;
  int calls = 0;
};

// Distinct bytes per image, so a swapped or cut image shows.
inline std::string imageBytes(const std::string& tag, std::size_t size = 3000) {
  std::string bytes;
  // The pattern depends on the tag's length and first character alone. The two stm paths are both
  // 39 characters and start with t, so their patterns are equal, both beginning with (39 * 31 +
  // 116) % 251 = 70; the tag put in front is what tells those images apart.
  for (std::size_t i = 0; i < size; ++i) bytes += char((i * 7 + tag.size() * 31 + std::size_t(tag[0])) % 251);
  return tag + bytes;
}

inline const std::vector<std::string>& releasePaths() {
  static const std::vector<std::string> paths = {
      "tesmar_firmware/2.1.0/zelvo_esp32.bin", "tesmar_firmware/2.1.0/zelvo_stm_CM4.bin",
      "tesmar_firmware/2.1.0/zelvo_stm_CM7.bin", "tesmar_firmware/2.1.0/zelvo_fpga_max10.bin"};
  return paths;
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FirmwareWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (root.path() / "storage").string(), false}), root.path());
    keys = std::make_shared<FileSecureKeyStorage>(root.path() / "keys.json");
    encryption = std::make_shared<FileEncryptionRepository>(keys);
    for (const auto& path : releasePaths()) cloud.putObject(path, imageBytes(path));
    repository = makeRepository(testing::FirmwareCloudFake::kToken);
  }

  std::shared_ptr<FirebaseFunctionsRepository> makeRepository(std::optional<std::string> token) {
    // Replaces the member as well, so signIn and its call count belong to the repository made
    // last.
    signIn = std::make_shared<FixedSignIn>(std::move(token));
    FirmwareCloudSettings settings;
    settings.listingUrl = QUrl(QString::fromStdString(cloud.listingUrl()));
    settings.functionsRoot = QUrl(QString::fromStdString(cloud.baseUrl()));
    return std::make_shared<FirebaseFunctionsRepository>(
        FirebaseFunctionsRepository::Links{signIn, storage, encryption, settings, &clock});
  }

  FirmwareUpdateBundle release() const { return FirmwareUpdateBundle::fromFilePaths(VersionNumber(2, 1, 0), releasePaths()); }

  std::filesystem::path tempFolder() const { return storage->tempDirPath(); }
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder reads as no files, which is the state after a test removed it.
    if (!std::filesystem::exists(tempFolder(), error)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(tempFolder())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The plain bytes of an encrypted download as Python's cryptography reads them; nullopt when it
  // refuses the file.
  std::optional<std::string> decryptedByPython(const std::filesystem::path& file) const {
    // With existingOnly a missing key is a failure here and none is created, since a new key could
    // not open the file.
    auto key = FileEncryptionRepository::getOrCreateRawKeyBytes(kFileEncryptionKeyName, 16, keys.get(),
                                                                 KeyCreation::existingOnly);
    if (key.isFailure()) return std::nullopt;
    QProcess python;
    python.start("python3", {"-c",
                             "import sys\n"
                             "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                             "data = open(sys.argv[2], 'rb').read()\n"
                             "plain = AESGCM(bytes.fromhex(sys.argv[1])).decrypt(data[:12], data[12:], None)\n"
                             "sys.stdout.buffer.write(plain)\n",
                             QByteArray::fromStdString(key.value()).toHex(), QString::fromStdString(file.string())});
    // A wrong key or a changed byte makes decrypt raise, which ends Python with a nonzero exit
    // code. The script takes the first 12 bytes as the nonce and the rest as ciphertext with its
    // tag.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return std::nullopt;
    return python.readAllStandardOutput().toStdString();
  }

  // Members are destroyed in reverse order: the repository goes before the clock it holds a
  // pointer to, and the folder goes last.
  testing::TempDir root;
  testing::FirmwareCloudFake cloud;
  VirtualClock clock;
  std::shared_ptr<FileStorageRepository> storage;
  std::shared_ptr<SecureKeyStorage> keys;
  std::shared_ptr<FileEncryptionRepository> encryption;
  std::shared_ptr<FixedSignIn> signIn;
  std::shared_ptr<FirebaseFunctionsRepository> repository;
};

}  // namespace quantorium::firmware_testing
