#pragma once
// Small maximum-pressure pictures of an archived pressure measurement, one per sensor, painted from
// the values the archive index keeps (no measurement file is opened). Pictures are painted on one
// worker and kept by their inputs, so a list of hundreds of rows paints each picture once and the
// UI thread only copies finished images.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QCoro/QCoroTask>

#include "archive_catalog/archive_metadata.h"
#include "domain/color_palette.h"
#include "foundation/completer.h"
#include "foundation/stream.h"

namespace quantorium {

class DisplaySettingsCubit;
struct DisplaySettingsState;
class WorkerThread;

// The one colour scale of the previews; it does not follow the user's palette.
const TesmarColorPalette& mppPreviewPalette();

// The display settings a preview draws with.
struct MppPreviewBorder {
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1;
  double maskBorderWidth = 3;
  std::uint32_t borderColor = 0xFF000000;

  static MppPreviewBorder from(const DisplaySettingsState& state);
  bool operator==(const MppPreviewBorder&) const = default;
};

// A sensor summary to paint, with the fingerprint of what its picture depends on (computed once).
struct MppPreviewSource {
  explicit MppPreviewSource(ArchiveSensorCardSummary summary);
  ArchiveSensorCardSummary summary;
  std::uint64_t fingerprint;
};

// The picture of one summary at a size in device pixels, as the sensor painter draws it.
QImage paintMppPreview(const ArchiveSensorCardSummary& summary, QSize pixels, const MppPreviewBorder& border);

class MppPreviewPainter : public std::enable_shared_from_this<MppPreviewPainter> {
 public:
  static constexpr std::size_t kDefaultCapacity = 600;

  static std::shared_ptr<MppPreviewPainter> create(std::size_t capacity = kDefaultCapacity);
  ~MppPreviewPainter();

  // The picture when it is painted already.
  std::optional<QImage> cached(const MppPreviewSource& source, QSize pixels, const MppPreviewBorder& border);
  // Paints on the worker unless cached; completes on the caller's loop.
  QCoro::Task<QImage> picture(std::shared_ptr<const MppPreviewSource> source, QSize pixels, MppPreviewBorder border);

  int paintCount() const { return _paintCount; }

 private:
  explicit MppPreviewPainter(std::size_t capacity);
  struct Key {
    std::uint64_t fingerprint;
    int width, height;
    MppPreviewBorder border;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  using Entries = std::list<std::pair<Key, QImage>>;

  void keep(const Key& key, QImage image);

  std::size_t _capacity;
  std::unique_ptr<WorkerThread> _worker;
  Entries _entries;  // most recently used first
  std::unordered_map<Key, Entries::iterator, KeyHash> _index;
  // Requests for a picture being painted wait for that one.
  std::unordered_map<Key, std::vector<Completer<QImage>>, KeyHash> _painting;
  int _paintCount = 0;
};

// One sensor's picture: empty until the painter has it, repainted when the border changes.
class MppPreviewIcon : public QWidget {
 public:
  MppPreviewIcon(std::shared_ptr<const MppPreviewSource> source, std::shared_ptr<MppPreviewPainter> painter,
                 MppPreviewBorder border, QWidget* parent = nullptr);
  void setBorder(MppPreviewBorder border);
  // True once the picture for the current size and border is shown.
  bool isPainted() const { return _painted; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const MppPreviewSource> _source;
  std::shared_ptr<MppPreviewPainter> _painter;
  MppPreviewBorder _border;
  bool _painted = false;
  bool _requested = false;
  QSize _requestedSize;
};

// The previews of a card summary, left sensor first: none without a previewable sensor, else a
// box 92 high, 72 wide for one preview and 88 for more, shared equally with 2 px on either side.
class TrailingMppIcons : public QWidget {
 public:
  static constexpr int kHeight = 92;
  static constexpr int kWidthOne = 72;
  static constexpr int kWidthMore = 88;

  // The display settings are optional (their defaults are used without them).
  TrailingMppIcons(std::shared_ptr<MppPreviewPainter> painter, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                   QWidget* parent = nullptr);
  ~TrailingMppIcons() override;

  void setSummary(const std::optional<ArchiveCardSummary>& summary);
  const std::vector<MppPreviewIcon*>& icons() const { return _icons; }

 private:
  std::shared_ptr<MppPreviewPainter> _painter;
  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  MppPreviewBorder _border;
  std::optional<ArchiveCardSummary> _summary;
  std::vector<MppPreviewIcon*> _icons;
  Subscription _settings;
};

}  // namespace quantorium
