#pragma once
// The storage behind a generated catalogue class: per key a UTF-8 text, looked up in the table's
// own column first and then in the columns it falls back to.

#include <QString>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quantorium {

struct TextArgument {
  std::u16string_view name;
  QString value;
};

class TextTable {
 public:
  struct Columns {
    std::string localeName;
    std::size_t keyCount = 0;
    // Own column first; a null entry means "not defined here".
    std::vector<const char* const*> columns;
  };

  virtual ~TextTable() = default;

  // The canonical name of the locale the table was made for: "de", "zh_Hant".
  const std::string& localeName() const { return _columns.localeName; }
  // The text of the key at `index`, with its placeholders unfilled; empty when no column has it.
  QString textAt(std::size_t index) const;

 protected:
  explicit TextTable(Columns columns) : _columns(std::move(columns)) {}

  // The text with each {name} of a given argument replaced by its value, in one pass, so a value
  // that itself contains braces is inserted as it is.
  QString fill(std::size_t index, std::initializer_list<TextArgument> arguments) const;

 private:
  Columns _columns;
};

}  // namespace quantorium
