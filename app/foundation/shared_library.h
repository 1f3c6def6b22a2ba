#pragma once
// One shared library opened by its soname and its functions looked up into a table. A library
// once loaded stays loaded for the process (its threads and exit handlers may outlive the object
// that opened it); the object only drops its reference.

#include <mutex>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

enum class SharedLibraryFailureKind { libraryMissing, functionMissing };

struct SharedLibraryFailure {
  SharedLibraryFailureKind kind = SharedLibraryFailureKind::libraryMissing;
  std::string library;   // the soname asked for
  std::string function;  // empty for a missing library
  std::string detail;    // the loader's own words, for the log

  // The function when one was missing, else the library.
  const std::string& missing() const { return function.empty() ? library : function; }
  std::string toString() const;
};

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Blocks on the library's files and those of its dependencies: never on the UI thread.
  Result<SharedLibraryFailure> open(const std::string& soname);
  // Sets `slot` to the function's address.
  template <class Function>
  Result<SharedLibraryFailure> resolve(Function*& slot, const char* name) const {
    auto found = address(name);
    if (found.isFailure()) return Failure(*found.failure());
    slot = reinterpret_cast<Function*>(found.value());
    return Success<>::empty();
  }

 private:
  Result<SharedLibraryFailure, void*> address(const char* name) const;

  std::string _soname;
  void* _handle = nullptr;
};

// One library and its function table, opened and resolved at the first ask of the object that
// owns it; a failure stays the answer (the library does not appear while the program runs).
//
// Thread contract: functions() may be called from any thread; the first call loads, the others
// wait for it and share its answer. It blocks on files: never call it on the UI thread.
template <class Functions>
class LoadedLibrary {
 public:
  using Resolve = Result<SharedLibraryFailure> (*)(const SharedLibrary& library, Functions& table);

  LoadedLibrary(std::string soname, Resolve resolve) : _soname(std::move(soname)), _resolve(resolve) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  Result<SharedLibraryFailure, const Functions*> functions() const {
    std::call_once(_loaded, [this] { load(); });
    if (_failure) return Failure(*_failure);
    return Success(static_cast<const Functions*>(&_functions));
  }

 private:
  void load() const {
    Functions table;
    auto loaded = _library.open(_soname);
    if (loaded.isSuccess()) loaded = _resolve(_library, table);
    if (loaded.isFailure()) {
      _failure = *loaded.failure();
      return;
    }
    _functions = table;
  }

  const std::string _soname;
  const Resolve _resolve;
  mutable std::once_flag _loaded;
  mutable SharedLibrary _library;
  mutable Functions _functions;
  mutable std::optional<SharedLibraryFailure> _failure;
};

}  // namespace quantorium
