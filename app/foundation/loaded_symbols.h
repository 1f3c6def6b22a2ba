#pragma once
// The nearest exported symbol of a code address in the loaded modules, read the way the C
// library's own look-up reads it (dladdr, backtrace_symbols), but from a sorted table of each
// module's dynamic symbols made at its first look-up: dladdr walks a module's whole symbol table
// for every address, and the application library holds hundreds of thousands of symbols.
//
// Thread contract: not synchronised; the caller holds one lock around all calls.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium {

class LoadedSymbols {
 public:
  LoadedSymbols();
  ~LoadedSymbols();
  LoadedSymbols(const LoadedSymbols&) = delete;
  LoadedSymbols& operator=(const LoadedSymbols&) = delete;

  // The address as backtrace_symbols writes it: "module(symbol+0x1f) [0xaddr]", "module(+0x1f)
  // [0xaddr]" without a symbol, "[0xaddr]" outside every module. None when the module's symbols
  // cannot be read this way (no GNU hash table): then ask the C library.
  std::optional<std::string> symbolText(const void* address);

 private:
  class Module;
  struct Known {
    std::uintptr_t end;              // past the module's highest mapped address
    std::unique_ptr<Module> module;  // none when its symbols cannot be read here
  };
  std::map<std::uintptr_t, Known> _modules;  // by their lowest mapped address
  unsigned long long _unloads = 0;  // the loader's count of unloaded modules when the tables were made
};

}  // namespace quantorium
