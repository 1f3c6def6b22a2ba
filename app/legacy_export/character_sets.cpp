/*
 * Converts UTF-8 text to the legacy character sets of a comment field with a fixed number of
 * bytes. encodeCommentToChar8 cuts the text, picks a set by language, tries the converter it was
 * given, then Latin-1, and throws when neither can write the text. The helpers below it report
 * failure as an empty optional, which is what lets one attempt follow the other. The language is
 * an argument; the locale functions can derive it from the environment.
 */
#include "legacy_export/character_sets.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "foundation/ascii_case.h"
#include "legacy_export/legacy_failure.h"

namespace quantorium {

namespace {

// The UTF-8 code points of a text; none for malformed input.
std::optional<std::vector<char32_t>> codePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The high bits of the first byte give the number of bytes that follow. A continuation byte in
    // this place, or a byte from 0xF8 up, gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return std::nullopt;
    // Keeps the first byte's payload bits; each following byte adds six. For C3 A9: 0x03 shifted
    // by six is 0xC0, and with 0x29 that is 0xE9.
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= utf8.size()) return std::nullopt;
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      if ((next >> 6) != 0x2) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// The text's first `count` characters, as UTF-8.
std::string firstCharacters(std::string_view utf8, std::size_t count) {
  // Moves from character to character, so the cut never falls inside a multi-byte sequence.
  std::size_t seen = 0, i = 0;
  while (i < utf8.size() && seen < count) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) >> 6) == 0x2) ++i;
    ++seen;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace

bool IconvCharacterSetConverter::isAvailable(const std::string& characterSet) const {
  // iconv_open takes the target set first and the source second, and reports failure as -1, not as
  // null.
  iconv_t descriptor = iconv_open(characterSet.c_str(), "UTF-8");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(descriptor);
  return true;
}

std::optional<std::vector<std::uint8_t>> IconvCharacterSetConverter::encode(const std::string& characterSet,
                                                                           std::string_view utf8) const {
  iconv_t descriptor = iconv_open(characterSet.c_str(), "UTF-8");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input(utf8);
  // Four bytes per input byte plus a reserve. Should that not suffice, iconv fails and the result
  // is empty.
  std::vector<std::uint8_t> out(input.size() * 4 + 16);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* to = reinterpret_cast<char*>(out.data());
  std::size_t outLeft = out.size();
  const std::size_t converted = iconv(descriptor, &in, &inLeft, &to, &outLeft);
  // Closed before the result is checked, so the failure path releases the descriptor too.
  iconv_close(descriptor);
  if (converted == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::string localeLanguage(std::string_view localeName) {
  // "de_DE.UTF-8" gives "de". Without a separator the whole name is kept.
  const auto end = localeName.find_first_of("_.-");
  std::string language(localeName.substr(0, end));
  language = asciiLower(language);
  return language;
}

std::string processLocaleLanguage() {
  // The usual POSIX precedence: LC_ALL overrides LC_CTYPE, which overrides LANG. A variable that
  // is set but empty is passed over.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return localeLanguage(value);
  }
  return "";
}

// Compares exactly, so the language must be in lower case, as localeLanguage returns it. An empty
// or unlisted language gives iso-8859-1.
std::string characterSetForLanguage(std::string_view language) {
  auto among = [language](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), language) != list.end();
  };
  if (among({"ru", "uk", "be", "kk", "ky"})) return "windows-1251";
  if (among({"pl", "cs", "sk", "hu", "ro"})) return "windows-1250";
  if (language == "el") return "windows-1253";
  if (language == "tr") return "windows-1254";
  if (language == "th") return "windows-874";
  return "iso-8859-1";
}

std::optional<std::vector<std::uint8_t>> latin1Bytes(std::string_view utf8) {
  const auto points = codePoints(utf8);
  if (!points) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(points->size());
  for (const char32_t cp : *points) {
    // Latin-1 bytes equal the code points up to 0xFF. A single character above that fails the
    // whole text.
    if (cp > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(cp));
  }
  return out;
}

std::vector<std::uint8_t> encodeCommentToChar8(std::string_view utf8, std::size_t width, std::string_view language,
                                               const CharacterSetConverter* converter) {
  // The result is exactly width bytes, filled up with zeros; a text that takes up the full width
  // has no zero after it.
  std::vector<std::uint8_t> out(width, 0);
  const std::string text = firstCharacters(utf8, width);
  if (text.empty()) return out;
  std::optional<std::vector<std::uint8_t>> bytes;
  const std::string set = characterSetForLanguage(language);
  // The converter may be null. Then, or when it lacks the set or cannot write the text, Latin-1 is
  // tried.
  if (converter && converter->isAvailable(set)) bytes = converter->encode(set, text);
  if (!bytes) bytes = latin1Bytes(text);
  if (!bytes) {
    throw LegacyExportError(LegacyExportFailureKind::invalidArgument,
                            "The text \"" + text + "\" has a character that " + set + " and Latin-1 cannot write");
  }
  // The limit matters when a converter returns more bytes than the field holds.
  std::copy_n(bytes->begin(), std::min(width, bytes->size()), out.begin());
  return out;
}

}  // namespace quantorium
