#pragma once
// A locale as the catalogues see it: language, optional script and optional region.

#include <string>
#include <string_view>

namespace quantorium {

struct Locale {
  std::string languageCode;
  std::string scriptCode;   // "Hant", or empty
  std::string countryCode;  // "TW", or empty

  // The language code with deprecated codes replaced by their preferred values ("iw" -> "he").
  std::string canonicalLanguageCode() const;
  // "zh_Hant_TW": the parts present, joined by "_".
  std::string toString() const;
  // BCP 47 form: "zh-Hant-TW".
  std::string toLanguageTag() const;

  bool operator==(const Locale&) const = default;
};

// The canonical form of a language subtag: the preferred value of a deprecated one, else unchanged.
std::string canonicalLanguageCode(std::string_view code);

}  // namespace quantorium
