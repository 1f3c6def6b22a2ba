#pragma once
// The binding's failures. Library refusals are LSLException (LSLTimeout for the time-out code);
// bad values from a caller or from the library are LslArgumentError; misuse of a native buffer is
// LslStateError. The LSL worker catches them all at its border and tells them apart by type.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quantorium::lsl {

class LSLException : public std::runtime_error {
 public:
  explicit LSLException(std::string message) : std::runtime_error(message), _message(std::move(message)) {}
  const std::string& message() const { return _message; }
  virtual std::string toString() const { return "LSLException: " + _message; }

 private:
  std::string _message;
};

class LSLTimeout : public LSLException {
 public:
  using LSLException::LSLException;
  std::string toString() const override { return "LSLTimeout: " + message(); }
};

class LslArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class LslStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

enum class lsl_error_code_t : std::int32_t {
  lsl_no_error = 0,
  lsl_timeout_error = -1,
  lsl_lost_error = -2,
  lsl_argument_error = -3,
  lsl_internal_error = -4,
  _lsl_error_code_maxval = 0x7f000000,
};

enum class lsl_channel_format_t : std::int32_t {
  cft_undefined = 0,
  cft_float32 = 1,
  cft_double64 = 2,
  cft_string = 3,
  cft_int32 = 4,
  cft_int16 = 5,
  cft_int8 = 6,
  cft_int64 = 7,
  _cft_maxval = 0x7f000000,
};

// Transport flags, combined by bitwise OR.
enum lsl_transport_options_t : std::int32_t {
  transp_default = 0,
  transp_bufsize_samples = 1,
  transp_bufsize_thousandths = 2,
  transp_sync_blocking = 4,
};

// The mirrors: a number without a value raises LslArgumentError "Unknown value for <type>: <n>".
lsl_error_code_t errorCodeFromValue(std::int64_t value);
lsl_channel_format_t channelFormatFromValue(std::int64_t value);
std::string toString(lsl_error_code_t value);
std::string toString(lsl_channel_format_t value);
std::string toString(lsl_transport_options_t value);

}  // namespace quantorium::lsl
