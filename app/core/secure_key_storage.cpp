/*
 * Keeps named text values either in the desktop Secret Service or in a JSON key file, and picks
 * between the two at start. The file store guards each access with a process-wide mutex and then a
 * lock file, reads the whole object, and on a write replaces the whole file. The Secret Service
 * store fetches its function table from the library on each call and passes the same schema to
 * lookups and stores. defaultSecureKeyStorage probes the service once and falls back to the file;
 * nothing is carried over between the two.
 */
#include "core/secure_key_storage.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"

namespace quantorium {

// g_error_free is glib's: found through libsecret, which depends on it.
struct SecretFunctions {
  // decltype takes each signature from the libsecret header without evaluating the name, so the
  // types are checked at compile time and no symbol has to be linked.
  decltype(&::secret_password_lookup_sync) secret_password_lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) secret_password_store_sync = nullptr;
  decltype(&::secret_password_free) secret_password_free = nullptr;
  decltype(&::g_error_free) g_error_free = nullptr;
};

namespace {

// The pointers in the table are filled by symbol name, so each text must match the exported
// function exactly.
Result<SharedLibraryFailure> resolveSecret(const SharedLibrary& library, SecretFunctions& table) {
  return bailOnFail([&]() -> Result<SharedLibraryFailure> {
    ~library.resolve(table.secret_password_lookup_sync, "secret_password_lookup_sync");
    ~library.resolve(table.secret_password_store_sync, "secret_password_store_sync");
    ~library.resolve(table.secret_password_free, "secret_password_free");
    ~library.resolve(table.g_error_free, "g_error_free");
    return Success<>::empty();
  });
}

// Shared by all file stores in the process, whichever file they use.
std::mutex& fileStoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// An exclusive advisory lock on "<file>.lock" while it lives: another process of the same user
// never interleaves its read-modify-write with ours.
class FileLock {
 public:
  // The lock sits on a file of its own because a write replaces the key file: a lock on the
  // replaced file would not hold back a process that opens the new one. The folder is created
  // first, since open() creates the file but not its parent.
  explicit FileLock(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto lockPath = file.string() + ".lock";
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // beyond this object's life.
    _fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_EX without LOCK_NB waits until the other holder lets go. If locking fails, the
    // descriptor is given up so that locked() tells the truth.
    if (_fd >= 0 && ::flock(_fd, LOCK_EX) != 0) {
      ::close(_fd);
      _fd = -1;
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the lock; the ".lock" file itself stays.
    if (_fd >= 0) ::close(_fd);
  }
  bool locked() const { return _fd >= 0; }

 private:
  int _fd = -1;
};

Result<std::string, nlohmann::json> readStore(const std::filesystem::path& file) {
  std::error_code ec;
  // No file yet means an empty store, so the first read finds nothing and the first write starts
  // from an empty object.
  if (!std::filesystem::exists(file, ec)) return Success(nlohmann::json::object());
  struct stat info {};
  // The mask 077 covers the group and other bits: mode 0644 leaves 044 and is tightened to 0600
  // before the content is read, while 0600 leaves 0.
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    // Never leave keys readable by others.
    if (::chmod(file.c_str(), 0600) != 0) return Failure("Cannot restrict permissions of " + file.string());
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) return Failure("Cannot read " + file.string());
  try {
    // An empty file is not valid JSON either and ends up as damaged.
    auto json = nlohmann::json::parse(buffer.str());
    if (!json.is_object()) return Failure(file.string() + " is not a key store");
    return Success(std::move(json));
  } catch (const nlohmann::json::exception&) {
    return Failure(file.string() + " is damaged");  // the message would quote content
  }
}

// Static, because the returned pointer is used after the call. The entry with the null name ends
// the attribute list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so changing
// it would hide keys stored before.
const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "org.zelvo.quantorium.Key", SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error: the message is copied before the error is freed, and the pointer
// must not be used afterwards.
std::string takeError(const SecretFunctions& secret, GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) secret.g_error_free(error);
  return text;
}

}  // namespace

