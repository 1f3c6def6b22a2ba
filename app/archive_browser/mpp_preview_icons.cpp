/*
 * Paints small pressure pictures on a worker thread and keeps them in a least-recently-used cache
 * that the icon widgets draw from. An icon's paint event looks in the cache; on a miss it starts a
 * detached request, which paints, stores the picture and triggers a repaint that finds it. Cache,
 * index and list of running paintings are touched only outside the worker job, which gets its
 * inputs by value or shared pointer, so they need no lock. The row widget builds one icon per
 * previewable sensor and passes border changes on to them.
 */
#include "archive_browser/mpp_preview_icons.h"

#include <QPainter>
#include <QPointer>


#include "foundation/detached_task.h"
#include "foundation/fingerprint.h"
#include "foundation/worker.h"
#include "pressure_views/sensor_painter.h"
#include "settings/display_settings_cubit.h"

namespace quantorium {

namespace {

// Covers the summary's inputs to paintMppPreview(). A new input used there must be added here, or
// the cache returns a picture painted from old values. The value count goes in before the raw
// bytes, so lists of different length differ from the start.
std::uint64_t fingerprintOf(const ArchiveSensorCardSummary& summary) {
  Fingerprint print;
  print.addReal(summary.pressureCutOffKpa);
  print.addInteger(static_cast<std::int64_t>(summary.mppValuesKpa.size()));
  print.addBytes(summary.mppValuesKpa.data(), summary.mppValuesKpa.size() * sizeof(double));
  if (summary.geometry) {
    print.addText(summary.geometry->sensorChirality());
    for (const auto& cell : summary.geometry->allCells()) {
      print.addInteger(static_cast<std::int64_t>(cell.scanningOrderNumber()));
      print.addInteger(static_cast<std::int64_t>(cell.status()));
      for (const auto& point : cell.polygonVectors()) {
        print.addReal(point.x);
        print.addReal(point.y);
      }
    }
  }
  return print.value;
}

}  // namespace

// Not part of the cache key, which works only because this palette is constant.
const TesmarColorPalette& mppPreviewPalette() {
  static const TesmarColorPalette palette({{20, 0xFF000000}, {40, 0xFF0000FF}, {60, 0xFF00FFFF}, {100, 0xFF00FF00},
                                           {150, 0xFFFFFF00}, {220, 0xFFFF0000}, {300, 0xFFFF00FF}});
  return palette;
}

MppPreviewBorder MppPreviewBorder::from(const DisplaySettingsState& state) {
  return {state.shouldDrawColoredBorder, state.borderWidth, state.maskBorderWidth,
          static_cast<std::uint32_t>(state.cellBorderColorArgb)};
}

// The parameter is already moved from when the fingerprint is computed, hence this->summary. It
// also relies on summary being declared before fingerprint.
MppPreviewSource::MppPreviewSource(ArchiveSensorCardSummary summary)
    : summary(std::move(summary)), fingerprint(fingerprintOf(this->summary)) {}

QImage paintMppPreview(const ArchiveSensorCardSummary& summary, QSize pixels, const MppPreviewBorder& border) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The geometry is dereferenced further down, so this check must come first; such a summary gives
  // a fully transparent picture.
  if (!summary.hasMppPreview() || pixels.isEmpty()) return image;
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = summary.pressureCutOffKpa;
  settings.shouldDrawColoredBorder = border.shouldDrawColoredBorder;
  settings.borderWidth = border.borderWidth;
  settings.maskBorderWidth = border.maskBorderWidth;
  settings.borderColor = border.borderColor;
  settings.drawBorder = true;
  SensorPainterCaches caches(summary.geometry->allCells().size());
  const AdjustedTesmarFrame frame(TesmarFrame::empty(), summary.mppValuesKpa);
  SensorPainter painter(frame, *summary.geometry, mppPreviewPalette(), std::move(settings), &caches, {});
  QPainter onImage(&image);
  onImage.setClipRect(QRect(QPoint(0, 0), pixels));
  painter.paint(onImage, pixels);
  return image;
}

