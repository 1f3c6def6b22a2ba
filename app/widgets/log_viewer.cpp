/*
 * Shows log entries as a scrolling list of tinted cards under a pane of file, search, level and
 * ordering controls. Control flows in a loop: a widget signal calls the cubit, the cubit publishes
 * a new state on its stream, and render copies that state into the widgets. The filtering result
 * comes ready-made in the state, so nothing here decides which entries match. Two things live
 * outside that state, the running-export flag and the text of the entry index field, and code that
 * changes them calls render itself. Exporting runs as a coroutine that may outlast the widget, so
 * it holds a guarded pointer and tests it after waiting.
 */
#include "widgets/log_viewer.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

#include "foundation/detached_task.h"
#include "widgets/log_cubit.h"
#include "widgets/snack_bar.h"

namespace quantorium {

// Gives the tint as 0xAARRGGBB, the byte order that blend takes apart. An entry without a level,
// or with the catch-all value, gets nullopt, which the delegate paints as the plain list
// background. Error and fatal share one tint.
std::optional<std::uint32_t> logEntryTint(std::optional<LogLevel> level) {
  if (!level) return std::nullopt;
  switch (*level) {
    case LogLevel::trace: return 0x7080B5E8u;
    case LogLevel::debug: return 0x707EBF91u;
    case LogLevel::info: return 0x70D6C478u;
    case LogLevel::warning: return 0x80DB9A5Eu;
    case LogLevel::error:
    case LogLevel::fatal: return 0x80D47D83u;
    case LogLevel::all: break;
  }
  return std::nullopt;
}

namespace {

// Mixes a translucent colour into an opaque surface and returns an opaque result, so the card can
// be filled in one pass. With alpha 0x70, a is 112/255, about 0.439; red 0x80 over white gives 128
// * 0.439 + 255 * 0.561 = 199.2, and adding 0.5 before the cast rounds it to 199.
QColor blend(QColor surface, std::uint32_t argb) {
  const double a = ((argb >> 24) & 0xff) / 255.0;
  auto mix = [a](int over, int under) { return static_cast<int>(over * a + under * (1 - a) + 0.5); };
  return QColor(mix((argb >> 16) & 0xff, surface.red()), mix((argb >> 8) & 0xff, surface.green()),
                mix(argb & 0xff, surface.blue()));
}

QString fileNameOf(const std::string& path) { return QString::fromStdString(logFileNameOf(path)); }

// The view is read by its explicit size, so it need not end in a null character. The empty check
// guards text[0], which must not be touched in an empty string.
QString capitalized(std::string_view name) {
  QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// A checkable button flips its own state on a click, before the cubit has answered. The chips made
// once in buildControls are therefore set again from the state in render, which has the last word.
QPushButton* chip(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setCheckable(true);
  button->setStyleSheet(
      "QPushButton { border: 1px solid #9e9e9e; border-radius: 12px; padding: 3px 10px; }"
      // The text colour is set with the light fill: a style's own checked text may be white.
      "QPushButton:checked { background: #c8dcf0; border-color: #4a78a8; color: #10243a; }");
  return button;
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Empties a layout for refilling. takeAt hands over ownership of the item, hence the delete; a
// stretch has no widget and goes with its item alone. Widgets are released with deleteLater
// because the rebuild may be running inside the click handler of one of these very chips, and
// deleting the sender during its own signal would crash.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace

// The visible entries of the current state; rows are painted by EntryDelegate.
class LogEntriesModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Called from render on state changes that may have nothing to do with the entries. The early
  // return matters, since a model reset makes the view throw away its item layout and build it
  // anew. The assignment has to sit between the begin and end calls so that the view never sees a
  // row count that disagrees with the data.
  void setEntries(SharedList<LogEntry> entries) {
    if (entries == _entries) return;
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
  }
  const SharedList<LogEntry>& entries() const { return _entries; }
  // A list has no children, so a valid parent must report 0 rows; the entries hang under the
  // invalid root index.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogEntry& entry = _entries[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(entry.text());
    // This is the entry's own number, which is not the row: once filters hide entries, row 0 may
    // well hold entry 57.
    if (role == Qt::UserRole) return entry.index();
    return {};
  }

 private:
  SharedList<LogEntry> _entries;
};

namespace {

// A card per entry: its number on the left, its text beside it, tinted by its level. Heights come
// from the line count, so laying out a long list measures no text.
class EntryDelegate final : public QStyledItemDelegate {
 public:
  EntryDelegate(LogEntriesModel* model, QObject* parent) : QStyledItemDelegate(parent), _model(model) {}

