#include "core/file_encryption_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "foundation/named_loggers.h"
#include "core/log_record_codec.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

class FileEncryptionRepositoryTest : public ::testing::Test {
 protected:
  std::filesystem::path keyFile() const { return _dir / "keys" / "secure_keys.json"; }
  TempDir _dir;
  std::shared_ptr<FileSecureKeyStorage> _store = std::make_shared<FileSecureKeyStorage>(keyFile());
  FileEncryptionRepository _repository{_store};
};

TEST_F(FileEncryptionRepositoryTest, CreatesAKeyOnceAndKeepsItPrivate) {
  auto first = FileEncryptionRepository::getOrCreateRawKeyBytes(kPersistedStateKeyName, 32, _store.get());
  ASSERT_TRUE(first.isSuccess());
  EXPECT_EQ(first.value().size(), 32u);
  auto second = FileEncryptionRepository::getOrCreateRawKeyBytes(kPersistedStateKeyName, 32, _store.get());
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(*base64Decode(*_store->read(std::string(kPersistedStateKeyName)).value()), first.value());
  struct stat info {};
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileEncryptionRepositoryTest, ConcurrentFirstCallsGetTheSameKey) {
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] {
      keys[i] = FileEncryptionRepository::getOrCreateRawKeyBytes(kArchiveIndexKeyName, 32, _store.get()).value();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& key : keys) EXPECT_EQ(key, keys.front());
}

TEST_F(FileEncryptionRepositoryTest, RefusesStoredKeysThatAreNotUsable) {
  LogCapture log(zelvoLog());
  ASSERT_TRUE(_store->write("short", base64Encode(std::string(8, 'k'))).isSuccess());
  ASSERT_TRUE(_store->write("garbled", "***").isSuccess());
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("short", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
  EXPECT_TRUE(log.contains("Key short in the key file " + keyFile().string() + " has 8 bytes where 16 are needed"));
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("garbled", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
  EXPECT_EQ(_store->read("garbled").value(), std::optional<std::string>("***"));
  EXPECT_EQ(_store->read("short").value(), std::optional<std::string>(base64Encode(std::string(8, 'k'))));

  ASSERT_TRUE(_store->write("empty", "").isSuccess());
  auto replaced = FileEncryptionRepository::getOrCreateRawKeyBytes("empty", 16, _store.get());
  ASSERT_TRUE(replaced.isSuccess());
  EXPECT_EQ(*base64Decode(*_store->read("empty").value()), replaced.value());

  writeText(keyFile(), "{damaged");
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("empty", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
}

TEST_F(FileEncryptionRepositoryTest, EncryptsAndDecryptsFiles) {
  const std::string plain = "firmware image \x01\x02";
  const auto target = _dir / "deep" / "folder" / "fw.bin";
  auto written = _repository.encryptBytesToFile(plain, target);
  ASSERT_TRUE(written.isSuccess());
  EXPECT_EQ(readText(target).size(), 12 + plain.size() + 16);
  EXPECT_EQ(_repository.decryptFileToBytes(target).value(), plain);

  const auto again = _dir / "again.bin";
  ASSERT_TRUE(_repository.encryptBytesToFile(plain, again).isSuccess());
  EXPECT_NE(readText(again), readText(target));

  ASSERT_TRUE(_repository.encryptBytesToFile("", _dir / "empty.bin").isSuccess());
  EXPECT_EQ(readText(_dir / "empty.bin").size(), 28u);
  EXPECT_EQ(_repository.decryptFileToBytes(_dir / "empty.bin").value(), "");
}

TEST_F(FileEncryptionRepositoryTest, DecryptionFailures) {
  const auto target = _dir / "fw.bin";
  ASSERT_TRUE(_repository.encryptBytesToFile("payload", target).isSuccess());
  const std::string bytes = readText(target);
  for (std::size_t i = 0; i < bytes.size(); i += 7) {
    std::string changed = bytes;
    changed[i] ^= 0x01;
    writeText(_dir / "changed.bin", changed);
    EXPECT_EQ(_repository.decryptFileToBytes(_dir / "changed.bin").failure(), FileEncryptionFailure::decryptionFailed) << i;
  }
  writeText(_dir / "short.bin", std::string(27, 'x'));
  EXPECT_EQ(_repository.decryptFileToBytes(_dir / "short.bin").failure(), FileEncryptionFailure::decryptionFailed);
  EXPECT_EQ(_repository.decryptFileToBytes(_dir / "missing.bin").failure(), FileEncryptionFailure::ioError);
}

TEST_F(FileEncryptionRepositoryTest, ALostKeyIsNotSilentlyReplaced) {
  const auto target = _dir / "fw.bin";
  ASSERT_TRUE(_repository.encryptBytesToFile("payload", target).isSuccess());
  ASSERT_TRUE(_store->write(std::string(kFileEncryptionKeyName), "").isSuccess());  // the key is gone

  LogCapture log(zelvoLog());
  EXPECT_EQ(_repository.decryptFileToBytes(target).failure(), FileEncryptionFailure::keyUnavailable);
  EXPECT_TRUE(log.contains("it existed before and data encrypted with it cannot be decrypted"));
  EXPECT_EQ(_store->read(std::string(kFileEncryptionKeyName)).value(), std::optional<std::string>(""));

  ASSERT_TRUE(_repository.encryptBytesToFile("new payload", target).isSuccess());
  EXPECT_TRUE(log.contains("was lost from the key file"));
  EXPECT_EQ(_repository.decryptFileToBytes(target).value(), "new payload");
  EXPECT_EQ(toString(FileEncryptionFailure::ioError), "FileEncryptionFailure.ioError");
}

TEST_F(FileEncryptionRepositoryTest, WithoutAStoreNoKeyIsAvailable) {
  setConfiguredSecureKeyStorage(nullptr);
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("any", 16).failure(), FileEncryptionFailure::keyUnavailable);
  setConfiguredSecureKeyStorage(_store);
  EXPECT_TRUE(FileEncryptionRepository::getOrCreateRawKeyBytes("any", 16).isSuccess());
  setConfiguredSecureKeyStorage(nullptr);
}

}  // namespace
}  // namespace quantorium
