#include "foundation/loaded_symbols.h"

#include <execinfo.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quantorium {
namespace {

struct CodeRange {
  std::string module;
  std::uintptr_t start;
  std::uintptr_t end;
};

std::vector<CodeRange> loadedCode() {
  std::vector<CodeRange> ranges;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& found = *static_cast<std::vector<CodeRange>*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const auto& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || !(header.p_flags & PF_X) || header.p_memsz == 0) continue;
          found.push_back({info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr + header.p_vaddr,
                           info->dlpi_addr + header.p_vaddr + header.p_memsz});
        }
        return 0;
      },
      &ranges);
  return ranges;
}

// Addresses spread over every loaded module's code, a few at its very edges, and some outside
// every module, read as the C library reads them: each text must be the one backtrace_symbols
// gives, or none (the C library then answers for the module).
TEST(LoadedSymbolsTest, ReadsEveryLoadedAddressAsTheCLibraryDoes) {
  constexpr std::uintptr_t kSamples = 1500;
  std::vector<void*> addresses;
  const auto ranges = loadedCode();
  ASSERT_GE(ranges.size(), 3u);  // the test program, the C and C++ libraries at least
  for (const auto& range : ranges) {
    const std::uintptr_t step = std::max<std::uintptr_t>(1, (range.end - range.start) / kSamples);
    for (std::uintptr_t address = range.start; address < range.end; address += step) {
      addresses.push_back(reinterpret_cast<void*>(address));
    }
    for (std::uintptr_t edge : {range.start + 1, range.end - 1}) addresses.push_back(reinterpret_cast<void*>(edge));
  }
  // Functions' own entry points: a symbol's first byte, and the byte before it.
  for (void* function : {reinterpret_cast<void*>(&std::malloc), reinterpret_cast<void*>(&loadedCode)}) {
    addresses.push_back(function);
    addresses.push_back(static_cast<char*>(function) - 1);
  }
  auto heap = std::make_unique<int>(0);
  int onStack = 0;
  addresses.push_back(heap.get());
  addresses.push_back(&onStack);
  addresses.push_back(nullptr);

  std::unique_ptr<char*, void (*)(void*)> expected(backtrace_symbols(addresses.data(), static_cast<int>(addresses.size())),
                                                   std::free);
  ASSERT_TRUE(expected);
  LoadedSymbols symbols;
  std::size_t read = 0;
  std::size_t named = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto text = symbols.symbolText(addresses[i]);
    if (!text) continue;
    ++read;
    if (text->find("(+") == std::string::npos && text->front() != '[') ++named;
    ASSERT_EQ(*text, expected.get()[i]) << "address " << addresses[i];
  }
  // The table answers for nearly all of them, many with a symbol's name.
  EXPECT_GT(read, addresses.size() * 9 / 10);
  EXPECT_GT(named, read / 4);
}

}  // namespace
}  // namespace quantorium