  // Must agree with paint: 16 is the 8 pixel padding above and below the text, 4 is the gap under
  // the card. A text with two newlines has three lines, so at a line spacing of 15 the row is 3 *
  // 15 + 16 + 4 = 65 high. Lines are not wrapped, so width has no influence on height, and a
  // trailing newline counts as one more line.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const LogEntry& entry = _model->entries()[static_cast<std::size_t>(index.row())];
    const int lines = 1 + static_cast<int>(std::count(entry.text().begin(), entry.text().end(), '\n'));
    return {option.rect.width(), lines * option.fontMetrics.lineSpacing() + 16 + 4};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Reads the entry straight from the model instead of through data(), which avoids a QVariant
    // and string conversion per role. The row must come from this same model; putting a sorting or
    // filtering proxy between it and the view would make the rows point at other entries.
    const LogEntry& entry = _model->entries()[static_cast<std::size_t>(index.row())];
    const QColor surface = option.palette.color(QPalette::Base);
    const auto tint = logEntryTint(entry.logLevel());
    const QColor fill = tint ? blend(surface, *tint) : surface;
    // Leaves the 4 pixels that sizeHint added at the bottom unpainted, which forms the gap between
    // cards.
    QRect card = option.rect.adjusted(0, 0, 0, -4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moving the edge by half a pixel centres the one pixel outline on a pixel row; with
    // antialiasing on, it would otherwise smear over two.
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter->fillPath(path, fill);
    painter->setPen(QColor(0, 0, 0, 30));
    painter->drawPath(path);
    painter->setPen(option.palette.color(QPalette::Text));
    // A fixed column of seven digits keeps the texts aligned from card to card, whatever the
    // length of each number.
    const int numberWidth = option.fontMetrics.horizontalAdvance(QStringLiteral("0000000"));
    const QRect inner = card.adjusted(8, 8, -8, -8);
    painter->drawText(QRect(inner.left(), inner.top(), numberWidth, inner.height()), Qt::AlignLeft | Qt::AlignTop,
                      QString::number(entry.index()));
    // TextDontClip lets a long line run past the inner rectangle instead of being cut at the
    // padding. No word wrap flag is given, in keeping with the line count in sizeHint.
    painter->drawText(inner.adjusted(numberWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                      QString::fromStdString(entry.text()));
    painter->restore();
  }

 private:
  LogEntriesModel* _model;
};

}  // namespace

// Builds all the widgets first and touches the state last, because render writes to nearly every
// member set up here. The cubit is held by reference and has to outlive the viewer.
ZelvoLogViewer::ZelvoLogViewer(LogCubit& cubit, QWidget* parent) : QWidget(parent), _cubit(cubit) {
  setObjectName("logViewer");
  // Without this, Qt delivers neither dragEnterEvent nor dropEvent to the widget.
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  _controlsArea = new QScrollArea(this);
  _controlsArea->setObjectName("controlsPane");
  _controlsArea->setWidgetResizable(true);
  // Keeping the bar always shown makes its width a constant, so layoutSearchFields can subtract it
  // without knowing whether the controls currently overflow.
  _controlsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _controlsArea->setFrameShape(QFrame::NoFrame);
  _controls = new QWidget(_controlsArea);
  auto* controlsLayout = new QVBoxLayout(_controls);
  controlsLayout->setContentsMargins(16, 16, 16, 16);
  // _controls must exist by now, since buildControls uses it as the parent of what it creates.
  buildControls(controlsLayout);
  _controlsArea->setWidget(_controls);
  outer->addWidget(_controlsArea);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  outer->addWidget(divider);

  _panel = new QStackedWidget(this);
  auto* loading = new QLabel(QStringLiteral("Loading..."), _panel);
  loading->setObjectName("loadingIndicator");
  loading->setAlignment(Qt::AlignCenter);
  _dropHint = new QLabel(QStringLiteral("Drop log files here or choose Add files to get started."), _panel);
  _dropHint->setObjectName("dropHint");
  _dropHint->setAlignment(Qt::AlignCenter);
  auto* column = new QWidget(_panel);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(12, 8, 12, 12);
  _warnings = new QFrame(column);
  _warnings->setObjectName("readWarnings");
  _warnings->setStyleSheet("#readWarnings { background: #fbf1e2; border-radius: 8px; }");
  auto* warningsLayout = new QVBoxLayout(_warnings);
  auto* warningsTitle = new QLabel(QStringLiteral("\u26A0 Some files could not be fully loaded"), _warnings);
  warningsTitle->setStyleSheet("color: #5D4037; font-weight: bold;");
  auto* warningsScroll = new QScrollArea(_warnings);
  warningsScroll->setWidgetResizable(true);
  // Caps the warnings so that a long list of issues scrolls inside its box and does not push the
  // entries out of the panel.
  warningsScroll->setMaximumHeight(72);
  warningsScroll->setFrameShape(QFrame::NoFrame);
  _warningsText = new QLabel(warningsScroll);
  _warningsText->setObjectName("readWarningsText");
  _warningsText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _warningsText->setStyleSheet("color: #5D4037;");
  warningsScroll->setWidget(_warningsText);
  warningsLayout->addWidget(warningsTitle);
  warningsLayout->addWidget(warningsScroll);
  _status = new QLabel(column);
  _status->setObjectName("status");
  _model = new LogEntriesModel(this);
  _entries = new QListView(column);
  _entries->setObjectName("entries");
  _entries->setModel(_model);
  _entries->setItemDelegate(new EntryDelegate(_model, _entries));
  _entries->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Batched layout places 2000 items at a time and returns to the event loop in between, so a very
  // long log does not freeze the window while it is being laid out.
  _entries->setLayoutMode(QListView::Batched);
  _entries->setBatchSize(2000);
  _entries->setFrameShape(QFrame::NoFrame);
  _entries->setSelectionMode(QAbstractItemView::NoSelection);
  // Copies the entry text alone; the number drawn beside it is not part of DisplayRole. Clicks are
  // still reported although selection is switched off.
  connect(_entries, &QListView::clicked, this, [](const QModelIndex& index) {
    QApplication::clipboard()->setText(index.data(Qt::DisplayRole).toString());
  });
  _noMatch = new QLabel(QStringLiteral("No matching entries. Adjust the filters or select another file."), column);
  _noMatch->setObjectName("noMatch");
  _noMatch->setAlignment(Qt::AlignCenter);
  columnLayout->addWidget(_warnings);
  columnLayout->addWidget(_status);
  columnLayout->addWidget(_entries, 1);
  columnLayout->addWidget(_noMatch, 1);
  // The order of these three calls fixes the page numbers that render uses: 0 for loading, 1 for
  // the drop hint, 2 for the column with warnings, status and entries.
  _panel->addWidget(loading);
  _panel->addWidget(_dropHint);
  _panel->addWidget(column);
  outer->addWidget(_panel, 1);

  // The listener captures this, so the subscription must not outlive the viewer; it is kept in a
  // member for that reason. The direct render below draws the present state without waiting for
  // the next change.
  _subscription = _cubit.stream().listen([this](const LogState& state) { render(state); });
  render(_cubit.state());
}

ZelvoLogViewer::~ZelvoLogViewer() = default;

// Creates the controls and wires their signals, but leaves visibility, enabled state and check
// marks to render. Handlers pass the user's wish to the cubit and mostly do not touch other
// widgets.
void ZelvoLogViewer::buildControls(QVBoxLayout* layout) {
  const LogState& state = _cubit.state();
  // Files
  layout->addWidget(heading(QStringLiteral("Log files"), _controls));
  auto* fileButtons = new QHBoxLayout();
  auto button = [this, fileButtons](const QString& text, const char* name) {
    auto* b = new QPushButton(text, _controls);
    b->setObjectName(name);
    fileButtons->addWidget(b);
    return b;
  };
  _addFiles = button(QStringLiteral("Add files"), "addFiles");
  _loadAppLogs = button(QStringLiteral("Load app logs"), "loadAppLogs");
  _refresh = button(QStringLiteral("Refresh logs"), "refreshLogs");
  _export = button(QStringLiteral("Export as text"), "exportAsText");
  _export->setToolTip(QStringLiteral("Export filtered entries or the full decoded source file"));
  _replace = button(QStringLiteral("Replace files"), "replaceFiles");
  _clear = button(QStringLiteral("Clear files"), "clearFiles");
  fileButtons->addStretch();
  layout->addLayout(fileButtons);
  // The cubit call returns a task, and a click handler cannot wait for one, so the task is handed
  // to runDetached. The outcome comes back through the state stream.
  connect(_addFiles, &QPushButton::clicked, this, [this] { runDetached(_cubit.pickAdditionalFiles()); });
  connect(_loadAppLogs, &QPushButton::clicked, this, [this] { runDetached(_cubit.loadAppLogs()); });
  connect(_refresh, &QPushButton::clicked, this, [this] { runDetached(_cubit.reloadFiles()); });
  connect(_export, &QPushButton::clicked, this, [this] { exportAsText(); });
  connect(_replace, &QPushButton::clicked, this, [this] { runDetached(_cubit.pickReplacementFiles()); });
  connect(_clear, &QPushButton::clicked, this, [this] { _cubit.clearFiles(); });
  _selectFilesCaption = new QLabel(QStringLiteral("Select files to include"), _controls);
  layout->addWidget(_selectFilesCaption);
  _fileChips = new QWidget(_controls);
  _fileChips->setObjectName("fileChips");
  // Passing the widget as parent installs the layout on it, so no pointer is kept. renderFileChips
  // casts this layout back to QHBoxLayout, so the type here and the cast there must change
  // together.
  new QHBoxLayout(_fileChips);
  _fileChips->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_fileChips);

