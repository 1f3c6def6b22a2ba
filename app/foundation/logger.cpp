/*
 * Turns a log call into listener lines and printed console lines. A record is built once, handed
 * as text to the listeners whose minimum level it reaches, and then, if the filter passes it,
 * formatted by the printer and written by the output. Printers only return lines, so one can wrap
 * another, and the console output does the writing under one process-wide lock. After close,
 * logging throws.
 */
#include "foundation/logger.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace quantorium {

namespace {

constexpr int kDefaultTraceFrames = 10;
constexpr std::size_t kBoxWidth = 100;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Keeps empty lines: "a\n" gives "a" and "", and an empty text gives one empty line, so a record
// without a message still prints a line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // At the last line end is npos; the count is then larger than what is left, and substr stops
    // at the end of the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// One lock for all console outputs, since each logger can have its own ConsoleOutput while stdout
// is shared.
std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool ThresholdFilter::shouldLog(const LogEvent& event) const { return levelValue(event.level) >= levelValue(_level); }

bool DevelopmentFilter::shouldLog(const LogEvent& event) const {
#ifdef NDEBUG
  (void)event;
  return false;
#else
  return levelValue(event.level) >= levelValue(_level);
#endif
}

std::vector<std::string> PrettyPrinter::log(const LogEvent& event) {
  std::vector<std::string> sections;
  std::vector<std::string> lines = splitLines(event.message);
  std::vector<std::string> errorLines;
  if (event.error) errorLines = splitLines(*event.error);
  std::vector<std::string> frameLines;
  const int frames = event.stackTrace ? _options.errorMethodCount : _options.methodCount;
  // With a count of 0 no trace is captured at all, which spares plain records the cost of walking
  // the stack.
  if (frames > 0) {
    const StackTrace trace = event.stackTrace ? *event.stackTrace : StackTrace::current(2);
    if (!trace.empty()) frameLines = splitLines(trace.toString(frames));
  }

  bool boxed = true;
  for (auto level : _options.noBoxingLevels) boxed = boxed && level != event.level;
  std::vector<std::string> out;
  if (!boxed) {
    out.insert(out.end(), lines.begin(), lines.end());
    out.insert(out.end(), errorLines.begin(), errorLines.end());
    out.insert(out.end(), frameLines.begin(), frameLines.end());
    return out;
  }
  out.push_back("┌" + repeat("─", kBoxWidth));
  auto section = [&](const std::vector<std::string>& content) {
    if (content.empty()) return;
    // The top border alone makes the size 1, so a separator comes before every section but the
    // first one that has content.
    if (out.size() > 1) out.push_back("├" + repeat("┄", kBoxWidth));
    for (const auto& line : content) out.push_back("│ " + line);
  };
  section(errorLines);
  section(frameLines);
  section(lines);
  out.push_back("└" + repeat("─", kBoxWidth));
  return out;
}

std::string_view SimplePrinter::levelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "[T]";
    case LogLevel::debug: return "[D]";
    case LogLevel::info: return "[I]";
    case LogLevel::warning: return "[W]";
    case LogLevel::error: return "[E]";
    case LogLevel::fatal: return "[FATAL]";
    case LogLevel::all: break;
  }
  return "[?]";
}

std::vector<std::string> SimplePrinter::log(const LogEvent& event) {
  std::string line(levelLabel(event.level));
  line += ' ';
  if (_printTime) line += "TIME: " + formatIso8601Local(event.time) + " ";
  line += event.message;
  if (event.error) line += "  ERROR: " + *event.error;
  return {line};
}

Prefix Prefix::constant(std::string text) {
  return Prefix([text = std::move(text)](const LogEvent&) { return text; });
}

std::vector<std::string> StringPrefixPrinter::log(const LogEvent& event) {
  // Only the copy handed to the inner printer is changed, so this prefix reaches neither the
  // listeners nor the event the output receives. It is put once, ahead of the first line of a
  // multi-line message.
  LogEvent prefixed = event;
  prefixed.message = _prefix(event) + event.message;
  return _inner->log(prefixed);
}

