/*
 * Turns a compiler type name into a short readable one, keeping the mangled name when demangling
 * fails.
 */
#include "foundation/text_form.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace quantorium {

std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Strip template arguments and namespaces: "quantorium::Foo<int>" -> "Foo".
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  // Template arguments must go first: in "a::Foo<b::Bar>" the last "::" lies inside them and would
  // leave "Bar>".
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

}  // namespace quantorium
