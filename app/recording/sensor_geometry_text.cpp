/*
 * Reads sensor geometries from two tab-separated text layouts and writes one of them. Both parsers
 * collect cells, sort them by scanning order number and pair them with a mask of active grid
 * positions. The TXT path derives mask and numbers from the file's mapping or a default one; the
 * SGM path renumbers the cells and picks a built-in mask by their count. The inner parsers return
 * a reason as text, which the public ones log and reduce to an empty failure. Writing first checks
 * that the reader could take the result, then rebuilds the mapping from mask and numbers.
 */
#include "recording/sensor_geometry_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/log_record_codec.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "recording/legacy_geometry_tables.h"

namespace quantorium {

namespace {

constexpr int kDefaultSide = 16;
constexpr std::int64_t kMaxFileBytes = 64LL * 1024 * 1024;

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters alone, so the bytes of multi-byte characters stay as they are. The result
// is a new string: views cut from it need it kept in a named variable.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// LF, CR LF and CR each end a line; nothing after the last line end is no line.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(begin, i - begin));
    // Takes CR LF as one line end; without this step each such pair would add an empty line. For
    // example "a\r\n\rb" gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// Empty parts are kept, so n separators give n + 1 parts: "a\t\tb" gives three, and empty text
// gives one empty part. The first part can therefore be used without a check. The parts are views
// into the text, which must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const auto end = text.find(separator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The whole field has to be the number: " 12 " gives 12, while "12a", "+5", an empty field and
// 2147483648, which overflows an int, give nothing.
std::optional<int> parseInt(std::string_view text) {
  text = trimmed(text);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Finite values only: an infinite or NaN coordinate would poison every sum over the mat.
std::optional<double> parseReal(std::string_view text) {
  text = trimmed(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars itself accepts "inf" and "nan", hence the separate test for a finite value.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void logReadFailure(std::string_view what, const std::filesystem::path& file, std::string_view reason) {
  zelvoLog()->warning(std::string(what) + " " + file.string(),
                      {.error = std::string(reason), .stackTrace = StackTrace::current()});
}

Result<std::string, std::string> readTextFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return Failure("cannot read the file: " + error.message());
  // Compared before anything is read, so an oversized file never reaches memory.
  if (static_cast<std::int64_t>(size) > kMaxFileBytes) return Failure(std::string("the file is too large"));
  // Binary mode keeps the line ends as stored; linesOf deals with the different kinds.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure(std::string("cannot open the file"));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Failure(std::string("cannot read the file"));
  return Success(std::move(bytes));
}

// What a TXT file says about itself. A file without a dimension keeps 16 x 16, which matches the
// 256 entries of the default mappings.
struct TxtHeader {
  std::string sensorName;
  std::string date;
  int columns = kDefaultSide;
  int rows = kDefaultSide;
  bool mirror = false;
  bool left = false;
  bool right = false;
};

// One key anywhere in the line is enough, whatever its case, and the test is made before a line is
// tried as a cell or a mapping row. "chirality:" alone does not make a header line; the writer
// puts that item on a line with others.
bool isTxtHeaderLine(std::string_view line) {
  const auto lower = lowered(line);
  return contains(lower, "mirror:") || contains(lower, "matrix mapping") || contains(lower, "sensor name:") ||
         contains(lower, "dimension:") || contains(lower, "date:");
}

// Cuts at the first colon only, so a value with colons stays whole: "date: 10:30" gives "10:30".
std::string afterFirstColon(std::string_view item) {
  const auto colon = item.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(trimmed(item.substr(colon + 1)));
}

// Reads the header items into header; true when the line starts the mapping, a failure for a
// dimension that does not read.
Result<std::string, bool> readTxtHeaderLine(std::string_view line, TxtHeader& header) {
  bool startsMapping = false;
  for (const auto item : splitAt(line, '\t')) {
    // Keys are looked up in the lowered copy, but values are taken from the item itself, so a
    // sensor name keeps its case.
    const auto lower = lowered(item);
    if (contains(lower, "sensor name:")) header.sensorName = afterFirstColon(item);
    if (contains(lower, "date:")) header.date = afterFirstColon(item);
    if (contains(lower, "mirror:") && contains(item, "true")) header.mirror = true;
    // Replaces both flags, including those guessed from the file name: "chirality: none" clears
    // left and right.
    if (contains(lower, "chirality:")) {
      const auto pieces = splitAt(item, ':');
      const auto side = pieces.size() > 1 ? pieces[1] : std::string_view();
      header.left = contains(side, "left");
      header.right = contains(side, "right");
    }
    if (contains(lower, "matrix mapping")) startsMapping = true;
    if (contains(lower, "dimension:")) {
      const auto pieces = splitAt(item, ':');
      if (pieces.size() < 2) continue;
      // Kept in a local: the pieces are views into it.
      const auto sizeText = lowered(pieces[1]);
      const auto size = splitAt(sizeText, 'x');
      // Columns come first: "dimension: 16x8" means 16 columns and 8 rows. An item without exactly
      // one x is passed over and the size stays as it was, while "16x" has two parts, one of them
      // unreadable, and fails the file.
      if (size.size() != 2) continue;
      const auto columns = parseInt(size[0]);
      const auto rows = parseInt(size[1]);
      if (!columns || !rows) return Failure("malformed dimension \"" + std::string(item) + "\"");
      header.columns = *columns;
      header.rows = *rows;
    }
  }
  return Success(startsMapping);
}

struct TxtCell {
  int label;
  std::vector<Point3> polygon;
};

// Nothing for a line that is ignored or does not read (the latter logged).
std::optional<TxtCell> readTxtCellLine(std::string_view line) {
  std::string text(line);
  if (const auto s = text.find('S'); s != std::string::npos) text.erase(s, 1);
  if (const auto spaces = text.find("    "); spaces != std::string::npos) text.replace(spaces, 4, "\t");
  // Each opening bracket becomes a tab and closing ones vanish, so points need no tab between
  // them. "S7    (1,2)(3,4)(5,6)" has become "7\t(1,2)(3,4)(5,6)" above and ends as the fields
  // "7", "", "1,2", "3,4", "5,6".
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    if (c == '(') cleaned.push_back('\t');
    else if (c != ')') cleaned.push_back(c);
  }
  const auto fields = splitAt(cleaned, '\t');
  // A label and three points are the least a cell needs.
  if (fields.size() < 4) return std::nullopt;
  const auto label = parseInt(fields[0]);
  if (!label) {
    zelvoLog()->error("Geometry text: cell line with a malformed label skipped", {.error = std::string(line)});
    return std::nullopt;
  }
  TxtCell cell{*label, {}};
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const auto pieces = splitAt(fields[i], ',');
    // Passes over the empty fields that a tab before a bracket leaves behind.
    if (pieces.size() != 2) continue;
    // The text gives y before x, and txtText writes the same order; changing one side alone would
    // swap the axes of saved files.
    const auto y = parseReal(pieces[0]);
    const auto x = parseReal(pieces[1]);
    if (!y || !x) {
      zelvoLog()->error("Geometry text: cell line with a malformed point skipped", {.error = std::string(line)});
      return std::nullopt;
    }
    const Point3 point{*x, *y, 0};
    // Repeated points are dropped, so an outline closed by its first point is stored without the
    // repetition. The minimum of three below therefore counts distinct points.
    if (std::find(cell.polygon.begin(), cell.polygon.end(), point) == cell.polygon.end()) cell.polygon.push_back(point);
  }
  if (cell.polygon.size() < 3) return std::nullopt;
  return cell;
}

// Appends to one flat list; line breaks of the mapping carry no meaning, as the header's column
// count cuts it into rows later. A malformed entry ends the line but keeps what came before it:
// "1\t2\tx\t4" adds 1 and 2.
void readTxtMappingLine(std::string_view line, std::vector<int>& mapping) {
  if (trimmed(line).empty()) return;
  for (const auto field : splitAt(line, '\t')) {
    const auto value = parseInt(field);
    if (!value) {
      zelvoLog()->error("Geometry text: mapping line ends at a malformed entry", {.error = std::string(line)});
      return;
    }
    mapping.push_back(*value);
  }
}

// A cell outline the text can carry: finite points, at least three of them distinct.
bool isWritableOutline(const std::vector<Point3>& polygon) {
  std::vector<Point3> distinct;
  for (const auto& point : polygon) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    if (std::find(distinct.begin(), distinct.end(), point) == distinct.end()) distinct.push_back(point);
  }
  return distinct.size() >= 3;
}

// Reads header, cells and mapping in one pass, then joins them: a cell is kept if its mark, the
// label + 1, occurs in the mapping, and a grid position is active if a cell was read for its mark.
Result<std::string, TesmarSensorGeometry> parseTxtGeometry(std::string_view text, const std::filesystem::path& file) {
  if (!isValidUtf8(text)) return Failure(std::string("not UTF-8 text"));
  TxtHeader header;
  const auto name = lowered(file.filename().string());
  // A first guess from the file's name and path; a chirality item in the header overrides it.
  // Where both flags end up set, left wins in the choice of mapping and in the resulting
  // chirality.
  header.left = contains(name, "left") || contains(name, "_l");
  header.right = contains(file.string(), "right") || contains(name, "_r");

  std::vector<TxtCell> read;
  std::vector<int> mapping;
  bool inMapping = false;
  for (const auto line : linesOf(text)) {
    if (isTxtHeaderLine(line)) {
      auto startsMapping = readTxtHeaderLine(line, header);
      if (startsMapping.isFailure()) return Failure(*startsMapping.failure());
      // Stays set once the mapping has begun, so later lines that are not header lines are read as
      // mapping rows, never as cells.
      inMapping = inMapping || startsMapping.value();
    } else if (inMapping) {
      readTxtMappingLine(line, mapping);
    } else if (auto cell = readTxtCellLine(line)) {
      read.push_back(std::move(*cell));
    }
  }
  if (mapping.empty()) {
    // Without a known side the right table is used.
    const auto& fallback = header.left ? leftInsoleDefaultMapping() : rightInsoleDefaultMapping();
    mapping.assign(fallback.begin(), fallback.end());
  }
  if (header.rows < 0 || header.columns < 0) return Failure(std::string("negative dimension"));
  // Checked before the mask is allocated: the mapping is bounded by the file, so is the grid.
  const auto positions = static_cast<std::int64_t>(header.rows) * header.columns;
  if (static_cast<std::int64_t>(mapping.size()) < positions) {
    return Failure("the mapping has " + std::to_string(mapping.size()) + " entries for " + std::to_string(header.rows) +
                   " x " + std::to_string(header.columns) + " positions");
  }
  // A longer mapping is cut, a shorter one has failed above: for 16 x 16 positions, 300 entries
  // become 256 and 200 are refused.
  mapping.resize(static_cast<std::size_t>(positions));

  // Only labels from 0 mark cells: 0 in the mapping means no cell.
  std::set<std::int64_t> marks;
  for (const auto& cell : read) {
    // Widened before adding, since the highest int label + 1 would overflow an int.
    if (cell.label >= 0) marks.insert(static_cast<std::int64_t>(cell.label) + 1);
  }
  std::vector<std::vector<bool>> mask(static_cast<std::size_t>(header.rows),
                                      std::vector<bool>(static_cast<std::size_t>(header.columns), false));
  std::unordered_map<std::int64_t, int> orderOfMark;
  int positive = 0;
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    // A mark without a readable cell is cleared, so it neither activates its position nor uses up
    // a number.
    if (!marks.contains(mapping[i])) {
      mapping[i] = 0;
      continue;
    }
    // Index 18 with 16 columns is row 1, column 2. With zero columns the mapping was resized to
    // nothing, so the division is not reached.
    mask[i / static_cast<std::size_t>(header.columns)][i % static_cast<std::size_t>(header.columns)] = true;
    // The number is the count of active positions before this one, row by row. A mark that occurs
    // twice keeps its first number, yet the second position is counted too: marks 0 5 3 5 6 with
    // cells for 5, 3 and 6 give 5 the number 0, 3 the number 1 and 6 the number 3. getAECTable
    // counts the same way.
    orderOfMark.try_emplace(mapping[i], positive);
    ++positive;
  }