std::size_t MppPreviewPainter::KeyHash::operator()(const Key& key) const {
  Fingerprint print;
  print.value = key.fingerprint;
  // Width takes the upper 32 bits and height the lower: 72 x 92 gives 72 * 2^32 + 92. The unsigned
  // cast keeps a negative height from spreading its sign over the width.
  print.addInteger(static_cast<std::int64_t>(key.width) << 32 | static_cast<std::uint32_t>(key.height));
  print.addInteger(static_cast<std::int64_t>(key.border.shouldDrawColoredBorder));
  print.addReal(key.border.borderWidth);
  print.addReal(key.border.maskBorderWidth);
  print.addInteger(static_cast<std::int64_t>(key.border.borderColor));
  return static_cast<std::size_t>(print.value);
}

// The constructor is private, so make_shared cannot be used; picture() needs the object to be
// owned by a shared_ptr.
std::shared_ptr<MppPreviewPainter> MppPreviewPainter::create(std::size_t capacity) {
  return std::shared_ptr<MppPreviewPainter>(new MppPreviewPainter(capacity));
}

// At least one entry, since with a capacity of 0 keep() would drop the picture it had just added.
MppPreviewPainter::MppPreviewPainter(std::size_t capacity)
    : _capacity(std::max<std::size_t>(capacity, 1)), _worker(std::make_unique<WorkerThread>("mpp-previews")) {}

MppPreviewPainter::~MppPreviewPainter() { _worker->stop(); }

std::optional<QImage> MppPreviewPainter::cached(const MppPreviewSource& source, QSize pixels,
                                                const MppPreviewBorder& border) {
  const auto found = _index.find(Key{source.fingerprint, pixels.width(), pixels.height(), border});
  if (found == _index.end()) return std::nullopt;
  // A hit becomes the newest entry. Splicing moves the list node itself, so the iterators in the
  // index stay valid.
  _entries.splice(_entries.begin(), _entries, found->second);
  return found->second->second;
}

void MppPreviewPainter::keep(const Key& key, QImage image) {
  if (auto found = _index.find(key); found != _index.end()) {
    found->second->second = std::move(image);
    _entries.splice(_entries.begin(), _entries, found->second);
    return;
  }
  _entries.emplace_front(key, std::move(image));
  _index.emplace(key, _entries.begin());
  while (_entries.size() > _capacity) {
    // The index entry goes first, because its key is read from the list entry that is popped next.
    _index.erase(_entries.back().first);
    _entries.pop_back();
  }
}

QCoro::Task<QImage> MppPreviewPainter::picture(std::shared_ptr<const MppPreviewSource> source, QSize pixels,
                                               MppPreviewBorder border) {
  // Keeps the painter alive while the coroutine is suspended, even if every icon lets go of it.
  auto self = shared_from_this();
  if (auto image = cached(*source, pixels, border)) co_return *image;
  const Key key{source->fingerprint, pixels.width(), pixels.height(), border};
  if (auto painting = _painting.find(key); painting != _painting.end()) {
    Completer<QImage> waiter;
    painting->second.push_back(waiter);
    co_return co_await waiter.future();
  }
  // The empty waiter list marks the key as being painted. It must exist before the await, so that
  // a second request for the same key joins it instead of painting again.
  _painting[key];
  QImage image = co_await runOnWorker(*_worker, [source, pixels, border] {
    return paintMppPreview(source->summary, pixels, border);
  });
  ++self->_paintCount;
  self->keep(key, image);
  // The waiters are taken out and the key erased before any is completed, so a resumed waiter that
  // asks again finds the cached picture and cannot disturb this loop.
  auto waiters = std::move(self->_painting[key]);
  self->_painting.erase(key);
  for (auto& waiter : waiters) waiter.complete(image);
  co_return image;
}

