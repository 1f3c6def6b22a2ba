#pragma once
// Reading log files back: encrypted record files, plain-text logs and ZIPs of either, line by
// line, with an issue for every line that cannot be read.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "core/log_record_codec.h"

namespace quantorium {

enum class LogSourceFormat { zip, encrypted, plaintext, unsupported };
std::string toString(LogSourceFormat format);

struct LogReadIssue {
  int recordNumber = 0;  // 1-based line number; 0 for the whole source
  std::string message;

  // "Record 3: <message>", or the message alone for the whole source.
  std::string toString() const;
  bool operator==(const LogReadIssue&) const = default;
};

struct LogReadResult {
  std::vector<std::string> records;
  std::vector<LogReadIssue> issues;
};

// Whether the line may go into an export unchanged: a well-formed record that authenticates, or
// one under a key identifier the codec does not hold.
bool canPreserveEncryptedLogRecord(std::string_view line, const LogRecordCodec& codec);

// Whether any line (byte-order mark removed) starts like an encrypted record ("QLOG").
bool containsEncryptedLogRecords(std::string_view bytes);

LogSourceFormat detectLogSourceFormat(std::string_view bytes);

// Reads a log as it arrives in chunks.
class LogStreamReader {
 public:
  explicit LogStreamReader(const LogRecordCodec* codec) : _codec(codec) {}
  void add(std::string_view chunk);
  LogReadResult finish();

 private:
  const LogRecordCodec* _codec;
  std::vector<std::string> _lines;
  std::string _tail;
};

LogReadResult readLogStream(const std::vector<std::string>& chunks, const LogRecordCodec* codec);

// One result per source: the file's path, or each entry name of a ZIP. Fails only when the file
// cannot be read.
Result<std::string, std::vector<std::pair<std::string, LogReadResult>>> readLogSource(
    const std::filesystem::path& file, const LogRecordCodec* codec);

// Splits at every "\n", keeping the piece after the last one as the tail.
std::vector<std::string_view> splitLines(std::string_view bytes, std::string_view& tail);
// Removes a UTF-8 byte-order mark at the start.
std::string_view withoutByteOrderMark(std::string_view line);
bool hasEncryptedRecordMarker(std::string_view line);
bool containsBinaryControl(std::string_view text);

}  // namespace quantorium
