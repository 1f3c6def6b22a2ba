// The network check's saved URL list and the field it is typed into: what reads as a list writes
// back as the same list, and the field's text splits into trimmed, non-empty lines.

#include <cstdint>
#include <string>

#include <QString>

#include <nlohmann/json.hpp>

#include "network_check/url_check.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    const auto state = urlCheckStateFromJson(json);
    if (state.isSuccess()) {
      std::string written;
      try {
        written = urlCheckStateToJson(state.value()).dump();
      } catch (const nlohmann::json::type_error&) {
        // A stored text that is not UTF-8 cannot be written again; the store never holds one.
        written.clear();
      }
      if (!written.empty()) {
        const auto again = urlCheckStateFromJson(nlohmann::ordered_json::parse(written));
        if (again.isFailure() || !(again.value() == state.value())) __builtin_trap();
      }
    }
  }
  for (const auto& url : urlsOfFieldText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
    const auto shown = QString::fromStdString(url);
    if (url.empty() || shown.contains('\n') || shown.trimmed() != shown) __builtin_trap();
  }
  return 0;
}
