#pragma once
// The languages the user can choose, in the order of the language page.

#include <array>
#include <string_view>

#include "texts/locale.h"

namespace quantorium {

enum class SupportedLocale { de, en, fr, es, ja, ko, zh, zhHant };

inline constexpr std::array<SupportedLocale, 8> kSupportedLocales = {
    SupportedLocale::de, SupportedLocale::en, SupportedLocale::fr, SupportedLocale::es,
    SupportedLocale::ja, SupportedLocale::ko, SupportedLocale::zh, SupportedLocale::zhHant,
};

// "de", ..., "zh-Hant".
std::string_view languageTag(SupportedLocale locale);
// The language's name in its own language and script: "Deutsch", "中文（繁體）".
std::string_view displayName(SupportedLocale locale);

// The display name of the locale's language: its BCP 47 tag compared, ignoring case, with the
// supported tags; "English" when none matches (so "de-AT" gives "English").
std::string_view getLocalizedLocaleString(const Locale& locale);

}  // namespace quantorium
