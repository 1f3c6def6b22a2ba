/*
 * Builds the bytes of a legacy file in memory and hands them to the file system in one write. The
 * writer keeps a cursor over a zero-filled growing buffer; each block writes itself from a given
 * position and returns where it ended, which is where the next one starts. The caller fills the
 * header and frame rate first, then sets the geometry, which copies from them, then the palette,
 * which overwrites levels the geometry made, and saves last. Text that is not ASCII and unwritable
 * numbers leave as LegacyExportError, which only the write to a path turns into a failure.
 */
#include "legacy_export/legacy_data_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/atomic_file.h"
#include "foundation/formatting.h"

namespace quantorium {

namespace {

// Slack added on top of each growth, so that byte-sized writes rarely resize. The buffer is
// therefore longer than what was written, and its size says nothing about the file's length.
constexpr std::size_t kGrowthStep = 10'000'000;

// The truncated integer of a quotient of `value`: a zero or non-finite quotient is refused, and so
// is one beyond the 64-bit range or a float's, whose fields would hold garbage.
std::int64_t truncatedQuotient(double quotient, const char* what, double value, const char* unit) {
  // A frame rate of 0 Hz ends here: 1000 / 0 is infinite.
  if (!std::isfinite(quotient)) {
    throw LegacyExportError(LegacyExportFailureKind::invalidArgument, std::string("The ") + what + " is zero or not a number");
  }
  // 2^63 and the largest float are exact doubles.
  const double truncated = std::trunc(quotient);
  // Tested while still a double, because casting a value outside the 64-bit range is undefined. An
  // area of 1e-20 cm² has the inverse 1e20, above 2^63 (about 9.2e18), and is refused.
  if (!(std::abs(truncated) < 9223372036854775808.0) || std::abs(quotient) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw LegacyExportError(LegacyExportFailureKind::unwritableValue, std::string("The ") + what + " " + formatDouble(value) + " " +
                                                                          unit + " cannot be written: its inverse lies beyond the file's numbers");
  }
  return static_cast<std::int64_t>(truncated);
}

template <std::size_t N>
void copyFixed(std::array<std::uint8_t, N>& into, std::string_view text) {
  const auto bytes = fromStringFixed(text, N);
  std::copy(bytes.begin(), bytes.end(), into.begin());
}

}  // namespace

// Ensures room for requiredLength bytes counted from the buffer's start, not from the cursor. New
// bytes are zero, so a stretch skipped by moveTo and not written before reads as zeros.
void ByteDataReaderWriter::check(std::size_t requiredLength) {
  if (_buffer.size() >= requiredLength) return;
  _buffer.resize(requiredLength + kGrowthStep, 0);
}

// Keeps the low 8 bits without complaint: 256 becomes 0 and -1 becomes 255. Callers with larger
// values split them themselves.
void ByteDataReaderWriter::setUint8(int value) {
  check(_position + 1);
  _buffer[_position++] = static_cast<std::uint8_t>(value & 0xFF);
}

// Low byte first, whatever the machine's own order: 0x1234 is written as 34 12. Bits above the
// sixteenth are dropped.
void ByteDataReaderWriter::setInt16(int value) {
  check(_position + 2);
  const auto v = static_cast<std::uint16_t>(value & 0xFFFF);
  _buffer[_position++] = static_cast<std::uint8_t>(v & 0xFF);
  _buffer[_position++] = static_cast<std::uint8_t>(v >> 8);
}

// Takes 64 bits so that the unsigned bit pattern of a float passes through unchanged; only the low
// 32 bits are written, low byte first.
void ByteDataReaderWriter::setInt32(std::int64_t value) {
  check(_position + 4);
  const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) _buffer[_position++] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Narrows to single precision and writes the bit pattern as an integer, so floats share the
// integers' byte order: 1.0 is 0x3F800000 and becomes 00 00 80 3F.
void ByteDataReaderWriter::setFloat32(double value) {
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
  setInt32(static_cast<std::int64_t>(bits));
}

// The bytes must not be a view of this writer's own buffer: check may reallocate it before the
// copy.
void ByteDataReaderWriter::setBytes(std::span<const std::uint8_t> bytes) {
  check(_position + bytes.size());
  std::copy(bytes.begin(), bytes.end(), _buffer.begin() + static_cast<std::ptrdiff_t>(_position));
  _position += bytes.size();
}

void ByteDataReaderWriter::setInt32List(std::span<const int> values) {
  check(_position + 4 * values.size());
  for (const int v : values) setInt32(v);
}

void ByteDataReaderWriter::setFloat32List(std::span<const double> values) {
  check(_position + 4 * values.size());
  for (const double v : values) setFloat32(v);
}

// Pads with zeros up to the width and cuts what is longer. "GEO:" in 6 gives four letters and two
// zeros; a text that fills the width has no terminating zero.
std::vector<std::uint8_t> fromStringFixed(std::string_view text, std::size_t width) {
  std::vector<std::uint8_t> out(width, 0);
  for (std::size_t i = 0; i < text.size() && i < width; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 0x7F) {
      throw LegacyExportError(LegacyExportFailureKind::invalidArgument,
                              "The text \"" + std::string(text) + "\" has a character outside ASCII");
    }
    out[i] = c;
  }
  // A multi-byte character beyond the kept width still counts as outside ASCII.
  for (std::size_t i = width; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) > 0x7F) {
      throw LegacyExportError(LegacyExportFailureKind::invalidArgument,
                              "The text \"" + std::string(text) + "\" has a character outside ASCII");
    }
  }
  return out;
}

