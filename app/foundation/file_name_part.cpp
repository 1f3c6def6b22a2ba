/*
 * Turns outside text into one part of a file name through a fixed order of passes steered by a
 * FileNameRule. The text is first cut into characters, and each is kept, replaced or dropped. Then
 * runs are collapsed, the character and byte limits applied and the end trimmed. Until the byte
 * limit the result is a list with one entry per character, so collapsing and cutting work on whole
 * characters.
 */
#include "foundation/file_name_part.h"

#include <QChar>
#include <QString>

#include <vector>

namespace quantorium {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One character of the text: its code point (U+FFFD for a byte that starts no valid UTF-8
// sequence) and its bytes as they were.
struct Character {
  char32_t code;
  std::string_view bytes;
};

// The returned views point into text, so its bytes must outlive the result.
std::vector<Character> charactersOf(std::string_view text) {
  std::vector<Character> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // 0xC0 and 0xC1 could start only overlong forms and 0xF5 upwards only codes past U+10FFFF, so
    // they get length 0 like a stray continuation byte.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                         : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 AF would decode to 0x2F, a '/', in three bytes; being below 0x800 it is refused as
    // overlong.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF));
    if (length == 0 || overlong || (code >= 0xD800 && code <= 0xDFFF)) {
      // Only one byte is given up, so what follows is read afresh: C3 41 yields U+FFFD and then
      // 'A'.
      out.push_back({kReplacement, text.substr(at, 1)});
      ++at;
      continue;
    }
    out.push_back({code, text.substr(at, length)});
    at += length;
  }
  return out;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isBlank(char32_t c, const FileNameRule& rule) {
  if (c == U' ' || (rule.commaBlanks && c == U',')) return true;
  if (rule.controlBlanks && (c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r')) return true;
  return rule.alphabet == FileNameRule::Alphabet::printable && !isControl(c) && c > 0x7F && QChar::isSpace(c);
}

bool isAllowed(char32_t c, const FileNameRule& rule) {
  // Decided before the alphabet, so keepDots alone governs dots in both alphabets.
  if (c == U'.') return rule.keepDots;
  if (rule.alphabet == FileNameRule::Alphabet::asciiWord) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' ||
           c == U'_';
  }
  return !isControl(c) && c != kReplacement && std::u32string_view(U"<>:\"/\\|?*").find(c) == std::u32string_view::npos;
}

std::string utf8(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

}  // namespace

std::string fileNamePart(std::string_view text, const FileNameRule& rule) {
  std::vector<std::string> kept;  // one entry per character of the result
  bool inBlanks = false;
  for (const Character& c : charactersOf(text)) {
    // Blanks are tested before isAllowed; otherwise a space or comma, which the printable alphabet
    // allows, would be kept as it is.
    if (rule.blanksToOne && isBlank(c.code, rule)) {
      if (!inBlanks) kept.emplace_back("_");
      inBlanks = true;
      continue;
    }
    inBlanks = false;
    if (isAllowed(c.code, rule)) {
      kept.emplace_back(c.code == kReplacement ? utf8(kReplacement) : std::string(c.bytes));
    } else if (c.code == kReplacement && rule.alphabet == FileNameRule::Alphabet::printable) {
      kept.emplace_back(utf8(kReplacement));  // an undecodable byte stays visible as such
    } else if (rule.refused == FileNameRule::Refused::underscore) {
      kept.emplace_back("_");
    } else if (rule.refused == FileNameRule::Refused::underscorePerByte) {
      // With asciiWord a two-byte "é" becomes "__".
      for (std::size_t k = 0; k < c.bytes.size(); ++k) kept.emplace_back("_");
    }
  }
  const auto collapse = [&kept](const std::string& run, const std::string& into, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size();) {
      std::size_t end = i;
      while (end < kept.size() && kept[end] == run) ++end;
      // A run shorter than from is copied one entry at a time.
      if (end - i >= from) {
        out.push_back(into);
        i = end;
      } else {
        out.push_back(kept[i++]);
      }
    }
    kept = std::move(out);
  };
  if (rule.oneUnderscore) collapse("_", "_", 2);
  if (rule.dotRunsToOne) collapse(".", "_", 2);
  if (rule.maxCharacters && kept.size() > rule.maxCharacters) kept.resize(rule.maxCharacters);
  std::string out;
  for (const auto& piece : kept) {
    // Stops at the first piece that does not fit: with maxBytes 4, "abcé" ends as "abc", since "é"
    // needs two bytes.
    if (rule.maxBytes && out.size() + piece.size() > rule.maxBytes) break;
    out += piece;
  }
  // Comes after the cuts because they can bring a trimmed character to the end.
  while (!out.empty() && rule.trimmedEnd.find(static_cast<unsigned char>(out.back())) != std::u32string_view::npos) {
    out.pop_back();
  }
  if (out.find_first_not_of('.') == std::string::npos) return std::string(rule.whenEmpty);
  return out;
}

}  // namespace quantorium