  std::vector<TesmarSensorCell> cells;
  for (auto& cell : read) {
    if (cell.label < 0) continue;
    const auto order = orderOfMark.find(static_cast<std::int64_t>(cell.label) + 1);
    if (order == orderOfMark.end()) continue;
    cells.emplace_back("", cell.label, std::move(cell.polygon), order->second, TesmarSensorCellStatus::ok);
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& b) { return a.scanningOrderNumber() < b.scanningOrderNumber(); });

  // The largest x over the whole set of cells is the mirror's reference, so the cells keep their
  // places relative to each other: with a maximum of 100, x 30 becomes 70 and x 100 becomes 0.
  if (header.mirror && !cells.empty()) {
    double maxX = -std::numeric_limits<double>::infinity();
    for (const auto& cell : cells) {
      for (const auto& point : cell.polygonVectors()) maxX = std::max(maxX, point.x);
    }
    // x becomes maxX - x, taken directly: the width maxX - minX could overflow where this does not.
    for (auto& cell : cells) {
      auto polygon = cell.polygonVectors();
      for (auto& point : polygon) point.x = maxX - point.x;
      // The centre is turned with the same maximum as the outline, so the two stay matched.
      auto center = cell.center();
      center.x = maxX - center.x;
      cell = cell.withPolygonVectors(std::move(polygon)).withCenter(center);
    }
    // Turned around, two points can round into one, or a coordinate overflow: such a cell is no
    // outline any more, and what is kept must be one the text can be written with and read back.
    std::erase_if(cells, [](const TesmarSensorCell& cell) {
      if (isWritableOutline(cell.polygonVectors())) return false;
      zelvoLog()->error("Geometry text: cell S" + std::to_string(cell.label()) + " has no outline once mirrored; skipped");
      return true;
    });
  }
  // Tested after the mirroring, which can remove cells. A cell removed there leaves its position
  // active and its number unused, so the others still fit the mask.
  if (cells.empty()) return Failure(std::string("no cell"));
  const std::string chirality = header.left ? "left" : header.right ? "right" : "none";
  return Success(TesmarSensorGeometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::none, header.sensorName, header.date), chirality,
      ElectricalInformation({header.rows, header.columns}, TesmarScanningMask(std::move(mask))), std::move(cells)));
}

