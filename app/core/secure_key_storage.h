#pragma once
// The secure credential store: text values under text names. Back ends: the desktop Secret
// Service (libsecret) when one runs, else a file readable only by the user (mode 0600).
//
// Thread contract: the back ends may be used from any thread; the file store serialises its
// read-modify-write with a process-wide mutex and a lock on the file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "foundation/shared_library.h"

namespace quantorium {

class SecureKeyStorage {
 public:
  virtual ~SecureKeyStorage() = default;
  // The value under the name, none when nothing is stored; a failure when the store cannot be read.
  virtual Result<std::string, std::optional<std::string>> read(const std::string& name) = 0;
  virtual Result<std::string> write(const std::string& name, const std::string& value) = 0;
  // Where the values live, for messages.
  virtual std::string description() const = 0;
};

// A JSON object of name to value in one file, mode 0600, replaced atomically on every write.
class FileSecureKeyStorage : public SecureKeyStorage {
 public:
  explicit FileSecureKeyStorage(std::filesystem::path file) : _file(std::move(file)) {}
  Result<std::string, std::optional<std::string>> read(const std::string& name) override;
  Result<std::string> write(const std::string& name, const std::string& value) override;
  std::string description() const override { return "the key file " + _file.string(); }
  const std::filesystem::path& file() const { return _file; }

 private:
  std::filesystem::path _file;
};

inline constexpr const char* kLibsecretSoname = "libsecret-1.so.0";

// The libsecret functions the store calls (secure_key_storage.cpp).
struct SecretFunctions;

// The desktop Secret Service through libsecret, bound at run time: linked by nothing in the
// program, opened by its soname at the store's first question. A library that cannot be loaded
// fails every read and write, naming what is missing.
class SecretServiceKeyStorage : public SecureKeyStorage {
 public:
  explicit SecretServiceKeyStorage(std::string soname = kLibsecretSoname);
  ~SecretServiceKeyStorage() override;
  // Whether a Secret Service answers on the session bus; a failure when a bus is there but
  // libsecret cannot be loaded to ask it.
  Result<SharedLibraryFailure, bool> isAvailable() const;
  Result<std::string, std::optional<std::string>> read(const std::string& name) override;
  Result<std::string> write(const std::string& name, const std::string& value) override;
  std::string description() const override { return "the desktop Secret Service"; }

 private:
  std::unique_ptr<LoadedLibrary<SecretFunctions>> _library;
};

// The file store's place in the application-support folder.
inline constexpr std::string_view kSecureKeyFileName = "secure_keys.json";

// The Secret Service when it runs, else the file store in the application-support folder.
std::shared_ptr<SecureKeyStorage> defaultSecureKeyStorage(const std::filesystem::path& appSupportDirectory);

}  // namespace quantorium
