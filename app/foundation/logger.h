#pragma once
// Loggers: each record goes first to the logger's listeners (one text line each, whatever the
// logger's own level), then through the level filter to the printer and the console.
//
// Thread contract: a Logger belongs to the thread that uses it; the named loggers are per thread
// (see named_loggers.h), so workers never share one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/formatting.h"
#include "foundation/log_level.h"
#include "foundation/stack_trace.h"

namespace quantorium {

struct LogEvent {
  LogLevel level = LogLevel::info;
  std::string message;
  std::optional<std::string> error;
  std::optional<StackTrace> stackTrace;
  SystemTime time;
};

// The optional parts of a record: log.warning("lost", {.error = reason}).
struct LogDetails {
  std::optional<std::string> error;
  std::optional<StackTrace> stackTrace;
  std::optional<SystemTime> time;
};

class LogFilter {
 public:
  virtual ~LogFilter() = default;
  virtual bool shouldLog(const LogEvent& event) const = 0;
  virtual void setLevel(LogLevel level) { _level = level; }
  LogLevel level() const { return _level; }
  virtual void close() {}

 protected:
  LogLevel _level = LogLevel::trace;
};

// Passes records whose level is at least the threshold.
class ThresholdFilter : public LogFilter {
 public:
  explicit ThresholdFilter(LogLevel level) { _level = level; }
  bool shouldLog(const LogEvent& event) const override;
};

// Passes records only in a debug build (asserts enabled); a release build prints nothing.
class DevelopmentFilter : public LogFilter {
 public:
  bool shouldLog(const LogEvent& event) const override;
};

class LogPrinter {
 public:
  virtual ~LogPrinter() = default;
  virtual void init() {}
  virtual std::vector<std::string> log(const LogEvent& event) = 0;
  virtual void close() {}
};

struct PrettyPrinterOptions {
  int methodCount = 2;        // frames shown for a record without a stack trace of its own
  int errorMethodCount = 8;   // frames shown for a record that carries one
  std::vector<LogLevel> noBoxingLevels;
};

// Multi-line console form: the message, the error, the frames; a box around levels not excluded.
class PrettyPrinter : public LogPrinter {
 public:
  explicit PrettyPrinter(PrettyPrinterOptions options = {}) : _options(std::move(options)) {}
  std::vector<std::string> log(const LogEvent& event) override;

 private:
  PrettyPrinterOptions _options;
};

// One line per record: "[I] TIME: <iso> message  ERROR: error".
class SimplePrinter : public LogPrinter {
 public:
  explicit SimplePrinter(bool printTime = true) : _printTime(printTime) {}
  std::vector<std::string> log(const LogEvent& event) override;
  static std::string_view levelLabel(LogLevel level);

 private:
  bool _printTime;
};

// A text computed from the event, put in front of the message.
class Prefix {
 public:
  explicit Prefix(std::function<std::string(const LogEvent&)> compute) : _compute(std::move(compute)) {}
  static Prefix constant(std::string text);
  std::string operator()(const LogEvent& event) const { return _compute(event); }

 private:
  std::function<std::string(const LogEvent&)> _compute;
};

class StringPrefixPrinter : public LogPrinter {
 public:
  StringPrefixPrinter(std::unique_ptr<LogPrinter> inner, Prefix prefix)
      : _inner(std::move(inner)), _prefix(std::move(prefix)) {}
  void init() override { _inner->init(); }
  std::vector<std::string> log(const LogEvent& event) override;
  void close() override { _inner->close(); }

 private:
  std::unique_ptr<LogPrinter> _inner;
  Prefix _prefix;
};

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void init() {}
  virtual void output(const std::vector<std::string>& lines, const LogEvent& event) = 0;
  virtual void close() {}
};

// Standard output, one printed line per line; safe to share between threads.
class ConsoleOutput : public LogOutput {
 public:
  void output(const std::vector<std::string>& lines, const LogEvent& event) override;
};

using LogListenerCallback = std::function<void(const std::string& line)>;

struct LoggerParts {
  std::unique_ptr<LogFilter> filter;
  std::optional<LogLevel> level;
  std::unique_ptr<LogOutput> output;
  std::unique_ptr<LogPrinter> printer;
};

class Logger {
 public:
  // Missing parts take the defaults: development filter, pretty printer, console output.
  explicit Logger(LoggerParts parts = {});
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  virtual void log(LogLevel level, std::string_view message, LogDetails details = {});
  // Whether a record of this level would reach the output or a listener, so that a caller can skip
  // building a costly message nobody reads.
  virtual bool wants(LogLevel level) const;
  void trace(std::string_view message, LogDetails details = {}) { log(LogLevel::trace, message, std::move(details)); }
  void debug(std::string_view message, LogDetails details = {}) { log(LogLevel::debug, message, std::move(details)); }
  void info(std::string_view message, LogDetails details = {}) { log(LogLevel::info, message, std::move(details)); }
  void warning(std::string_view message, LogDetails details = {}) {
    log(LogLevel::warning, message, std::move(details));
  }
  void error(std::string_view message, LogDetails details = {}) { log(LogLevel::error, message, std::move(details)); }
  void fatal(std::string_view message, LogDetails details = {}) { log(LogLevel::fatal, message, std::move(details)); }

  // Appends a listener. `owner` identifies it for removal: the same callback bound to the same object.
  void addLogListener(const void* owner, LogListenerCallback callback, LogLevel minLevel);
  // Removes every listener registered with this owner.
  void removeLogListener(const void* owner);
  std::size_t listenerCount() const { return _listeners.size(); }

  LogLevel level() const;
  void close();
  bool isClosed() const { return _closed; }

  // The listener line: "<iso time> (<level>): <message>" and, with a trace, "\n<trace>".
  static std::string listenerLine(const LogEvent& event);

 private:
  struct Listener {
    const void* owner;
    LogListenerCallback callback;
    LogLevel minLevel;
  };

  std::unique_ptr<LogFilter> _filter;
  std::unique_ptr<LogPrinter> _printer;
  std::unique_ptr<LogOutput> _output;
  std::vector<Listener> _listeners;
  bool _closed = false;
};

// Logs through an inner logger with a fixed text in front of every message; the inner logger's
// listeners, filter and printer apply.
class PrefixLogger : public Logger {
 public:
  PrefixLogger(std::string prefix, std::shared_ptr<Logger> inner) : _prefix(std::move(prefix)), _inner(std::move(inner)) {}
  // A prefix that describes a changing object (a device and its state) is asked for on every line.
  PrefixLogger(std::function<std::string()> prefix, std::shared_ptr<Logger> inner)
      : _currentPrefix(std::move(prefix)), _inner(std::move(inner)) {}
  void log(LogLevel level, std::string_view message, LogDetails details = {}) override;
  bool wants(LogLevel level) const override { return _inner->wants(level); }
  std::string prefix() const { return _currentPrefix ? _currentPrefix() : _prefix; }

 private:
  std::string _prefix;
  std::function<std::string()> _currentPrefix;
  std::shared_ptr<Logger> _inner;
};

// The console logger of the application: threshold at `level`, "<iso time> <prefix>" before each
// message, no frames without a trace and up to 10 with one, no box below warning.
std::shared_ptr<Logger> defaultLogger(LogLevel level = LogLevel::info, std::string prefix = "");

// Helpers of state holders: "<method> called in wrong state: <state>".
std::string wrongStateMessage(std::string_view method, std::string_view state);

}  // namespace quantorium
