/*
 * Shows the stored sync points of several videos in one table and lets the user choose a video.
 * The constructor sorts each video's points through VideoSynchronizationMap, writes one row per
 * point and tags the cells with the full path. A click reads that path back and passes it to
 * select(), which stores it and repaints the table. chooseVideoToSync wraps this in a coroutine
 * that turns the dialog's result into a path or nothing.
 */
#include "preview_video/video_sync_overview_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "camera/video_synchronization_map.h"
#include "widgets/dialog_answer.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kMaxWidth = 1200;
constexpr int kContentWidth = 1100;
constexpr int kVideoCellWidth = 280;
constexpr const char* kNoValue = "—";

QIcon greenCheck() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor("#2e7d32"), 2.5));
  painter.drawPolyline(QPolygonF({QPointF(2, 8.5), QPointF(6.5, 13), QPointF(14, 3.5)}));
  return QIcon(pixmap);
}

// For display only: videos in different folders can share this name, so rows are matched by full
// path instead.
QString baseName(const std::string& path) {
  return QString::fromStdString(std::filesystem::path(path).filename().string());
}

// Enabled but neither selectable nor editable: clicks still arrive, while the highlight is left to
// select().
QTableWidgetItem* cell(const QString& text, bool numeric) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (numeric) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

QString formatOverviewMilliseconds(std::chrono::microseconds time) {
  return QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 3);
}

// A negative number brings its own minus and zero gets no sign: 2900 against 3000 ms gives
// "-100.000".
QString formatSyncDifference(const SyncPoint& point) {
  const auto difference = point.videoDuration - point.measurementDuration;
  return (difference.count() > 0 ? QStringLiteral("+") : QString()) + formatOverviewMilliseconds(difference);
}

