// The archive catalog's readers of outside data: archive file names (dates, display names, the
// cached Drive entry they make, and the core's older reading of file-kind names), the stored
// metadata JSON of the index (which must read back what it writes), the first part of a drevix
// stream, and search texts. The first byte picks the reader.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "archive_catalog/archive_file_names.h"
#include "archive_catalog/archive_index_cache.h"
#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/file_comments.h"
#include "archive_catalog/ulmerax_file.h"
#include "core/measurement_file_names.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size == 0) return 0;
  static const bool keyed = [] {
    ::setenv("QUANTORIUM_DREVIX_KEY", "000102030405060708090a0b0c0d0e0f", 1);
    ::setenv("QUANTORIUM_DREVIX_IV", "f0e0d0c0b0a090807060504030201000", 1);
    return true;
  }();
  (void)keyed;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)archive::dateFromFilename(text);
      (void)dateFromFilename(text, SystemTime{});
      (void)cloudDisplayNameOf(text);
      (void)LocalUlmeraxFile::fromFile(text).displayName();
      (void)isSupportedFile(text);
      {
        // A Drive entry named by anyone is cached and must read back the same. The listing is
        // JSON, so its names are UTF-8; others cannot reach the entry.
        const auto cloud = CloudUlmeraxFile::from(std::nullopt, "id", text);
        std::string written;
        try {
          written = cloud.toJson().dump();
        } catch (const nlohmann::json::type_error&) {
          break;
        }
        const auto back = CloudUlmeraxFile::fromJson(nlohmann::ordered_json::parse(written));
        if (back.isFailure() || !(back.value() == cloud)) std::abort();
      }
      break;
    }
    case 1: {
      const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
      if (json.is_discarded()) break;
      const auto state = MetadataState::fromJson(json);
      if (state.isSuccess()) {
        // What the index writes it must read again, as the same state.
        const auto again = MetadataState::fromJson(nlohmann::ordered_json::parse(state.value().toJson().dump()));
        if (again.isFailure() || !(again.value().toJson() == state.value().toJson())) std::abort();
      }
      break;
    }
    case 2:
      (void)drevixCommentFromPart(std::span<const std::uint8_t>(data + 1, size - 1));
      break;
    case 3:
      (void)archiveSearchSql(archiveSearchTokens(text));
      break;
  }
  return 0;
}
