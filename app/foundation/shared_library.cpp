/*
 * Wraps the dynamic loader so that its errors come back as failure values: open must succeed
 * before address can find a function.
 */
#include "foundation/shared_library.h"

#include <dlfcn.h>

namespace quantorium {

namespace {

std::string loaderError() {
  // dlerror clears the message it returns, so a second call in a row gives null, which becomes
  // empty text here.
  const char* text = ::dlerror();
  return text ? text : "";
}

}  // namespace

std::string SharedLibraryFailure::toString() const {
  if (kind == SharedLibraryFailureKind::libraryMissing) return "library " + library + " missing: " + detail;
  return "function " + function + " missing in " + library + ": " + detail;
}

SharedLibrary::~SharedLibrary() {
  if (_handle) ::dlclose(_handle);
}

Result<SharedLibraryFailure> SharedLibrary::open(const std::string& soname) {
  _soname = soname;
  // RTLD_NODELETE: a library's threads or exit handlers may still point into it after we are gone.
  _handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!_handle) return Failure(SharedLibraryFailure{SharedLibraryFailureKind::libraryMissing, soname, {}, loaderError()});
  return Success<>::empty();
}

Result<SharedLibraryFailure, void*> SharedLibrary::address(const char* name) const {
  if (!_handle) return Failure(SharedLibraryFailure{SharedLibraryFailureKind::libraryMissing, _soname, {}, "not open"});
  ::dlerror();
  // The dlerror call just before drops any older message, so the text read after a null result
  // belongs to this lookup. A symbol whose address is null also counts as missing.
  void* found = ::dlsym(_handle, name);
  if (!found) return Failure(SharedLibraryFailure{SharedLibraryFailureKind::functionMissing, _soname, name, loaderError()});
  return Success(found);
}

}  // namespace quantorium
