/*
 * Turns one moment of a measurement into the raw pixels of a composite frame. prepare stores the
 * spec and its resolved layout and loads the first chunk of results; after that renderFrame maps a
 * time to a measurement frame, has ensureChunk reload when that frame or its history window falls
 * outside the chunk, and paints camera slots, pressure maps and two history curves into one reused
 * image. The painters read the chunk, its bounds, the device order and the colours, which
 * loadChunk replaces together. Text, rectangles and curves go through the small helpers at the
 * top.
 */
#include "video_export/composite_frame_renderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chart_views/tesmar_chart_page.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "foundation/formatting.h"
#include "pressure_charts/tesmar_totals.h"
#include "pressure_views/tesmar_device_palette.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// Lower bound for slow sample rates: at a 100 ms period the window is 100 frames, so twice the
// window plus one would give chunks of only 201 frames.
constexpr std::int64_t kMinimumChunkFrames = 512;
constexpr std::int64_t kWindowUs = 10'000'000;
// Smaller side, in pixels, a device's map must have before numbers are drawn in it.
constexpr double kShowValuesMinimumSide = 180;

// Colours are 0xAARRGGBB, so all but the caption bar are opaque; its alpha of 0xC9 lets the camera
// picture show through.
constexpr QRgb kPanelFill = 0xFF171A1F;
constexpr QRgb kPanelBorder = 0xFF4A515B;
constexpr QRgb kValueText = 0xFFD7DBE1;
constexpr QRgb kAxisText = 0xFFB8BEC7;
constexpr QRgb kGridLine = 0xFF3B4149;
constexpr QRgb kPlotFrame = 0xFF747B85;
constexpr QRgb kNoVideoFill = 0xFF08090A;
constexpr QRgb kCaptionBar = 0xC9101215;
constexpr QRgb kWhite = 0xFFFFFFFF;

enum class Align { left, right, centre };

// Callers fill this by position, as in {kWhite, 22, 600}, so the order of the fields matters.
struct TextStyle {
  QRgb colour = kWhite;
  int pixelSize = 14;
  int weight = 400;
};

// Sizes are in pixels, not points, so the text keeps its size whatever resolution the paint device
// reports.
QFont fontOf(const TextStyle& style) {
  QFont font;
  font.setPixelSize(style.pixelSize);
  font.setWeight(static_cast<QFont::Weight>(style.weight));
  return font;
}

// Lays the text out within the box's width, aligned across it and centred vertically; one-line
// texts are cut with "…". Answers the width of what was drawn.
double drawBoxText(QPainter& painter, const QRectF& box, const QString& text, const TextStyle& style, Align align,
                   int maxLines = 2) {
  const QFont font = fontOf(style);
  const QFontMetricsF metrics(font);
  const double width = std::max(0.0, box.width());
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(style.colour));
  const int flag = align == Align::left ? Qt::AlignLeft : align == Align::right ? Qt::AlignRight : Qt::AlignHCenter;
  if (maxLines == 1) {
    // The width is measured again after eliding, because right and centre alignment need the width
    // of the shortened text.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
    const double textWidth = metrics.horizontalAdvance(shown);
    const double x = align == Align::left    ? box.left()
                     : align == Align::right ? box.left() + width - textWidth
                                             : box.left() + (width - textWidth) / 2;
    // A text taller than its box starts at the top edge and runs over the bottom instead of moving
    // up out of the box.
    const double y = box.top() + std::max(0.0, (box.height() - metrics.height()) / 2);
    // Drawing at a point sets the baseline, hence the ascent is added to reach it from the top of
    // the line.
    painter.drawText(QPointF(x, y + metrics.ascent()), shown);
    return textWidth;
  }
  // The huge height leaves the wrapped text room to take as many lines as it needs, so the bounds
  // give its natural height.
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), flag | Qt::TextWordWrap, text);
  const double height = std::min(bounds.height(), maxLines * metrics.lineSpacing());
  const double y = box.top() + std::max(0.0, (box.height() - height) / 2);
  painter.save();
  // Lines past maxLines are cut off by this clip. It intersects with a clip already set, and the
  // save and restore around it keep it from reaching later drawing.
  painter.setClipRect(QRectF(box.left(), y, width, height), Qt::IntersectClip);
  painter.drawText(QRectF(box.left(), y, width, height), flag | Qt::AlignTop | Qt::TextWordWrap, text);
  painter.restore();
  return std::min(width, bounds.width());
}

QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

// The brush is cleared at the end because later drawRect calls, such as the plot frame's, are
// meant to draw an outline only and would otherwise fill what lies beneath.
void panelBackground(QPainter& painter, const QRectF& panel) {
  painter.setPen(QPen(QColor::fromRgba(kPanelBorder), 2));
  painter.setBrush(QColor::fromRgba(kPanelFill));
  painter.drawRoundedRect(panel, 8, 8);
  painter.setBrush(Qt::NoBrush);
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string secondsLabel(std::int64_t us) { return formatFixed(static_cast<double>(us) / 1e6, 1) + " s"; }

// Expects a value that is not negative. Values of 100 and more keep all their digits, so long
// recordings show 125 minutes as "125".
std::string twoDigits(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// A 3 px line with round ends and joins, drawn as five 1 px antialiased lines around the points:
// the rasteriser's wide antialiased stroke costs tens of milliseconds for a full window of points,
// the thin ones a fraction of that, and they cover the same pixels.
void strokeSeries(QPainter& painter, const QPolygonF& line, QRgb colour) {
  QPen pen(QColor::fromRgba(colour), 1);
  // A cosmetic pen keeps its width of one pixel under any painter transform.
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  const QPointF offsets[] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& offset : offsets) {
    // Saving and restoring in each pass keeps the offsets from adding up; each copy is shifted
    // from the original place.
    painter.save();
    painter.translate(offset);
    painter.drawPolyline(line);
    painter.restore();
  }
}

}  // namespace

// Rounds up, so the window is never shorter than 10 s: a period of 3000 µs gives (10,000,000 +
// 2999) / 3000 = 3334 frames. A period below 1 µs answers 1 and avoids a division by zero.
std::int64_t historyWindowFrames(microseconds samplePeriod) {
  if (samplePeriod.count() < 1) return 1;
  return std::max<std::int64_t>(1, (kWindowUs + samplePeriod.count() - 1) / samplePeriod.count());
}

// Reaches one window back from the frame and at least one window past it, cut at both ends of the
// measurement. With a window of 1000 frames, frame 5000 gives start 4000 and end 4000 + 2001 =
// 6001; frame 0 gives 0 to 2001.
CompositeChunkRange compositeChunkFor(std::int64_t frame, std::int64_t windowFrames, std::int64_t measurementFrames) {
  const std::int64_t start = std::max<std::int64_t>(0, frame - windowFrames);
  const std::int64_t end = std::min(measurementFrames, start + std::max(kMinimumChunkFrames, 2 * windowFrames + 1));
  return {start, end};
}

// Cuts to whole milliseconds without rounding, and shows negative times as zero. For 3,661,007,000
// µs the minutes are 61, the seconds 3661 - 3660 = 1 and the milliseconds 7, giving "61:01.007".
std::string compositeClockText(microseconds t) {
  const std::int64_t us = std::max<std::int64_t>(0, t.count());
  const std::int64_t minutes = us / 60'000'000;
  const std::int64_t seconds = us / 1'000'000 - minutes * 60;
  const std::int64_t millis = us / 1000 - (us / 1'000'000) * 1000;
  const std::string ms = millis < 10 ? "00" + std::to_string(millis) : millis < 100 ? "0" + std::to_string(millis)
                                                                                      : std::to_string(millis);
  return twoDigits(minutes) + ":" + twoDigits(seconds) + "." + ms;
}

std::string compositeValueLine(double forceN, int forceDigits, double pressurekPa, int pressureDigits) {
  return formatFixed(forceN, forceDigits) + " N  \u2022  " + formatFixed(pressurekPa, pressureDigits) + " kPa";
}

TesmarCompositeFrameRenderer::TesmarCompositeFrameRenderer(std::shared_ptr<TesmarIoMagician> files)
    : _files(std::move(files)) {}

TesmarCompositeFrameRenderer::~TesmarCompositeFrameRenderer() = default;

// Returns to the state before prepare, except for the file reader and the load counter, which last
// as long as the object.
void TesmarCompositeFrameRenderer::reset() {
  _prepared = false;
  _spec.reset();
  _layout.reset();
  _chunkResults.clear();
  _chunkStart = 0;
  _chunkEnd = 0;
  _deviceOrder.clear();
  _deviceColours.clear();
  _painterCaches.clear();
  _image = QImage();
}

