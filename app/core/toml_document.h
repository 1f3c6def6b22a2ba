#pragma once
// TOML text to and from a JSON value: tables become objects, TOML integers stay integers and
// floats stay floats, so that the configuration loader can tell them apart. Dates and times are
// read as their text.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace quantorium {

// Parses a TOML document; the failure text carries the parser's message and position.
Result<std::string, nlohmann::ordered_json> parseTomlDocument(std::string_view text);

// Writes an object as TOML: in each table its plain keys first, then its sub-tables under
// [dotted.headers], each in the object's order. Objects inside arrays become inline tables.
std::string writeTomlDocument(const nlohmann::ordered_json& document);

}  // namespace quantorium
