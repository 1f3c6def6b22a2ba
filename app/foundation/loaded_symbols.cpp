#include "foundation/loaded_symbols.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quantorium {

namespace {

// The module an address lies in, as the loader reports it.
struct Placement {
  std::uintptr_t address = 0;
  bool found = false;
  bool mainProgram = false;
  ElfW(Addr) base = 0;
  std::string name;
  const ElfW(Phdr)* headers = nullptr;
  ElfW(Half) headerCount = 0;
  std::uintptr_t mapStart = 0;
  std::uintptr_t mapEnd = 0;
  std::uintptr_t pageSize = 4096;
  bool first = true;
};

int placeAddress(dl_phdr_info* info, std::size_t, void* data) {
  auto& placement = *static_cast<Placement*>(data);
  const bool mainProgram = std::exchange(placement.first, false);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, info->dlpi_addr + (header.p_vaddr & ~(placement.pageSize - 1)));
    high = std::max<std::uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
  }
  if (placement.address < low || placement.address >= high) return 0;
  placement.found = true;
  placement.mainProgram = mainProgram;
  placement.base = info->dlpi_addr;
  placement.name = info->dlpi_name ? info->dlpi_name : "";
  placement.headers = info->dlpi_phdr;
  placement.headerCount = info->dlpi_phnum;
  placement.mapStart = low;
  placement.mapEnd = high;
  return 1;
}

// The loader's count of modules unloaded so far.
unsigned long long unloadCount() {
  unsigned long long unloads = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
          *static_cast<unsigned long long*>(data) = info->dlpi_subs;
        }
        return 1;
      },
      &unloads);
  return unloads;
}

}  // namespace

class LoadedSymbols::Module {
 public:
  struct Symbol {
    const char* name;
    std::uintptr_t address;
  };

  // None when the module has no GNU hash table to read its symbols from.
  static std::unique_ptr<Module> read(const Placement& placement) {
    auto module = std::unique_ptr<Module>(new Module(placement));
    if (!module->readSymbols(placement)) return nullptr;
    return module;
  }

  // dladdr takes, among the symbols whose extent holds the address (a symbol without a size only
  // its own address), the one that starts highest; of several starting there, the first its hash
  // walk meets.
  std::optional<Symbol> nearest(std::uintptr_t address) const {
    auto after = std::upper_bound(_symbols.begin(), _symbols.end(), address,
                                  [](std::uintptr_t value, const Entry& entry) { return value < entry.start; });
    for (auto i = static_cast<std::size_t>(after - _symbols.begin()); i-- > 0 && _reach[i] > address;) {
      if (_symbols[i].end() <= address) continue;
      std::size_t best = i;
      for (std::size_t j = i; j-- > 0 && _symbols[j].start == _symbols[i].start;) {
        if (_symbols[j].end() > address) best = j;
      }
      return Symbol{_strings + _symbols[best].name, _symbols[best].start};
    }
    return std::nullopt;
  }

  const std::string& fileName() const { return _fileName; }
  std::uintptr_t mapStart() const { return _mapStart; }

 private:
  struct Entry {
    std::uintptr_t start;
    std::uint32_t length;  // the addresses it covers: 1, its own, for a symbol without a size
    std::uint32_t name;
    std::uintptr_t end() const { return start + length; }
  };

  explicit Module(const Placement& placement)
      : _base(placement.base),
        // The main program's loader entry has no name: dladdr reports the program as started.
        _fileName(placement.mainProgram && placement.name.empty() ? program_invocation_name : placement.name),
        _mapStart(placement.mapStart),
        _mapEnd(placement.mapEnd) {}

  // A dynamic entry's address, relocated by the loader or not (the vDSO's entries are not).
  const void* mapped(ElfW(Addr) value) const {
    const std::uintptr_t address = value < _base ? _base + value : value;
    if (address < _mapStart || address >= _mapEnd) return nullptr;
    return reinterpret_cast<const void*>(address);
  }

