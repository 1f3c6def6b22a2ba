/*
 * Exercises a key-value store that keeps each entry in its own encrypted file and answers reads
 * from memory. Writes are pending until a flush, a close or the destructor puts them on disk, so
 * the tests do one of these before they look at the folder or open the store again. Entries that
 * cannot be decrypted or decoded are counted and skipped, and the rest stay usable. The last tests
 * go through the asynchronous opener, which takes the encryption key from a secure key store and
 * yields no store when that key cannot be read.
 */
#include "core/encrypted_persisted_state_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>

#include "core/file_encryption_repository.h"
#include "core_test_support.h"
#include "foundation/named_loggers.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::filesIn;
using testing::LogCapture;
using testing::readText;
using testing::runTask;
using testing::TempDir;

// The key is raw bytes and may contain zeros, so its length has to come from the string's size and
// not from a terminator.
std::string randomKey() {
  std::string key(32, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

class EncryptedPersistedStateStoreTest : public ::testing::Test {
 protected:
  // This has to be the subfolder that openEncryptedPersistedStateStore picks below the directory
  // it is given, because the install tests compare the two and reopen the store here.
  std::filesystem::path folder() const { return _dir / "keplor_v3_enc"; }
  // A failed open is recorded with its text and gives null, so a test that uses the result
  // directly depends on the open having worked.
  std::shared_ptr<EncryptedPersistedStateStore> open(const std::string& key) {
    auto store = EncryptedPersistedStateStore::open(folder(), key);
    EXPECT_TRUE(store.isSuccess()) << store.toString();
    return store.isSuccess() ? std::move(store).value() : nullptr;
  }
  // Every byte that reached the folder.
  std::string everythingOnDisk() const {
    std::string all;
    // File names are searched along with the contents, because a key could show up in either.
    for (const auto& file : filesIn(folder())) all += file.filename().string() + readText(file);
    return all;
  }

  TempDir _dir;
  std::string _key = randomKey();
};

TEST_F(EncryptedPersistedStateStoreTest, ValuesSurviveReopeningInKeyOrderAndNothingIsReadableOnDisk) {
  // The keys are deliberately not in alphabetical order, so a store that sorted them would fail
  // the comparison after reopening.
  const auto settings = nlohmann::ordered_json::parse(R"({"zeta": 1, "alpha": "SECRET-PATH/a.tesmar", "mid": [true]})");
  {
    auto store = open(_key);
    store->write("simMeasurementFilePath", "SECRET-PATH/b.tesmar");
    store->write("displaySettings", settings);
    store->write("simulatedDevicesEnabled", true);
    store->write("simulatedDevicesEnabled", false);  // the latest value wins
    EXPECT_EQ(store->read("simulatedDevicesEnabled"), nlohmann::ordered_json(false));  // at once, from memory
    store->close();
  }
  const auto disk = everythingOnDisk();
  // The list covers a part of the values, two names the values were stored under, and two keys
  // inside a stored object.
  for (const char* clear : {"SECRET-PATH", "simMeasurementFilePath", "displaySettings", "zeta", "alpha"}) {
    EXPECT_EQ(disk.find(clear), std::string::npos) << clear;
  }
  for (const auto& file : filesIn(folder())) {
    // The mask keeps just the permission bits; 0600 lets the owner read and write and gives nobody
    // else access.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  // Four writes went to three keys, so the second write to simulatedDevicesEnabled replaced its
  // file instead of adding one.
  EXPECT_EQ(filesIn(folder()).size(), 3u);

  auto reopened = open(_key);
  EXPECT_EQ(reopened->unreadableEntryCount(), 0);
  EXPECT_EQ(reopened->read("displaySettings")->dump(), settings.dump());  // keys in stored order
  EXPECT_EQ(reopened->read("simulatedDevicesEnabled"), nlohmann::ordered_json(false));
  EXPECT_EQ(reopened->read("simMeasurementFilePath"), nlohmann::ordered_json("SECRET-PATH/b.tesmar"));
  EXPECT_FALSE(reopened->read("neverWritten").has_value());
}

TEST_F(EncryptedPersistedStateStoreTest, AnotherKeyReadsNothingAndLeavesTheEntriesAlone) {
  {
    auto store = open(_key);
    store->write("a", 1);
    store->write("b", 2);
  }  // closing on destruction writes what is pending
  const auto before = everythingOnDisk();

  // Opening with a different key succeeds. The mismatch shows only in the missing values and in
  // the count of unreadable entries.
  auto other = open(randomKey());
  EXPECT_FALSE(other->read("a").has_value());
  EXPECT_FALSE(other->read("b").has_value());
  EXPECT_EQ(other->unreadableEntryCount(), 2);
  other->close();
  // Closing must neither rewrite nor delete what this key could not read, or the owner of the
  // right key would lose it.
  EXPECT_EQ(everythingOnDisk(), before);

  EXPECT_EQ(open(_key)->read("b"), nlohmann::ordered_json(2));
}

TEST_F(EncryptedPersistedStateStoreTest, FileCopiedOntoAnotherKeysNameAndDamagedFilesDoNotOpen) {
  {
    auto store = open(_key);
    store->write("first", "one");
    store->write("second", "two");
    store->write("third", "three");
  }
  const auto first = folder() / EncryptedPersistedStateStore::fileNameOf("first");
  const auto second = folder() / EncryptedPersistedStateStore::fileNameOf("second");
  const auto third = folder() / EncryptedPersistedStateStore::fileNameOf("third");
  // The copied bytes are undamaged and were sealed with the right key, but for another file name.
  // Sealing takes the name as an input, so the copy must not be accepted as the value of "second".
  std::filesystem::copy_file(first, second, std::filesystem::copy_options::overwrite_existing);
  std::string damaged = readText(third);
  // One flipped bit in the middle of the file is enough to make the entry unreadable.
  damaged[damaged.size() / 2] ^= 0x01;
  testing::writeText(third, damaged);
  testing::writeText(folder() / ".leftover.0123.tmp", "half a write");

  auto store = open(_key);
  EXPECT_EQ(store->read("first"), nlohmann::ordered_json("one"));
  EXPECT_FALSE(store->read("second").has_value());
  EXPECT_FALSE(store->read("third").has_value());
  // The two are the copied and the damaged file. The leftover temporary file is not counted as an
  // entry.
  EXPECT_EQ(store->unreadableEntryCount(), 2);
}

// An entry sealed with the right key but nested deeper than anything the store writes crashed
// opening (its value was written out again recursively); it now reads as unreadable.
TEST_F(EncryptedPersistedStateStoreTest, DeeplyNestedEntriesAreUnreadableAndTheOthersStillOpen) {
  // Builds and seals an entry by hand, going around write(), so the nesting can be deeper than the
  // store itself would produce. The file name is used for sealing as well as for the path, since
  // the store needs both to agree.
  const auto sealEntry = [&](const std::string& key, int depth) {
    const std::string name = EncryptedPersistedStateStore::fileNameOf(key);
    // For key "k" and depth 2 this gives {"key":"k","value":[[]]}, which is three levels deep
    // including the outer object.
    const std::string plain =
        R"({"key":")" + key + R"(","value":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    testing::writeText(folder() / name, sealWithKey(_key, plain, name).value());
  };
  {
    auto store = open(_key);
    store->write("kept", "value");
  }
  const int limit = EncryptedPersistedStateStore::kMaxEntryDepth;
  sealEntry("deepest kept", limit - 1);  // the entry's own object is the first level
  // With the outer object this makes limit + 1 levels, the smallest depth that has to be refused.
  sealEntry("one too deep", limit);
  sealEntry("found by the fuzzer", 300'000);

  auto store = open(_key);
  EXPECT_EQ(store->read("kept"), nlohmann::ordered_json("value"));
  ASSERT_TRUE(store->read("deepest kept").has_value());
  EXPECT_FALSE(store->read("one too deep").has_value());
  EXPECT_FALSE(store->read("found by the fuzzer").has_value());
  EXPECT_EQ(store->unreadableEntryCount(), 2);
}

TEST(EncryptedPersistedStateEntryTest, DecodesOnlyWellFormedEntriesOfTheirOwnFile) {
  // The name follows from the entry's key alone, without the encryption key, so the decoder can be
  // tested with no store or folder.
  const std::string name = EncryptedPersistedStateStore::fileNameOf("k");
  const auto entry = EncryptedPersistedStateStore::decodeEntry(R"({"key":"k","value":{"a":[1,2]}})", name);
  ASSERT_TRUE(entry.isSuccess()) << entry.toString();
  EXPECT_EQ(entry.value().key, "k");
  EXPECT_EQ(entry.value().valueText, R"({"a":[1,2]})");
  // In turn: no value, no key, a key that is not a string, no object, cut-off JSON, a key that
  // belongs to a different file name, and no text.
  for (const char* plain : {R"({"key":"k"})", R"({"value":1})", R"({"key":5,"value":1})", R"([])", R"({"key":"k",)",
                            R"({"key":"other","value":1})", ""}) {
    EXPECT_TRUE(EncryptedPersistedStateStore::decodeEntry(plain, name).isFailure()) << plain;
  }
}

TEST_F(EncryptedPersistedStateStoreTest, RemovedKeysLeaveTheFolderAndChangesAfterCloseStayInMemory) {
  auto store = open(_key);
  store->write("kept", 1);
  store->write("dropped", 2);
  store->flush();
  EXPECT_EQ(filesIn(folder()).size(), 2u);
  store->remove("dropped");
  // The removal is visible to reads at once, though the file may stay until the next flush.
  EXPECT_FALSE(store->read("dropped").has_value());
  store->flush();
  EXPECT_EQ(filesIn(folder()).size(), 1u);

  // The capture covers both writes after the close, so a count of one shows that the second was
  // not logged again.
  LogCapture log(zelvoLog());
  store->close();
  store->write("late", 3);
  store->write("later", 4);
  EXPECT_EQ(store->read("late"), nlohmann::ordered_json(3));
  EXPECT_EQ(filesIn(folder()).size(), 1u);
  EXPECT_EQ(log.count("kept in memory only"), 1);
  EXPECT_FALSE(open(_key)->read("late").has_value());
}

TEST_F(EncryptedPersistedStateStoreTest, FailedWritesAreReportedOnceWhileReadsStillAnswer) {
  auto store = open(_key);
  std::vector<std::string> reports;
  // The callback refers to reports, which is destroyed before store, so nothing may be left to
  // report when the test ends.
  store->reportFailuresTo([&](const std::string& message) { reports.push_back(message); });
  // The folder is gone and a file stands in its place: no write can succeed, not even as root.
  std::filesystem::remove_all(folder());
  testing::writeText(folder(), "not a folder");
  store->write("a", 1);
  // Flushing after each write forces two separate failures; otherwise a single report could come
  // from both changes being saved together.
  store->flush();
  store->write("b", 2);
  store->flush();
  EXPECT_EQ(store->read("b"), nlohmann::ordered_json(2));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("was not saved"), std::string::npos);

  std::filesystem::remove(folder());
  std::filesystem::create_directories(folder());
  store->write("c", 3);
  store->flush();
  store->write("d", 4);
  store->flush();
  EXPECT_EQ(reports.size(), 1u);  // saving works again, nothing more to report
  store->close();
  EXPECT_EQ(open(_key)->read("d"), nlohmann::ordered_json(4));
}

TEST_F(EncryptedPersistedStateStoreTest, RefusesAKeyOfTheWrongLength) {
  EXPECT_TRUE(EncryptedPersistedStateStore::open(folder(), std::string(16, 'k')).isFailure());
  // The key length is checked before anything is created, so a refused key leaves no folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

using PersistedStateInstallTest = EncryptedPersistedStateStoreTest;

TEST_F(PersistedStateInstallTest, InstallsTheEncryptedStoreUnderItsKeyFromTheSecureStore) {
  auto keys = std::make_shared<FileSecureKeyStorage>(_dir / "secure_keys.json");
  std::shared_ptr<EncryptedPersistedStateStore> store;
  // The coroutine uses the lambda's captures after it suspends. The lambda lives until the end of
  // this full expression, and runTask returns only once the task is done, so the captures stay
  // valid.
  runTask([&]() -> QCoro::Task<> { store = co_await openEncryptedPersistedStateStore(_dir.path(), keys); }());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->folder(), folder());
  store->write("simulatedDevicesEnabled", true);
  store->close();

  // Asking for an existing key only means that success here proves the opener stored one. Opening
  // the folder with it then proves that it is the key the entries were sealed with.
  auto key = FileEncryptionRepository::getOrCreateRawKeyBytes(kPersistedStateKeyName, 32, keys.get(),
                                                               KeyCreation::existingOnly);
  ASSERT_TRUE(key.isSuccess());
  EXPECT_EQ(open(key.value())->read("simulatedDevicesEnabled"), nlohmann::ordered_json(true));
}

// Reading fails outright here, which differs from a successful read without a value: that would
// mean no key is stored yet and one may be created.
class UnreadableKeyStorage final : public SecureKeyStorage {
 public:
  Result<std::string, std::optional<std::string>> read(const std::string&) override { return Failure(std::string("locked")); }
  Result<std::string> write(const std::string&, const std::string&) override { return Failure(std::string("locked")); }
  std::string description() const override { return "a locked store"; }
};

TEST_F(PersistedStateInstallTest, WithoutTheKeyNothingIsPersistedAndTheLogSaysSoOnce) {
  LogCapture log(zelvoLog());
  std::shared_ptr<EncryptedPersistedStateStore> store;
  runTask([&]() -> QCoro::Task<> {
    store = co_await openEncryptedPersistedStateStore(_dir.path(), std::make_shared<UnreadableKeyStorage>());
  }());
  EXPECT_EQ(store, nullptr);
  // Without a key the folder is not even created, so no unencrypted state can end up in it.
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_EQ(log.count("nothing is written to disk"), 1);
}

}  // namespace
}  // namespace quantorium
