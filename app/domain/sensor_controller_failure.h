#pragma once
// The failure side of every device operation. The classes are values: every field lives in the
// base, so a failure keeps its kind and details when it is copied into a Result<SensorControllerFailure, T>.
// Tell the kinds apart with is<Class>() (a FileTooBigSensorControllerFailure is also a
// FileManagementSensorControllerFailure).

#include <any>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/text_form.h"

namespace quantorium {

// What lay beneath a link failure: a caught exception or an error value such as a device's
// refusal. Keeps the original for inspection and its text for logs.
class FailureCause {
 public:
  template <class E>
  static FailureCause of(E value) {
    FailureCause cause;
    cause._text = textOf(value);
    cause._value = std::move(value);
    return cause;
  }
  static FailureCause fromException(std::exception_ptr error);

  const std::string& text() const { return _text; }
  // The error value when it is of type E.
  template <class E>
  const E* as() const {
    return std::any_cast<E>(&_value);
  }
  // The exception when the cause is one.
  const std::exception_ptr& exception() const { return _exception; }

  bool operator==(const FailureCause& other) const { return _text == other._text; }

 private:
  std::string _text;
  std::any _value;
  std::exception_ptr _exception;
};

class SensorControllerFailure {
 public:
  enum class Kind { base, wifi, notSupported, unsupported, state, bluetooth, fileManagement, fileTooBig };

  explicit SensorControllerFailure(std::string message) : SensorControllerFailure(Kind::base, std::move(message)) {}
  virtual ~SensorControllerFailure() = default;

  const std::string& message() const { return _message; }
  Kind kind() const { return _kind; }
  // WifiSensorControllerFailure: the underlying exception or error, may be absent.
  const std::optional<FailureCause>& error() const { return _error; }
  // FileManagementSensorControllerFailure fields.
  bool cancelled() const { return _cancelled; }
  const std::string& detail() const { return _detail; }

  template <class Class>
  bool is() const {
    return Class::matches(_kind);
  }
  static bool matches(Kind) { return true; }

  // "WifiSensorControllerFailure(message: TCP command timed out, error: ...)"
  std::string toString() const;

  friend bool operator==(const SensorControllerFailure& a, const SensorControllerFailure& b) {
    return a._kind == b._kind && a._message == b._message && a._error == b._error && a._cancelled == b._cancelled &&
           a._detail == b._detail;
  }

 protected:
  SensorControllerFailure(Kind kind, std::string message, std::optional<FailureCause> error = std::nullopt,
                          bool cancelled = false, std::string detail = {})
      : _kind(kind), _message(std::move(message)), _error(std::move(error)), _cancelled(cancelled),
        _detail(std::move(detail)) {}

 private:
  Kind _kind;
  std::string _message;
  std::optional<FailureCause> _error;
  bool _cancelled;
  std::string _detail;
};

// A failure of the network link: bind, connect, send, time-out, or a reply that was an error.
class WifiSensorControllerFailure : public SensorControllerFailure {
 public:
  explicit WifiSensorControllerFailure(std::string message, std::optional<FailureCause> error = std::nullopt)
      : SensorControllerFailure(Kind::wifi, std::move(message), std::move(error)) {}
  static bool matches(Kind kind) { return kind == Kind::wifi; }
};

// The connected firmware does not support the operation.
class NotSupportedFailure : public SensorControllerFailure {
 public:
  explicit NotSupportedFailure(std::string message) : SensorControllerFailure(Kind::notSupported, std::move(message)) {}
  static bool matches(Kind kind) { return kind == Kind::notSupported; }
};

// An operation refused on firmware older than 1.0.0.
class SensorControllerUnsupportedFailure : public SensorControllerFailure {
 public:
  SensorControllerUnsupportedFailure() : SensorControllerFailure(Kind::unsupported, "") {}
  static bool matches(Kind kind) { return kind == Kind::unsupported; }
};

// An operation the device's current state does not allow.
class StateFailure : public SensorControllerFailure {
 public:
  StateFailure() : SensorControllerFailure(Kind::state, "") {}
  static bool matches(Kind kind) { return kind == Kind::state; }
};

// A missing folder or file on the simulated device's SD card.
class BluetoothSensorControllerFailure : public SensorControllerFailure {
 public:
  BluetoothSensorControllerFailure() : SensorControllerFailure(Kind::bluetooth, "") {}
  static bool matches(Kind kind) { return kind == Kind::bluetooth; }
};

// A failed, refused or cancelled SD-card file operation.
class FileManagementSensorControllerFailure : public SensorControllerFailure {
 public:
  FileManagementSensorControllerFailure(std::string message, bool cancelled, std::string detail)
      : SensorControllerFailure(Kind::fileManagement, std::move(message), std::nullopt, cancelled, std::move(detail)) {}
  static bool matches(Kind kind) { return kind == Kind::fileManagement || kind == Kind::fileTooBig; }

 protected:
  FileManagementSensorControllerFailure(Kind kind, std::string message, bool cancelled, std::string detail)
      : SensorControllerFailure(kind, std::move(message), std::nullopt, cancelled, std::move(detail)) {}
};

// A download stopped because the file exceeds the size limit.
class FileTooBigSensorControllerFailure : public FileManagementSensorControllerFailure {
 public:
  FileTooBigSensorControllerFailure(std::string message, bool cancelled, std::string detail)
      : FileManagementSensorControllerFailure(Kind::fileTooBig, std::move(message), cancelled, std::move(detail)) {}
  static bool matches(Kind kind) { return kind == Kind::fileTooBig; }
};

}  // namespace quantorium
