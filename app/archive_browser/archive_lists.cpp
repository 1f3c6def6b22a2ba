/*
 * Builds the archive's widget tree from a copy of the page's inputs: month cards hold day cards,
 * day cards hold identification sections, and those hold one row per file; the identifier cards
 * hold rows directly. A card makes its content the first time it opens, so its closure keeps
 * copies of the data it needs. Rows start from the metadata in the inputs and then follow the
 * indexer's updates. Selection is not decided here: checkboxes and menus call back to the page,
 * which rebuilds the lists. Open cards are remembered by key in a set shared with the page.
 */
#include "archive_browser/archive_lists.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "archive_browser/archive_page_data.h"
#include "archive_browser/mpp_preview_icons.h"
#include "archive_catalog/archive_file_names.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/path_text.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The inputs are copied into closures that may run much later, but the catalogue is held by plain
// pointer, so it has to outlive the cards.
const AppLocalizations& textsOf(const ArchiveListInputs& inputs) {
  return inputs.texts ? *inputs.texts : uiTexts(nullptr);
}

QLocale catalogueLocale(const ArchiveListInputs& inputs) { return QLocale(q(textsOf(inputs).localeName())); }

QDateTime localDateTimeOf(SystemTime time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString isoDate(SystemTime time) { return q(formatIso8601Local(time)); }

// A three-state box that reports clicks only; the page decides and the list is rebuilt.
QCheckBox* scopeCheckbox(const QString& key, const QString& tooltip, ArchiveSelectionScopeStatus status,
                         std::function<void()> action) {
  auto* box = new QCheckBox;
  box->setObjectName(key);
  box->setTristate(true);
  box->setCheckState(status == ArchiveSelectionScopeStatus::all       ? Qt::Checked
                     : status == ArchiveSelectionScopeStatus::partial ? Qt::PartiallyChecked
                                                                      : Qt::Unchecked);
  box->setToolTip(tooltip);
  // clicked is emitted for user clicks and not for setCheckState, so setting the state in code
  // never triggers the action.
  QObject::connect(box, &QCheckBox::clicked, box, [action = std::move(action)] { action(); });
  return box;
}

QColor badgeColour(const std::string& filename, const QPalette& palette) {
  // Cuts at the last dot, so "a.b.load" counts as load. A name without a dot is compared whole.
  // Endings not listed, .drevix among them, get the last colour.
  const auto dot = filename.rfind('.');
  const std::string extension = archive::asciiLowered(dot == std::string::npos ? filename : filename.substr(dot + 1));
  if (extension == "load" || extension == "pdo") return palette.color(QPalette::Highlight);
  if (extension == "tesmar") return QColor(0x00, 0x89, 0x7b);
  return QColor(0xb3, 0x26, 0x1e);
}

}  // namespace

// No state and a state that is not loaded both give empty values; only an error state also sets
// the unreadable flag. A row can therefore tell a file not yet indexed from one that failed.
DayListTileValues dayListTileValues(const std::optional<MetadataState>& state) {
  DayListTileValues values;
  values.unreadable = state && state->isError();
  if (!state || !state->isLoaded()) return values;
  const auto& metadata = state->metadata();
  if (const auto* pressure = metadata.tesmar()) {
    values.comment = pressure->report.mainHeader.comment().value_or("");
  } else if (const auto* force = metadata.ombrilex()) {
    values.comment = force->report.comment();
  }
  values.identification = identificationOf(*state);
  values.cardSummary = metadata.cardSummary();
  values.startTime = startTimeFromMetadata(metadata);
  return values;
}