// The zeros mean that no dimension was read; a cell then fails the grid check in parseSgmGeometry.
struct SgmHeader {
  std::string sensorName;
  std::string date;
  int columns = 0;
  int rows = 0;
};

// Expects a line that holds both "sensor name:" and "dimension:", as the caller's search ensures.
// Values lie between the keys, so their order counts: "sensor name: AB dimension: 16*8 date: D"
// gives AB, 16 columns, 8 rows and D. The offsets 12, 10 and 5 are the lengths of the keys; a
// value out of that order stays empty or 0.
SgmHeader readSgmHeader(std::string_view line) {
  SgmHeader header;
  const auto c = line.find("sensor name:");
  const auto b = line.find("dimension:");
  const auto dateAt = line.find("date:");
  const auto a = dateAt == std::string_view::npos ? line.size() : dateAt;
  if (b >= c + 13) header.sensorName = std::string(trimmed(line.substr(c + 12, b - (c + 12))));
  if (a >= b + 11) {
    const auto dimension = trimmed(line.substr(b + 10, a - (b + 10)));
    if (const auto star = dimension.find('*'); star != std::string_view::npos) {
      header.columns = parseInt(dimension.substr(0, star)).value_or(0);
      header.rows = parseInt(dimension.substr(star + 1)).value_or(0);
    }
  }
  if (dateAt != std::string_view::npos && dateAt + 5 < line.size()) {
    header.date = std::string(trimmed(line.substr(dateAt + 5)));
  }
  return header;
}

