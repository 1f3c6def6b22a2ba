// Log files opened in the log viewer or an export: encrypted record lines, plain-text lines, the
// format detection, and the same bytes cut into chunks as a stream delivers them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_record_codec.h"
#include "core/log_record_reader.h"
#include "fuzz_support.h"

using namespace quantorium;

namespace {

const LogRecordCodec& codec() {
  static const auto made = LogRecordCodec::create({{std::string(kLogWritingKeyId), std::vector<unsigned char>(32, 7)},
                                                   {"older", std::vector<unsigned char>(32, 9)}});
  return *made.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)codec().decode(bytes);
  (void)canPreserveEncryptedLogRecord(bytes, codec());
  (void)detectLogSourceFormat(bytes);
  // The first byte gives the chunk length, so line ends fall inside and between chunks.
  const std::size_t chunk = 1 + data[0] % 64;
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) chunks.emplace_back(bytes.substr(at, chunk));
  (void)readLogStream(chunks, &codec());
  (void)readLogStream(chunks, nullptr);
  return 0;
}