  // Search
  _searchRow = new QWidget(_controls);
  auto* searchGrid = new QGridLayout(_searchRow);
  searchGrid->setContentsMargins(0, 8, 0, 0);
  searchGrid->setHorizontalSpacing(12);
  auto* searchBox = new QWidget(_searchRow);
  auto* searchBoxLayout = new QVBoxLayout(searchBox);
  searchBoxLayout->setContentsMargins(0, 0, 0, 0);
  searchBoxLayout->addWidget(new QLabel(QStringLiteral("Search entries"), searchBox));
  auto* searchLine = new QHBoxLayout();
  _search = new QLineEdit(QString::fromStdString(state.searchText), searchBox);
  _search->setObjectName("searchField");
  _search->setPlaceholderText(QStringLiteral("Show entries containing this text"));
  _clearSearch = new QToolButton(searchBox);
  _clearSearch->setObjectName("clearSearch");
  _clearSearch->setText(QStringLiteral("\u2715"));
  _clearSearch->setToolTip(QStringLiteral("Clear search"));
  searchLine->addWidget(_search);
  searchLine->addWidget(_clearSearch);
  searchBoxLayout->addLayout(searchLine);
  auto* excludeBox = new QWidget(_searchRow);
  auto* excludeBoxLayout = new QVBoxLayout(excludeBox);
  excludeBoxLayout->setContentsMargins(0, 0, 0, 0);
  excludeBoxLayout->addWidget(new QLabel(QStringLiteral("Exclude text"), excludeBox));
  auto* excludeLine = new QHBoxLayout();
  _exclude = new QLineEdit(excludeBox);
  _exclude->setObjectName("excludeField");
  _exclude->setPlaceholderText(QStringLiteral("Type a term, then press + or Enter"));
  _addExclusion = new QToolButton(excludeBox);
  _addExclusion->setObjectName("addExclusion");
  _addExclusion->setText(QStringLiteral("+"));
  _addExclusion->setToolTip(QStringLiteral("Add exclusion"));
  excludeLine->addWidget(_exclude);
  excludeLine->addWidget(_addExclusion);
  excludeBoxLayout->addLayout(excludeLine);
  searchGrid->addWidget(searchBox, 0, 0);
  searchGrid->addWidget(excludeBox, 0, 1);
  layout->addWidget(_searchRow);
  // textEdited fires for typing but not for setText, so render can write the field without sending
  // the text back to the cubit. Using textChanged here would close that loop.
  connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) { _cubit.setSearchText(text.toStdString()); });
  connect(_clearSearch, &QToolButton::clicked, this, [this] { _cubit.setSearchText(""); });
  // Here textChanged is the right signal: it also fires on clear(), so the button goes grey again
  // after a term has been added. A term made only of spaces counts as empty.
  connect(_exclude, &QLineEdit::textChanged, this,
          [this](const QString& text) { _addExclusion->setEnabled(!text.trimmed().isEmpty()); });
  connect(_exclude, &QLineEdit::returnPressed, this, [this] { addExcludedTermFromInput(); });
  connect(_addExclusion, &QToolButton::clicked, this, [this] { addExcludedTermFromInput(); });
  _addExclusion->setEnabled(false);
  _exclusionChips = new QWidget(_controls);
  _exclusionChips->setObjectName("exclusionChips");
  new QHBoxLayout(_exclusionChips);
  _exclusionChips->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_exclusionChips);

  // Levels
  layout->addWidget(heading(QStringLiteral("Log levels"), _controls));
  auto* levels = new QHBoxLayout();
  // The chip array and kLogViewerLevels are walked in step here and in render, so position i must
  // mean the same level in both.
  for (int i = 0; i < 6; ++i) {
    const LogLevel level = kLogViewerLevels[i];
    _levelChips[i] = chip(capitalized(levelName(level)), _controls);
    _levelChips[i]->setObjectName(QStringLiteral("level-") + QString::fromLatin1(levelName(level).data()));
    levels->addWidget(_levelChips[i]);
    // clicked reports user action only; setChecked in render does not emit it. Connecting toggled
    // instead would send state updates back to the cubit.
    connect(_levelChips[i], &QPushButton::clicked, this,
            [this, level](bool checked) { _cubit.setLogLevelEnabled(level, checked); });
  }
  _noLevel = chip(QStringLiteral("No level"), _controls);
  _noLevel->setObjectName("level-none");
  connect(_noLevel, &QPushButton::clicked, this, [this](bool checked) { _cubit.setEntriesWithoutLevelVisible(checked); });
  levels->addWidget(_noLevel);
  _enableAll = new QPushButton(QStringLiteral("Enable all levels"), _controls);
  _enableAll->setObjectName("enableAllLevels");
  _enableAll->setFlat(true);
  connect(_enableAll, &QPushButton::clicked, this, [this] { _cubit.enableAllLogLevels(); });
  levels->addWidget(_enableAll);
  levels->addStretch();
  layout->addLayout(levels);

  // Order and navigation
  layout->addWidget(heading(QStringLiteral("Order and navigation"), _controls));
  auto* order = new QHBoxLayout();
  _sort = chip(QStringLiteral("Sort by timestamp"), _controls);
  _sort->setObjectName("sortByTimestamp");
  _renumber = chip(QStringLiteral("Renumber by time"), _controls);
  _renumber->setObjectName("renumberByTime");
  _renumber->setToolTip(QStringLiteral("Number entries in timestamp order"));
  connect(_sort, &QPushButton::clicked, this, [this] { _cubit.toggleTimestampSorting(); });
  connect(_renumber, &QPushButton::clicked, this, [this] { _cubit.toggleTimestampRenumbering(); });
  order->addWidget(_sort);
  order->addWidget(_renumber);
  order->addStretch();
  layout->addLayout(order);
  auto* navigation = new QHBoxLayout();
  // One validator serves both number fields. It admits digits only, so a minus sign cannot be
  // typed, but it sets no limit on length; the handlers deal with numbers too large for int.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  _minimumIndex = new QLineEdit(state.minimumEntryIndex ? QString::number(*state.minimumEntryIndex) : QString(), _controls);
  _minimumIndex->setObjectName("hideBeforeIndex");
  _minimumIndex->setPlaceholderText(QStringLiteral("Hide before index"));
  _minimumIndex->setToolTip(QStringLiteral("Hide before index"));
  _minimumIndex->setFixedWidth(200);
  _minimumIndex->setValidator(digits);
  _clearMinimum = new QToolButton(_controls);
  _clearMinimum->setObjectName("clearEntryCutoff");
  _clearMinimum->setText(QStringLiteral("\u2715"));
  _clearMinimum->setToolTip(QStringLiteral("Clear entry cutoff"));
  _targetIndex = new QLineEdit(_controls);
  _targetIndex->setObjectName("entryIndex");
  _targetIndex->setPlaceholderText(QStringLiteral("Entry index"));
  _targetIndex->setToolTip(QStringLiteral("Entry index"));
  _targetIndex->setFixedWidth(150);
  _targetIndex->setValidator(digits);
  _goTo = new QPushButton(QStringLiteral("Go to entry"), _controls);
  _goTo->setObjectName("goToEntry");
  _backToTop = new QPushButton(QStringLiteral("Back to top"), _controls);
  _backToTop->setObjectName("backToTop");
  navigation->addWidget(_minimumIndex);
  navigation->addWidget(_clearMinimum);
  navigation->addWidget(_targetIndex);
  navigation->addWidget(_goTo);
  navigation->addWidget(_backToTop);
  navigation->addStretch();
  layout->addLayout(navigation);
  // An empty field and a number beyond the range of int both fail toInt and remove the cutoff.
  // Text that parses is later normalised by render: typing 007 sets 7, and the field then reads 7.
  connect(_minimumIndex, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    _cubit.setMinimumEntryIndex(ok ? std::optional<int>(value) : std::nullopt);
  });
  connect(_clearMinimum, &QToolButton::clicked, this, [this] { _cubit.setMinimumEntryIndex(std::nullopt); });
  connect(_targetIndex, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    // -1 is passed when the field holds no usable number. The validator keeps users from entering
    // it as an index themselves.
    _cubit.setTargetEntryIndex(ok ? value : -1);
    // The Go to button depends on the text of this field, which LogState does not carry. The state
    // may stay the same while the text changes, so the button is refreshed here and not left to
    // the stream.
    render(_cubit.state());
  });
  connect(_targetIndex, &QLineEdit::returnPressed, this, [this] { scrollToTargetEntry(); });
  connect(_goTo, &QPushButton::clicked, this, [this] { scrollToTargetEntry(); });
  connect(_backToTop, &QPushButton::clicked, this, [this] { scrollToVisibleEntry(0); });
}

