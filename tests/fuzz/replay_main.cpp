// Replays fuzz inputs through one target's entry point without libFuzzer, in the normal build:
//   fuzz_replay <target> <file or folder>...
// Every file (a folder's files in name order) is run once; a crash or an abort fails the run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "fuzz_targets.h"

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const auto* target = std::find_if(std::begin(quantorium::fuzz::kTargets), std::end(quantorium::fuzz::kTargets),
                                    [&](const auto& t) { return t.name == name; });
  if (target == std::end(quantorium::fuzz::kTargets)) {
    std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
    return 2;
  }
  std::size_t replayed = 0;
  for (int i = 2; i < argc; ++i) {
    for (const auto& file : inputsOf(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Printed before the run, so a crash names its input.
      std::fprintf(stderr, "%s: %s\n", argv[1], file.filename().c_str());
      target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // The targets' input files live in a folder of this process.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("quantorium-fuzz-" + std::to_string(::getpid())), ignored);
  std::fprintf(stderr, "%s: %zu inputs replayed\n", argv[1], replayed);
  return replayed > 0 ? 0 : 1;
}
