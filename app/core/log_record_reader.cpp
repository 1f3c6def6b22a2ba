/*
 * Turns the bytes of a log file, or of the entries in a ZIP archive, into records and a list of
 * issues. The format is judged by content, not by file name, and the line reader then decides once
 * for the whole stream whether its lines are encrypted. A line that cannot be read becomes an
 * issue with its number, and reading goes on with the next. Separate checks tell whether bytes
 * hold encrypted records and whether such a record can be kept as it is.
 */
#include "core/log_record_reader.h"

#include <fstream>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "core/zip_archive.h"

namespace quantorium {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kDecryptIssue = "Cannot decrypt record (format, key, or authentication failure)";
constexpr const char* kTextIssue = "Unsupported binary data or invalid UTF-8 text";

// The three signatures are those of a normal archive, an empty one and a spanned one.
bool isZip(std::string_view bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return false;
  const auto a = bytes[2], b = bytes[3];
  return (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 7 && b == 8);
}

// Read by hand: a regular expression here recurses once per character and a line of many blanks
// overflows the stack.
bool isPlainTextLogLine(const std::string& line) {
  // strchr also finds the terminating NUL of its list, so the loop tests for that byte itself;
  // otherwise a NUL in the line would count as a blank.
  std::size_t at = 0;
  while (at < line.size() && std::strchr(" \t\n\v\f\r", line[at]) != nullptr && line[at] != '\0') ++at;
  const std::string_view rest = std::string_view(line).substr(at);
  // Both helpers check the length first, so a short line gives false instead of reading past its
  // end.
  const auto digits = [&](std::size_t from, std::size_t count) {
    if (rest.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
  };
  const auto is = [&](std::size_t i, std::string_view options) {
    return i < rest.size() && options.find(rest[i]) != std::string_view::npos;
  };
  // yyyy-MM-dd, "T" or a blank, HH:mm:ss
  if (digits(0, 4) && is(4, "-") && digits(5, 2) && is(7, "-") && digits(8, 2) && is(10, "T ") && digits(11, 2) &&
      is(13, ":") && digits(14, 2) && is(16, ":") && digits(17, 2)) {
    // Only the shape counts: a month of 99 passes too, and text after the seconds is not looked
    // at.
    return true;
  }
  const auto enclosed = [&](char open, char close, std::initializer_list<std::string_view> names) {
    if (rest.empty() || rest[0] != open) return false;
    for (const auto name : names) {
      // The closing sign must follow the name directly. "(info)" has it at index 5, while
      // "(information)" has an "r" there and does not match.
      if (rest.size() > name.size() + 1 && rest.substr(1, name.size()) == name && rest[name.size() + 1] == close) return true;
    }
    return false;
  };
  return enclosed('(', ')', {"trace", "debug", "info", "warning", "error", "fatal"}) ||
         enclosed('[', ']', {"T", "D", "I", "W", "E", "F", "TRACE", "DEBUG", "INFO", "WARN", "WARNING", "ERROR", "FATAL"});
}

// Lines split at line feed, carriage return or both, as format detection reads them.
std::vector<std::string_view> splitAnyLineEnd(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n' && bytes[i] != '\r') continue;
    lines.push_back(bytes.substr(start, i - start));
    // A carriage return followed by a line feed is one line end, so "a\r\nb" gives two lines and
    // no empty one between them.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

bool isBase64Char(unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; }

// ^QLOG1:[a-zA-Z0-9_-]+:[A-Za-z0-9+/]+={0,2}$
bool isPreservableShape(std::string_view line) {
  if (line.substr(0, kLogRecordPrefix.size()) != kLogRecordPrefix) return false;
  const auto colon = line.find(':', kLogRecordPrefix.size());
  if (colon == std::string_view::npos || colon == kLogRecordPrefix.size()) return false;
  for (unsigned char c : line.substr(kLogRecordPrefix.size(), colon - kLogRecordPrefix.size())) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  std::string_view payload = line.substr(colon + 1);
  // At most two "=" are taken off. A third stays in the payload and fails the character test
  // below.
  std::size_t padding = 0;
  while (!payload.empty() && payload.back() == '=' && padding < 2) payload.remove_suffix(1), ++padding;
  if (payload.empty()) return false;
  for (unsigned char c : payload) {
    if (!isBase64Char(c)) return false;
  }
  return true;
}

LogReadResult unsupported(std::string_view bytes) {
  LogReadResult result;
  // Number 0 marks an issue of the whole file; its text is then shown without a record number.
  result.issues.push_back({0, bytes.empty() ? "File is empty; no log records found"
                                            : "Unsupported file: expected encrypted log records or plaintext log entries"});
  return result;
}

LogReadResult readBytes(std::string_view bytes, const LogRecordCodec* codec) {
  const auto format = detectLogSourceFormat(bytes);
  // A ZIP inside a ZIP also ends here, because entries are not unpacked a second time.
  if (format != LogSourceFormat::encrypted && format != LogSourceFormat::plaintext) return unsupported(bytes);
  LogStreamReader reader(codec);
  reader.add(bytes);
  return reader.finish();
}

}  // namespace

std::string toString(LogSourceFormat format) {
  switch (format) {
    case LogSourceFormat::zip: return "LogSourceFormat.zip";
    case LogSourceFormat::encrypted: return "LogSourceFormat.encrypted";
    case LogSourceFormat::plaintext: return "LogSourceFormat.plaintext";
    case LogSourceFormat::unsupported: return "LogSourceFormat.unsupported";
  }
  return "LogSourceFormat.unsupported";
}

std::string LogReadIssue::toString() const {
  return recordNumber < 1 ? message : "Record " + std::to_string(recordNumber) + ": " + message;
}

// Splits at line feeds only, so a carriage return stays at the end of its line. The tail is
// whatever follows the last line feed, and is empty when the bytes end with one. The views point
// into the caller's bytes and are valid only as long as those are.
std::vector<std::string_view> splitLines(std::string_view bytes, std::string_view& tail) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  tail = bytes.substr(start);
  return lines;
}

std::string_view withoutByteOrderMark(std::string_view line) {
  return line.substr(0, kByteOrderMark.size()) == kByteOrderMark ? line.substr(kByteOrderMark.size()) : line;
}

// Wider than the prefix that decode() accepts: a bare "QLOG" or another digit after it also
// counts, so a damaged or unknown record is treated as encrypted and not shown as plain text.
// "QLOGGER" does not count.
bool hasEncryptedRecordMarker(std::string_view line) {
  if (line.substr(0, 4) != "QLOG") return false;
  return line.size() == 4 || std::isdigit(static_cast<unsigned char>(line[4])) || line[4] == ':';
}

// Tab, line feed, carriage return and escape (0x1B) are let through; the other control characters
// below 0x20 and 0x7F count as binary.
bool containsBinaryControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F) || c == 0x7F) {
      return true;
    }
  }
  return false;
}