// May be called again for another spec, since everything of the earlier one is dropped first.
QCoro::Task<> TesmarCompositeFrameRenderer::prepare(TesmarCompositeVideoExportSpec spec) {
  reset();
  // The layout has to be resolved before the spec is moved from on the next line.
  _layout = spec.layout.resolve();
  _spec = std::move(spec);
  co_await loadChunk(0);
  // Set last, so that a failed load leaves renderFrame refusing to paint.
  _prepared = true;
}

// Leaves an object that can be prepared again.
QCoro::Task<> TesmarCompositeFrameRenderer::dispose() {
  reset();
  co_return;
}

// Being inside the chunk is not enough: the history curve also needs the window before the frame.
// With a window of 1000 and a chunk of 4000 to 6001, frame 4500 needs results from 3500 on and
// causes a reload, while frame 5500 does not.
QCoro::Task<> TesmarCompositeFrameRenderer::ensureChunk(std::int64_t frame) {
  const auto w = historyWindowFrames(_spec->sampleRate);
  const auto need = std::max<std::int64_t>(0, frame - w);
  if (frame < _chunkStart || frame >= _chunkEnd || need < _chunkStart) co_await loadChunk(frame);
}

// The members change only after the read has finished, so a read that throws leaves the earlier
// chunk and its bounds matching each other.
QCoro::Task<> TesmarCompositeFrameRenderer::loadChunk(std::int64_t frame) {
  const auto& spec = *_spec;
  const auto range = compositeChunkFor(frame, historyWindowFrames(spec.sampleRate), spec.measurementFrames);
  auto chunk = co_await readTimelineChunkResults(_files, spec.request.displayFile, spec.timeline, range.start, range.end,
                                                 spec.request.pressureHysteresisFilter);
  ++_chunkLoads;
  _chunkResults = chunk.results();
  _chunkStart = range.start;
  _chunkEnd = range.end;
  // Order and colours are worked out from the new chunk, so they belong to the same devices as the
  // results.
  _deviceOrder = tesmarDeviceOrder(_chunkResults);
  _deviceColours = createTesmarDevicePalette(_chunkResults, spec.request.swapLeftRightColors);
  // Caches are only added here, for devices not met before. Those already present keep their
  // contents, which saves building them anew with each chunk.
  for (const auto& device : _deviceOrder) {
    const bool known = std::any_of(_painterCaches.begin(), _painterCaches.end(),
                                   [&](const auto& entry) { return entry.first == device; });
    if (known) continue;
    auto cache = std::make_unique<PainterCache>();
    cache->caches = SensorPainterCaches(device.configuration().sensorGeometry().allCells().size());
    _painterCaches.emplace_back(device, std::move(cache));
  }
}

// The list belongs to the current chunk; do not keep the pointer across a loadChunk.
const std::vector<TesmarResultsForFrame>* TesmarCompositeFrameRenderer::chunkList(
    const TesmarOfflineDeviceInformation& device) const {
  return findEntry(_chunkResults, device);
}

const TesmarResultsForFrame* TesmarCompositeFrameRenderer::resultAt(const std::vector<TesmarResultsForFrame>& list,
                                                                   std::int64_t f) const {
  // With a uniform timeline the lists have one entry per line frame, so the place follows from the
  // chunk's start: frame 4500 in a chunk from 4000 is entry 500. A list shorter than the chunk
  // gives null past its end.
  if (_spec->timeline.uniform()) {
    const auto index = f - _chunkStart;
    return index >= 0 && index < static_cast<std::int64_t>(list.size()) ? &list[static_cast<std::size_t>(index)] : nullptr;
  }
  // A device of another rate: its frame of the moment, the last begun by f (numbered by the line
  // frame where it begins).
  const auto after = std::upper_bound(list.begin(), list.end(), f,
                                      [](std::int64_t frame, const TesmarResultsForFrame& r) { return frame < r.frameNumber(); });
  // The search stops at the first entry numbered above f, so the one before it is shown. With
  // entries at 0, 4 and 8, frame 6 shows entry 4; a frame before the first entry has no result.
  // The list must be sorted by frame number.
  return after == list.begin() ? nullptr : &*std::prev(after);
}