// The three lists are filled independently and missing values are skipped, so positions need not
// match between them. One sensor with only a name "Sole" and a second with only a force give
// "Sole, " and that force, with no gap marking what is absent.
std::string sensorSummaryValues(const ArchiveCardSummary& summary) {
  std::vector<std::string> names, forces, pressures;
  for (const auto& sensor : summary.sensorSummaries) {
    const std::string name = QString::fromStdString(sensor.geometryName).trimmed().toStdString();
    if (!name.empty()) names.push_back(name);
    if (sensor.maximumForceN) forces.push_back(formatArchiveForce(*sensor.maximumForceN));
    if (sensor.maximumPressureKpa) pressures.push_back(formatArchivePressure(*sensor.maximumPressureKpa));
  }
  auto joined = [](const std::vector<std::string>& parts, const std::string& by) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : by) + part;
    return out;
  };
  std::vector<std::string> parts;
  // A list with no entries is left out completely, so no stray comma appears. With nothing known
  // the result is an empty string.
  for (const auto& list : {names, forces, pressures}) {
    if (!list.empty()) parts.push_back(joined(list, "/"));
  }
  return joined(parts, ", ");
}

// Only the file, the tap callback and the unreadable text are kept from the inputs, which lets
// later index updates redraw the row without them.
DayListTile::DayListTile(LocalUlmeraxFile file, int number, std::optional<MetadataState> state,
                         const ArchiveListInputs& inputs, QWidget* parent)
    : QFrame(parent), _file(std::move(file)), _onTap(inputs.onTap),
      _unreadableText(textsOf(inputs).measurementFileCorrupted()) {
  setObjectName(q("archive-day-file:" + _file.path()));
  setMinimumHeight(92);
  // Selection is read once, here. A row does not follow later changes, so the list must be rebuilt
  // to show them.
  const bool selected = inputs.isSelected && inputs.isSelected(_file);
  // Without auto fill Qt would not paint the Window colour set below, and the selected row would
  // look like the others.
  setAutoFillBackground(selected);
  if (selected) {
    QPalette shade = palette();
    QColor colour = shade.color(QPalette::Highlight);
    colour.setAlphaF(0.35);
    shade.setColor(QPalette::Window, colour);
    setPalette(shade);
  }
  auto* row = new QHBoxLayout(this);
  // The number is zero-based, so the badge shows one more: 0 appears as 1.
  auto* badge = new QLabel(QString::number(number + 1));
  badge->setObjectName("archive-day-file-badge");
  badge->setFixedSize(40, 40);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(QString("background:%1;color:white;border-radius:8px;")
                           .arg(badgeColour(_file.filename(), palette()).name()));
  row->addWidget(badge);
  auto* when = new QVBoxLayout;
  _date = new QLabel;
  _time = new QLabel;
  when->addWidget(_date);
  when->addWidget(_time);
  auto* whenBox = new QWidget;
  whenBox->setMinimumWidth(92);
  whenBox->setLayout(when);
  row->addWidget(whenBox);
  auto* main = new QVBoxLayout;
  auto* name = new QLabel(q(_file.filename()));
  name->setObjectName("archive-day-file-name");
  name->setWordWrap(true);
  QFont title = name->font();
  title.setBold(true);
  name->setFont(title);
  main->addWidget(name);
  _subtitle = new QLabel;
  _subtitle->setObjectName("archive-day-file-subtitle");
  _subtitle->setWordWrap(true);
  main->addWidget(_subtitle);
  row->addLayout(main, 1);
  if (inputs.previews) {
    _previews = new TrailingMppIcons(inputs.previews, inputs.displaySettings);
    row->addWidget(_previews, 0, Qt::AlignVCenter);
  }
  if (inputs.trailing) {
    // The callback may return null for a file that has no trailing widget.
    if (QWidget* end = inputs.trailing(_file)) row->addWidget(end, 0, Qt::AlignVCenter);
  }
  // Has to come after the labels and the preview icons are made, because it writes to them, and
  // before subscribing, so the row has its first values whatever the indexer does.
  show(state);
  if (inputs.indexer) {
    // The callback holds a guarded pointer that turns null when the row is deleted, so a late
    // update does nothing.
    QPointer<DayListTile> self(this);
    _subscription = inputs.indexer->metadataFor(_file.path(), [self](const MetadataState& next) {
      if (self) self->show(next);
    });
  }
}

DayListTile::~DayListTile() { _subscription.cancel(); }

