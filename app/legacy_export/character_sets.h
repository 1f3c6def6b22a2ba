#pragma once
// The 8-bit character sets of the legacy files' comments, chosen by the locale's language, and the
// platform converter behind them (glibc's iconv). Without a converter, or when it cannot help,
// texts go out as Latin-1, and a character above U+00FF then fails the export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quantorium {

class CharacterSetConverter {
 public:
  virtual ~CharacterSetConverter() = default;
  virtual bool isAvailable(const std::string& characterSet) const = 0;
  // The UTF-8 text in the set; none when a character has no code there or the conversion fails.
  virtual std::optional<std::vector<std::uint8_t>> encode(const std::string& characterSet, std::string_view utf8) const = 0;
};

// glibc's iconv; each call opens and closes its own descriptor, so one converter serves any thread.
class IconvCharacterSetConverter final : public CharacterSetConverter {
 public:
  bool isAvailable(const std::string& characterSet) const override;
  std::optional<std::vector<std::uint8_t>> encode(const std::string& characterSet, std::string_view utf8) const override;
};

// The language of a locale name ("de_DE.UTF-8" -> "de"), lower-cased.
std::string localeLanguage(std::string_view localeName);
// The process's locale language (LC_ALL, LC_CTYPE, LANG, in that order).
std::string processLocaleLanguage();
// "windows-1251" for ru, uk, be, kk, ky; "windows-1250" for pl, cs, sk, hu, ro; "windows-1253" for
// el; "windows-1254" for tr; "windows-874" for th; "iso-8859-1" otherwise.
std::string characterSetForLanguage(std::string_view language);

// Latin-1 of a UTF-8 text; none when a character lies above U+00FF or the text is not UTF-8.
std::optional<std::vector<std::uint8_t>> latin1Bytes(std::string_view utf8);
// The first `width` characters of the text, exactly `width` bytes, zero-padded. Throws
// invalidArgument when neither the converter nor Latin-1 can write it.
std::vector<std::uint8_t> encodeCommentToChar8(std::string_view utf8, std::size_t width, std::string_view language,
                                               const CharacterSetConverter* converter);

}  // namespace quantorium
