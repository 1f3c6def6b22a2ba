/*
 * Converts between TOML text and ordered JSON by walking the tree recursively in both directions.
 * Reading lets toml++ parse the text and copies its nodes into JSON values, turning a parse error
 * into a failure text. Writing appends to one output string that is passed down through the
 * tables, while values inside a line are built by functions that return their text.
 */
#include "core/toml_document.h"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

Json toJson(const toml::node& node) {
  if (auto* table = node.as_table()) {
    Json object = Json::object();
    // A toml++ table iterates in sorted key order, so the object gets that order and not the order
    // of the lines in the text.
    for (const auto& [key, value] : *table) object[std::string(key.str())] = toJson(value);
    return object;
  }
  if (auto* array = node.as_array()) {
    Json list = Json::array();
    for (const auto& element : *array) list.push_back(toJson(element));
    return list;
  }
  if (auto* text = node.as_string()) return text->get();
  if (auto* integer = node.as_integer()) return static_cast<std::int64_t>(integer->get());
  if (auto* number = node.as_floating_point()) return number->get();
  if (auto* flag = node.as_boolean()) return flag->get();
  // What is left is a date, a time or a date-time. At most one of the three casts succeeds, so one
  // value is printed.
  std::ostringstream out;
  if (auto* date = node.as_date()) out << date->get();
  if (auto* time = node.as_time()) out << time->get();
  if (auto* dateTime = node.as_date_time()) out << dateTime->get();
  return out.str();
}

bool isBareKey(const std::string& key) {
  if (key.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can give for non-ASCII bytes.
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string keyText(const std::string& key) { return isBareKey(key) ? key : quoted(key); }

std::string floatText(double value) {
  // NaN and the infinities must return before the check for a fraction below, which would
  // otherwise append ".0" to "nan" or "inf".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = formatDouble(value);
  // TOML needs a fraction or an exponent to read a float back as a float.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string valueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return quoted(value.get<std::string>());
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return floatText(value.get<double>());
    case Json::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) text += ", ";
        text += valueText(value[i]);
      }
      return text + "]";
    }
    case Json::value_t::object: {
      std::string text = "{";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) text += ",";
        text += " " + keyText(key) + " = " + valueText(element);
        first = false;
      }
      return text + (first ? "}" : " }");
    }
    default: return "\"\"";  // null has no TOML form; never produced by the configuration
  }
}

// Appends one table and then its sub-tables, depth first. Plain keys must come first, because a
// key written after a [header] belongs to that header's table. For {"a": 1, "b": {"c": 2}} the
// output is a = 1, an empty line, [b] and c = 2. Null values are left out.
void writeTable(const Json& table, const std::string& path, std::string& out) {
  for (const auto& [key, value] : table.items()) {
    if (value.is_object() || value.is_null()) continue;
    out += keyText(key) + " = " + valueText(value) + "\n";
  }
  for (const auto& [key, value] : table.items()) {
    if (!value.is_object()) continue;
    // The path is already in written form, so only the new key is quoted if needed: key "x y"
    // under b gives b."x y".
    const std::string header = path.empty() ? keyText(key) : path + "." + keyText(key);
    if (!out.empty()) out += "\n";
    // The header is written even when the table has no plain keys, so an empty table is still
    // there when the text is read back.
    out += "[" + header + "]\n";
    writeTable(value, header, out);
  }
}

}  // namespace

Result<std::string, nlohmann::ordered_json> parseTomlDocument(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return Success(toJson(table));
  } catch (const toml::parse_error& error) {
    std::ostringstream out;
    out << error.description() << " (line " << error.source().begin.line << ", column "
        << error.source().begin.column << ")";
    return Failure(out.str());
  }
}

std::string writeTomlDocument(const nlohmann::ordered_json& document) {
  std::string out;
  writeTable(document, "", out);
  return out;
}

}  // namespace quantorium