// Packs two decimal digits into one byte, tens in the high half: 45 gives 5 + 4 * 16 = 69, which
// is 0x45. The digits stay decimal for 0 to 99.
int b2cencode(int value) {
  const int mod = ((value % 10) + 10) % 10;
  return mod + (value / 10) * 16;
}

LegacyFrame LegacyFrame::defined(int columns, int rows) {
  return {columns, rows, std::vector<int>(static_cast<std::size_t>(std::max(0, columns * rows)), 0)};
}

// Compares by index, not by column and row, so both frames need the same column count for a
// meaningful picture. Cells beyond the shorter frame stay as they are.
void LegacyFrame::takeMax(const LegacyFrame& other) {
  const std::size_t n = std::min(values.size(), other.values.size());
  for (std::size_t i = 0; i < n; ++i) values[i] = std::max(values[i], other.values[i]);
}

// Writes only the smallest rectangle that holds every cell of 1 or more: its last column, last
// row, first column and first row, counted from 1, then its cells row by row. With cells set at
// column 3, row 2 and column 5, row 4 (from 0) the bounds are 6, 5, 4, 3 and 9 cells follow. The
// values must cover columns * rows, since the search indexes them unchecked.
std::size_t LegacyFrame::saveCompressed(ByteDataReaderWriter& writer, std::size_t position, bool large) const {
  writer.moveTo(position);
  int firstColumn = 9999, firstRow = 9999, lastColumn = -99999, lastRow = -99999;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (values[static_cast<std::size_t>(c + r * columns)] < 1) continue;
      firstColumn = std::min(firstColumn, c);
      lastColumn = std::max(lastColumn, c);
      firstRow = std::min(firstRow, r);
      lastRow = std::max(lastRow, r);
    }
  }
  // No cell was set: the rectangle shrinks to the first cell, so an empty frame still has bounds
  // 1, 1, 1, 1 and one zero byte.
  if (lastColumn < 0) firstColumn = firstRow = lastColumn = lastRow = 0;
  for (const int bound : {lastColumn + 1, lastRow + 1, firstColumn + 1, firstRow + 1}) {
    if (large) {
      writer.setInt16(bound);
    } else {
      writer.setUint8(bound);
    }
  }
  writer.check(writer.position() + static_cast<std::size_t>((lastRow - firstRow + 1) * (lastColumn - firstColumn + 1)));
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = firstColumn; c <= lastColumn; ++c) {
      const std::size_t at = static_cast<std::size_t>(c + r * columns);
      // A frame without any values still writes its one cell, hence the test before reading.
      writer.setUint8(at < values.size() ? values[at] : 0);
    }
  }
  return writer.position();
}

