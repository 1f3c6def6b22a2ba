#pragma once
// Helpers of the schema tests: running flatc, temporary folders, hand-made buffers.

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quantorium::zelvo_buffers::testing {

using Bytes = std::vector<std::uint8_t>;

// A folder that is removed with everything in it when the test ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    _path = std::filesystem::temp_directory_path() / ("schemas_test_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(_path);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes readBytes(const std::filesystem::path& path) {
  const std::string text = readText(path);
  return {text.begin(), text.end()};
}

// Runs flatc with the arguments in `folder`; returns its exit code.
inline int runFlatc(const std::filesystem::path& folder, const std::string& arguments) {
  const std::string command = "cd '" + folder.string() + "' && '" QUANTORIUM_FLATC "' " + arguments + " > flatc.log 2>&1";
  return std::system(command.c_str());
}

inline std::string schemaPath(const std::string& name) { return std::string(QUANTORIUM_SCHEMA_DIR) + "/" + name + ".fbs"; }
inline std::string fixturePath(const std::string& name) { return std::string(QUANTORIUM_SCHEMA_FIXTURE_DIR) + "/" + name; }

// A buffer made of one root table written slot by slot, for values our builders never write.
template <class Fill>
Bytes rawBuffer(Fill&& fill) {
  flatbuffers::FlatBufferBuilder builder;
  builder.ForceDefaults(true);
  const auto root = fill(builder);
  builder.Finish(flatbuffers::Offset<flatbuffers::Table>(root));
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

constexpr flatbuffers::voffset_t slot(int index) { return static_cast<flatbuffers::voffset_t>(4 + 2 * index); }

}  // namespace quantorium::zelvo_buffers::testing
