// Outside text (a camera's, a card's, a device's, a mask area's name) made into part of a file
// name by each of the four rules: no result may leave its folder, hide itself or hold a control.

#include <cstdint>
#include <string>

#include "adjustment_records/adjustment_mask_session_store.h"
#include "core/file_kinds.h"
#include "device_config/configuration_files.h"
#include "fuzz_support.h"
#include "link/device/device_file_transfer.h"

using namespace quantorium;

namespace {

void check(const std::string& part) {
  if (part.empty() || part == "." || part == "..") __builtin_trap();
  for (unsigned char c : part) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|') {
      __builtin_trap();
    }
  }
  if (part.find("\xC2\x85") != std::string::npos) __builtin_trap();  // U+0085, a control
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(VideoKind::sanitizeCameraIdForFilename(text));
  const std::string card = localFileNameOf(text);
  check(card);
  if (card.find("..") != std::string::npos || card.size() > 200) __builtin_trap();
  check(safeNamePart(text));
  check(AdjustmentMaskSessionStore::safeFilenamePart(text));
  return 0;
}
