#pragma once
// A text export written beside its target and renamed over it (or, when the target must be kept,
// linked in only if nothing is there yet) once it is complete: a failed export leaves no partial
// file under the target's name. Flushed every 1000 lines so memory stays flat.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "foundation/result.h"
#include "legacy_export/legacy_failure.h"

namespace quantorium {

class TextFileWriter {
 public:
  explicit TextFileWriter(std::filesystem::path target);
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  bool isOpen() const { return _out.is_open() && _out.good(); }
  void write(std::string_view text) { _out.write(text.data(), static_cast<std::streamsize>(text.size())); }
  // After every 1000th call the text so far goes to the file.
  void lineDone();
  // Flushes, closes and renames; the temporary file is removed on every failure.
  Result<LegacyExportFailure> commit(ExistingTarget existing);

 private:
  std::filesystem::path _target;
  std::filesystem::path _temporary;
  std::ofstream _out;
  std::size_t _lines = 0;
  bool _committed = false;
};

// x with exactly n decimals; "NaN", "Infinity" and "-Infinity" for the others.
std::string fixed(double x, int digits);
// t preceded by blanks up to w characters; longer texts stay as they are.
std::string right(std::string_view text, int width);
// Appends "\t" + right(fixed(x, digits), width) without a text of its own: the per-cell path.
void appendTabRightFixed(std::string& out, double x, int digits, int width);

}  // namespace quantorium
