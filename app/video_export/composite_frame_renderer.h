#pragma once
// Paints the graphics layer of one composite output frame: the pressure maps of every device with
// palettes and current values, the scrolling force and peak-pressure histories with legends and
// time axes, and each camera slot's border, caption bar and "no video" card. Camera interiors with
// a video frame stay transparent: the encoder lays this layer over the scaled videos.
//
// Output: 1920 × 1080 RGBA, 8 bits a channel, premultiplied alpha, rows top to bottom, no padding.
// Only one chunk of per-frame results (at least 512 frames, spanning the 10 s history window
// before the current frame and as much after it) is held, so memory does not grow with the
// measurement; the per-device painter caches survive chunk reloads.
//
// Thread contract: one thread, the one that calls prepare, renderFrame and dispose (the export run
// drives it on its worker); its front end belongs to that thread too.

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/results_frame.h"
#include "pressure_views/sensor_painter.h"
#include "video_export/composite_export_spec.h"

class QPainter;

namespace quantorium {

class TesmarIoMagician;

inline constexpr std::size_t kCompositeFrameBytes = std::size_t{kCompositeWidth} * kCompositeHeight * 4;

// The frames a chunk covers: start inclusive, end exclusive.
struct CompositeChunkRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const CompositeChunkRange&) const = default;
};

// Frames in the 10 s history window at the period (at least 1).
std::int64_t historyWindowFrames(std::chrono::microseconds samplePeriod);
// The chunk loaded for frame f.
CompositeChunkRange compositeChunkFor(std::int64_t frame, std::int64_t windowFrames, std::int64_t measurementFrames);
// "01:05.250": minutes (not wrapped at 60), seconds and milliseconds of t.
std::string compositeClockText(std::chrono::microseconds t);
// "512.3 N  •  88 kPa"
std::string compositeValueLine(double forceN, int forceDigits, double pressurekPa, int pressureDigits);

class TesmarCompositeFrameRenderer {
 public:
  explicit TesmarCompositeFrameRenderer(std::shared_ptr<TesmarIoMagician> files);
  ~TesmarCompositeFrameRenderer();

  QCoro::Task<> prepare(TesmarCompositeVideoExportSpec spec);
  // Throws std::logic_error before prepare.
  QCoro::Task<QByteArray> renderFrame(std::chrono::microseconds measurementTime);
  QCoro::Task<> dispose();

  bool prepared() const { return _prepared; }
  CompositeChunkRange chunk() const { return {_chunkStart, _chunkEnd}; }
  // Chunks read since construction.
  int chunkLoads() const { return _chunkLoads; }

 private:
  struct PainterCache {
    SensorPainterCaches caches;
    SensorPainterCacheStatus status;
    std::optional<AdjustedTesmarFrame> lastFrame;
  };
  using CurrentResults = InsertionOrderedMap<TesmarOfflineDeviceInformation, const TesmarResultsForFrame*>;

  void reset();
  QCoro::Task<> ensureChunk(std::int64_t frame);
  QCoro::Task<> loadChunk(std::int64_t frame);
  const std::vector<TesmarResultsForFrame>* chunkList(const TesmarOfflineDeviceInformation& device) const;
  // The result a device's list of the chunk shows at line frame f, or null.
  const TesmarResultsForFrame* resultAt(const std::vector<TesmarResultsForFrame>& list, std::int64_t f) const;
  std::string legendName(const TesmarOfflineDeviceInformation& device) const;
  std::uint32_t colourOf(const TesmarOfflineDeviceInformation& device) const;

  void paintCameraSlot(QPainter& painter, const QRectF& slot, const TesmarCompositeVideoTrack& track,
                       std::chrono::microseconds t);
  void paintPressurePanel(QPainter& painter, const QRectF& panel, const CurrentResults& current);
  void paintDeviceCell(QPainter& painter, const QRectF& cell, const TesmarOfflineDeviceInformation& device,
                       const TesmarResultsForFrame& results);
  struct HistoryStyle {
    std::string title;
    std::string unit;
    int digits = 0;
    bool force = true;  // forceN, else pressurekPa
    double scaleTop = 1;
  };
  void paintHistoryPanel(QPainter& painter, const QRectF& panel, const HistoryStyle& style, const CurrentResults& current,
                         std::int64_t frame, std::chrono::microseconds t);

  std::shared_ptr<TesmarIoMagician> _files;
  std::optional<TesmarCompositeVideoExportSpec> _spec;
  std::optional<ResolvedTesmarCompositeLayout> _layout;
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<TesmarResultsForFrame>> _chunkResults;
  std::int64_t _chunkStart = 0;
  std::int64_t _chunkEnd = 0;
  std::vector<TesmarOfflineDeviceInformation> _deviceOrder;
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::uint32_t> _deviceColours;
  std::vector<std::pair<TesmarOfflineDeviceInformation, std::unique_ptr<PainterCache>>> _painterCaches;
  bool _prepared = false;
  int _chunkLoads = 0;
  QImage _image;  // reused between frames
};

}  // namespace quantorium