Result<std::string, TesmarSensorGeometry> parseSgmGeometry(std::string_view text, const std::filesystem::path& file,
                                                            bool flexible) {
  if (!isValidUtf8(text)) return Failure(std::string("not UTF-8 text"));
  const auto lines = linesOf(text);
  const auto headerLine = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    return contains(line, "sensor name:") && contains(line, "dimension:");
  });
  if (headerLine == lines.end()) return Failure(std::string("no header line"));
  const auto header = readSgmHeader(*headerLine);
  // The grid is only checked against, but later users allocate it: bounded by the file's size,
  // with the 16 x 16 of the built-in masks always allowed.
  if (header.rows < 0 || header.columns < 0) return Failure(std::string("negative dimension"));
  // Either 256 positions or one per byte of text is the ceiling: a file of 300 bytes may declare
  // up to 300. The product is taken in 64 bits, as two ints can overflow an int.
  if (static_cast<std::int64_t>(header.rows) * header.columns >
      std::max<std::int64_t>(kDefaultSide * kDefaultSide, static_cast<std::int64_t>(text.size()))) {
    return Failure(std::string("dimension larger than the file"));
  }

  std::vector<TesmarSensorCell> cells;
  // Lines before the header are ignored. After it, an empty result means a skipped line, whereas
  // one malformed line refuses the whole file.
  for (auto line = std::next(headerLine); line != lines.end(); ++line) {
    auto cell = SensorGeometryDeserialization::convertFromString(*line, flexible);
    if (cell.isFailure()) return Failure("malformed cell line \"" + std::string(*line) + "\"");
    if (cell.value()) cells.push_back(std::move(*cell.value()));
  }
  for (const auto& cell : cells) {
    if (header.columns == 0) return Failure(std::string("cells on a grid without columns"));
    // With 16 columns and 8 rows, number 130 falls in row 8 and is refused, as rows run from 0 to
    // 7. The zero test above protects this division.
    const int row = cell.scanningOrderNumber() / header.columns;
    if (row < 0 || row >= header.rows) {
      return Failure("scanning order number " + std::to_string(cell.scanningOrderNumber()) + " outside the grid");
    }
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& b) { return a.scanningOrderNumber() < b.scanningOrderNumber(); });
  // Closes the gaps after sorting: 3, 17 and 40 become 0, 1 and 2, so that number k belongs to the
  // k-th active position. The grid check needs the file's own numbers and has to run before this.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = cells[i].withScanningOrderNumber(static_cast<int>(i));
  if (cells.empty()) return Failure(std::string("no cell"));

  const auto path = file.string();
  const bool left = contains(path, "left");
  const bool right = contains(path, "right");
  const bool wide = header.sensorName.size() >= 2 &&
                    (header.sensorName[1] == 'W' || header.sensorName[1] == 'w' || header.sensorName[1] == 'E' ||
                     header.sensorName[1] == 'e');
  // Must be chosen before the cells are moved into the result, because it depends on their count.
  auto mask = SensorGeometryDeserialization::masked(cells, left, wide);
  const std::string chirality = left ? "left" : right ? "right" : "none";
  return Success(TesmarSensorGeometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::none, header.sensorName, header.date), chirality,
      ElectricalInformation({header.rows, header.columns}, std::move(mask)), std::move(cells)));
}

