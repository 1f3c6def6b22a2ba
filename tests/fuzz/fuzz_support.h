#pragma once
// Shared by the fuzz targets: a quiet console, a temporary file for parsers that read files and
// an application object for parsers that rebuild devices.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QCoreApplication>

namespace quantorium::fuzz {

// The loggers print to stdout; libFuzzer reports on stderr, which stays.
inline void quietConsole() {
  static const bool done = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)done;
}

// One file per process, rewritten with each input.
inline std::filesystem::path inputFile(const std::uint8_t* data, std::size_t size, const std::string& name) {
  static const auto folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("quantorium-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  const auto path = folder / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// Rebuilt devices need an application object for their sockets and timers.
inline void coreApplication() {
  static int argc = 1;
  static char name[] = "quantorium_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace quantorium::fuzz