// Redraws everything that depends on the index record, both for the first state and for each
// update. The name hides QWidget::show(), so a call without arguments does not compile through
// this type.
void DayListTile::show(const std::optional<MetadataState>& state) {
  // Must be first: the date, time and subtitle texts below are computed from these values.
  _values = dayListTileValues(state);
  _date->setText(dateText());
  _time->setText(timeText());
  const QString subtitle = subtitleText();
  _subtitle->setText(subtitle);
  // A hidden label takes no room in the layout, so a row without details has no blank line.
  _subtitle->setVisible(!subtitle.isEmpty());
  // An unreadable file is marked: its reason in the error colour, and a property tools can read.
  setProperty("unreadable", _values.unreadable);
  // The style is cleared again when a later state can be read, since the same row may go from
  // unreadable to loaded.
  _subtitle->setStyleSheet(_values.unreadable ? QStringLiteral("color: #b3261e;") : QString());
  if (_previews) _previews->setSummary(_values.cardSummary);
}

std::optional<SystemTime> DayListTile::knownStartTime() const {
  // The default time serves as the mark for "no date in the name". A name that held exactly that
  // instant would also count as having none.
  if (_values.startTime) return _values.startTime;
  // Until the index has read the file, the start its name holds; a name without one gives nothing.
  const SystemTime named = archive::dateFromFilename(_file.nameWithoutExtension(), SystemTime{});
  if (named == SystemTime{}) return std::nullopt;
  return named;
}

QString DayListTile::dateText() const {
  const auto start = knownStartTime();
  if (!start) return "--";
  return localDateTimeOf(*start).toString("yyyy-MM-dd");
}

QString DayListTile::timeText() const {
  const auto start = knownStartTime();
  if (!start) return "--:--:--";
  return localDateTimeOf(*start).toString("HH:mm:ss");
}

// One line per known item, in a fixed order: the unreadable reason, the comment, the
// identification, the duration, the sensor values. A 12 second recording with no comment or
// identification starts with "12s". Nothing known gives an empty text, which hides the label.
QString DayListTile::subtitleText() const {
  QStringList lines;
  if (_values.unreadable) lines << _unreadableText;
  if (!_values.comment.empty()) lines << q(_values.comment);
  const std::string label = measurementIdentificationLabel(_values.identification);
  if (!label.empty()) lines << q(label);
  if (_values.cardSummary) {
    lines << QString::number(_values.cardSummary->durationSeconds) + "s";
    if (!_values.cardSummary->sensorSummaries.empty()) lines << q(sensorSummaryValues(*_values.cardSummary));
  }
  return lines.join('\n');
}

void DayListTile::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // Releasing outside the row cancels the tap, as with a button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
    const auto file = _file;
    // The callable is copied as well as the file: it would otherwise be destroyed along with the
    // row while still running.
    const auto tap = _onTap;
    tap(file);  // the page may rebuild the list and delete this row
  }
}

ArchiveExpansionCard::ArchiveExpansionCard(const QString& key, const QString& title, std::function<QWidget*()> content,
                                           std::shared_ptr<std::set<QString>> expanded, QWidget* parent)
    : QFrame(parent), _makeContent(std::move(content)), _expanded(std::move(expanded)) {
  // The object name doubles as the key in the expanded set, so it must be set before setExpanded
  // can run.
  setObjectName(key);
  setFrameShape(QFrame::StyledPanel);
  _layout = new QVBoxLayout(this);
  _headerRow = new QWidget;
  auto* header = new QHBoxLayout(_headerRow);
  header->setContentsMargins(0, 0, 0, 0);
  _header = new QToolButton;
  _header->setText(title);
  _header->setCheckable(true);
  _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _header->setArrowType(Qt::RightArrow);
  _header->setAutoRaise(true);
  header->addWidget(_header, 1);
  _layout->addWidget(_headerRow);
  connect(_header, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
  // Runs after the connection and the layout are ready, because opening builds the content and
  // checks the header button.
  if (_expanded && _expanded->count(key)) setExpanded(true);
}

// Opens or folds the card, whether called from code or by the header button. The content is made
// once and only hidden on folding, so its rows stay alive and keep following the index. Without a
// shared set the state is simply not recorded.
void ArchiveExpansionCard::setExpanded(bool expanded) {
  if (expanded && !_content) {
    _content = _makeContent();
    _layout->addWidget(_content);
  }
  if (_content) _content->setVisible(expanded);
  if (_expanded) {
    if (expanded) _expanded->insert(objectName());
    else _expanded->erase(objectName());
  }
  _header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  // Keeps the button in step when the call came from code. setChecked emits toggled and enters
  // this method once more, but by then the button matches, so it stops there. The repeated set and
  // visibility changes have no further effect.
  if (_header->isChecked() != expanded) _header->setChecked(expanded);
}

// Three files get the numbers 2, 1 and 0, shown as 3, 2 and 1, so the first row carries the
// highest badge. A file with no entry in the metadata map starts without a state.
QWidget* dayListTiles(const std::vector<LocalUlmeraxFile>& files, const ArchiveListInputs& inputs) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    const auto& file = files[static_cast<std::size_t>(i)];
    std::optional<MetadataState> state;
    if (const auto at = inputs.metadata.find(file.path()); at != inputs.metadata.end()) state = at->second;
    layout->addWidget(new DayListTile(file, n - 1 - i, state, inputs));
  }
  return column;
}