// A header value that holds a tab, a line end or one of the header keys would read back as
// something else (a name with "matrix mapping" in it turns every cell line into a mapping line).
bool fitsTxtHeader(const std::string& value) {
  if (value.find_first_of("\t\r\n") != std::string::npos) return false;
  // Lowered because the reader finds its keys in any case: "Date:" inside a name would be taken as
  // a key just as "date:" would.
  const auto lower = lowered(value);
  for (const char* key : {"mirror:", "matrix mapping", "sensor name:", "dimension:", "date:", "chirality:"}) {
    if (contains(lower, key)) return false;
  }
  return true;
}

// Returns the first obstacle to writing, or an empty string when there is none. txtText and
// saveTxt share it, so they refuse the same geometries.
std::string writeProblem(const TesmarSensorGeometry& geometry) {
  const auto& identifiers = geometry.identifiers();
  for (const auto* value : {&identifiers.sensorGeometrySku(), &identifiers.sensorGeometryVersion(), &geometry.sensorChirality()}) {
    if (!fitsTxtHeader(*value)) return "header value \"" + *value + "\" cannot be written";
  }
  std::set<int> labels;
  for (const auto& cell : geometry.allCells()) {
    if (cell.label() < 0) return "negative label " + std::to_string(cell.label());
    // Its mark, the label + 1, is written as an int.
    if (cell.label() == std::numeric_limits<int>::max()) return "label " + std::to_string(cell.label()) + " has no mark";
    // The mapping refers to cells by label + 1, so two cells with one label could not be told
    // apart when read back.
    if (!labels.insert(cell.label()).second) return "repeated label " + std::to_string(cell.label());
    // The reader skips what it cannot take as an outline: the writer writes nothing it would skip.
    if (!isWritableOutline(cell.polygonVectors())) return "cell S" + std::to_string(cell.label()) + " has no outline to write";
  }
  return {};
}

}  // namespace

LoadSgmResult SensorGeometryDeserialization::parseTxt(std::string_view text, const std::filesystem::path& file) {
  auto geometry = parseTxtGeometry(text, file);
  if (geometry.isFailure()) {
    logReadFailure("Could not read the geometry text", file, *geometry.failure());
    return Failure(LoadSgmFailure{});
  }
  return Success(std::move(geometry).value());
}

