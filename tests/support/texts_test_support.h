#pragma once
// Rows of translated texts: one language (and script) per row, the text it gives, what it must read.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "texts/app_localizations.h"
#include "texts/localizations.h"

namespace quantorium::testing {

inline std::unique_ptr<AppLocalizations> appTexts(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

struct TextCase {
  const char* language;
  const char* script;
  std::function<QString(const AppLocalizations&)> text;
  const char* expected;
};

inline void expectTexts(std::initializer_list<TextCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.expected);
    EXPECT_EQ(c.text(*appTexts(c.language, c.script)), QString::fromUtf8(c.expected));
  }
}

}  // namespace quantorium::testing