// Brings the widgets in line with the given state. It may run at any time and repeatedly, so its
// steps set absolute values instead of toggling, and the costly parts (chips, model) return early
// when their input has not changed.
void ZelvoLogViewer::render(const LogState& state) {
  const bool hasFiles = !state.filePaths.empty();
  _loadAppLogs->setVisible(_cubit.canLoadAppLogs());
  _loadAppLogs->setEnabled(!state.isLoadingFiles);
  _refresh->setVisible(hasFiles);
  _refresh->setEnabled(!state.isLoadingFiles);
  _export->setText(_isExporting ? QStringLiteral("Exporting...") : QStringLiteral("Export as text"));
  _export->setEnabled(!_isExporting && !_cubit.exportableFilePaths().empty());
  _replace->setVisible(hasFiles);
  _clear->setVisible(hasFiles);
  _selectFilesCaption->setVisible(hasFiles);
  renderFileChips(state);
  renderExclusionChips(state);
  // Field synchronisation: written only when different, so typing is not disturbed.
  const QString search = QString::fromStdString(state.searchText);
  // setText moves the cursor to the end of the field, which would be noticed by someone typing in
  // the middle of a word.
  if (_search->text() != search) _search->setText(search);
  _clearSearch->setVisible(!state.searchText.empty());
  const QString minimum = state.minimumEntryIndex ? QString::number(*state.minimumEntryIndex) : QString();
  if (_minimumIndex->text() != minimum) _minimumIndex->setText(minimum);
  _clearMinimum->setVisible(state.minimumEntryIndex.has_value());
  for (int i = 0; i < 6; ++i) _levelChips[i]->setChecked(state.enabledLogLevels.contains(kLogViewerLevels[i]));
  _noLevel->setChecked(state.showEntriesWithoutLevel);
  _sort->setChecked(state.sortEntriesByTimestamp);
  _renumber->setChecked(state.renumberEntriesByTimestamp);
  // Needs both conditions: the state may still hold a visible target while the field has been
  // emptied.
  _goTo->setEnabled(!_targetIndex->text().isEmpty() && state.visibleTargetEntryIndex.has_value());
  _backToTop->setEnabled(!state.visibleEntries.empty());

  // The loading page appears only while there are no lines to show. A refresh with lines already
  // present leaves the old list on screen until the new one arrives. If no file is left but there
  // are read issues, the last page is chosen, since it is the one that displays them.
  if (state.isLoadingFiles && state.fileLines.empty()) {
    _panel->setCurrentIndex(0);
  } else if (state.filePaths.empty() && state.readIssues.empty()) {
    _panel->setCurrentIndex(1);
  } else {
    _panel->setCurrentIndex(2);
    _warnings->setVisible(!state.readIssues.empty());
    QStringList issues;
    for (const auto& issue : state.readIssues) issues << QString::fromStdString(issue);
    _warningsText->setText(issues.join('\n'));
    // A set counts a path once even if the list should name it twice.
    const std::set<std::string> active(state.activeFilePaths.begin(), state.activeFilePaths.end());
    _status->setText(QStringLiteral("%1 of %2 files active \u00B7 %3 entries shown \u00B7 Click an entry to copy its text")
                         .arg(active.size())
                         .arg(state.filePaths.size())
                         .arg(state.visibleEntries.size()));
    // The model is filled only on this page, so behind the other two it may still hold older
    // entries. scrollToVisibleEntry therefore checks against the model's row count, not the
    // state's.
    _model->setEntries(state.visibleEntries);
    _entries->setVisible(!state.visibleEntries.empty());
    _noMatch->setVisible(state.visibleEntries.empty());
  }
}

