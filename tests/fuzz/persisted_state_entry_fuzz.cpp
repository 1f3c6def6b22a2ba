// One decrypted entry of the encrypted persisted state ({"key": text, "value": any}), as the store
// reads every entry when it opens at start-up and hands its value to the state holders. The
// entries' file is named after the key "k".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/encrypted_persisted_state_store.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  static const std::string fileName = EncryptedPersistedStateStore::fileNameOf("k");
  const auto entry = EncryptedPersistedStateStore::decodeEntry(std::string_view(reinterpret_cast<const char*>(data), size), fileName);
  if (entry.isFailure()) return 0;
  if (entry.value().key != "k") __builtin_trap();
  // What the holders are handed, written out again as the store's writer does.
  const auto value = nlohmann::ordered_json::parse(entry.value().valueText);
  nlohmann::ordered_json stored{{"key", entry.value().key}, {"value", value}};
  (void)stored.dump();
  return 0;
}
