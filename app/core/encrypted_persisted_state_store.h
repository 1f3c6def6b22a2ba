#pragma once
// The persisted state of the state holders, encrypted on disk: one file per key in one folder,
// AES-256-GCM under a 32-byte key from the secure store. A file's name is a digest of its key and
// is sealed with its content, so no outside text becomes a file name and a file copied onto
// another key's name does not open. Nothing is ever written in the clear.
//
// read, write and remove answer from memory: every entry is loaded when the store opens, and each
// change is handed to the store's writer thread, which replaces that key's file atomically (mode
// 0600). Quick changes of one key are written once, with the latest value. close() writes what is
// pending and stops the writer.
//
//   auto store = co_await openEncryptedPersistedStateStore(appSupportFolder);  // at start-up
//   ...
//   if (store) store->close();                                                    // at shutdown
//
// Thread contract: read, write, remove and flush from any thread. open() blocks on the disk;
// openEncryptedPersistedStateStore runs it, and the key lookup, in a worker.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secure_key_storage.h"
#include "foundation/persisted_state_store.h"
#include "foundation/result.h"
#include "foundation/worker.h"

namespace quantorium {

// Below the application-support folder.
inline constexpr std::string_view kPersistedStateFolderName = "keplor_v3_enc";

class EncryptedPersistedStateStore final : public PersistedStateStore {
 public:
  static constexpr std::size_t kKeyBytes = 32;

  // Creates the folder (mode 0700) and reads every entry in it. Entries that do not open with this
  // key stay on disk untouched and read as nothing (unreadableEntryCount). A key of another length
  // than 32 bytes, or a folder that cannot be made or listed, is a failure.
  static Result<std::string, std::shared_ptr<EncryptedPersistedStateStore>> open(std::filesystem::path folder,
                                                                                 std::string key);
  ~EncryptedPersistedStateStore() override;
  EncryptedPersistedStateStore(const EncryptedPersistedStateStore&) = delete;
  EncryptedPersistedStateStore& operator=(const EncryptedPersistedStateStore&) = delete;

  std::optional<nlohmann::ordered_json> read(const std::string& key) const override;
  void write(const std::string& key, const nlohmann::ordered_json& value) override;
  void remove(const std::string& key) override;
  std::optional<std::string> waitUntilStored(const std::string& key, std::chrono::milliseconds within) override;

  // Returns once every change made before the call is on disk (or its failure logged).
  void flush();
  // Flushes and stops the writer; the key is wiped. Later changes are kept in memory only.
  void close();

  const std::filesystem::path& folder() const { return _folder; }
  // Entries found at opening that this key could not read.
  int unreadableEntryCount() const { return _unreadable; }
  // Where the writer reports a failed write (on the writer's thread); by default that thread's log.
  void reportFailuresTo(std::function<void(const std::string&)> report);
  // The name of the file that holds a key.
  static std::string fileNameOf(const std::string& key);

  // Arrays and objects nested deeper than this make an entry unreadable: writing such a value out
  // again recurses once per level.
  static constexpr int kMaxEntryDepth = 128;
  struct Entry {
    std::string key;
    std::string valueText;  // the value as compact JSON
  };
  // The decrypted content of the file fileName: {"key": text, "value": any}, its key matching the
  // file's name.
  static Result<std::string, Entry> decodeEntry(std::string_view plain, std::string_view fileName);

 private:
  EncryptedPersistedStateStore(std::filesystem::path folder, std::string key);
  void load();
  void queue(const std::string& key, std::optional<std::string> text);
  // On the writer: stores everything pending, latest value per key.
  void drain();
  void store(const std::string& key, const std::optional<std::string>& text);

  const std::filesystem::path _folder;
  std::string _key;  // wiped on close
  int _unreadable = 0;

  mutable std::mutex _valuesMutex;
  std::map<std::string, std::string> _values;  // JSON texts

  std::mutex _queueMutex;
  std::condition_variable _writtenChanged;
  std::map<std::string, std::optional<std::string>> _pending;  // none: remove the file
  std::uint64_t _queued = 0;                                     // changes handed over so far
  std::uint64_t _written = 0;                                    // of those, done
  bool _closed = false;
  bool _warnedAfterClose = false;
  bool _failing = false;  // the last write failed; reported once until one succeeds
  std::map<std::string, std::string> _storeFailures;  // why a key's last change is not on disk
  std::function<void(const std::string&)> _report;
  std::unique_ptr<WorkerThread> _writer;
};

// What the application's state holders persist into.
enum class PersistedStateStorage { encrypted, memoryOnly };

// Start-up: takes the 32-byte key "ujhudkju_hxuqbny_pgo_o7" from the secure store (made when
// missing), opens the store in <appSupportDirectory>/keplor_v3_enc in a worker; the application hands it
// to its root tree. Without the key, or when the folder cannot be used, the answer is null, nothing
// is written and the log says so once. The returned store is closed by the application at shutdown.
QCoro::Task<std::shared_ptr<EncryptedPersistedStateStore>> openEncryptedPersistedStateStore(
    std::filesystem::path appSupportDirectory, std::shared_ptr<SecureKeyStorage> keyStorage = nullptr);

}  // namespace quantorium