// The fields have no tags or lengths of their own, so their order and widths are the format;
// adding or swapping one shifts everything after it.
std::size_t DatGeoTable::save(ByteDataReaderWriter& writer, std::size_t position) const {
  writer.moveTo(position);
  writer.setBytes(fromStringFixed("GEO:", 6));
  writer.setInt16(columns);
  writer.setInt16(rows);
  writer.setFloat32(pitchXCm);
  writer.setFloat32(pitchYCm);
  writer.setFloat32(meanCellAreaCm2);
  writer.setFloat32(pressureDivider);
  writer.setInt16(0);
  for (const int v : integers) writer.setInt16(v);
  for (const int v : colorNumbers) writer.setInt16(v);
  writer.setInt16(0);
  writer.setInt16(0);
  writer.setInt16(field82);
  writer.setInt16(field84);
  writer.setFloat32(millisecondsPerFrame);
  writer.setBytes(comment);
  return writer.position();
}

std::size_t DatGeoAdd::save(ByteDataReaderWriter& writer, std::size_t position) const {
  writer.moveTo(position);
  writer.setFloat32List(levels);
  writer.setFloat32(cutOffkPa);
  writer.setBytes(fromStringFixed("GEON", 6));
  return writer.position();
}

// Five coordinates per cell: four corners, then the centre.
DatGraphicsTable DatGraphicsTable::defined(std::size_t cells) {
  DatGraphicsTable table;
  table.cells = cells;
  table.x.assign(cells * 5, 0.0);
  table.y.assign(cells * 5, 0.0);
  table.areas.assign(cells, 0.0);
  table.labels.assign(cells, 0);
  return table;
}

std::size_t DatGraphicsTable::save(ByteDataReaderWriter& writer, std::size_t position) const {
  writer.moveTo(position);
  writer.setBytes(fromStringFixed("GEOMETR", 8));
  writer.setFloat32List(x);
  writer.setFloat32List(y);
  writer.setFloat32List(areas);
  writer.setInt32List(labels);
  writer.setBytes(leftName);
  writer.setBytes(rightName);
  return writer.position();
}

LegacyObject LegacyObject::named(std::string_view asciiName, char kind, std::vector<int> sensorNumbers) {
  LegacyObject object;
  copyFixed(object.name, asciiName);
  object.kind = kind;
  object.sensorNumbers = std::move(sensorNumbers);
  return object;
}

// Writes at the cursor and returns nothing, unlike the tables: the object table places the cursor
// and objects follow each other without gaps. The number count has to precede the list, whose
// length varies.
void LegacyObject::save(ByteDataReaderWriter& writer) const {
  writer.setBytes(fromStringFixed("OBJ_1", 7));
  writer.setBytes(name);
  writer.setBytes(std::vector<std::uint8_t>(50, 0));
  writer.setInt32(0);
  writer.setUint8(kind);
  writer.setInt32(2);
  writer.setInt32(0);
  for (int i = 0; i < 10; ++i) writer.setFloat32(0.0);
  writer.setFloat32(0.0);
  writer.setInt32(static_cast<std::int64_t>(sensorNumbers.size()));
  writer.setFloat32(0.0);
  writer.setInt32List(sensorNumbers);
}

std::size_t LegacyObjectTable::save(ByteDataReaderWriter& writer, std::size_t position) const {
  writer.moveTo(position);
  writer.setBytes(fromStringFixed("QZROBS", 7));
  writer.setInt32(0);
  writer.setInt32(static_cast<std::int64_t>(objects.size()));
  for (const auto& object : objects) object.save(writer);
  return writer.position();
}

std::array<std::uint8_t, 256> DataFile::defaultCalibrationTable() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 255; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // The loop stops at 254, so this last entry is the only one that does not map to itself.
  table[255] = 75;
  return table;
}