// Without a naming callback in the request, the device's own id is shown.
std::string TesmarCompositeFrameRenderer::legendName(const TesmarOfflineDeviceInformation& device) const {
  const auto& name = _spec->request.deviceLegendName;
  return name ? name(device) : device.tesmarId();
}

std::uint32_t TesmarCompositeFrameRenderer::colourOf(const TesmarOfflineDeviceInformation& device) const {
  const auto* colour = findEntry(_deviceColours, device);
  return colour ? *colour : kWhite;
}

// The frame is returned as a copy of the pixels, and the chunk may be reloaded on the way, so no
// pointer into the chunk may be taken before ensureChunk has finished.
QCoro::Task<QByteArray> TesmarCompositeFrameRenderer::renderFrame(microseconds measurementTime) {
  if (!_prepared || !_spec || !_layout) {
    throw std::logic_error("TesmarCompositeFrameRenderer.prepare(spec) must be called first");
  }
  const auto& spec = *_spec;
  // Checked ahead of the clamp below, which needs an upper bound of at least 0.
  if (spec.measurementFrames < 1) throw std::invalid_argument("TESMAR measurement contains no frames");
  std::int64_t frame = 0;
  if (spec.sampleRate.count() >= 1) {
    // Whole periods that have passed: 25 ms at a 10 ms period is frame 2. Times past the end stay
    // on the last frame, negative ones on frame 0.
    frame = std::clamp<std::int64_t>(measurementTime.count() / spec.sampleRate.count(), 0, spec.measurementFrames - 1);
  }
  co_await ensureChunk(frame);

  if (_image.isNull()) _image = QImage(kCompositeWidth, kCompositeHeight, QImage::Format_RGBA8888_Premultiplied);
  // The image still holds the last frame painted, which would show through the camera slots if it
  // were not wiped.
  _image.fill(Qt::transparent);
  {
    // The block ends the painter before the pixels are read below.
    QPainter painter(&_image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto& layout = *_layout;
    // Stops at the shorter of the two lists, so a slot without a track, or a track without a slot,
    // is left out.
    for (std::size_t i = 0; i < layout.cameras.size() && i < spec.tracks.size(); ++i) {
      paintCameraSlot(painter, layout.cameras[i], spec.tracks[i], measurementTime);
    }
    // Holds pointers into the chunk for the devices that have a result at this frame. A device
    // missing here is skipped by the map cells and legends, while its history curve is still drawn
    // from the chunk.
    CurrentResults current;
    for (const auto& device : _deviceOrder) {
      const auto* list = chunkList(device);
      if (const auto* shown = list ? resultAt(*list, frame) : nullptr) current.emplace_back(device, shown);
    }
    paintPressurePanel(painter, layout.pressurePanel, current);
    // The top of the scale comes from the spec and not from the chunk, so the axis does not jump
    // when another chunk is loaded.
    paintHistoryPanel(painter, layout.forceHistoryPanel,
                      {"Force (N)", "N", spec.request.fractionDigitsForce, true, spec.maximumForceN()}, current, frame,
                      measurementTime);
    paintHistoryPanel(painter, layout.peakPressureHistoryPanel,
                      {"Peak pressure (kPa)", "kPa", spec.request.fractionDigitsPressure, false,
                       spec.maximumPeakPressureKPa()},
                      current, frame, measurementTime);
  }
  const auto* bits = _image.constBits();
  // Catches an image that could not be allocated, which has no bits, and any size other than the
  // one the encoder is fed.
  if (!bits || static_cast<std::size_t>(_image.sizeInBytes()) != kCompositeFrameBytes) {
    throw std::logic_error("Could not render TESMAR composite frame");
  }
  // This constructor copies the bytes. The copy is needed because the next call paints over the
  // image while earlier frames may still wait to be written.
  co_return QByteArray(reinterpret_cast<const char*>(bits), static_cast<qsizetype>(kCompositeFrameBytes));
}

// Where the track has video at t, the inside of the slot is left untouched, and only the border
// and caption are painted over it.
void TesmarCompositeFrameRenderer::paintCameraSlot(QPainter& painter, const QRectF& slot,
                                                   const TesmarCompositeVideoTrack& track, microseconds t) {
  if (!track.hasVideoAt(t)) {
    painter.fillRect(slot, QColor::fromRgba(kNoVideoFill));
    const QRectF box(slot.center().x() - (slot.width() - 32) / 2, slot.center().y() - 18, slot.width() - 32, 36);
    drawBoxText(painter, box, "No synchronized video", {kAxisText, 20}, Align::centre, 2);
  }
  painter.setPen(QPen(QColor::fromRgba(kPanelBorder), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(slot);
  const QRectF bar(slot.left(), slot.bottom() - 38, slot.width(), 38);
  painter.fillRect(bar, QColor::fromRgba(kCaptionBar));
  // The inset of 8 leaves 22 of the bar's 38 pixels for the label, which is shortened to one line.
  drawBoxText(painter, bar.adjusted(8, 8, -8, -8), qs(track.label), {kWhite, 17}, Align::left, 1);
}

// Cells are placed by the device's position in _deviceOrder, row by row.
void TesmarCompositeFrameRenderer::paintPressurePanel(QPainter& painter, const QRectF& panel,
                                                      const CurrentResults& current) {
  panelBackground(painter, panel);
  const double L = panel.left(), T = panel.top(), Rt = panel.right(), B = panel.bottom();
  drawBoxText(painter, ltrb(L + 16, T + 10, Rt - 16, T + 42), "Pressure (kPa)", {kWhite, 22, 600}, Align::left);
  const auto n = static_cast<int>(_deviceOrder.size());
  if (n == 0) return;
  const int columns = n == 1 ? 1 : 2;
  // Rounds up: three devices in two columns take (3 + 1) / 2 = 2 rows.
  const int rows = (n + columns - 1) / columns;
  // The outer margins and the gaps between cells are 12 each. A panel 800 wide with two columns
  // gives (800 - 24 - 12) / 2 = 382 a cell.
  const double cellWidth = (Rt - 12 - (L + 12) - (columns - 1) * 12.0) / columns;
  const double cellHeight = (B - 12 - (T + 50) - (rows - 1) * 12.0) / rows;
  for (int i = 0; i < n; ++i) {
    const auto& device = _deviceOrder[static_cast<std::size_t>(i)];
    const auto* results = findEntry(current, device);
    // The place stays empty, so the other devices do not move when one has no result for a moment.
    if (!results) continue;
    const double left = L + 12 + (i % columns) * (cellWidth + 12);
    const double top = T + 50 + (i / columns) * (cellHeight + 12);
    paintDeviceCell(painter, QRectF(left, top, cellWidth, cellHeight), device, **results);
  }
}

// From the top, a cell holds the name, the map, the colour bar and the value line. All but the map
// have fixed heights, so the map takes what is left, 80 less than the cell's height.
void TesmarCompositeFrameRenderer::paintDeviceCell(QPainter& painter, const QRectF& cell,
                                                   const TesmarOfflineDeviceInformation& device,
                                                   const TesmarResultsForFrame& results) {
  const auto& request = _spec->request;
  const double l = cell.left(), t = cell.top(), r = cell.right(), b = cell.bottom();
  drawBoxText(painter, ltrb(l, t, r, t + 26), qs(legendName(device)), {kWhite, 16}, Align::centre, 1);

  const auto& configuration = device.configuration();
  TesmarColorPalette palette = firstConfigurationPalette(configuration);
  if (palette.levels().empty()) palette = defaultTesmarPalette();

  const QRectF area = ltrb(l + 6, t + 30, r - 6, b - 50);
  auto found = std::find_if(_painterCaches.begin(), _painterCaches.end(),
                            [&](const auto& entry) { return entry.first == device; });
  // A cell of 80 or less in height has no room for a map and shows the rest only.
  if (found != _painterCaches.end() && area.width() > 0 && area.height() > 0) {
    auto& cache = *found->second;
    SensorPainterSettings settings;
    settings.pressureCutOffkPa = configuration.pressureCutOffkPa();
    settings.smoothedColor = request.smoothedPressureColors;
    settings.fractionDigits = request.fractionDigitsPressure;
    settings.showValues = std::min(area.width(), area.height()) >= kShowValuesMinimumSide;
    settings.resultsForFrame = results;
    // This is the frame this renderer last painted for the device, which need not be its neighbour
    // in the measurement. It is updated only after the paint below.
    settings.previousFrame = cache.lastFrame;
    // The two callbacks note in the device's cache that paths or offsets were worked out and for
    // which size, so the next paint starts from that status.
    SensorPainter sensor(
        results.adjustedData(), configuration.sensorGeometry(), palette, std::move(settings), &cache.caches, cache.status,
        [&cache](QSize size) { cache.status.isPathsCalculated = true, cache.status.pathsSize = size; },
        [&cache](QSize size) { cache.status.isOffsetsCalculated = true, cache.status.offsetsSize = size; });
    painter.save();
    // The sensor painter gets only a size and draws from the origin, so the painter is moved to
    // the map's corner first.
    painter.translate(area.topLeft());
    sensor.paint(painter, area.size().toSize());
    painter.restore();
    cache.lastFrame = results.adjustedData();
  }

  const auto& levels = palette.levels();
  if (!levels.empty()) {
    const double bl = l + 8, bt = b - 44, br = r - 8, bb = b - 28;
    const auto k = static_cast<double>(levels.size());
    // Each level gets the same width, whatever the pressure steps between them. Each piece runs
    // half a pixel into the next, because antialiased edges that merely touch would show a seam:
    // four levels over 400 pixels give 0 to 100.5, 100 to 200.5 and so on.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const double from = bl + static_cast<double>(i) * (br - bl) / k;
      const double to = bl + static_cast<double>(i + 1) * (br - bl) / k + 0.5;
      painter.fillRect(ltrb(from, bt, to, bb), QColor::fromRgba(levels[i].color));
    }
    const double middle = (bl + br) / 2;
    drawBoxText(painter, ltrb(bl, bt - 2, middle, bb - 2), qs(formatFixed(levels.front().pressure, 0)), {kWhite, 11},
                Align::left);
    drawBoxText(painter, ltrb(middle, bt - 2, br, bb - 2), qs(formatFixed(levels.back().pressure, 0)), {kWhite, 11},
                Align::right);
  }
  drawBoxText(painter, ltrb(l, b - 22, r, b),
              qs(compositeValueLine(results.forceN(), request.fractionDigitsForce, results.pressurekPa(),
                                    request.fractionDigitsPressure)),
              {kValueText, 14}, Align::centre, 1);
}

void TesmarCompositeFrameRenderer::paintHistoryPanel(QPainter& painter, const QRectF& panel, const HistoryStyle& style,
                                                     const CurrentResults& current, std::int64_t frame, microseconds t) {
  const auto& spec = *_spec;
  panelBackground(painter, panel);
  const double L = panel.left(), T = panel.top(), R = panel.right(), B = panel.bottom();
  drawBoxText(painter, ltrb(L + 16, T + 6, L + 276, T + 34), qs(style.title), {kWhite, 20, 600}, Align::left);

  const auto valueOf = [&](const TesmarResultsForFrame& results) {
    return style.force ? results.forceN() : results.pressurekPa();
  };
  // Legend, the last device of the order rightmost.
  double x = R - 16;
  const QFont legendFont = fontOf({kValueText, 14});
  const QFontMetricsF legendMetrics(legendFont);
  // Laid out from the right edge leftwards, hence the reverse order.
  for (auto device = _deviceOrder.rbegin(); device != _deviceOrder.rend(); ++device) {
    const auto* results = findEntry(current, *device);
    if (!results) continue;
    const QString text = legendMetrics.elidedText(
        qs(legendName(*device) + ": " + formatFixed(valueOf(**results), style.digits) + " " + style.unit),
        Qt::ElideRight, 280);
    const double width = legendMetrics.horizontalAdvance(text);
    painter.setFont(legendFont);
    painter.setPen(QColor::fromRgba(kValueText));
    painter.drawText(QPointF(x - width, T + 11 + legendMetrics.ascent()), text);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colourOf(*device)));
    painter.drawEllipse(QPointF(x - width - 13, T + 21), 6, 6);
    painter.setBrush(Qt::NoBrush);
    // The dot reaches 19 pixels left of the text, so a step of 34 leaves 15 before the next entry.
    x = x - width - 34;
  }

  const double x0 = L + 72, y0 = T + 40, x1 = R - 20, y1 = B - 30;
  const std::int64_t now = t.count();
  // During the first 10 s the window stands still at 0 and the cursor travels; later the window
  // slides with the cursor at its right edge. At 4 s of a long measurement it covers 0 to 10 s, at
  // 25 s it covers 15 to 25 s.
  const std::int64_t s = now > kWindowUs ? now - kWindowUs : 0;
  const std::int64_t e = now > kWindowUs ? now : std::min<std::int64_t>(kWindowUs, spec.measurementDuration.count());
  // At least 1, because positions are divided by it and a measurement may have no duration.
  const std::int64_t span = std::max<std::int64_t>(1, e - s);

  painter.setPen(QPen(QColor::fromRgba(kGridLine), 1));
  for (int i = 0; i <= 5; ++i) {
    const double gx = x0 + (x1 - x0) * i / 5;
    const double gy = y0 + (y1 - y0) * i / 5;
    painter.drawLine(QPointF(gx, y0), QPointF(gx, y1));
    painter.drawLine(QPointF(x0, gy), QPointF(x1, gy));
  }
  painter.setPen(QPen(QColor::fromRgba(kPlotFrame), 1));
  painter.drawRect(ltrb(x0, y0, x1, y1));

  const auto period = spec.sampleRate.count();
  // Values are divided by this, so a top of zero or less is replaced by 1.
  const double scaleTop = style.scaleTop > 0 ? style.scaleTop : 1;
  for (const auto& device : _deviceOrder) {
    const auto* list = chunkList(device);
    if (!list || list->empty() || period < 1) continue;
    // The division rounds down, so the first frame may begin just before the window; the clamp in
    // addFrame then puts it on the left edge.
    const std::int64_t first = std::max(_chunkStart, s / period);
    // The curve ends at the current frame, although the chunk holds later ones.
    const std::int64_t last = std::min(frame, _chunkEnd - 1);
    if (last < first) continue;
    const std::int64_t columns = std::max<std::int64_t>(1, std::lround(x1 - x0));
    // Thins the curve to about the plot's width in pixels: 1000 frames over 400 columns give a
    // step of 2 and some 500 points.
    const std::int64_t step = std::max<std::int64_t>(1, (last - first + 1) / columns);
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(std::min<std::int64_t>(last - first + 2, columns + 2)));
    // A frame without a result adds no point, so the line runs straight across the gap. Values
    // outside the scale are held at the plot's edge.
    const auto addFrame = [&](std::int64_t f) {
      const auto* shown = resultAt(*list, f);
      if (!shown) return;
      const double fx = std::clamp(static_cast<double>(f * period - s) / static_cast<double>(span), 0.0, 1.0);
      const double fy = std::clamp(valueOf(*shown) / scaleTop, 0.0, 1.0);
      line.append(QPointF(x0 + fx * (x1 - x0), y1 - fy * (y1 - y0)));
    };
    for (std::int64_t f = first; f <= last; f += step) addFrame(f);
    // Added on its own because the steps may jump over it. If the loop ended on it, the point is
    // merely doubled.
    addFrame(last);
    strokeSeries(painter, line, colourOf(device));
  }

  // The clamp matters when t runs past a measurement shorter than 10 s: at 8 s of a 6 s
  // measurement the cursor stays at the right edge.
  const double cursor = x0 + std::clamp(static_cast<double>(now - s) / static_cast<double>(span), 0.0, 1.0) * (x1 - x0);
  painter.setPen(QPen(QColor::fromRgba(kWhite), 2));
  painter.drawLine(QPointF(cursor, y0), QPointF(cursor, y1));

  drawBoxText(painter, ltrb(x0 - 64, y0 - 8, x0 - 8, y0 + 12), qs(formatFixed(style.scaleTop, style.digits)),
              {kAxisText, 13}, Align::right);
  drawBoxText(painter, ltrb(x0 - 64, y1 - 10, x0 - 8, y1 + 10), "0", {kAxisText, 13}, Align::right);
  drawBoxText(painter, ltrb(x0, y1 + 4, x0 + 90, y1 + 24), qs(secondsLabel(s)), {kAxisText, 13}, Align::left);
  drawBoxText(painter, ltrb(x1 - 90, y1 + 4, x1, y1 + 24), qs(secondsLabel(e)), {kAxisText, 13}, Align::right);
  const double centre = (x0 + x1) / 2;
  drawBoxText(painter, ltrb(centre - 70, y1 + 4, centre + 70, y1 + 24), qs(compositeClockText(t)), {kWhite, 14},
              Align::centre);
}

}  // namespace quantorium