void ZelvoLogViewer::renderFileChips(const LogState& state) {
  // Rebuilds only when the paths or the active set differ from what was last drawn. Typing in the
  // search field also leads here, and recreating the chips each time would cost them focus and
  // make them flicker.
  if (state.filePaths == _shownFilePaths && state.activeFilePaths == _shownActivePaths) return;
  _shownFilePaths = state.filePaths;
  _shownActivePaths = state.activeFilePaths;
  clearLayout(_fileChips->layout());
  for (const std::string& path : state.filePaths) {
    const QString name = fileNameOf(path);
    // Only the caption is shortened, to 200 pixels; the object name keeps the whole file name and
    // the tooltip the full path, which tells apart equal names from different folders.
    auto* c = chip(QFontMetrics(font()).elidedText(name, Qt::ElideRight, 200), _fileChips);
    c->setObjectName(QStringLiteral("fileChip:") + name);
    c->setToolTip(QString::fromStdString(path));
    c->setChecked(std::find(state.activeFilePaths.begin(), state.activeFilePaths.end(), path) != state.activeFilePaths.end());
    // The path is captured by value, because the loop variable refers into a state that may be
    // gone by the time of the click.
    connect(c, &QPushButton::clicked, this, [this, path] { _cubit.toggleFileActive(path); });
    _fileChips->layout()->addWidget(c);
  }
  // clearLayout removed the previous stretch too, so a new one is added last to keep the chips
  // packed to the left.
  static_cast<QHBoxLayout*>(_fileChips->layout())->addStretch();
  _fileChips->setVisible(!state.filePaths.empty());
}