// Needs the header's divider and colour steps and the frame rate set beforehand, as it copies from
// them. When the grid has fewer places than there are cells it returns early: columns, rows and
// the graphics table are set, the names, pitches, area and other tables are not.
void DataFile::setGeometry2D(const TesmarSensorGeometry& geometry, double pressureCutOffkPa,
                             std::optional<std::string> leftTypeGeometry, std::optional<std::string> rightTypeGeometry) {
  columns = geometry.electricalInformation().dimensions().columns;
  rows = geometry.electricalInformation().dimensions().rows;
  const auto gridCells = static_cast<std::size_t>(std::max(0, columns * rows));
  // A table from an earlier call is kept with its size, which is why the loop below checks
  // table.cells as well.
  if (!graphicsTable) graphicsTable = DatGraphicsTable::defined(gridCells);
  const auto& cells = geometry.allCells();
  if (gridCells < cells.size()) return;

  double maxX = -1e36, maxY = -1e36, minX = 1e36, minY = 1e36;
  double areaSum = 0;
  auto& table = *graphicsTable;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    const auto& points = cell.polygonVectors();
    if (points.size() == 4 && i < table.cells) {
      // The third and fourth corners swap places: points[2] goes to slot 3 and points[3] to slot
      // 2.
      constexpr std::array<std::size_t, 4> slot = {0, 1, 3, 2};
      for (std::size_t p = 0; p < 4; ++p) {
        table.x[i * 5 + slot[p]] = points[p].x;
        table.y[i * 5 + slot[p]] = points[p].y;
        maxX = std::max(maxX, points[p].x);
        maxY = std::max(maxY, points[p].y);
        minX = std::min(minX, points[p].x);
        minY = std::min(minY, points[p].y);
      }
      table.x[i * 5 + 4] = cell.center().x;
      table.y[i * 5 + 4] = cell.center().y;
      areaSum += cell.areaSqMm();
    }
    if (i < table.cells) {
      table.areas[i] = cell.areaSqMm();
      table.labels[i] = cell.label();
    }
  }
  const std::string& sku = geometry.identifiers().sensorGeometrySku();
  table.leftName = fromStringFixed(leftTypeGeometry.value_or(sku), 33);
  table.rightName = fromStringFixed(rightTypeGeometry.value_or(sku), 33);

  // Square millimetres to square centimetres: a mean of 37.5 becomes 0.375. Without cells this is
  // 0 / 0, not a number, and save then refuses the file.
  cellAreaCm2 = areaSum / static_cast<double>(cells.size()) / 100.0;
  cellPitchXCm = (maxX - minX) / columns / 10.0;
  cellPitchYCm = (maxY - minY) / rows / 10.0;

  if (!geoTable) geoTable = DatGeoTable{};
  geoTable->pitchXCm = cellPitchXCm;
  geoTable->pitchYCm = cellPitchYCm;
  geoTable->meanCellAreaCm2 = cellAreaCm2;
  geoTable->columns = columns;
  geoTable->rows = rows;
  geoTable->millisecondsPerFrame = 1000.0 / frameRateHz;
  geoTable->field82 = 1;
  geoTable->field84 = 4;
  geoTable->pressureDivider = header.pressureDivider;
  for (std::size_t k = 0; k < 8; ++k) geoTable->colorNumbers[k] = header.quantCols[k].colorNumber;

  if (!geoAdd) geoAdd = DatGeoAdd{};
  geoAdd->cutOffkPa = pressureCutOffkPa;
  double running = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    // Each level is the sum of the step widths so far: widths 10, 20, 30 give levels 10, 30, 60.
    running += header.quantCols[j].stepWidth;
    geoAdd->levels[j] = running;
  }
}

// Does nothing until the geometry has created the level table, and a later geometry call replaces
// these levels again. A palette with fewer than eight levels leaves the remaining ones unchanged.
void DataFile::setPalette(const TesmarColorPalette& palette) {
  if (!geoAdd) return;
  const auto& levels = palette.levels();
  for (std::size_t i = 0; i < 8 && i < levels.size(); ++i) geoAdd->levels[i] = levels[i].pressure;
}

