// One libFuzzer program for every target (a link each cost more than compiling the targets):
//   QUANTORIUM_FUZZ_TARGET=<name>_fuzz quantorium_fuzz [libFuzzer arguments]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "fuzz_targets.h"

namespace {

const quantorium::fuzz::Target* chosenTarget() {
  const char* name = std::getenv("QUANTORIUM_FUZZ_TARGET");
  const auto* target = std::find_if(std::begin(quantorium::fuzz::kTargets), std::end(quantorium::fuzz::kTargets),
                                    [&](const auto& t) { return name != nullptr && t.name == name; });
  if (target != std::end(quantorium::fuzz::kTargets)) return target;
  std::fprintf(stderr, "QUANTORIUM_FUZZ_TARGET names no target (%s); the targets are:\n", name ? name : "unset");
  for (const auto& t : quantorium::fuzz::kTargets)
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(t.name.size()), t.name.data());
  std::exit(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  chosenTarget();  // an unknown name ends the run before libFuzzer starts
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The environment does not change during a run: looked up once.
  static const auto* const target = chosenTarget();
  return target->run(data, size);
}
