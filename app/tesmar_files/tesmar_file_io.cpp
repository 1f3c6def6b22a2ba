/*
 * Wraps file system calls so that failures come back as a bool, a log entry or a Result. The
 * deletes and the close report and carry on, while the reads and writes hand the outcome to the
 * caller. The worker variants run the same blocking work through runInWorker and are awaited.
 */
#include "tesmar_files/tesmar_file_io.h"

#include <cerrno>
#include <cstring>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

bool tryDelete(const std::filesystem::path& file, bool logError) {
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error && logError) {
    measurementIoLog()->warning("Failed to delete file: " + file.string() + "\n " + error.message() + "\n" +
                                StackTrace::current().toString());
  }
  // A file that was already missing gives remove no error, so a second delete logs nothing and
  // still returns true.
  return !std::filesystem::exists(file, error);
}

bool tryDeleteSync(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) {
    zelvoLog()->debug("Failed to delete " + file.string() + ": " + error.message(),
                      {.stackTrace = StackTrace::current()});
  }
  return !std::filesystem::exists(file, error);
}

void tryCloseSync(std::fstream& file, const std::filesystem::path& path) {
  if (!file.is_open()) return;
  file.close();
  // close() does not clear the stream's state, so a failure left by an earlier read or write is
  // reported here too.
  if (file.fail()) {
    measurementIoLog()->warning("Failed to close file: " + path.string() + "\n " + std::strerror(errno) + "\n" +
                                StackTrace::current().toString());
  }
}

Result<std::string, std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& file) {
  // Opening at the end makes tellg the file's length; the read must therefore seek back to 0
  // first.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return Failure("Cannot open " + file.string() + ": " + std::strerror(errno));
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0) return Failure("Cannot read the length of " + file.string());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  // A file that shrank after its length was taken gives fewer bytes and fails, instead of
  // returning a zero-filled tail.
  if (in.gcount() != size) return Failure("Failed to read " + file.string() + ": " + std::strerror(errno));
  return Success(std::move(bytes));
}

QCoro::Task<Result<std::string, std::vector<std::uint8_t>>> readWholeFileInWorker(std::filesystem::path file) {
  co_return co_await runInWorker("read file", [file = std::move(file)](const CancellationToken&) { return readWholeFile(file); });
}

QCoro::Task<Result<std::string>> writeFileAtomicallyInWorker(std::filesystem::path file, std::vector<std::uint8_t> bytes) {
  co_return co_await runInWorker("write file", [file = std::move(file), bytes = std::move(bytes)](const CancellationToken&) {
    return writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

std::chrono::milliseconds measurementLengthFrom(std::int64_t frameCount, std::chrono::microseconds samplePeriod) {
  // The period is cut to whole milliseconds before multiplying: 1000 frames at 2500 µs give 1000 x
  // 2 = 2000 ms, and a period below 1 ms gives 0.
  return std::chrono::milliseconds(frameCount * std::chrono::duration_cast<std::chrono::milliseconds>(samplePeriod).count());
}

}  // namespace quantorium
