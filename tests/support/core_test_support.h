#pragma once
// Helpers of the core tests: file texts, the test log codec and folder listings (the temporary
// folder and the log capture are the shared ones of tests/support).

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "foundation/logger.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace quantorium::testing {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}


}  // namespace quantorium::testing

#include <sodium.h>

#include <cstdlib>

#include "core/log_record_codec.h"

namespace quantorium::testing {

// The application codec under a log key made up for this test process.
inline std::shared_ptr<const LogRecordCodec> testLogCodec() {
  static const auto codec = [] {
    std::string key(32, '\0');
    randombytes_buf(key.data(), key.size());
    return createBundledLogCodec(base64Encode(key)).value();
  }();
  return codec;
}

inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace quantorium::testing
