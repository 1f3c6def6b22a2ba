/*
 * Finds the text of a key index in the first column that defines it, and fills {name} placeholders
 * on a copy of that text, so the table itself stays unchanged.
 */
#include "texts/text_table.h"

namespace quantorium {

QString TextTable::textAt(std::size_t index) const {
  if (index >= _columns.keyCount) return {};
  for (const char* const* column : _columns.columns) {
    if (const char* text = column[index]) return QString::fromUtf8(text);
  }
  return {};
}

QString TextTable::fill(std::size_t index, std::initializer_list<TextArgument> arguments) const {
  const QString text = textAt(index);
  QString result;
  result.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    // A brace that is never closed, or whose name no argument has, falls through and is copied
    // like any other character.
    if (c == u'{') {
      const qsizetype close = text.indexOf(u'}', i + 1);
      if (close > i) {
        const QStringView name = QStringView(text).mid(i + 1, close - i - 1);
        const TextArgument* match = nullptr;
        // The loop runs on after a match, so of two arguments with one name the last wins.
        for (const TextArgument& argument : arguments) {
          if (name == QStringView(argument.name.data(), qsizetype(argument.name.size()))) match = &argument;
        }
        if (match) {
          result += match->value;
          i = close + 1;
          continue;
        }
      }
    }
    result += c;
    ++i;
  }
  return result;
}

}  // namespace quantorium