std::vector<std::uint8_t> DataFile::save() {
  const auto n = static_cast<std::int64_t>(frames.size());
  // Both quotients are checked before the first byte is written, so a refusal costs no work on the
  // frames.
  const std::int64_t msPerFrame = truncatedQuotient(1000.0 / frameRateHz, "frame rate", frameRateHz, "Hz");
  const std::int64_t inverseArea = truncatedQuotient(1.0 / cellAreaCm2, "mean cell area", cellAreaCm2, "cm²");
  if (geoTable) geoTable->millisecondsPerFrame = 1000.0 / frameRateHz;

  ByteDataReaderWriter w;
  w.setBytes(fromStringFixed("hulva", 6));
  w.setBytes(header.comment);
  w.setBytes(std::vector<std::uint8_t>(23, 0));
  w.setBytes(header.familyTag);
  w.setUint8(1);
  w.setBytes(std::vector<std::uint8_t>(13, 0));
  w.setBytes(header.systemTag);
  w.setBytes(std::vector<std::uint8_t>(24, 0));
  w.setBytes(header.startTimeBcd);
  w.setBytes(std::vector<std::uint8_t>(7, 0));
  // Only the low byte fits: 3 Hz gives 333 ms, stored as 77. The unshortened value follows further
  // down as a float.
  w.setUint8(static_cast<int>(msPerFrame & 0xFF));
  w.setUint8(0);
  w.setInt16(header.headerCode);
  w.setFloat32(1.0 / cellAreaCm2);
  w.setUint8((columns - 1) & 0xFF);
  w.setUint8((rows - 1) & 0xFF);
  w.setUint8(0);
  w.setUint8(0);
  w.setUint8(static_cast<int>(inverseArea & 0xFF));
  w.setUint8(0);
  w.setUint8(static_cast<int>(n & 0xFF));
  w.setFloat32(cellAreaCm2);
  w.setFloat32(header.pressureDivider);
  w.setUint8(78);
  w.setUint8(header.exportCode);
  // The high part of the column count less one, whose low byte was written above: 300 columns give
  // 43 there and 1 here.
  w.setUint8((columns - 1) / 256);
  w.setUint8((rows - 1) / 256);
  w.setInt16(static_cast<int>((n - 1) & 0xFFFF));
  w.setInt16(static_cast<int>(n & 0xFFFF));
  // With the 16 bits before it this carries the full frame count: 70000 is written as 4464 and 1.
  w.setInt16(static_cast<int>(n / 65536));
  w.setUint8(0);
  w.setFloat32(0.0);
  w.setFloat32(1000.0 / frameRateHz);
  w.setFloat32(1.0);
  w.setUint8(0);
  for (const auto& q : header.quantCols) {
    w.setUint8(q.stepWidth);
    w.setUint8(q.colorNumber);
  }
  w.setBytes(std::vector<std::uint8_t>(2, 0));

  w.moveTo(kHeaderSize);
  w.setBytes(calibrationTable);

  // One offset per frame, one for the end of the frames, and two entries that stay zero. The list
  // is written as zeros first to hold its place, because a frame's offset is known only once the
  // frames before it are compressed.
  std::vector<int> index(static_cast<std::size_t>(n + 3), 0);
  const std::size_t indexAt = kHeaderSize + kCalibrationTableSize;
  w.moveTo(indexAt);
  w.setInt32List(index);
  std::size_t position = w.position();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    index[i] = static_cast<int>(position);
    position = frames[i].saveCompressed(w, position, largeFrames);
  }
  index[static_cast<std::size_t>(n)] = static_cast<int>(position);
  if (geoTable) position = geoTable->save(w, position);
  if (geoAdd) position = geoAdd->save(w, position);
  if (graphicsTable) position = graphicsTable->save(w, position);
  const std::size_t end = position;
  // Filling in the real offsets moves the cursor back, so the end is remembered above; without it
  // the objects would overwrite the frames.
  w.moveTo(indexAt);
  w.setInt32List(index);
  position = end;
  if (objects) position = objects->save(w, position);

  // Cuts off the writer's spare bytes.
  std::vector<std::uint8_t> bytes(w.buffer().begin(), w.buffer().begin() + static_cast<std::ptrdiff_t>(position));
  return bytes;
}

// Nothing is written to the path unless all bytes could be built. Only LegacyExportError becomes a
// failure here; other exceptions, such as running out of memory, pass through to the caller.
Result<LegacyExportFailure> DataFile::saveToFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = save();
  } catch (const LegacyExportError& error) {
    return Failure(error.failure());
  }
  auto written = writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written.isFailure()) return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, written.failure().value_or(path.string())});
  return Success<>::empty();
}

}  // namespace quantorium