void ConsoleOutput::output(const std::vector<std::string>& lines, const LogEvent&) {
  std::lock_guard lock(consoleMutex());
  for (const auto& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

Logger::Logger(LoggerParts parts)
    : _filter(parts.filter ? std::move(parts.filter) : std::make_unique<DevelopmentFilter>()),
      _printer(parts.printer ? std::move(parts.printer) : std::make_unique<PrettyPrinter>()),
      _output(parts.output ? std::move(parts.output) : std::make_unique<ConsoleOutput>()) {
  if (parts.level) _filter->setLevel(*parts.level);
  _printer->init();
  _output->init();
}

Logger::~Logger() = default;

LogLevel Logger::level() const { return _filter->level(); }

bool Logger::wants(LogLevel level) const {
  for (const auto& listener : _listeners) {
    if (levelValue(listener.minLevel) <= levelValue(level)) return true;
  }
  // The event carries only the level, so a filter that judges by message or error would be asked
  // here about empty ones.
  LogEvent event;
  event.level = level;
  return _filter->shouldLog(event);
}

std::string Logger::listenerLine(const LogEvent& event) {
  std::string line = formatIso8601Local(event.time);
  line += " (";
  line += levelName(event.level);
  line += "): ";
  line += event.message;
  if (event.stackTrace) line += "\n" + event.stackTrace->toString();
  return line;
}

void Logger::log(LogLevel level, std::string_view message, LogDetails details) {
  if (_closed) throw std::logic_error("Logger has already been closed.");
  LogEvent event;
  event.level = level;
  event.message = std::string(message);
  event.error = std::move(details.error);
  event.time = details.time ? *details.time : std::chrono::system_clock::now();
  if (levelValue(level) >= levelValue(LogLevel::warning)) {
    // From warning up each record carries a trace, given or captured here, which makes
    // PrettyPrinter use errorMethodCount; below that a trace in the details is not taken over.
    event.stackTrace = details.stackTrace ? std::move(details.stackTrace) : StackTrace::current(1);
  }

  // A copy, so that a callback may remove listeners while this record is dispatched.
  const auto listeners = _listeners;
  std::optional<std::string> line;
  for (const auto& listener : listeners) {
    if (levelValue(listener.minLevel) > levelValue(level)) continue;
    // Built for the first listener that takes the record and shared by the rest, so a record
    // nobody listens to costs no formatting.
    if (!line) line = listenerLine(event);
    listener.callback(*line);
  }

  if (!_filter->shouldLog(event)) return;
  try {
    _output->output(_printer->log(event), event);
  } catch (const std::exception& e) {
    // Taking the mutex again is possible here because ConsoleOutput's own lock was released when
    // the exception left output.
    std::lock_guard lock(consoleMutex());
    std::fprintf(stdout, "Log output failed: %s\n%s\n", e.what(), StackTrace::current().toString().c_str());
  }
}

void Logger::addLogListener(const void* owner, LogListenerCallback callback, LogLevel minLevel) {
  _listeners.push_back({owner, std::move(callback), minLevel});
}

void Logger::removeLogListener(const void* owner) {
  std::erase_if(_listeners, [owner](const Listener& l) { return l.owner == owner; });
}

void Logger::close() {
  if (_closed) return;
  // Set first, so a part that throws while closing is not closed a second time.
  _closed = true;
  _filter->close();
  _printer->close();
  _output->close();
}

void PrefixLogger::log(LogLevel level, std::string_view message, LogDetails details) {
  // The prefix becomes part of the message, so unlike StringPrefixPrinter's it also shows in the
  // inner logger's listener lines.
  std::string prefixed = _currentPrefix ? _currentPrefix() : _prefix;
  prefixed += message;
  _inner->log(level, prefixed, std::move(details));
}

std::shared_ptr<Logger> defaultLogger(LogLevel level, std::string prefix) {
  PrettyPrinterOptions options;
  options.methodCount = 0;
  options.errorMethodCount = kDefaultTraceFrames;
  options.noBoxingLevels = {LogLevel::trace, LogLevel::debug, LogLevel::info};
  // The time comes from the event, not the clock, so a record logged with a time of its own prints
  // that one. With the prefix "IoLog: " the message "saved" prints as "<iso time> IoLog: saved".
  auto timeAndPrefix = Prefix([prefix = std::move(prefix)](const LogEvent& event) {
    return formatIso8601Local(event.time) + " " + prefix;
  });
  LoggerParts parts;
  parts.filter = std::make_unique<ThresholdFilter>(level);
  parts.printer = std::make_unique<StringPrefixPrinter>(std::make_unique<PrettyPrinter>(options), std::move(timeAndPrefix));
  parts.output = std::make_unique<ConsoleOutput>();
  return std::make_shared<Logger>(std::move(parts));
}

std::string wrongStateMessage(std::string_view method, std::string_view state) {
  std::string text(method);
  text += " called in wrong state: ";
  text += state;
  return text;
}

}  // namespace quantorium
