/*
 * Loads shared libraries by name and fills a table of function pointers through a resolve
 * function. The table is made once and shared by all the asking threads, and a failed load or
 * lookup is reported by kind and gives the same answer when asked again.
 */
#include "foundation/shared_library.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace quantorium {
namespace {

constexpr const char* kMissing = "libquantorium-nowhere.so.1";

struct ZlibFunctions {
  const char* (*zlibVersion)() = nullptr;
};

Result<SharedLibraryFailure> resolveZlib(const SharedLibrary& library, ZlibFunctions& table) {
  return library.resolve(table.zlibVersion, "zlibVersion");
}

// Looks up a name that zlib does not export, so the library loads and only the function lookup
// fails.
Result<SharedLibraryFailure> resolveNothingThere(const SharedLibrary& library, ZlibFunctions& table) {
  return library.resolve(table.zlibVersion, "quantorium_nowhere");
}

TEST(LoadedLibraryTest, EveryThreadSharesOneTableResolvedAtTheFirstAsk) {
  const LoadedLibrary<ZlibFunctions> zlib("libz.so.1", &resolveZlib);
  std::vector<std::thread> askers;
  // Sized before any thread starts, so each thread writes to its own element and the storage does
  // not move.
  std::vector<const ZlibFunctions*> answers(6, nullptr);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run.
    askers.emplace_back([&, i] {
      auto found = zlib.functions();
      if (found.isSuccess()) answers[i] = found.value();
    });
  }
  for (auto& asker : askers) asker.join();
  ASSERT_NE(answers[0], nullptr) << zlib.functions().toString();
  // A set of size one means that all six pointers are equal, and the assertion above rules out
  // that they are all null.
  EXPECT_EQ(std::set(answers.begin(), answers.end()).size(), 1u);
  EXPECT_EQ(std::string(answers[0]->zlibVersion()).substr(0, 2), "1.");
}

TEST(LoadedLibraryTest, AMissingLibraryOrFunctionIsAFailureOfItsKindAndStaysOne) {
  struct Case {
    const char* soname;
    LoadedLibrary<ZlibFunctions>::Resolve resolve;
    SharedLibraryFailureKind kind;
    const char* function;
  };
  const Case cases[] = {
      {kMissing, &resolveZlib, SharedLibraryFailureKind::libraryMissing, ""},
      {"libz.so.1", &resolveNothingThere, SharedLibraryFailureKind::functionMissing, "quantorium_nowhere"},
  };
  for (const auto& c : cases) {
    const LoadedLibrary<ZlibFunctions> library(c.soname, c.resolve);
    // The second pass checks that a failure is still the same failure when asked for again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto found = library.functions();
      ASSERT_TRUE(found.isFailure()) << c.soname;
      const auto failure = *found.failure();
      EXPECT_EQ(failure.kind, c.kind) << failure.toString();
      EXPECT_EQ(failure.library, c.soname);
      EXPECT_EQ(failure.function, c.function);
      // missing() names the function when that is what was not found, and the library otherwise.
      EXPECT_EQ(failure.missing(), *c.function ? c.function : c.soname);
    }
  }
}

}  // namespace
}  // namespace quantorium
