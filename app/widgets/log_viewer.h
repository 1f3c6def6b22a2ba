#pragma once
// The log viewer: the controls (files, search, levels, order and navigation, export) over the
// list of entries of a LogCubit. The viewer keeps no log data of its own and never closes the
// cubit; its host owns it.

#include <QWidget>

#include <cstdint>
#include <optional>

#include "foundation/log_level.h"
#include "foundation/stream.h"

class QListView;
class QUrl;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;

namespace quantorium {

class LogCubit;
struct LogState;
class LogEntriesModel;

// The tint of an entry's card over the surface colour, none for an entry without a level.
std::optional<std::uint32_t> logEntryTint(std::optional<LogLevel> level);

class ZelvoLogViewer : public QWidget {
 public:
  explicit ZelvoLogViewer(LogCubit& cubit, QWidget* parent = nullptr);
  ~ZelvoLogViewer() override;

  // Jumps to a position of the visible entries, putting it at the top.
  void scrollToVisibleEntry(int position);
  QListView* entryList() const { return _entries; }
  // What dropping these files and folders does: a folder gives the plain files directly inside it.
  void addDropped(const QList<QUrl>& urls);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildControls(QVBoxLayout* layout);
  void render(const LogState& state);
  void renderFileChips(const LogState& state);
  void renderExclusionChips(const LogState& state);
  void layoutSearchFields();
  void addExcludedTermFromInput();
  void scrollToTargetEntry();
  void exportAsText();

  LogCubit& _cubit;
  Subscription _subscription;
  LogEntriesModel* _model;
  QScrollArea* _controlsArea;
  QWidget* _controls;
  // Files
  QPushButton *_addFiles, *_loadAppLogs, *_refresh, *_export, *_replace, *_clear;
  QLabel* _selectFilesCaption;
  QWidget* _fileChips;
  // Search
  QWidget* _searchRow;
  QLineEdit *_search, *_exclude;
  QToolButton *_clearSearch, *_addExclusion;
  QWidget* _exclusionChips;
  // Levels
  QPushButton* _levelChips[6];
  QPushButton *_noLevel, *_enableAll;
  // Order and navigation
  QPushButton *_sort, *_renumber, *_goTo, *_backToTop;
  QLineEdit *_minimumIndex, *_targetIndex;
  QToolButton* _clearMinimum;
  // Entries panel
  QStackedWidget* _panel;
  QLabel* _dropHint;
  QWidget* _warnings;
  QLabel* _warningsText;
  QLabel* _status;
  QListView* _entries;
  QLabel* _noMatch;
  bool _isExporting = false;
  std::vector<std::string> _shownFilePaths, _shownActivePaths, _shownTerms;
};

}  // namespace quantorium