VideoSyncOverviewDialog::VideoSyncOverviewDialog(InsertionOrderedMap<std::string, VideoSync> videos, QWidget* parent)
    : QDialog(parent), _videos(std::move(videos)) {
  setObjectName("videoSyncOverviewDialog");
  const auto& texts = uiTexts(this);
  setWindowTitle(texts.selectVideoToSync());
  setMaximumWidth(kMaxWidth);
  // The first video is preselected, so Open has an answer without any click; an empty map leaves
  // no selection.
  if (!_videos.empty()) _selected = _videos.front().first;

  auto* column = new QVBoxLayout(this);
  _table = new QTableWidget(this);
  _table->setObjectName(kTable);
  _table->setColumnCount(5);
  _table->setHorizontalHeaderLabels({texts.syncVideoLabel(), texts.syncPointLabel(), texts.syncMeasurementTimeMs(),
                                     texts.syncVideoTimeMs(), texts.syncDifferenceMs()});
  _table->verticalHeader()->hide();
  _table->verticalHeader()->setMinimumSectionSize(48);
  _table->verticalHeader()->setMaximumSectionSize(64);
  _table->verticalHeader()->setDefaultSectionSize(48);
  _table->setSelectionMode(QAbstractItemView::NoSelection);
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _table->setWordWrap(true);
  _table->setTextElideMode(Qt::ElideRight);
  _table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  _table->setColumnWidth(0, kVideoCellWidth);
  for (const auto& [path, sync] : _videos) {
    const auto points = VideoSynchronizationMap(sync, false).points();
    // A video without points still takes one row, otherwise it could not be seen or chosen.
    const std::size_t rows = std::max<std::size_t>(1, points.size());
    for (std::size_t i = 0; i < rows; ++i) {
      const int row = _table->rowCount();
      _table->insertRow(row);
      // The name stands on the video's first row only. select() relies on this blank text to place
      // the check mark, while the tooltip and path go on each row.
      auto* video = cell(i == 0 ? baseName(path) : QString(), false);
      video->setToolTip(QString::fromStdString(path));
      _table->setItem(row, 0, video);
      if (points.empty()) {
        _table->setItem(row, 1, cell(texts.noVideoSyncPoints(), false));
        for (int c = 2; c < 5; ++c) _table->setItem(row, c, cell(kNoValue, true));
      } else {
        const auto& point = points[i];
        _table->setItem(row, 1, cell(QStringLiteral("Sync %1").arg(i + 1), false));
        _table->setItem(row, 2, cell(formatOverviewMilliseconds(point.measurementDuration), true));
        _table->setItem(row, 3, cell(formatOverviewMilliseconds(point.videoDuration), true));
        _table->setItem(row, 4, cell(formatSyncDifference(point), true));
      }
      for (int c = 0; c < 5; ++c) {
        _table->item(row, c)->setData(kPathRole, QString::fromStdString(path));
        _table->item(row, c)->setData(kPathRole + 1, static_cast<int>(i) + 1);
      }
    }
  }
  _table->resizeColumnsToContents();
  // resizeColumnsToContents() has just fitted this column to its text too, so the fixed width is
  // set again to keep long names from widening it.
  _table->setColumnWidth(0, kVideoCellWidth);
  for (int c = 1; c < 5; ++c) _table->setColumnWidth(c, _table->columnWidth(c) + 24);
  // Comes after the final widths because wrapped text decides the row height, which the header
  // keeps between 48 and 64 pixels.
  _table->resizeRowsToContents();
  connect(_table, &QTableWidget::cellClicked, this, [this](int row, int) {
    // Column 0 carries the path even where its text is blank, so a click on any row of a video
    // finds it.
    if (auto* item = _table->item(row, 0)) select(item->data(kPathRole).toString().toStdString());
  });
  const int screenHeight = screen() ? screen()->availableGeometry().height() : 700;
  // Takes 55 % of the usable screen height within 120 to 420 pixels: a height of 1080 gives 594,
  // cut to 420, and the fallback of 700 gives 385.
  _table->setFixedSize(kContentWidth, std::clamp(static_cast<int>(screenHeight * 0.55), 120, 420));
  column->addWidget(_table);

  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName(kCancelButton);
  _open = buttons->addButton(texts.open(), QDialogButtonBox::AcceptRole);
  _open->setObjectName(kOpenButton);
  _open->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_open, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(buttons);
  // Runs once the table is filled, since it paints existing items. The argument is the string
  // inside _selected, which select() then assigns to itself without changing it.
  if (_selected) select(*_selected);
  _open->setEnabled(_selected.has_value());
}

// Repaints the whole table instead of tracking the previous choice: rows with this path get the
// highlight colours and all others go back to an empty brush, which means the default look.
void VideoSyncOverviewDialog::select(const std::string& path) {
  _selected = path;
  const QString chosen = QString::fromStdString(path);
  const QBrush highlight = palette().brush(QPalette::Highlight);
  const QBrush highlightText = palette().brush(QPalette::HighlightedText);
  for (int row = 0; row < _table->rowCount(); ++row) {
    const bool mine = _table->item(row, 0)->data(kPathRole).toString() == chosen;
    for (int c = 0; c < 5; ++c) {
      auto* item = _table->item(row, c);
      item->setBackground(mine ? highlight : QBrush());
      item->setForeground(mine ? highlightText : QBrush());
    }
    auto* video = _table->item(row, 0);
    video->setIcon(mine && !video->text().isEmpty() ? greenCheck() : QIcon());
  }
}

// Opens the dialog as a child of context and suspends until it is answered. A null context gives
// no answer at once.
QCoro::Task<std::optional<std::string>> chooseVideoToSync(QWidget* context,
                                                          InsertionOrderedMap<std::string, VideoSync> videos) {
  if (!context) co_return std::nullopt;
  auto* dialog = new VideoSyncOverviewDialog(std::move(videos), context);
  // The dialog is destroyed along with its parent, which may happen during the wait, so the guard
  // is checked before selected() is read.
  QPointer<VideoSyncOverviewDialog> guard(dialog);
  const auto answer = co_await answerOf(dialog);
  if (!answer || *answer != QDialog::Accepted || !guard) co_return std::nullopt;
  co_return guard->selected();
}

}  // namespace quantorium