Result<std::string, std::optional<std::string>> FileSecureKeyStorage::read(const std::string& name) {
  std::lock_guard guard(fileStoreMutex());
  FileLock lock(_file);
  auto store = readStore(_file);
  if (store.isFailure()) return Failure(*store.failure());
  auto it = store.value().find(name);
  if (it == store.value().end()) return Success(std::optional<std::string>());
  if (!it->is_string()) return Failure("The value of " + name + " in " + _file.string() + " is not a text");
  return Success(std::optional<std::string>(it->get<std::string>()));
}

// Both locks are held from reading to replacing, so no other writer's key is lost in between. A
// store that cannot be read or parsed fails the write and is left as it is, not replaced by a new
// one holding a single key.
Result<std::string> FileSecureKeyStorage::write(const std::string& name, const std::string& value) {
  std::lock_guard guard(fileStoreMutex());
  FileLock lock(_file);
  if (!lock.locked()) return Failure("Cannot lock " + _file.string());
  auto store = readStore(_file);
  if (store.isFailure()) return Failure(*store.failure());
  nlohmann::json json = store.value();
  json[name] = value;
  return writeFileAtomically(_file, json.dump(2) + "\n", {.mode = 0600});
}

SecretServiceKeyStorage::SecretServiceKeyStorage(std::string soname)
    : _library(std::make_unique<LoadedLibrary<SecretFunctions>>(std::move(soname), &resolveSecret)) {}

// Defined here, where SecretFunctions is a complete type, which destroying the library holder
// needs.
SecretServiceKeyStorage::~SecretServiceKeyStorage() = default;

Result<SharedLibraryFailure, bool> SecretServiceKeyStorage::isAvailable() const {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without a session bus the answer is no before the library is touched, so a missing libsecret
  // is not reported as a failure there.
  if (!bus || !*bus) return Success(false);
  const auto functions = _library->functions();
  if (functions.isFailure()) return Failure(*functions.failure());
  const auto& secret = *functions.value();
  GError* error = nullptr;
  // The lookup only has to be answered: no value and no error means that the service runs. The
  // attribute pairs end with a null pointer.
  gchar* value = secret.secret_password_lookup_sync(keySchema(), nullptr, &error, "name", "quantorium-availability-probe",
                                                    nullptr);
  if (value) secret.secret_password_free(value);
  if (error) {
    secret.g_error_free(error);
    return Success(false);
  }
  return Success(true);
}

Result<std::string, std::optional<std::string>> SecretServiceKeyStorage::read(const std::string& name) {
  const auto functions = _library->functions();
  if (functions.isFailure()) return Failure("Secret Service lookup failed: " + functions.failure()->toString());
  const auto& secret = *functions.value();
  GError* error = nullptr;
  gchar* value = secret.secret_password_lookup_sync(keySchema(), nullptr, &error, "name", name.c_str(), nullptr);
  // On an error libsecret returns no value, so only the error has to be freed.
  if (error) return Failure("Secret Service lookup failed: " + takeError(secret, error));
  if (!value) return Success(std::optional<std::string>());
  // Copied first, because the buffer belongs to libsecret and goes back through its own free
  // function.
  std::string text(value);
  secret.secret_password_free(value);
  return Success(std::optional<std::string>(std::move(text)));
}

Result<std::string> SecretServiceKeyStorage::write(const std::string& name, const std::string& value) {
  const auto functions = _library->functions();
  if (functions.isFailure()) return Failure("Secret Service store failed: " + functions.failure()->toString());
  const auto& secret = *functions.value();
  GError* error = nullptr;
  const std::string label = "Zelvo Quantorium " + name;
  if (!secret.secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                         &error, "name", name.c_str(), nullptr)) {
    return Failure("Secret Service store failed: " + takeError(secret, error));
  }
  return Success<>::empty();
}

std::shared_ptr<SecureKeyStorage> defaultSecureKeyStorage(const std::filesystem::path& appSupportDirectory) {
  auto service = std::make_shared<SecretServiceKeyStorage>();
  const auto available = service->isAvailable();
  // A bus without a usable library is worth a warning; a service that simply is not there leads to
  // the key file silently.
  if (available.isFailure()) {
    zelvoLog()->warning("The Secret Service cannot be asked, the keys live in the key file: " +
                        available.failure()->toString());
  } else if (available.value()) {
    return service;
  }
  return std::make_shared<FileSecureKeyStorage>(appSupportDirectory / kSecureKeyFileName);
}

}  // namespace quantorium
