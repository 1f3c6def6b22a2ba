/*
 * Checks the creation, storage and use of encryption keys, and the encryption of whole files with
 * them. A repository fetches its key from a secure key store, here a JSON file in a temporary
 * folder, and creates one when none is there; several tests call the static key function directly
 * to look at that step alone. What matters most is when a key may be created: an unusable stored
 * key is refused and left as it is, and decryption does not replace a lost one. The final test
 * repeats the work through the background calls, with a store that blocks until it is answered.
 */
#include "core/file_encryption_repository.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/named_loggers.h"
#include "core/log_record_codec.h"
#include "core_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// The order of the members matters: the store's path is built from _dir, and the repository takes
// _store, so each must be declared after what it uses.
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
  // The store holds text, so the raw key is kept as base64 and has to be decoded before it is
  // compared.
  EXPECT_EQ(*base64Decode(*_store->read(std::string(kPersistedStateKeyName)).value()), first.value());
  struct stat info {};
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileEncryptionRepositoryTest, ConcurrentFirstCallsGetTheSameKey) {
  // The vector has its full size before the threads start, so each thread assigns its own element
  // and needs no lock.
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] {
      keys[i] = FileEncryptionRepository::getOrCreateRawKeyBytes(kArchiveIndexKeyName, 32, _store.get()).value();
    });
  }
  for (auto& thread : threads) thread.join();
  // If looking up and creating the key were not one step, two threads could each find none and
  // return different keys, and data sealed with the overwritten one would be lost.
  for (const auto& key : keys) EXPECT_EQ(key, keys.front());
}

