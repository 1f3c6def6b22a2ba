// The configuration file zelvo_quantorium_config.toml, which users edit by hand: the TOML reader,
// the configuration built from it (with its version text) and the document written back.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_config_holder.h"
#include "core/toml_document.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)SemanticVersion::parse(text);
  auto document = parseTomlDocument(text);
  if (document.isFailure()) return 0;
  AppConfigHolder config;
  (void)AppConfig::load(document.value(), config);
  const std::string written = writeTomlDocument(document.value());
  (void)parseTomlDocument(written);
  return 0;
}