  bool readSymbols(const Placement& placement) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < placement.headerCount; ++i) {
      if (placement.headers[i].p_type == PT_DYNAMIC) {
        dynamic = reinterpret_cast<const ElfW(Dyn)*>(_base + placement.headers[i].p_vaddr);
      }
    }
    if (!dynamic) return false;
    const ElfW(Sym)* symbols = nullptr;
    const std::uint32_t* hash = nullptr;
    std::size_t stringsSize = 0;
    for (const auto* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
      switch (entry->d_tag) {
        case DT_SYMTAB: symbols = static_cast<const ElfW(Sym)*>(mapped(entry->d_un.d_ptr)); break;
        case DT_STRTAB: _strings = static_cast<const char*>(mapped(entry->d_un.d_ptr)); break;
        case DT_STRSZ: stringsSize = entry->d_un.d_val; break;
        case DT_GNU_HASH: hash = static_cast<const std::uint32_t*>(mapped(entry->d_un.d_ptr)); break;
        default: break;
      }
    }
    if (!symbols || !_strings || !hash) return false;
    // The GNU hash table: bucket count, first hashed symbol, bloom words, bloom shift, the bloom
    // filter, the buckets, then one chain word per hashed symbol (its lowest bit ends a chain).
    const std::uint32_t bucketCount = hash[0];
    const std::uint32_t firstHashed = hash[1];
    const std::uint32_t bloomWords = hash[2];
    const auto* buckets = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const ElfW(Addr)*>(hash + 4) + bloomWords);
    const std::uint32_t* chains = buckets + bucketCount;
    // The hashed symbols end with the chain of the bucket that starts last.
    std::uint32_t last = 0;
    for (std::uint32_t bucket = 0; bucket < bucketCount; ++bucket) last = std::max(last, buckets[bucket]);
    if (last >= firstHashed) {
      while ((chains[last - firstHashed] & 1u) == 0) ++last;
      _symbols.reserve(last - firstHashed + 1);
    }
    for (std::uint32_t bucket = 0; bucket < bucketCount; ++bucket) {
      std::uint32_t index = buckets[bucket];
      if (index == 0) continue;
      if (index < firstHashed) return false;
      const std::uint32_t* chain = chains + (index - firstHashed);
      do {
        const auto& symbol = symbols[index];
        const bool undefined = symbol.st_shndx == SHN_UNDEF;
        if ((!undefined || symbol.st_value != 0) && symbol.st_shndx != SHN_ABS &&
            ELF64_ST_TYPE(symbol.st_info) != STT_TLS && symbol.st_name < stringsSize) {
          const auto length = undefined || symbol.st_size == 0 ? 1 : static_cast<std::uint32_t>(symbol.st_size);
          _symbols.push_back({_base + symbol.st_value, length, symbol.st_name});
        }
        ++index;
      } while ((*chain++ & 1u) == 0);
    }
    sortByStart(_symbols);
    _reach.reserve(_symbols.size());
    std::uintptr_t reach = 0;
    for (const auto& entry : _symbols) _reach.push_back(reach = std::max(reach, entry.end()));
    return true;
  }

  // By start; symbols starting at the same address stay in hash order. A stable radix sort on the
  // offset from the lowest start: a first warning's trace waits for the application library's
  // 40,000 symbols to be sorted, and a comparison sort of them took 5-6 ms here, this under 2 ms.
  static void sortByStart(std::vector<Entry>& entries) {
    if (entries.size() < 2) return;
    const auto [lowest, highest] = std::minmax_element(entries.begin(), entries.end(),
                                                       [](const Entry& a, const Entry& b) { return a.start < b.start; });
    const std::uintptr_t low = lowest->start;
    if (highest->start - low > UINT32_MAX) {
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
      return;
    }
    // As few passes of at most 13-bit digits as the module's span needs (a 55 MB library: two).
    const int bits = std::max(1, static_cast<int>(std::bit_width(highest->start - low)));
    const int passes = (bits + 12) / 13;
    const int digitBits = (bits + passes - 1) / passes;
    const std::size_t mask = (std::size_t{1} << digitBits) - 1;
    std::vector<Entry> other(entries.size());
    std::vector<std::size_t> counts(mask + 1);
    for (int shift = 0; shift < bits; shift += digitBits) {
      const auto digit = [low, shift, mask](const Entry& entry) {
        return static_cast<std::size_t>((entry.start - low) >> shift) & mask;
      };
      std::fill(counts.begin(), counts.end(), 0);
      for (const auto& entry : entries) ++counts[digit(entry)];
      std::size_t total = 0;
      for (auto& count : counts) total += std::exchange(count, total);
      for (const auto& entry : entries) other[counts[digit(entry)]++] = entry;
      entries.swap(other);
    }
  }

  ElfW(Addr) _base;
  std::string _fileName;
  std::uintptr_t _mapStart;
  std::uintptr_t _mapEnd;
  const char* _strings = nullptr;
  std::vector<Entry> _symbols;         // by start, then hash order
  std::vector<std::uintptr_t> _reach;  // the highest end among _symbols[0..i]
};

LoadedSymbols::LoadedSymbols() = default;
LoadedSymbols::~LoadedSymbols() = default;

std::optional<std::string> LoadedSymbols::symbolText(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // A module unloaded since the tables were made may have left its addresses to another.
  if (const auto unloads = unloadCount(); unloads != _unloads) {
    _modules.clear();
    _unloads = unloads;
  }
  const Module* module = nullptr;
  if (auto known = _modules.upper_bound(at); known != _modules.begin() && at < (--known)->second.end) {
    module = known->second.module.get();
    if (!module) return std::nullopt;
  } else {
    Placement placement;
    placement.address = at;
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) placement.pageSize = static_cast<std::uintptr_t>(size);
    ::dl_iterate_phdr(placeAddress, &placement);
    if (placement.found) {
      auto& entry = _modules[placement.mapStart];
      entry = {placement.mapEnd, Module::read(placement)};
      module = entry.module.get();
      if (!module) return std::nullopt;
    }
  }
  char text[64];
  if (!module || module->fileName().empty()) {
    std::snprintf(text, sizeof text, "[%p]", address);
    return std::string(text);
  }
  const auto symbol = module->nearest(at);
  const std::uintptr_t symbolAddress = symbol ? symbol->address : module->mapStart();
  const char* name = symbol ? symbol->name : "";
  const char sign = at >= symbolAddress ? '+' : '-';
  const auto offset = static_cast<std::ptrdiff_t>(sign == '+' ? at - symbolAddress : symbolAddress - at);
  // The same formats as backtrace_symbols, so that what a frame reads as does not change.
  std::string line = module->fileName() + "(" + name;
  if (!symbol && symbolAddress == 0) {
    std::snprintf(text, sizeof text, ") [%p]", address);
  } else {
    std::snprintf(text, sizeof text, "%c%#tx) [%p]", sign, offset, address);
  }
  return line + text;
}

}  // namespace quantorium
