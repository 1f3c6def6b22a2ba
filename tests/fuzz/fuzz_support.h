#pragma once
// Shared by the fuzz targets: a quiet console, a temporary file for parsers that read files, an
// application object for parsers that rebuild devices, and the outcome of a task.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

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

// The task's outcome, the event loop run until it is there (its exception rethrown here).
template <class T>
T awaited(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  QEventLoop loop;
  const auto run = [&]() -> QCoro::Task<> {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto started = run();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace quantorium::fuzz
