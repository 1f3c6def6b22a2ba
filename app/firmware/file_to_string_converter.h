#pragma once
// The JSON form of a file reference inside a stored record: its path as a string, and null for no
// file. Reading takes a string as the file's path; null (or a missing member) stays no file, and
// anything else is refused.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

struct FileToStringConverter {
  template <class J = nlohmann::ordered_json>
  static J toJson(const std::optional<std::filesystem::path>& file) {
    return file ? J(file->string()) : J(nullptr);
  }
  template <class J>
  static Result<std::string, std::optional<std::filesystem::path>> fromJson(const J& json) {
    if (json.is_null()) return Success(std::optional<std::filesystem::path>());
    if (!json.is_string()) return Failure(std::string("A file is stored as its path, not as ") + json.type_name());
    return Success(std::optional<std::filesystem::path>(json.template get<std::string>()));
  }
};

}  // namespace quantorium
