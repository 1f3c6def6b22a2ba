/*
 * Keeps JSON values in memory and mirrors each change to an encrypted file of its own. write and
 * remove update _values first, then put the change into _pending, and a drain on the writer thread
 * seals and stores the batch. _valuesMutex guards the values and _queueMutex the queue, its
 * counters and the failure texts; the two are never held together. The counters _queued and
 * _written let flush and waitUntilStored wait for the changes made before their call. close() must
 * stop the writer before the key is wiped, because store() seals with that key.
 */
#include "core/encrypted_persisted_state_store.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/file_encryption_repository.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

constexpr std::string_view kEntrySuffix = ".qps";

// An open or read error becomes a Failure with the path; an empty file is a success with empty
// text.
Result<std::string, std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure("Cannot open " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Failure("Cannot read " + file.string());
  return Success(buffer.str());
}

}  // namespace

// SHA-256 gives 32 bytes, so a name is 64 hex digits plus the suffix, high half of each byte
// first: 0xA7 becomes "a7". The name is also the associated data of the seal, so another naming
// scheme would leave existing files unreadable.
std::string EncryptedPersistedStateStore::fileNameOf(const std::string& key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(length * 2 + kEntrySuffix.size());
  for (unsigned int i = 0; i < length; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0xF]);
  }
  name += kEntrySuffix;
  return name;
}

EncryptedPersistedStateStore::EncryptedPersistedStateStore(std::filesystem::path folder, std::string key)
    : _folder(std::move(folder)), _key(std::move(key)) {}

