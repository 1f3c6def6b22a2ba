#pragma once
// The isobar picture written straight into pixels. Each pixel takes the node grid's value at its
// centre, interpolated bilinearly as the contour tracing does (linear along the square edges, the
// saddles split by the same centre estimate), and the colour of the highest level it reaches.
// Only where a level passes through a pixel is it blended: each such level is laid over the
// levels below it with the share of the pixel it covers, as filling the layers one by one with
// antialiasing does. Tracing and filling hundreds of nested outlines cost tens of milliseconds a
// frame; this costs one pass over the picture's pixels.

#include <cstdint>
#include <span>
#include <vector>

#include <QImage>
#include <QPoint>

#include "pressure_charts/pressure_isobar_field.h"

namespace quantorium {

// Where the pixels fall on the grid: the centre of device pixel (x, y) lies at column
// column0 + (x + 0.5) * columnsPerPixel and row row0 + (y + 0.5) * rowsPerPixel.
struct IsobarPixelMapping {
  double column0 = 0, columnsPerPixel = 1;
  double row0 = 0, rowsPerPixel = 1;

  bool operator==(const IsobarPixelMapping&) const = default;
};

// Evenly spaced levels from firstkPa, stepkPa apart, one colour (ARGB) each, ascending.
struct IsobarBands {
  double firstkPa = 0;
  double stepkPa = 1;
  std::vector<std::uint32_t> colours;

  bool operator==(const IsobarBands&) const = default;
};

// Paints the bands of the field's node values into image (ARGB32 premultiplied, transparent
// where no level is reached; the caller clears it). Pixel (0, 0) of the image is device pixel
// `at`. Pixels outside the grid stay untouched.
void paintIsobarBands(QImage& image, QPoint at, const PressureIsobarField& field, const IsobarBands& bands,
                      const IsobarPixelMapping& mapping);

}  // namespace quantorium
