// The stored camera archive (which videos belong to which measurement), as the persisted holder
// restores it at start.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "camera/camera_archive_store.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto state = CameraArchiveRepositoryState::fromJson(json);
  // What is read writes back to a form that reads the same.
  if (state.isSuccess() && !(CameraArchiveRepositoryState::fromJson(state.value().toJson()).value() == state.value())) {
    __builtin_trap();
  }
  return 0;
}