// The status covers just the files of the day passed in. The month card passes a day already
// filtered, so hidden files do not count towards the checkbox.
QWidget* dayExpansionTile(const LocalDay& day, const ArchiveListInputs& inputs) {
  const auto paths = pathsOf(day.files);
  const auto status = inputs.statusFor ? inputs.statusFor(paths) : ArchiveSelectionScopeStatus::none;
  // The key holds no collapse generation, unlike the month's, so a day still in the expanded set
  // opens again when its month is next built.
  auto* card = new ArchiveExpansionCard("archive-day-" + isoDate(day.date), {},
                                        [day, inputs]() -> QWidget* {
                                          const auto sections =
                                              groupFilesByMeasurementIdentification(day.files, inputs.metadata);
                                          // Headers appear only if some section has a label. A day
                                          // where no file is identified is one plain list, without
                                          // a heading for missing identification.
                                          const bool headers = std::any_of(
                                              sections.begin(), sections.end(),
                                              [](const auto& s) { return !s.label.empty(); });
                                          auto* column = new QWidget;
                                          auto* layout = new QVBoxLayout(column);
                                          for (const auto& section : sections) {
                                            if (headers) {
                                              auto* header = new QLabel(
                                                  section.label.empty()
                                                      ? textsOf(inputs).measurementsWithoutIdentification()
                                                      : q(section.label));
                                              header->setObjectName("archive-section-header");
                                              layout->addWidget(header);
                                            }
                                            layout->addWidget(dayListTiles(section.files, inputs));
                                          }
                                          return column;
                                        },
                                        inputs.expanded);
  card->headerButton()->setText(catalogueLocale(inputs).toString(localDateTimeOf(day.date), "dd MMMM"));
  // Rebuilt from year, month and day, so the key depends on the calendar day alone and not on a
  // time of day within it.
  const QString dayKey = isoDate(localDateTime(detail::localCalendarDay(day.date).year,
                                               detail::localCalendarDay(day.date).month,
                                               detail::localCalendarDay(day.date).day));
  // The cast relies on the card's constructor giving the header row a QHBoxLayout. Changing that
  // layout means changing this and the month tile.
  auto* header = static_cast<QHBoxLayout*>(card->headerRow()->layout());
  const auto& texts = textsOf(inputs);
  if (inputs.selectionMode && inputs.onWeek) {
    const auto weekStatus = inputs.weekStatus ? inputs.weekStatus(day) : ArchiveSelectionScopeStatus::none;
    auto* menuButton = new QToolButton;
    menuButton->setObjectName("archive-week-menu-" + dayKey);
    menuButton->setToolTip(texts.selectWeek());
    menuButton->setText("7");
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    // Copied so that the menu actions, which outlive this call, do not refer to the inputs.
    auto onWeek = inputs.onWeek;
    menu->addAction(texts.selectWeek(), [onWeek, day] { onWeek(day, true); });
    QAction* unselect = menu->addAction(texts.unselectWeek(), [onWeek, day] { onWeek(day, false); });
    // Selecting is offered at all times, but unselecting only when something in the week is
    // selected. With no weekStatus callback the status is none and the action stays disabled.
    unselect->setEnabled(weekStatus != ArchiveSelectionScopeStatus::none);
    menuButton->setMenu(menu);
    header->addWidget(menuButton);
  }
  if (inputs.selectionMode && inputs.onDay) {
    // A click unselects only when everything is selected. A partly selected day passes true and
    // becomes a request to select the rest.
    const bool all = status == ArchiveSelectionScopeStatus::all;
    auto onDay = inputs.onDay;
    header->addWidget(scopeCheckbox("archive-day-checkbox-" + dayKey, all ? texts.unselectDay() : texts.selectDay(),
                                    status, [onDay, day, all] { onDay(day, !all); }));
  }
  return card;
}

