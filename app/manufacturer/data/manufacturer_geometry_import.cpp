/*
 * Loads a sensor geometry through one of two exchangeable readers, chosen by the file's extension,
 * and accepts it only within fixed bounds. A text file is first searched for a matrix mapping
 * table, whose presence adds a stricter check on the scanning numbers and is passed on with the
 * geometry. Each refusal carries a kind and a detail, which may be empty.
 */
#include "manufacturer/data/manufacturer_geometry_import.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "foundation/ascii_case.h"
#include "recording/sensor_geometry_text.h"

namespace quantorium {

namespace {

std::string lowerCase(std::string text) {
  text = asciiLower(text);
  return text;
}

// Blank text returns early because substr would throw on npos. Stripping "\r" matters for files
// with CRLF line ends, where getline leaves it on the last field.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The checks build on each other: by the time the table's check runs, there is at least one cell
// and no number is negative.
Result<ManufacturerGeometryLoadError, ManufacturerGeometryFile> bounded(TesmarSensorGeometry geometry, bool hasAecTable) {
  const auto& cells = geometry.allCells();
  if (cells.empty()) return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::noCells, ""});
  if (cells.size() > static_cast<std::size_t>(kMaxManufacturerGeometryCells)) {
    return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::tooLarge,
                                                 std::to_string(cells.size()) + " cells"});
  }
  // Labels and scanning numbers count from 0, so the maximum itself is already outside, whereas a
  // cell count equal to it still passes.
  const auto outside = [](int value) { return value < 0 || value >= kMaxManufacturerGeometryCells; };
  for (const auto& cell : cells) {
    if (outside(cell.label()) || outside(cell.scanningOrderNumber())) {
      return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::tooLarge,
                                                   "cell label " + std::to_string(cell.label())});
    }
  }
  if (hasAecTable) {
    // The table's scanning numbers become positions in its own list of scanned cells.
    const int scanned = geometry.electricalInformation().activeCellMask().maskedCellCount();
    // With 3 scanned cells the numbers 0, 1 and 2 pass and 3 is refused, as it would point past
    // the end of that list.
    for (const auto& cell : cells) {
      if (cell.scanningOrderNumber() >= scanned) {
        return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::unreadable,
                                                     "scanning number " + std::to_string(cell.scanningOrderNumber())});
      }
    }
  }
  // The move comes last because cells refers into geometry.
  return Success(ManufacturerGeometryFile{std::move(geometry), hasAecTable});
}

}  // namespace

// A whole tab-separated field has to match, apart from case and surrounding blanks: " Matrix
// Mapping\r" counts, "matrix mapping 2" does not.
bool hasMatrixMappingTable(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      if (lowerCase(trimmed(field)) == "matrix mapping") return true;
    }
  }
  return false;
}

// Any extension other than .sgm, in any case, is treated as text. The text is read here only to
// look for the table; the reader then opens the file again by its path.
Result<ManufacturerGeometryLoadError, ManufacturerGeometryFile> loadManufacturerGeometry(
    const std::filesystem::path& file, const ManufacturerGeometryReaders& readers) {
  if (lowerCase(file.string()).ends_with(".sgm")) {
    // A reader that is not set gives an unreadable file, where calling the empty function would
    // throw.
    auto read = readers.sgm ? readers.sgm(file) : Result<std::string, TesmarSensorGeometry>(Failure(std::string()));
    if (read.isFailure()) return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::unreadable, read.failure().value_or("")});
    return bounded(read.value(), false);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::unreadable, ""});
  std::ostringstream content;
  // An empty file sets the fail bit on content, not on in, so it still goes on to the reader.
  content << in.rdbuf();
  if (in.bad()) return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::unreadable, ""});
  const bool aec = hasMatrixMappingTable(content.str());
  auto read = readers.txt ? readers.txt(file) : Result<std::string, TesmarSensorGeometry>(Failure(std::string()));
  if (read.isFailure()) return Failure(ManufacturerGeometryLoadError{ManufacturerGeometryLoadFailure::unreadable, read.failure().value_or("")});
  return bounded(read.value(), aec);
}

ManufacturerGeometryReaders defaultManufacturerGeometryReaders() {
  // The readers log why a file is no geometry; their failure carries no detail.
  auto described = [](LoadSgmResult read) -> Result<std::string, TesmarSensorGeometry> {
    if (read.isFailure()) return Failure(std::string());
    return Success(read.value());
  };
  // The lambdas hold described by copy, since they outlive this function.
  return {.sgm = [described](const std::filesystem::path& file) { return described(SensorGeometryDeserialization::loadSgm(file)); },
          .txt = [described](const std::filesystem::path& file) { return described(SensorGeometryDeserialization::loadTxt(file)); }};
}

}  // namespace quantorium
