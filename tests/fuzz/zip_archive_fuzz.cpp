// ZIP archives of logs opened in the log viewer: the archive reader, then each entry read as a log.

#include <cstdint>

#include "core/log_record_reader.h"
#include "core/zip_archive.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const auto path = fuzz::inputFile(data, size, "day.zip");
  (void)readZipArchive(path);
  (void)zipComment(path);
  (void)readLogSource(path, nullptr);
  return 0;
}
