#pragma once
// One shared library opened by its soname and its functions looked up into a table. A library
// once loaded stays loaded for the process (its threads and exit handlers may outlive the object
// that opened it); the object only drops its reference.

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

}  // namespace quantorium