void ZelvoLogViewer::renderExclusionChips(const LogState& state) {
  if (state.excludedSearchTerms == _shownTerms) return;
  _shownTerms = state.excludedSearchTerms;
  clearLayout(_exclusionChips->layout());
  for (const std::string& term : state.excludedSearchTerms) {
    const QString text = QString::fromStdString(term);
    auto* c = new QPushButton(QStringLiteral("Exclude: ") + text + QStringLiteral("  \u2715"), _exclusionChips);
    c->setObjectName(QStringLiteral("exclusionChip:") + text);
    c->setToolTip(QStringLiteral("Remove exclusion: ") + text);
    connect(c, &QPushButton::clicked, this, [this, term] { _cubit.removeExcludedSearchTerm(term); });
    _exclusionChips->layout()->addWidget(c);
  }
  static_cast<QHBoxLayout*>(_exclusionChips->layout())->addStretch();
  _exclusionChips->setVisible(!state.excludedSearchTerms.empty());
}

void ZelvoLogViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Limits the controls to 60 percent of the height, so in a viewer 500 pixels high they get at
  // most 300 and scroll beyond that. The rest stays available to the entries.
  _controlsArea->setMaximumHeight(static_cast<int>(height() * 0.6));
  layoutSearchFields();
}

// Puts the exclude box beside the search box when there is room and beneath it otherwise. The box
// may be in either cell from the previous call, so both are looked up.
void ZelvoLogViewer::layoutSearchFields() {
  auto* grid = static_cast<QGridLayout*>(_searchRow->layout());
  QWidget* searchBox = grid->itemAtPosition(0, 0) ? grid->itemAtPosition(0, 0)->widget() : nullptr;
  QWidget* excludeBox = grid->itemAtPosition(0, 1) ? grid->itemAtPosition(0, 1)->widget()
                        : grid->itemAtPosition(1, 0) ? grid->itemAtPosition(1, 0)->widget()
                                                     : nullptr;
  if (!searchBox || !excludeBox) return;
  // The pane's width inside its margins and scroll bar.
  const int available = width() - 32 - _controlsArea->verticalScrollBar()->sizeHint().width();
  const bool sideBySide = available >= 640;
  // removeWidget only takes the box out of the grid; it keeps its parent and the text typed so
  // far. Without it, the box would be managed by two cells at once.
  grid->removeWidget(excludeBox);
  if (sideBySide) {
    grid->addWidget(excludeBox, 0, 1);
  } else {
    grid->addWidget(excludeBox, 1, 0);
  }
}