namespace {

// Asks for the picture and repaints the icon once it is there, unless the icon is gone by then.
QCoro::Task<> requestPicture(QPointer<QWidget> icon, std::shared_ptr<MppPreviewPainter> painter,
                             std::shared_ptr<const MppPreviewSource> source, QSize pixels, MppPreviewBorder border) {
  (void)co_await painter->picture(std::move(source), pixels, border);
  if (icon) icon->update();
}

}  // namespace

MppPreviewIcon::MppPreviewIcon(std::shared_ptr<const MppPreviewSource> source, std::shared_ptr<MppPreviewPainter> painter,
                               MppPreviewBorder border, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _painter(std::move(painter)), _border(border) {
  setObjectName("archive-mpp-preview");
  setAttribute(Qt::WA_TranslucentBackground);
}

void MppPreviewIcon::setBorder(MppPreviewBorder border) {
  if (border == _border) return;
  _border = border;
  // The size may be unchanged, so without this reset paintEvent() would take the old request for
  // the new border's.
  _requested = false;
  update();
}

void MppPreviewIcon::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  // Pictures are made in device pixels: a 68 x 92 icon at ratio 1.5 needs 102 x 138. Setting the
  // ratio on the copy below draws it at 68 x 92 again and leaves the cached image as it was.
  const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
  if (auto image = _painter->cached(*_source, pixels, _border)) {
    image->setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), *image);
    _painted = true;
    return;
  }
  _painted = false;
  // One request per size and border; a resize or a border change asks again.
  if (_requested && pixels == _requestedSize) return;
  _requested = true;
  _requestedSize = pixels;
  runDetached(requestPicture(QPointer<QWidget>(this), _painter, _source, pixels, _border));
}

TrailingMppIcons::TrailingMppIcons(std::shared_ptr<MppPreviewPainter> painter,
                                   std::shared_ptr<DisplaySettingsCubit> displaySettings, QWidget* parent)
    : QWidget(parent), _painter(std::move(painter)), _displaySettings(std::move(displaySettings)) {
  setObjectName("archive-mpp-previews");
  setFixedSize(0, 0);
  if (_displaySettings) {
    _border = MppPreviewBorder::from(_displaySettings->state());
    _settings = _displaySettings->stream().listen([this](const DisplaySettingsState& state) {
      _border = MppPreviewBorder::from(state);
      for (auto* icon : _icons) icon->setBorder(_border);
    });
  }
  setVisible(false);
}

// The listener captures this, so it must end before the icons and the border go.
TrailingMppIcons::~TrailingMppIcons() { _settings.cancel(); }

void TrailingMppIcons::setSummary(const std::optional<ArchiveCardSummary>& summary) {
  if (summary == _summary) return;
  _summary = summary;
  for (auto* icon : _icons) delete icon;
  _icons.clear();
  // These point into _summary, not into the argument, and hold only until the next change of
  // summary; each icon gets its own copy.
  std::vector<const ArchiveSensorCardSummary*> shown;
  if (_summary) {
    for (const auto& sensor : _summary->sensorSummaries)
      if (sensor.hasMppPreview()) shown.push_back(&sensor);
  }
  if (shown.empty()) {
    setFixedSize(0, 0);
    setVisible(false);
    return;
  }
  const int width = shown.size() == 1 ? kWidthOne : kWidthMore;
  setFixedSize(width, kHeight);
  // Whole pixels, the remainder stays free on the right: three sensors share 88 as 29 each, giving
  // icons 25 wide at x = 2, 31 and 60.
  const int share = width / static_cast<int>(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto* icon = new MppPreviewIcon(std::make_shared<const MppPreviewSource>(*shown[i]), _painter, _border, this);
    icon->setGeometry(static_cast<int>(i) * share + 2, 0, share - 4, kHeight);
    // Qt does not show a child by itself when it is added to a parent that is already visible.
    icon->show();
    _icons.push_back(icon);
  }
  setVisible(true);
}

}  // namespace quantorium
