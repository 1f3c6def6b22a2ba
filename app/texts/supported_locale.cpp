/*
 * Pairs each selectable language with its tag and its own name, and finds the name for a locale by
 * comparing tags. The returned views point at string literals, so they stay valid for the whole
 * run.
 */
#include "texts/supported_locale.h"

#include <QString>

namespace quantorium {
namespace {

struct Entry {
  std::string_view tag;
  std::string_view name;
};

// The switch has no default, which lets a compiler warn when a new enumerator lacks a case. The
// return after it serves only values outside the enumeration.
constexpr Entry entryOf(SupportedLocale locale) {
  switch (locale) {
    case SupportedLocale::de:
      return {"de", "Deutsch"};
    case SupportedLocale::en:
      return {"en", "English"};
    case SupportedLocale::fr:
      return {"fr", "Fran\u00e7ais"};
    case SupportedLocale::es:
      return {"es", "Espa\u00f1ol"};
    case SupportedLocale::ja:
      return {"ja", "\u65e5\u672c\u8a9e"};
    case SupportedLocale::ko:
      return {"ko", "\ud55c\uad6d\uc5b4"};
    case SupportedLocale::zh:
      return {"zh", "\u4e2d\u6587\uff08\u7b80\u4f53\uff09"};
    case SupportedLocale::zhHant:
      return {"zh-Hant", "\u4e2d\u6587\uff08\u7e41\u9ad4\uff09"};
  }
  return {"en", "English"};
}

}  // namespace

std::string_view languageTag(SupportedLocale locale) { return entryOf(locale).tag; }

std::string_view displayName(SupportedLocale locale) { return entryOf(locale).name; }

std::string_view getLocalizedLocaleString(const Locale& locale) {
  const QString tag = QString::fromStdString(locale.toLanguageTag());
  for (SupportedLocale supported : kSupportedLocales) {
    const std::string_view candidate = languageTag(supported);
    // The whole tag must match: "zh-hant" finds "zh-Hant", but "zh-Hant-TW" matches nothing and
    // gives "English".
    if (tag.compare(QString::fromUtf8(candidate.data(), qsizetype(candidate.size())), Qt::CaseInsensitive) == 0) {
      return displayName(supported);
    }
  }
  return displayName(SupportedLocale::en);
}

}  // namespace quantorium