// The checkbox status is taken from the files that pass the filter, while the onMonth callback
// receives the whole month, unfiltered.
QWidget* monthExpansionTile(const LocalMonth& month, const ArchiveListInputs& inputs) {
  const auto visible = visibleFilesForMonth(month, inputs.filter);
  const auto status = inputs.statusFor ? inputs.statusFor(pathsOf(visible)) : ArchiveSelectionScopeStatus::none;
  // With the generation in the key, raising it makes every month key new to the expanded set, so
  // the months come back folded.
  const QString key = "month-" + isoDate(month.date) + "-" + QString::number(inputs.collapseGeneration);
  auto* card = new ArchiveExpansionCard(key, {}, [month, inputs]() -> QWidget* {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (const auto& day : month.days) {
      const auto filtered = filteredDay(day, inputs.filter);
      // Days left empty by the filter get no card.
      if (filtered.files.empty()) continue;
      layout->addWidget(dayExpansionTile(filtered, inputs));
    }
    return column;
  }, inputs.expanded);
  card->headerButton()->setText(catalogueLocale(inputs).toString(localDateTimeOf(month.date), "MMMM yyyy"));
  if (inputs.selectionMode && inputs.onMonth) {
    const bool all = status == ArchiveSelectionScopeStatus::all;
    const auto& texts = textsOf(inputs);
    auto onMonth = inputs.onMonth;
    static_cast<QHBoxLayout*>(card->headerRow()->layout())
        ->addWidget(scopeCheckbox("archive-month-checkbox-" + isoDate(month.date),
                                  all ? texts.unselectMonth() : texts.selectMonth(), status,
                                  [onMonth, month, all] { onMonth(month, !all); }));
  }
  return card;
}

QWidget* monthlyFiles(const std::vector<LocalMonth>& months, const ArchiveListInputs& inputs) {
  auto* column = new QWidget;
  column->setObjectName("archive-months-" + QString::number(inputs.collapseGeneration));
  auto* layout = new QVBoxLayout(column);
  for (const auto& month : months) {
    // Tested before the card is made, so an opened month has at least one day to show.
    if (!monthHasFiles(month, inputs.filter)) continue;
    layout->addWidget(monthExpansionTile(month, inputs));
  }
  // The stretch takes the spare height and keeps the cards together at the top.
  layout->addStretch(1);
  return column;
}

// Shows the groups as given and applies no filter of its own, unlike the monthly list, so the
// caller passes files already filtered.
QWidget* identifierGroupedFiles(const std::vector<IdentifierArchiveGroup>& groups, const ArchiveListInputs& inputs) {
  auto* column = new QWidget;
  const QString generation = QString::number(inputs.collapseGeneration);
  column->setObjectName("identifier-groups-" + generation);
  auto* layout = new QVBoxLayout(column);
  for (const auto& group : groups) {
    auto* card = new ArchiveExpansionCard(
        q("identifier-group-" + group.key + "-") + generation, q(group.label),
        [files = group.files, inputs] { return dayListTiles(files, inputs); }, inputs.expanded);
    layout->addWidget(card);
  }
  layout->addStretch(1);
  return column;
}

}  // namespace quantorium
