// The stored device information (the persisted "device_information_cubit" entry) as the holder
// reads it back, and a device-given file name as it becomes a local configuration file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/file_storage_repository.h"
#include "device_config/configuration_files.h"
#include "device_config/device_information.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    auto state = DeviceInformationState::fromJson(json);
    if (state.isSuccess()) {
      // What was read writes back to the same stale map.
      if (DeviceInformationState::fromJson(state.value().toJson()).value() != state.value()) std::abort();
      for (const auto& [id, entry] : state.value().deviceIdToStaleInformation()) (void)entry.baseFileName();
    }
  }
  static const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", "/storage", false}), "/support");
  const auto file = configurationFileFor(storage, text);
  // A name from outside never leaves the configuration folder.
  if (file.parent_path() != storage.tesmarConfigDirPath()) std::abort();
  const auto part = safeNamePart(text);
  if (part.empty() || part.find('/') != std::string::npos || part == "." || part == "..") std::abort();
  return 0;
}