TEST_F(FileEncryptionRepositoryTest, RefusesStoredKeysThatAreNotUsable) {
  LogCapture log(zelvoLog());
  // One entry decodes properly but gives 8 bytes where 16 are asked for; the other is not base64
  // at all.
  ASSERT_TRUE(_store->write("short", base64Encode(std::string(8, 'k'))).isSuccess());
  ASSERT_TRUE(_store->write("garbled", "***").isSuccess());
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("short", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
  EXPECT_TRUE(log.contains("Key short in the key file " + keyFile().string() + " has 8 bytes where 16 are needed"));
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("garbled", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
  // Both refused entries must still be there unchanged, since overwriting them would destroy a key
  // that might yet be recovered.
  EXPECT_EQ(_store->read("garbled").value(), std::optional<std::string>("***"));
  EXPECT_EQ(_store->read("short").value(), std::optional<std::string>(base64Encode(std::string(8, 'k'))));

  ASSERT_TRUE(_store->write("empty", "").isSuccess());
  auto replaced = FileEncryptionRepository::getOrCreateRawKeyBytes("empty", 16, _store.get());
  ASSERT_TRUE(replaced.isSuccess());
  EXPECT_EQ(*base64Decode(*_store->read("empty").value()), replaced.value());

  // A key file that cannot be parsed is an error. Treating it as a store without keys would lead
  // to new keys replacing the old ones.
  writeText(keyFile(), "{damaged");
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("empty", 16, _store.get()).failure(),
            FileEncryptionFailure::keyUnavailable);
}

TEST_F(FileEncryptionRepositoryTest, EncryptsAndDecryptsFiles) {
  const std::string plain = "firmware image \x01\x02";
  const auto target = _dir / "deep" / "folder" / "fw.bin";
  auto written = _repository.encryptBytesToFile(plain, target);
  ASSERT_TRUE(written.isSuccess());
  // An encrypted file is 28 bytes longer than its content: the 17 bytes here become 45.
  EXPECT_EQ(readText(target).size(), 12 + plain.size() + 16);
  EXPECT_EQ(_repository.decryptFileToBytes(target).value(), plain);

  const auto again = _dir / "again.bin";
  ASSERT_TRUE(_repository.encryptBytesToFile(plain, again).isSuccess());
  // Encrypting the same content twice gives different files, so equal contents cannot be
  // recognised from the outside.
  EXPECT_NE(readText(again), readText(target));

  ASSERT_TRUE(_repository.encryptBytesToFile("", _dir / "empty.bin").isSuccess());
  EXPECT_EQ(readText(_dir / "empty.bin").size(), 28u);
  EXPECT_EQ(_repository.decryptFileToBytes(_dir / "empty.bin").value(), "");
}

TEST_F(FileEncryptionRepositoryTest, DecryptionFailures) {
  const auto target = _dir / "fw.bin";
  ASSERT_TRUE(_repository.encryptBytesToFile("payload", target).isSuccess());
  const std::string bytes = readText(target);
  // The file has 7 + 28 = 35 bytes, so the loop changes one bit at offsets 0, 7, 14, 21 and 28,
  // which reaches from the first byte into the last part.
  for (std::size_t i = 0; i < bytes.size(); i += 7) {
    std::string changed = bytes;
    changed[i] ^= 0x01;
    writeText(_dir / "changed.bin", changed);
    EXPECT_EQ(_repository.decryptFileToBytes(_dir / "changed.bin").failure(), FileEncryptionFailure::decryptionFailed) << i;
  }
  // At 27 bytes the file is one short of the smallest possible size. That counts as a failed
  // decryption, whereas a file that is not there is an I/O error.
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
  // The failed decryption must not have put a new key in place of the lost one.
  EXPECT_EQ(_store->read(std::string(kFileEncryptionKeyName)).value(), std::optional<std::string>(""));

  // Encrypting may create a new key, because new data can be read with it, but the loss is logged
  // since older files stay unreadable.
  ASSERT_TRUE(_repository.encryptBytesToFile("new payload", target).isSuccess());
  EXPECT_TRUE(log.contains("was lost from the key file"));
  EXPECT_EQ(_repository.decryptFileToBytes(target).value(), "new payload");
  EXPECT_EQ(toString(FileEncryptionFailure::ioError), "FileEncryptionFailure.ioError");
}

TEST_F(FileEncryptionRepositoryTest, WithoutAStoreNoKeyIsAvailable) {
  EXPECT_EQ(FileEncryptionRepository::getOrCreateRawKeyBytes("any", 16, nullptr).failure(),
            FileEncryptionFailure::keyUnavailable);
  // The same name and length work once a store is given, so the failure above comes from the
  // absent store alone.
  EXPECT_TRUE(FileEncryptionRepository::getOrCreateRawKeyBytes("any", 16, _store.get()).isSuccess());
}

// A store that holds every call until released, as the Secret Service does while it shows a
// keyring prompt.
class PromptingKeyStorage : public SecureKeyStorage {
 public:
  explicit PromptingKeyStorage(std::shared_ptr<SecureKeyStorage> inner) : _inner(std::move(inner)) {}
  Result<std::string, std::optional<std::string>> read(const std::string& name) override {
    waitForAnswer();
    return _inner->read(name);
  }
  Result<std::string> write(const std::string& name, const std::string& value) override {
    waitForAnswer();
    return _inner->write(name, value);
  }
  std::string description() const override { return "a prompting store"; }
  void answer() { _answered = true; }

 private:
  // Blocks the calling thread and looks at the flag every millisecond. The flag is atomic because
  // answer() runs on a different thread, and it is never reset, so later calls pass straight
  // through.
  void waitForAnswer() {
    while (!_answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::shared_ptr<SecureKeyStorage> _inner;
  std::atomic<bool> _answered{false};
};

// The prompt is answered from the caller's own event loop: the calls must not hold that loop.
TEST_F(FileEncryptionRepositoryTest, KeyStoreCallsInTheBackgroundLeaveTheCallersLoopFree) {
  auto prompting = std::make_shared<PromptingKeyStorage>(_store);
  // The timer fires only while this thread's event loop runs. If the key lookup blocked the
  // thread, the answer would never come and the test would hang.
  QTimer::singleShot(50, [prompting] { prompting->answer(); });
  auto key = testing::runTask(
      FileEncryptionRepository::rawKeyBytesInBackground(std::string(kPersistedStateKeyName), 32, prompting));
  ASSERT_TRUE(key.isSuccess());
  EXPECT_EQ(key.value().size(), 32u);

  // The store has been answered by now, so these calls do not wait; they check that a file
  // survives the round trip through the background versions.
  FileEncryptionRepository repository(prompting);
  const auto file = _dir / "secret.bin";
  auto written = testing::runTask(repository.encryptBytesToFileInBackground("payload", file));
  ASSERT_TRUE(written.isSuccess());
  auto read = testing::runTask(repository.decryptFileToBytesInBackground(file));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value(), "payload");
}

}  // namespace
}  // namespace quantorium
