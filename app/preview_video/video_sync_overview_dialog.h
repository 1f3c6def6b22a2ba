#pragma once
// Every video of a measurement with all of its stored sync points in one table, so the offsets of
// the cameras can be compared; the user picks the video to synchronise.
//
//   auto path = co_await chooseVideoToSync(page, syncs);  // none when cancelled
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>

#include <chrono>
#include <optional>
#include <string>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_measurement.h"

class QPushButton;
class QTableWidget;

namespace quantorium {

// Milliseconds with exactly three fraction digits: 1500 µs is "1.500".
QString formatOverviewMilliseconds(std::chrono::microseconds time);
// Video time minus measurement time, "+" in front when above zero.
QString formatSyncDifference(const SyncPoint& point);

class VideoSyncOverviewDialog : public QDialog {
 public:
  static constexpr const char* kTable = "video-sync-overview-table";
  static constexpr const char* kOpenButton = "video-sync-overview-open";
  static constexpr const char* kCancelButton = "video-sync-overview-cancel";
  // The role under which each row carries its video path.
  static constexpr int kPathRole = Qt::UserRole + 1;

  // Full video path to its stored sync (empty for none), in the caller's order.
  explicit VideoSyncOverviewDialog(InsertionOrderedMap<std::string, VideoSync> videos, QWidget* parent = nullptr);

  const std::optional<std::string>& selected() const { return _selected; }
  QTableWidget* table() const { return _table; }
  QPushButton* openButton() const { return _open; }

 private:
  void select(const std::string& path);

  InsertionOrderedMap<std::string, VideoSync> _videos;
  std::optional<std::string> _selected;
  QTableWidget* _table = nullptr;
  QPushButton* _open = nullptr;
};

// Shows the dialog; the chosen video's path, or none when cancelled or the context went away.
QCoro::Task<std::optional<std::string>> chooseVideoToSync(QWidget* context,
                                                          InsertionOrderedMap<std::string, VideoSync> videos);

}  // namespace quantorium