bool canPreserveEncryptedLogRecord(std::string_view line, const LogRecordCodec& codec) {
  if (!isPreservableShape(line)) return false;
  // The shape test leaves no colon in the identifier or the payload, so the last colon is the one
  // between them.
  const auto lastColon = line.rfind(':');
  auto payload = base64Decode(line.substr(lastColon + 1));
  if (!payload || payload->size() < LogRecordCodec::kNonceBytes + LogRecordCodec::kTagBytes) return false;
  const auto keyId = line.substr(kLogRecordPrefix.size(), lastColon - kLogRecordPrefix.size());
  // A record under a key that is not in the ring cannot be verified, so its shape and length are
  // enough. With a known key it must decrypt.
  if (!codec.hasKey(keyId)) return true;
  return codec.decode(line).isSuccess();
}

bool containsEncryptedLogRecords(std::string_view bytes) {
  for (auto line : splitAnyLineEnd(bytes)) {
    if (hasEncryptedRecordMarker(withoutByteOrderMark(line))) return true;
  }
  return false;
}

LogSourceFormat detectLogSourceFormat(std::string_view bytes) {
  if (isZip(bytes)) return LogSourceFormat::zip;
  const auto lines = splitAnyLineEnd(bytes);
  // Markers are looked for in the whole input before plain text is considered, so one encrypted
  // record outweighs any number of plain lines.
  for (auto line : lines) {
    if (hasEncryptedRecordMarker(withoutByteOrderMark(line))) return LogSourceFormat::encrypted;
  }
  for (auto raw : lines) {
    const auto line = withoutByteOrderMark(raw);
    // Unreadable lines are passed over, as one recognisable entry anywhere is enough.
    if (!isValidUtf8(line) || containsBinaryControl(line)) continue;
    if (isPlainTextLogLine(std::string(line))) return LogSourceFormat::plaintext;
  }
  return LogSourceFormat::unsupported;
}