LoadSgmResult SensorGeometryDeserialization::parseSgm(std::string_view text, const std::filesystem::path& file,
                                                      bool flexible) {
  auto geometry = parseSgmGeometry(text, file, flexible);
  if (geometry.isFailure()) {
    logReadFailure("Could not read the SGM geometry", file, *geometry.failure());
    return Failure(LoadSgmFailure{});
  }
  return Success(std::move(geometry).value());
}

// Logs failures to read the file itself; parseTxt logs those of the content, so a failure is
// reported once.
LoadSgmResult SensorGeometryDeserialization::loadTxt(const std::filesystem::path& file) {
  auto text = readTextFile(file);
  if (text.isFailure()) {
    logReadFailure("Could not read the geometry text", file, *text.failure());
    return Failure(LoadSgmFailure{});
  }
  return parseTxt(text.value(), file);
}

LoadSgmResult SensorGeometryDeserialization::loadSgm(const std::filesystem::path& file, bool flexible) {
  auto text = readTextFile(file);
  if (text.isFailure()) {
    logReadFailure("Could not read the SGM geometry", file, *text.failure());
    return Failure(LoadSgmFailure{});
  }
  return parseSgm(text.value(), file, flexible);
}

// Has three outcomes: a failure for a malformed line, success without a cell for a line to skip,
// and success with a cell. The order number comes first, then in flexible lines a point count,
// then the points, a field that is not read, the area, an optional label, another unread field and
// an optional group id.
Result<LoadSgmFailure, std::optional<TesmarSensorCell>> SensorGeometryDeserialization::convertFromString(
    std::string_view line, bool flexible) {
  line = trimmed(line);
  if (line.empty()) return Success(std::optional<TesmarSensorCell>());
  const auto fields = splitAt(line, '\t');
  if (fields.size() < 4) return Success(std::optional<TesmarSensorCell>());
  const int scanningOrderNumber = parseInt(fields[0]).value_or(0);
  std::size_t pointCount = 4;
  std::size_t firstPoint = 1;
  if (flexible) {
    const int count = parseInt(fields[1]).value_or(0);
    // Rejected before the cast to an unsigned size, where a negative count would become a huge
    // one.
    if (count < 0) return Failure(LoadSgmFailure{});
    pointCount = static_cast<std::size_t>(count);
    firstPoint = 2;
  }
  // Fields up to the area must be there; checked before any point is read.
  const std::size_t areaIndex = firstPoint + pointCount + 1;
  // Also bounds the point count by the fields present, so the reserve below cannot be driven by a
  // made-up number.
  if (fields.size() <= areaIndex) return Failure(LoadSgmFailure{});
  const double area = parseReal(fields[areaIndex]).value_or(0);
  // An area that is zero, negative or unreadable skips the line without failing the file.
  if (area <= 0) {
    zelvoLog()->trace("Area is zero");
    return Success(std::optional<TesmarSensorCell>());
  }
  std::vector<Point3> polygon;
  polygon.reserve(pointCount);
  for (std::size_t i = 0; i < pointCount; ++i) polygon.push_back(Point3Deserialization::fromString(fields[firstPoint + i]));
  // A missing or unreadable label falls back to the order number as it stands in the file, before
  // the caller renumbers.
  const int label =
      fields.size() > areaIndex + 1 ? parseInt(fields[areaIndex + 1]).value_or(scanningOrderNumber) : scanningOrderNumber;
  const std::string groupId = fields.size() > areaIndex + 3 ? std::string(fields[areaIndex + 3]) : std::string();
  return Success(std::optional<TesmarSensorCell>(
      TesmarSensorCell(groupId, label, std::move(polygon), scanningOrderNumber, TesmarSensorCellStatus::ok)));
}

// The count decides first, and wide matters at 99 cells alone. Any count other than 84 and 99 gets
// the common mask, whichever side it is; a geometry of no known side is treated as right.
TesmarScanningMask SensorGeometryDeserialization::masked(const std::vector<TesmarSensorCell>& cells, bool left,
                                                         bool wide) {
  if (cells.size() == 84) return TesmarScanningMask(left ? leftHulvaAec84() : rightHulvaAec84());
  if (cells.size() == 99 && wide) return TesmarScanningMask(left ? leftWideAec99() : rightWideAec99());
  if (cells.size() == 99) return TesmarScanningMask(left ? leftHulvaAec() : rightHulvaAec());
  return TesmarScanningMask(commonOstriqAec());
}

