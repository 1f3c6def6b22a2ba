/*
 * Translates between the library's raw numbers and its enums, and gives enum values printable
 * names. Two tables serve both directions for error codes and channel formats, so a new value
 * needs one table entry. Unknown numbers raise when converted to an enum, but are printed as
 * numbers when converted to text.
 */
#include "lsl/lsl_errors.h"

#include <array>
#include <utility>

namespace quantorium::lsl {

namespace {
constexpr std::array<std::pair<lsl_error_code_t, const char*>, 6> kErrorCodes{{
    {lsl_error_code_t::lsl_no_error, "lsl_no_error"},
    {lsl_error_code_t::lsl_timeout_error, "lsl_timeout_error"},
    {lsl_error_code_t::lsl_lost_error, "lsl_lost_error"},
    {lsl_error_code_t::lsl_argument_error, "lsl_argument_error"},
    {lsl_error_code_t::lsl_internal_error, "lsl_internal_error"},
    {lsl_error_code_t::_lsl_error_code_maxval, "_lsl_error_code_maxval"},
}};
constexpr std::array<std::pair<lsl_channel_format_t, const char*>, 9> kFormats{{
    {lsl_channel_format_t::cft_undefined, "cft_undefined"},
    {lsl_channel_format_t::cft_float32, "cft_float32"},
    {lsl_channel_format_t::cft_double64, "cft_double64"},
    {lsl_channel_format_t::cft_string, "cft_string"},
    {lsl_channel_format_t::cft_int32, "cft_int32"},
    {lsl_channel_format_t::cft_int16, "cft_int16"},
    {lsl_channel_format_t::cft_int8, "cft_int8"},
    {lsl_channel_format_t::cft_int64, "cft_int64"},
    {lsl_channel_format_t::_cft_maxval, "_cft_maxval"},
}};

// Compares in 64 bits instead of casting the input to the enum, where 4294967296 could be cut down
// to 0 and pass as a known value.
template <class Table>
auto fromValue(const Table& table, std::int64_t value, const char* type) {
  for (const auto& [entry, name] : table) {
    if (static_cast<std::int64_t>(entry) == value) return entry;
  }
  throw LslArgumentError(std::string("Unknown value for ") + type + ": " + std::to_string(value));
}

// Falls back to the number, so building a message does not fail on an unlisted value.
template <class Table, class Value>
std::string nameOf(const Table& table, Value value) {
  for (const auto& [entry, name] : table) {
    if (entry == value) return name;
  }
  return std::to_string(static_cast<std::int64_t>(value));
}
}  // namespace

lsl_error_code_t errorCodeFromValue(std::int64_t value) { return fromValue(kErrorCodes, value, "lsl_error_code_t"); }

lsl_channel_format_t channelFormatFromValue(std::int64_t value) {
  return fromValue(kFormats, value, "lsl_channel_format_t");
}

std::string toString(lsl_error_code_t value) { return "lsl_error_code_t." + nameOf(kErrorCodes, value); }
std::string toString(lsl_channel_format_t value) { return "lsl_channel_format_t." + nameOf(kFormats, value); }

std::string toString(lsl_transport_options_t value) {
  switch (value) {
    case transp_default: return "lsl_transport_options_t.transp_default";
    case transp_bufsize_samples: return "lsl_transport_options_t.transp_bufsize_samples";
    case transp_bufsize_thousandths: return "lsl_transport_options_t.transp_bufsize_thousandths";
    case transp_sync_blocking: return "lsl_transport_options_t.transp_sync_blocking";
  }
  // The options are bit flags, so combinations match no case: samples (1) with sync blocking (4)
  // prints "lsl_transport_options_t.5".
  return "lsl_transport_options_t." + std::to_string(static_cast<int>(value));
}

}  // namespace quantorium::lsl