void ZelvoLogViewer::addExcludedTermFromInput() {
  // The check is needed although the add button is disabled for blank text, since Enter in the
  // field comes here as well. The term is stored without its outer spaces.
  const QString term = _exclude->text().trimmed();
  if (term.isEmpty()) return;
  _cubit.addExcludedSearchTerm(term.toStdString());
  _exclude->clear();
}

// The position is a row among the visible entries, not an entry number. Requests are ignored while
// the list is hidden, which includes the loading and drop hint pages, or when the row lies outside
// the model.
void ZelvoLogViewer::scrollToVisibleEntry(int position) {
  if (!_entries->isVisible() || position < 0 || position >= _model->rowCount()) return;
  _entries->scrollTo(_model->index(position), QAbstractItemView::PositionAtTop);
}

void ZelvoLogViewer::scrollToTargetEntry() {
  bool ok = false;
  const int value = _targetIndex->text().toInt(&ok);
  if (!ok) return;
  // The cubit translates the entry number into a row, and the next line reads that row from its
  // state. This order relies on the cubit having updated its state when the call returns. If
  // filters hide the entry there is no row, and the list stays where it is.
  _cubit.setTargetEntryIndex(value);
  if (auto position = _cubit.state().visibleTargetEntryIndex) scrollToVisibleEntry(*position);
}