void LogStreamReader::add(std::string_view chunk) {
  // Only the new bytes are searched, so a long line arriving in many chunks costs its length once.
  const auto firstEnd = chunk.find('\n');
  if (firstEnd == std::string_view::npos) {
    _tail.append(chunk);
    return;
  }
  // The first piece completes the line left over from earlier chunks: "ab" followed by "c\nd"
  // gives the line "abc" and the new tail "d".
  _tail.append(chunk.substr(0, firstEnd));
  _lines.push_back(std::move(_tail));
  std::string_view rest;
  for (auto line : splitLines(chunk.substr(firstEnd + 1), rest)) _lines.emplace_back(line);
  _tail = std::string(rest);
}

LogReadResult LogStreamReader::finish() {
  // A byte order mark can only stand at the start of the stream, which is the first complete line
  // or, if no line feed came, the tail.
  if (!_lines.empty()) {
    _lines.front() = std::string(withoutByteOrderMark(_lines.front()));
  } else {
    _tail = std::string(withoutByteOrderMark(_tail));
  }
  // Decided here and not in add(), because a marker may turn up on any line, even the last.
  bool encrypted = hasEncryptedRecordMarker(_tail);
  for (const auto& line : _lines) encrypted = encrypted || hasEncryptedRecordMarker(line);

  LogReadResult result;
  auto readPlain = [&](std::string_view text, int number) {
    if (isValidUtf8(text) && !containsBinaryControl(text)) {
      result.records.emplace_back(text);
    } else {
      result.issues.push_back({number, kTextIssue});
    }
  };
  int number = 0;
  for (std::string_view line : _lines) {
    // Blank lines are counted too, so numbers match lines in the file. In an encrypted stream a
    // blank line is an issue, in a plain one an empty record.
    ++number;
    // Needed for files with CRLF ends: the leftover character would make the base64 payload
    // invalid.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (encrypted) {
      // Without a codec each complete line of an encrypted stream becomes an issue.
      auto text = _codec ? _codec->decode(line) : Result<std::string, std::string>(Failure(std::string("No codec")));
      if (text.isSuccess()) {
        result.records.push_back(text.value());
      } else {
        // The exact reason from decode() is replaced by one common text.
        result.issues.push_back({number, kDecryptIssue});
      }
    } else {
      readPlain(line, number);
    }
  }
  if (!_tail.empty()) {
    if (encrypted) {
      // Without its line feed an encrypted record counts as cut off and is not even tried, whereas
      // a plain last line is read normally.
      result.issues.push_back({number + 1, "Incomplete final record ignored"});
    } else {
      readPlain(_tail, number + 1);
    }
  }
  _lines.clear();
  _tail.clear();
  return result;
}

LogReadResult readLogStream(const std::vector<std::string>& chunks, const LogRecordCodec* codec) {
  LogStreamReader reader(codec);
  for (const auto& chunk : chunks) reader.add(chunk);
  return reader.finish();
}

Result<std::string, std::vector<std::pair<std::string, LogReadResult>>> readLogSource(
    const std::filesystem::path& file, const LogRecordCodec* codec) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  // Failure is kept for a file that cannot be read. An empty file passes, because inserting
  // nothing marks the buffer and not the input stream, and is then reported as an issue.
  if (!in || in.bad()) return Failure("Cannot read log file " + file.string());
  const std::string bytes = buffer.str();

  std::vector<std::pair<std::string, LogReadResult>> results;
  if (!isZip(bytes)) {
    results.emplace_back(file.string(), readBytes(bytes, codec));
    return Success(std::move(results));
  }
  auto entries = readZipArchive(file);
  if (entries.isFailure()) {
    // A damaged archive is still a Success, with the problem listed under the file's own name.
    results.emplace_back(file.string(), LogReadResult{{}, {{0, "Cannot open damaged ZIP archive"}}});
    return Success(std::move(results));
  }
  for (const auto& entry : entries.value()) {
    if (entry.isDirectory) continue;
    // One unreadable entry does not stop the others from being read.
    if (entry.bytes.isFailure()) {
      results.emplace_back(entry.name, LogReadResult{{}, {{0, "Cannot read archive entry"}}});
    } else {
      results.emplace_back(entry.name, readBytes(entry.bytes.value(), codec));
    }
  }
  // Reached when the archive is empty or holds directories only, so the caller gets at least one
  // result.
  if (results.empty()) results.emplace_back(file.string(), LogReadResult{{}, {{0, "ZIP archive contains no log files"}}});
  return Success(std::move(results));
}

}  // namespace quantorium