// Here x comes first, unlike in the TXT cells, and a missing z is 0: "3,4" gives (3, 4, 0). Text
// that does not read gives the origin instead of a failure, so a caller cannot tell it from a real
// point there.
Point3 Point3Deserialization::fromString(std::string_view text) {
  const auto pieces = splitAt(text, ',');
  if (pieces.size() != 2 && pieces.size() != 3) return {};
  std::array<double, 3> values{0, 0, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto value = parseReal(pieces[i]);
    if (!value) {
      zelvoLog()->warning("Malformed point \"" + std::string(text) + "\"", {.stackTrace = StackTrace::current()});
      return {};
    }
    values[i] = *value;
  }
  return {values[0], values[1], values[2]};
}

// Rebuilds the mapping: the k-th active position, row by row, takes label + 1 of the cell with
// scanning order number k. With row 0 active at column 1 and row 1 at column 0, labels 4 and 2 for
// numbers 0 and 1 give the rows 0 5 and 3 0. Labels must be below the highest int, which
// writeProblem ensures for the writer.
std::vector<std::vector<int>> getAECTable(const TesmarSensorGeometry& geometry) {
  const auto& dimensions = geometry.electricalInformation().dimensions();
  const auto& mask = geometry.electricalInformation().activeCellMask().masked();
  std::map<int, int> markOfOrder;
  for (const auto& cell : geometry.allCells()) markOfOrder.try_emplace(cell.scanningOrderNumber(), cell.label() + 1);
  std::vector<std::vector<int>> table;
  int k = 0;
  for (int row = 0; row < dimensions.rows; ++row) {
    auto& line = table.emplace_back(static_cast<std::size_t>(std::max(0, dimensions.columns)), 0);
    for (int column = 0; column < dimensions.columns; ++column) {
      // The mask may be smaller than the declared grid, as the built-in ones do not follow the
      // header; positions outside it count as inactive.
      const bool active = static_cast<std::size_t>(row) < mask.size() &&
                          static_cast<std::size_t>(column) < mask[static_cast<std::size_t>(row)].size() &&
                          mask[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      if (!active) continue;
      if (const auto mark = markOfOrder.find(k); mark != markOfOrder.end()) line[static_cast<std::size_t>(column)] = mark->second;
      // Advances even where no cell has this number; otherwise the cells after a gap would move to
      // wrong positions.
      ++k;
    }
  }
  return table;
}

std::optional<std::string> SensorGeometrySerialization::txtText(const TesmarSensorGeometry& geometry) {
  if (!writeProblem(geometry).empty()) return std::nullopt;
  const auto& identifiers = geometry.identifiers();
  const auto& dimensions = geometry.electricalInformation().dimensions();
  // Mirror is written as false because the coordinates go out as they are held, already turned if
  // the source file asked for it; true would turn them again on reading.
  std::string text = "sensor name: " + identifiers.sensorGeometrySku() + "\tdate: " +
                     identifiers.sensorGeometryVersion() + "\tmirror: false\tchirality: " + geometry.sensorChirality() +
                     "\tdimension: " + std::to_string(dimensions.columns) + "x" + std::to_string(dimensions.rows) +
                     "\r\n";
  for (const auto& cell : geometry.allCells()) {
    text += "S" + std::to_string(cell.label());
    for (const auto& point : cell.polygonVectors()) {
      text += "\t(" + formatDouble(point.y) + ", " + formatDouble(point.x) + ")";
    }
    text += "\r\n";
  }
  // Has to follow the cells, since the reader takes the lines after this one as mapping rows.
  text += "matrix mapping\r\n";
  for (const auto& row : getAECTable(geometry)) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += '\t';
      text += std::to_string(row[i]);
    }
    text += "\r\n";
  }
  return text;
}

bool SensorGeometrySerialization::saveTxt(const std::filesystem::path& file, const TesmarSensorGeometry& geometry) {
  // Checked here as well as in txtText to have the reason for the log; passing it also guarantees
  // that the text dereferenced below exists.
  if (const auto problem = writeProblem(geometry); !problem.empty()) {
    zelvoLog()->warning("Geometry text not written to " + file.string(), {.error = problem});
    return false;
  }
  const auto text = txtText(geometry);
  const auto written = writeFileAtomically(file, *text);
  if (written.isFailure()) {
    zelvoLog()->warning("Could not write the geometry text " + file.string(),
                        {.error = *written.failure(), .stackTrace = StackTrace::current()});
    return false;
  }
  return true;
}

}  // namespace quantorium