Result<std::string, std::shared_ptr<EncryptedPersistedStateStore>> EncryptedPersistedStateStore::open(
    std::filesystem::path folder, std::string key) {
  if (key.size() != kKeyBytes) {
    // The refused key is wiped here because no store takes it over, and so no close() would do it.
    sodium_memzero(key.data(), key.size());
    return Failure("The persisted state needs a key of " + std::to_string(kKeyBytes) + " bytes");
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Failure("Cannot create the folder " + folder.string() + ": " + error.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  // The constructor is private, so make_shared cannot reach it. From here on the store owns the
  // key, and its destructor wipes it if loading fails.
  std::shared_ptr<EncryptedPersistedStateStore> store(new EncryptedPersistedStateStore(std::move(folder), std::move(key)));
  try {
    store->load();
  } catch (const std::filesystem::filesystem_error& failure) {
    return Failure("Cannot read the folder " + store->_folder.string() + ": " + failure.what());
  }
  // The writer starts only after loading has succeeded. load() can therefore fill _values without
  // a lock: no other thread knows the store yet.
  store->_writer = std::make_unique<WorkerThread>("persisted-state-writer");
  return Success(std::move(store));
}

// One bad file must not cost the others: a file that cannot be read, opened or decoded is counted
// and skipped. Errors of the directory listing itself are thrown and turned into a Failure by
// open().
void EncryptedPersistedStateStore::load() {
  int& unreadable = _unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(_folder)) {
    const std::string name = entry.path().filename().string();
    // Temporary files of an interrupted write start with a dot; they never held a finished entry.
    if (!entry.is_regular_file() || name.starts_with('.') || !name.ends_with(kEntrySuffix)) continue;
    auto sealed = readWhole(entry.path());
    if (sealed.isFailure()) {
      ++unreadable;
      continue;
    }
    // The file name goes in as associated data, so a file renamed since it was sealed fails here.
    auto opened = openWithKey(_key, sealed.value(), name);
    if (opened.isFailure()) {
      ++unreadable;
      continue;
    }
    std::string plain = std::move(opened).value();
    auto decoded = decodeEntry(plain, name);
    // decodeEntry only views the plain text, so it can be wiped as soon as the entry has been
    // copied out.
    sodium_memzero(plain.data(), plain.size());
    if (decoded.isFailure()) {
      ++unreadable;
      continue;
    }
    auto entryRead = std::move(decoded).value();
    _values[entryRead.key] = std::move(entryRead.valueText);
  }
}

Result<std::string, EncryptedPersistedStateStore::Entry> EncryptedPersistedStateStore::decodeEntry(
    std::string_view plain, std::string_view fileName) {
  // Refused while parsing, before a deep value exists to be walked.
  const nlohmann::ordered_json::parser_callback_t boundedDepth = [](int depth, nlohmann::ordered_json::parse_event_t event,
                                                                    nlohmann::ordered_json&) {
    // The depth passed in is that of the parent, 0 for the entry's own object. That object uses up
    // one of the 128 levels, so a value nested 127 levels deep passes and one of 128 is refused.
    if ((event == nlohmann::ordered_json::parse_event_t::array_start ||
         event == nlohmann::ordered_json::parse_event_t::object_start) &&
        depth >= kMaxEntryDepth) {
      throw std::length_error("nested deeper than " + std::to_string(kMaxEntryDepth) + " levels");
    }
    return true;
  };
  try {
    const auto stored = nlohmann::ordered_json::parse(plain, boundedDepth);
    if (!stored.is_object()) return Failure(std::string("The entry is not an object"));
    const auto key = stored.find("key");
    const auto value = stored.find("value");
    if (key == stored.end() || !key->is_string()) return Failure(std::string("The entry has no key"));
    if (value == stored.end()) return Failure(std::string("The entry has no value"));
    if (fileNameOf(key->get<std::string>()) != fileName) return Failure(std::string("The file name does not match its key"));
    return Success(Entry{key->get<std::string>(), value->dump()});
  } catch (const std::exception& error) {
    // Parse errors and the length_error of the depth check both arrive here, so a damaged entry
    // becomes a Failure and loading goes on.
    return Failure("The entry cannot be read: " + std::string(error.what()));
  }
}

void EncryptedPersistedStateStore::reportFailuresTo(std::function<void(const std::string&)> report) {
  std::lock_guard lock(_queueMutex);
  _report = std::move(report);
}

EncryptedPersistedStateStore::~EncryptedPersistedStateStore() { close(); }

std::optional<nlohmann::ordered_json> EncryptedPersistedStateStore::read(const std::string& key) const {
  std::string text;
  {
    std::lock_guard lock(_valuesMutex);
    const auto found = _values.find(key);
    if (found == _values.end()) return std::nullopt;
    // The text is copied under the lock and parsed after it, so a large value does not hold up
    // other threads.
    text = found->second;
  }
  return nlohmann::ordered_json::parse(text);
}

void EncryptedPersistedStateStore::write(const std::string& key, const nlohmann::ordered_json& value) {
  // Serialised before any lock is taken: dump() throws on text that is not valid UTF-8, and then
  // neither memory nor the queue has changed.
  std::string text = value.dump();
  {
    std::lock_guard lock(_valuesMutex);
    _values[key] = text;
  }
  queue(key, std::move(text));
}

void EncryptedPersistedStateStore::remove(const std::string& key) {
  {
    std::lock_guard lock(_valuesMutex);
    _values.erase(key);
  }
  // No text stands for removal; store() deletes the file when it meets it.
  queue(key, std::nullopt);
}

void EncryptedPersistedStateStore::queue(const std::string& key, std::optional<std::string> text) {
  std::lock_guard lock(_queueMutex);
  if (_closed) {
    // Recorded as a failure so that waitUntilStored tells the caller that this change is not on
    // disk.
    _storeFailures[key] = "the persisted state store is closed";
    if (!_warnedAfterClose) {
      _warnedAfterClose = true;
      zelvoLog()->warning("The persisted state store is closed; \"" + key + "\" and later changes are kept in memory only");
    }
    return;
  }
  // drain() empties _pending when it takes its batch, so a non-empty map means that a posted drain
  // has yet to take it.
  const bool drainPosted = !_pending.empty();
  _pending[key] = std::move(text);
  // Counts changes, not keys: two writes of one key and one of another leave two entries in
  // _pending but raise _queued by 3, and the drain that takes them raises _written by 3 as well.
  ++_queued;
  // One drain per burst: changes that arrive before it runs join its batch.
  if (!drainPosted) _writer->post([this] { drain(); });
}

void EncryptedPersistedStateStore::drain() {
  std::unique_lock lock(_queueMutex);
  auto batch = std::move(_pending);
  // A moved-from map has no specified content, and queue() relies on this one being empty.
  _pending.clear();
  // Taken under the same lock as the batch, so it covers exactly the changes in it. Those that
  // arrive during the disk work wait for the next drain.
  const std::uint64_t upTo = _queued;
  lock.unlock();
  for (const auto& [key, text] : batch) store(key, text);
  lock.lock();
  _written = upTo;
  _writtenChanged.notify_all();
}

void EncryptedPersistedStateStore::store(const std::string& key, const std::optional<std::string>& text) {
  const std::string name = fileNameOf(key);
  const auto target = _folder / name;
  Result<std::string> outcome = Success<>::empty();
  if (!text) {
    std::error_code error;
    // Removing a file that does not exist is no error, so a key that was never stored can be
    // removed.
    std::filesystem::remove(target, error);
    if (error) outcome = Failure("Cannot remove " + target.string() + ": " + error.message());
  } else {
    nlohmann::ordered_json entry;
    entry["key"] = key;
    // The text is parsed again so that the value is embedded as JSON and not as a quoted string.
    entry["value"] = nlohmann::ordered_json::parse(*text);
    std::string plain = entry.dump();
    auto sealed = sealWithKey(_key, plain, name);
    sodium_memzero(plain.data(), plain.size());
    if (sealed.isFailure()) {
      outcome = Failure("Cannot encrypt \"" + key + "\": " + toString(*sealed.failure()));
    } else {
      outcome = writeFileAtomically(target, sealed.value(), {.mode = 0600});
    }
  }
  {
    // The outcome is recorded before drain() raises _written, so a thread woken by the counter
    // finds it. A success clears the key's older failure.
    std::lock_guard lock(_queueMutex);
    if (outcome.isFailure()) {
      _storeFailures[key] = *outcome.failure();
    } else {
      _storeFailures.erase(key);
    }
  }
  // Only the change from working to failing is reported: for fail, fail, success, fail these are
  // the first and the last. _failing needs no lock because only the writer touches it.
  if (outcome.isFailure() && !_failing) {
    const std::string message = "The persisted state \"" + key + "\" was not saved: " + *outcome.failure();
    std::function<void(const std::string&)> report;
    {
      std::lock_guard lock(_queueMutex);
      // Copied under the lock and called without it, so a slow report does not block threads that
      // queue changes.
      report = _report;
    }
    if (report) {
      report(message);
    } else {
      zelvoLog()->error(message);
    }
  }
  _failing = outcome.isFailure();
}

void EncryptedPersistedStateStore::flush() {
  std::unique_lock lock(_queueMutex);
  if (!_writer) return;
  // The target is fixed at the call, so a steady stream of later changes cannot prolong the wait.
  const std::uint64_t target = _queued;
  _writtenChanged.wait(lock, [&] { return _written >= target || _closed; });
}

std::optional<std::string> EncryptedPersistedStateStore::waitUntilStored(const std::string& key,
                                                                         std::chrono::milliseconds within) {
  std::unique_lock lock(_queueMutex);
  if (_writer) {
    // Covers the pending changes of every key, not just this one, so the time limit applies to all
    // of them together.
    const std::uint64_t target = _queued;
    // A disk that stalls must not hold the caller (and every set behind it) without a word.
    if (!_writtenChanged.wait_for(lock, within, [&] { return _written >= target || _closed; })) {
      return "the disk did not take it within " + formatDouble(within.count() / 1000.0) + " s";
    }
  }
  // Without a writer the wait is skipped and only the recorded failure counts. A key with no
  // failed change answers none.
  if (const auto failed = _storeFailures.find(key); failed != _storeFailures.end()) return failed->second;
  return std::nullopt;
}

void EncryptedPersistedStateStore::close() {
  {
    std::lock_guard lock(_queueMutex);
    if (_closed) return;
    // Set under the lock, so queue() posts nothing more and a second close() returns at once. The
    // lock is released before stop(), because the drain being waited for needs it.
    _closed = true;
  }
  if (_writer) {
    // stop() runs the drain still posted first. The drain uses this store, so the writer must be
    // gone before the store is: a slow disk is waited for, never left running.
    while (!_writer->stop()) zelvoLog()->warning("The persisted state is still being written; waiting");
    _writer.reset();
  }
  _writtenChanged.notify_all();
  // The writer has stopped by now, so no store() call can still need the key.
  sodium_memzero(_key.data(), _key.size());
  _key.clear();
  std::lock_guard lock(_queueMutex);
  _report = nullptr;  // nothing is written any more; lets go of the reporting thread's receiver
}

QCoro::Task<std::shared_ptr<EncryptedPersistedStateStore>> openEncryptedPersistedStateStore(
    std::filesystem::path appSupportDirectory, std::shared_ptr<SecureKeyStorage> keyStorage) {
  struct Opened {
    std::shared_ptr<EncryptedPersistedStateStore> store;
    std::string failure;
  };
  auto opened = co_await runInWorker(
      "persisted state",
      [folder = appSupportDirectory / kPersistedStateFolderName, keyStorage](const CancellationToken&) -> Opened {
        auto key = FileEncryptionRepository::getOrCreateRawKeyBytes(
            kPersistedStateKeyName, EncryptedPersistedStateStore::kKeyBytes, keyStorage.get());
        if (key.isFailure()) return {nullptr, "its key is unavailable in the secure store"};
        auto store = EncryptedPersistedStateStore::open(folder, std::move(key).value());
        if (store.isFailure()) return {nullptr, *store.failure()};
        return {std::move(store).value(), {}};
      });
  if (!opened.store) {
    zelvoLog()->error("The persisted state cannot be stored encrypted (" + opened.failure +
                      "): settings are kept in memory for this run only and nothing is written to disk");
    co_return std::shared_ptr<EncryptedPersistedStateStore>();
  }
  auto store = std::move(opened.store);
  if (const int unreadable = store->unreadableEntryCount(); unreadable > 0) {
    zelvoLog()->warning(std::to_string(unreadable) + " persisted state entr" + (unreadable == 1 ? "y" : "ies") + " in " +
                        store->folder().string() + " cannot be read with the current key; they are ignored");
  }
  // Write failures reach this thread's log (and its archive), not the writer's own loggers.
  auto receiver = std::make_shared<MessageReceiver<std::string>>([](std::string message) { zelvoLog()->error(message); });
  // The function holds the receiver as well as its sender, so the receiver lives until close()
  // drops the function.
  store->reportFailuresTo([receiver, sender = receiver->sender()](const std::string& message) { sender.send(message); });
  co_return store;
}

}  // namespace quantorium