namespace {

// A dialog of buttons; the index of the pressed one, or none when dismissed.
QCoro::Task<std::optional<int>> askWithButtons(QWidget* parent, const char* name, const QString& title,
                                               const QString& text, const QStringList& labels,
                                               const QStringList& tooltips, int emphasised) {
  // The parent window owns the dialog and may destroy it while the coroutine is suspended; the
  // guarded pointer turns null in that case, which is tested before deleteLater.
  QPointer<QDialog> dialog = new QDialog(parent->window());
  dialog->setObjectName(name);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  if (!text.isEmpty()) {
    auto* body = new QLabel(text, dialog);
    body->setObjectName("content");
    body->setWordWrap(true);
    layout->addWidget(body);
  }
  // Lives in the coroutine frame, so the click handlers can refer to it across the wait. It stays
  // empty when the dialog is closed without a button, for example with Escape.
  std::optional<int> answer;
  auto* buttons = new QHBoxLayout();
  for (int i = 0; i < labels.size(); ++i) {
    auto* b = new QPushButton(labels[i], dialog);
    b->setObjectName(labels[i]);
    // Push buttons in a dialog are auto-default, so Enter could trigger one the user never chose.
    b->setAutoDefault(false);
    if (i < tooltips.size()) b->setToolTip(tooltips[i]);
    if (i == emphasised) b->setStyleSheet("font-weight: bold;");
    QObject::connect(b, &QPushButton::clicked, dialog, [&answer, i, d = dialog.data()] {
      answer = i;
      d->accept();
    });
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  // open() returns at once, unlike exec(), and the wait below suspends only this coroutine; no
  // nested event loop is started.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return answer;
}

}  // namespace

// Asks which file if several can be exported, then asks how, then saves and reports the result in
// a snack bar. Dismissing either dialog ends the flow with nothing changed.
void ZelvoLogViewer::exportAsText() {
  // The pointer comes in as a parameter and not as a capture on purpose. Parameters are copied
  // into the coroutine frame, while captures stay in the lambda object, which is destroyed when
  // exportAsText returns, possibly long before the coroutine ends.
  auto flow = [](QPointer<ZelvoLogViewer> self) -> QCoro::Task<> {
    // A copy, so the index chosen in the dialog still fits the list even if the files change in
    // the meantime.
    const std::vector<std::string> paths = self->_cubit.exportableFilePaths();
    if (paths.empty()) co_return;
    std::string path = paths.front();
    if (paths.size() > 1) {
      QStringList labels, tips;
      for (const auto& p : paths) {
        labels << fileNameOf(p);
        tips << QString::fromStdString(p);
      }
      // The button order equals the order of paths, which lets the answer serve directly as an
      // index. -1 highlights no button.
      auto chosen = co_await askWithButtons(self, "chooseLogToExport", QStringLiteral("Choose a log to export"), {},
                                            labels, tips, -1);
      if (!self || !chosen) co_return;
      path = paths[static_cast<std::size_t>(*chosen)];
    }
    if (!self) co_return;
    auto how = co_await askWithButtons(
        self, "exportLogAsText", QStringLiteral("Export log as text"),
        QStringLiteral("Choose how to export ") + fileNameOf(path) +
            QStringLiteral(".\n\nFiltered: only matching entries, in the displayed order.\n\nFull source: all readable "
                           "entries, in their original order."),
        {QStringLiteral("Cancel"), QStringLiteral("Export full source"), QStringLiteral("Export filtered")}, {}, 2);
    // The answers follow the label order: 0 cancels, 1 exports the full source, 2 exports the
    // filtered entries. Reordering the labels means changing this test, the comparison with 2
    // below and the highlighted index.
    if (!self || !how || *how == 0) co_return;
    // Set only once the user has confirmed. The flag is not part of the state, so render is called
    // by hand to grey out the button and show the progress text.
    self->_isExporting = true;
    self->render(self->_cubit.state());
    try {
      auto saved = co_await self->_cubit.exportFileAsText(path, *how == 2);
      // An empty result produces no message; a failure arrives as an exception and is reported
      // below. Both paths then reach the code that resets the flag.
      if (self && saved) {
        if (auto* messenger = SnackBarMessenger::of(self)) {
          messenger->showSnackBar(QStringLiteral("Text file exported: ") + fileNameOf(*saved));
        }
      }
    } catch (const std::exception& e) {
      if (self) {
        if (auto* messenger = SnackBarMessenger::of(self)) {
          messenger->showSnackBar(QStringLiteral("Could not export log as text: ") + QString::fromUtf8(e.what()));
        }
      }
    }
    // The viewer may have been closed during the export, so its members may be touched only after
    // this test.
    if (!self) co_return;
    self->_isExporting = false;
    self->render(self->_cubit.state());
  };
  runDetached(flow(this));
}

void ZelvoLogViewer::dragEnterEvent(QDragEnterEvent* event) {
  // Accepting here is what makes Qt deliver the drop later. URLs of any kind are let through at
  // this point; addDropped sorts out those that are not local.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ZelvoLogViewer::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  addDropped(event->mimeData()->urls());
}

// Turns dropped URLs into file paths. A URL that is not a local file yields an empty path and is
// skipped. A folder contributes the files directly inside it, sorted by name, without descending:
// one holding b.log, a.log and a subfolder adds a.log, then b.log.
void ZelvoLogViewer::addDropped(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    QFileInfo info(path);
    if (info.isDir()) {
      const auto files = QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
      for (const QFileInfo& file : files) paths.push_back(file.absoluteFilePath().toStdString());
    } else {
      paths.push_back(path.toStdString());
    }
  }
  // All paths go to the cubit in a single call, so one drop is one load however many files it
  // brings.
  runDetached(_cubit.addFiles(std::move(paths)));
}

}  // namespace quantorium
