#pragma once
// The archive's lists: one row per file (DayListTile), the day cards with their identification
// sections, the month cards, and the cards of the grouping by an identification field. Rows follow
// their file's index record; the cards are collapsed when made.
#include <QFrame>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_browser/archive_grouping.h"
#include "archive_browser/archive_selection.h"
#include "archive_catalog/archive_metadata.h"
#include "foundation/stream.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class AppLocalizations;
class ArchiveIndexerBloc;
class DisplaySettingsCubit;
class MppPreviewPainter;
class TrailingMppIcons;

// What the lists need from the page.
struct ArchiveListInputs {
  // The page's catalogue; English when none. The lists are built before they join the page.
  const AppLocalizations* texts = nullptr;
  std::function<void(const LocalUlmeraxFile&)> onTap;
  std::function<QWidget*(const LocalUlmeraxFile&)> trailing;  // optional
  ArchiveFilter filter = ArchiveFilter::all;
  int collapseGeneration = 0;
  std::map<std::string, MetadataState> metadata;
  std::shared_ptr<ArchiveIndexerBloc> indexer;  // optional: rows then follow their record
  std::shared_ptr<MppPreviewPainter> previews;  // optional: rows then show the MPP icons
  std::shared_ptr<DisplaySettingsCubit> displaySettings;  // optional: the icons' borders
  // The keys of the expanded cards; kept by the page so a rebuild keeps them open.
  std::shared_ptr<std::set<QString>> expanded = std::make_shared<std::set<QString>>();
  bool selectionMode = false;
  std::function<bool(const LocalUlmeraxFile&)> isSelected;                                    // optional
  std::function<ArchiveSelectionScopeStatus(const std::vector<std::string>&)> statusFor;      // optional
  std::function<ArchiveSelectionScopeStatus(const LocalDay&)> weekStatus;                     // optional
  std::function<void(const LocalMonth&, bool select)> onMonth;                                // optional
  std::function<void(const LocalDay&, bool select)> onDay;                                    // optional
  std::function<void(const LocalDay&, bool select)> onWeek;                                   // optional
};

// The values a row shows from its file's metadata state.
struct DayListTileValues {
  std::string comment;
  std::optional<MeasurementIdentification> identification;
  std::optional<ArchiveCardSummary> cardSummary;
  std::optional<SystemTime> startTime;
  bool unreadable = false;  // the index could not read the file
};
DayListTileValues dayListTileValues(const std::optional<MetadataState>& state);
// "Sole/Heel, 812.4 N/..., 310.2 kPa/...": the parts present, joined with ", ".
std::string sensorSummaryValues(const ArchiveCardSummary& summary);

class DayListTile : public QFrame {
 public:
  DayListTile(LocalUlmeraxFile file, int number, std::optional<MetadataState> state, const ArchiveListInputs& inputs,
              QWidget* parent = nullptr);
  ~DayListTile() override;

  const LocalUlmeraxFile& file() const { return _file; }
  const DayListTileValues& values() const { return _values; }
  TrailingMppIcons* previews() const { return _previews; }
  // The indexed start, else the one the file name holds.
  std::optional<SystemTime> knownStartTime() const;
  QString dateText() const;
  QString timeText() const;
  QString subtitleText() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void show(const std::optional<MetadataState>& state);

  LocalUlmeraxFile _file;
  std::function<void(const LocalUlmeraxFile&)> _onTap;
  DayListTileValues _values;
  QLabel* _date;
  QLabel* _time;
  QLabel* _subtitle;
  QString _unreadableText;  // the catalogue's reason, shown when the index could not read the file
  TrailingMppIcons* _previews = nullptr;
  Subscription _subscription;
};

// A card with a header that folds its content, made when first shown. Its key names it; it opens
// when made if the key is among the expanded ones, and records its state there.
class ArchiveExpansionCard : public QFrame {
 public:
  ArchiveExpansionCard(const QString& key, const QString& title, std::function<QWidget*()> content,
                       std::shared_ptr<std::set<QString>> expanded, QWidget* parent = nullptr);
  void setExpanded(bool expanded);
  bool isExpanded() const { return _content != nullptr && _content->isVisible(); }
  QToolButton* headerButton() const { return _header; }
  QWidget* headerRow() const { return _headerRow; }

 private:
  QToolButton* _header;
  QWidget* _headerRow;
  QVBoxLayout* _layout;
  std::function<QWidget*()> _makeContent;
  std::shared_ptr<std::set<QString>> _expanded;
  QWidget* _content = nullptr;
};

// The rows of a list of files, numbered n down to 1.
QWidget* dayListTiles(const std::vector<LocalUlmeraxFile>& files, const ArchiveListInputs& inputs);
QWidget* dayExpansionTile(const LocalDay& day, const ArchiveListInputs& inputs);
QWidget* monthExpansionTile(const LocalMonth& month, const ArchiveListInputs& inputs);
QWidget* monthlyFiles(const std::vector<LocalMonth>& months, const ArchiveListInputs& inputs);
QWidget* identifierGroupedFiles(const std::vector<IdentifierArchiveGroup>& groups, const ArchiveListInputs& inputs);

}  // namespace quantorium
