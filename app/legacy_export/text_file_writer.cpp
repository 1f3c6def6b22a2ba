/*
 * Streams an export into a temporary file and gives it the target's name only on commit, and
 * formats the numbers that go into such text. Text goes through write, with lineDone after each
 * line; a failed write sticks in the stream's state until commit reads it. A writer destroyed
 * before that removes its temporary file.
 */
#include "legacy_export/text_file_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quantorium {

TextFileWriter::TextFileWriter(std::filesystem::path target) : _target(std::move(target)) {
  // A directory that cannot be created is not reported here: the open below then fails and
  // isOpen() is false.
  std::error_code ignored;
  if (_target.has_parent_path()) std::filesystem::create_directories(_target.parent_path(), ignored);
  _temporary = temporaryPathBeside(_target);
  _out.open(_temporary, std::ios::binary | std::ios::trunc);
}

TextFileWriter::~TextFileWriter() {
  if (_committed) return;
  // Closed first, since some platforms refuse to remove an open file.
  _out.close();
  std::error_code ignored;
  std::filesystem::remove(_temporary, ignored);
}

void TextFileWriter::lineDone() {
  // Flushes at calls 1, 1001, 2001 and so on.
  if (++_lines % 1000 == 1) _out.flush();
}

Result<LegacyExportFailure> TextFileWriter::commit(ExistingTarget existing) {
  _out.flush();
  // Read after the flush, so that errors in the last buffered text count too.
  const bool good = _out.good();
  _out.close();
  if (!good) {
    return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, "Cannot write " + _target.string()});
  }
  _committed = true;
  auto done = existing == ExistingTarget::keep ? commitTemporaryFileWithoutReplacing(_temporary, _target)
                                               : commitTemporaryFile(_temporary, _target);
  if (done.isFailure()) {
    // Tells a target that is already there from other failures.
    const bool kept = existing == ExistingTarget::keep && std::filesystem::exists(_target);
    return Failure(LegacyExportFailure{kept ? LegacyExportFailureKind::existingFile : LegacyExportFailureKind::fileSystem,
                                       done.failure().value_or(_target.string())});
  }
  return Success<>::empty();
}

std::string fixed(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // The largest double has 309 digits before the point; sign, point and terminator fit as well.
  std::vector<char> buffer(64 + static_cast<std::size_t>(std::max(0, digits)) + 320);
  const int n = std::snprintf(buffer.data(), buffer.size(), "%.*f", digits, x);
  return std::string(buffer.data(), static_cast<std::size_t>(std::max(0, n)));
}

void appendTabRightFixed(std::string& out, double x, int digits, int width) {
  out.push_back('\t');
  char buffer[128];
  // Below 1e30 at most 30 digits precede the point, so up to 96 decimals fit with sign and point;
  // anything longer takes the slower path below.
  const auto written = std::isfinite(x) && std::abs(x) < 1e30
                           ? std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits)
                           : std::to_chars_result{buffer, std::errc::value_too_large};
  if (written.ec != std::errc()) {
    out += right(fixed(x, digits), width);
    return;
  }
  const auto length = static_cast<int>(written.ptr - buffer);
  // 3.14159 with 2 digits and width 8 gives the tab, four blanks and 3.14.
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string right(std::string_view text, int width) {
  // A negative width would become huge as an unsigned number.
  const auto w = static_cast<std::size_t>(std::max(0, width));
  if (text.size() >= w) return std::string(text);
  return std::string(w - text.size(), ' ') + std::string(text);
}

}  // namespace quantorium
