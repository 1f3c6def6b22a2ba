/*
 * Edits a list of sync points as rows of two text fields, with one selected point open for typing.
 * The host owns the data: the editor holds the last inputs, and load() rebuilds the rows from them
 * whenever the points or the selection change. A playback position only overwrites the text of the
 * selected fields; apply() turns that text into a new list. Reset and restore go through
 * replace(). Both paths check the order of the points first, then report the selection, reload the
 * rows and report the points.
 */
#include "preview_video/video_sync_points_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "camera/video_synchronization_map.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The limit becomes 1e15 µs, which fits a 64-bit integer and is still exact as a double.
constexpr double kMaxMilliseconds = 1e12;
constexpr int kListHeight = 220;
constexpr int kSelectWidth = 85;
constexpr int kFieldWidth = 225;

// Gives the points in order of measurement time along with the validity check; rows and selection
// numbers follow this order.
VideoSynchronizationMap mapOf(const VideoSync& sync) { return VideoSynchronizationMap(sync, false); }

}  // namespace

// Prints three decimals, then cuts the zeros at the end together with a point left bare: 1500 µs
// goes from "1.500" to "1.5", and 2000000 µs from "2000.000" to "2000". Zeros of the whole part
// stay because the decimals always stand between them and the end.
QString formatSyncMilliseconds(std::chrono::microseconds time) {
  QString text = QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 3);
  static const QRegularExpression trailing(R"(\.?0+$)");
  const auto match = trailing.match(text);
  if (match.hasMatch()) text.remove(match.capturedStart(), match.capturedLength());
  return text.isEmpty() ? QStringLiteral("0") : text;
}

std::optional<std::chrono::microseconds> parseSyncMilliseconds(const QString& text) {
  QString normalised = text.trimmed();
  normalised.replace(',', '.');
  bool ok = false;
  const double ms = normalised.toDouble(&ok);
  if (!ok || !std::isfinite(ms) || ms < 0 || ms > kMaxMilliseconds) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(ms * 1000.0)));
}

VideoSyncPointsEditor::VideoSyncPointsEditor(VideoSyncPointsEditorInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName("videoSyncPointsEditor");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  _header = new QToolButton(this);
  _header->setObjectName("video-sync-section");
  _header->setText(texts.videoSynchronization());
  _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _header->setCheckable(true);
  _header->setChecked(true);
  _header->setArrowType(Qt::DownArrow);
  _header->setAutoRaise(true);
  column->addWidget(_header);

  _body = new QWidget(this);
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(_body);
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(kListHeight);
  scroll->setFrameShape(QFrame::NoFrame);
  _rows = new QWidget(scroll);
  _rowsLayout = new QVBoxLayout(_rows);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setAlignment(Qt::AlignTop);
  scroll->setWidget(_rows);
  body->addWidget(scroll);

  _error = new QLabel(_body);
  _error->setObjectName(kErrorText);
  _error->setWordWrap(true);
  _error->setStyleSheet("color: #d32f2f;");
  _error->hide();
  body->addWidget(_error);
  _hint = new QLabel(_body);
  _hint->setObjectName(kHintText);
  _hint->setWordWrap(true);
  _hint->hide();
  body->addWidget(_hint);

  auto* buttons = new QHBoxLayout;
  _add = new QPushButton(texts.addVideoSyncPoint(), _body);
  _add->setObjectName(kAddButton);
  connect(_add, &QPushButton::clicked, this, [this] {
    if (_inputs.onAddPoint) _inputs.onAddPoint();
  });
  _apply = new QPushButton(texts.updateVideoSyncPoint(), _body);
  _apply->setObjectName(kApplyButton);
  connect(_apply, &QPushButton::clicked, this, [this] { apply(); });
  auto* reset = new QPushButton(texts.reset(), _body);
  reset->setObjectName(kResetButton);
  // An empty list passes the validity check, so reset can share the path of restore.
  connect(reset, &QPushButton::clicked, this, [this] { replace(VideoSync{}); });
  auto* restore = new QPushButton(texts.restoreSavedSynchronization(), _body);
  restore->setObjectName(kRestoreButton);
  // Reads the saved points at the time of the click, so later inputs are taken into account.
  connect(restore, &QPushButton::clicked, this, [this] { replace(_inputs.savedVideoSync); });
  for (auto* button : {_add, _apply, reset, restore}) buttons->addWidget(button);
  buttons->addStretch(1);
  body->addLayout(buttons);
  column->addWidget(_body);

  connect(_header, &QToolButton::toggled, this, [this](bool open) {
    _body->setVisible(open);
    _header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });

  // The rows must exist before the position can be written into them.
  load(_inputs.videoSync);
  showCurrentPosition();
}

// Points and selection decide on a rebuild, which discards typed text. With both unchanged the
// rows stay, so a new hint or callback does not interrupt typing.
void VideoSyncPointsEditor::setInputs(VideoSyncPointsEditorInputs inputs) {
  const bool reload = inputs.videoSync != _inputs.videoSync || inputs.selectedPoint != _inputs.selectedPoint;
  const bool moved = inputs.currentPosition != _inputs.currentPosition;
  _inputs = std::move(inputs);
  if (reload) load(_inputs.videoSync);
  else refreshState();
  // Follows the reload, which would otherwise overwrite the position with the stored times. After
  // a mere change of selection the stored times stay in view.
  if (moved) showCurrentPosition();
}

QLineEdit* VideoSyncPointsEditor::field(int index) const {
  if (index < 0 || index >= fieldCount()) return nullptr;
  return _fields[static_cast<std::size_t>(index)];
}

// isHidden() tells whether the label itself was hidden; isVisible() would also be false while the
// section is collapsed, and the error would seem gone.
QString VideoSyncPointsEditor::errorText() const { return _error->isHidden() ? QString() : _error->text(); }

QString VideoSyncPointsEditor::fieldError(int index) const {
  if (index < 0 || index >= fieldCount()) return {};
  auto* label = _fieldErrors[static_cast<std::size_t>(index)];
  return label->isHidden() ? QString() : label->text();
}

// Empty both for an index outside the fields and for text that does not parse.
std::optional<std::chrono::microseconds> VideoSyncPointsEditor::duration(int index) const {
  auto* edit = field(index);
  return edit ? parseSyncMilliseconds(edit->text()) : std::nullopt;
}

// Replaces all rows with new ones for the given list, which need not be the one in _inputs:
// apply() and replace() show their result before the host has confirmed it.
void VideoSyncPointsEditor::load(const VideoSync& sync) {
  const auto& texts = uiTexts(this);
  // A field may be the sender of the event that reloads: the old rows go after it.
  while (auto* item = _rowsLayout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // Gone for every lookup by name at once, though deleted only later.
      widget->setObjectName({});
      for (auto* child : widget->findChildren<QObject*>()) child->setObjectName({});
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands over the layout item, which does not own its widget, so the two are deleted
    // separately.
    delete item;
  }
  // These hold pointers into the old rows and must be emptied before the new ones are added.
  _fields.clear();
  _fieldErrors.clear();
  _selectButtons.clear();
  const auto points = mapOf(sync).points();
  if (points.empty()) {
    auto* none = new QLabel(texts.noVideoSyncPoints(), _rows);
    none->setObjectName("no-sync-points");
    _rowsLayout->addWidget(none);
    none->show();
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    auto* row = new QWidget(_rows);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* select = new QPushButton(QStringLiteral("Sync %1").arg(number), row);
    select->setObjectName(QStringLiteral("select-sync-%1").arg(number));
    select->setFixedWidth(kSelectWidth);
    connect(select, &QPushButton::clicked, this, [this, number] {
      if (_inputs.onSelectPoint) _inputs.onSelectPoint(number);
    });
    line->addWidget(select, 0, Qt::AlignTop);
    _selectButtons.push_back(select);
    const std::chrono::microseconds times[] = {points[i].measurementDuration, points[i].videoDuration};
    for (int side = 0; side < 2; ++side) {
      // Even indexes are measurement times and odd ones video times: the video time of the second
      // point is 1 * 2 + 1 = 3. refreshState(), showCurrentPosition() and apply() count on this
      // layout.
      const int index = static_cast<int>(i) * 2 + side;
      auto* cell = new QWidget(row);
      auto* stack = new QVBoxLayout(cell);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(1);
      stack->addWidget(new QLabel(side == 0 ? texts.syncMeasurementTimeMs() : texts.syncVideoTimeMs(), cell));
      auto* edit = new QLineEdit(formatSyncMilliseconds(times[side]), cell);
      edit->setObjectName(QStringLiteral("sync-coordinate-%1").arg(index));
      edit->setFixedWidth(kFieldWidth);
      edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      connect(edit, &QLineEdit::returnPressed, this, [this] { apply(); });
      stack->addWidget(edit);
      auto* check = new QLabel(cell);
      check->setStyleSheet("color: #d32f2f;");
      check->hide();
      stack->addWidget(check);
      line->addWidget(cell, 0, Qt::AlignTop);
      _fields.push_back(edit);
      _fieldErrors.push_back(check);
    }
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("remove-sync-%1").arg(number));
    remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    remove->setToolTip(texts.deleteVideoSyncPoint());
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, number] {
      if (_inputs.onRemovePoint) _inputs.onRemovePoint(number);
    });
    line->addWidget(remove, 0, Qt::AlignTop);
    line->addStretch(1);
    _rowsLayout->addWidget(row);
    // A child added to a parent that is already visible stays hidden until it is shown.
    row->show();
  }
  setError(std::nullopt);
  refreshState();
}

// Brings colours, read-only flags and buttons in line with _inputs without touching the typed
// text, so it can run on its own or at the end of load().
void VideoSyncPointsEditor::refreshState() {
  const int selected = _inputs.selectedPoint;
  for (std::size_t i = 0; i < _selectButtons.size(); ++i) {
    const bool chosen = static_cast<int>(i) + 1 == selected;
    _selectButtons[i]->setStyleSheet(chosen ? "background-color: palette(highlight); color: palette(highlighted-text);"
                                            : QString());
  }
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    // Fields 2 and 3 give 2 / 2 + 1 = 2 and 3 / 2 + 1 = 2, the second point. Selection 0 matches
    // no field and locks them all.
    _fields[f]->setReadOnly(static_cast<int>(f / 2) + 1 != selected);
  }
  _add->setEnabled(static_cast<bool>(_inputs.onAddPoint));
  _apply->setEnabled(selected >= 1 && !_fields.empty());
  _hint->setVisible(_inputs.addPointHint.has_value());
  _hint->setText(_inputs.addPointHint.value_or(QString()));
}

// Writes the position into the fields only; the stored points stay as they are until apply(). Does
// nothing without a selection or when the selected number lies beyond the rows.
void VideoSyncPointsEditor::showCurrentPosition() {
  if (!_inputs.currentPosition || _inputs.selectedPoint < 1) return;
  const int index = (_inputs.selectedPoint - 1) * 2;
  if (index + 1 >= fieldCount()) return;
  _fields[static_cast<std::size_t>(index)]->setText(formatSyncMilliseconds(_inputs.currentPosition->measurementDuration));
  _fields[static_cast<std::size_t>(index) + 1]->setText(formatSyncMilliseconds(_inputs.currentPosition->videoDuration));
  for (int f : {index, index + 1}) _fields[static_cast<std::size_t>(f)]->deselect();
  // The order error belonged to the text just overwritten.
  setError(std::nullopt);
}

void VideoSyncPointsEditor::setError(std::optional<QString> error) {
  _error->setText(error.value_or(QString()));
  _error->setVisible(error.has_value());
}

// Returns false when nothing was applied, and then leaves the typed text in place for correction.
bool VideoSyncPointsEditor::apply() {
  const int i = _inputs.selectedPoint - 1;
  if (i < 0 || 2 * i + 1 >= fieldCount()) return false;
  const auto& texts = uiTexts(this);
  bool valid = true;
  // Goes through all fields without stopping at the first bad one, so each gets its message shown
  // or cleared in the same pass.
  for (int f = 0; f < fieldCount(); ++f) {
    const bool ok = duration(f).has_value();
    auto* check = _fieldErrors[static_cast<std::size_t>(f)];
    check->setText(ok ? QString() : texts.syncPointInvalid());
    check->setVisible(!ok);
    valid = valid && ok;
  }
  if (!valid) return false;
  // Starts from the stored points and swaps in the one edited entry; i fits because the rows were
  // built in this same order.
  auto points = mapOf(_inputs.videoSync).points();
  if (static_cast<std::size_t>(i) >= points.size()) return false;
  const SyncPoint edited{*duration(2 * i), *duration(2 * i + 1)};
  points[static_cast<std::size_t>(i)] = edited;
  // Sorts again, as the edited time may have passed a neighbour: 1000 changed to 3000.5 lands
  // behind 2000.
  const auto map = mapOf(VideoSync(points));
  if (!map.isValid()) {
    setError(texts.syncPointsOrderInvalid());
    return false;
  }
  const VideoSync result(map.points());
  // The callbacks may hand back new inputs; keep what this edit started from.
  const VideoSync before = _inputs.videoSync;
  // Copies, because a callback may call setInputs(), which overwrites the functions in _inputs
  // while one of them is running.
  auto onSelectedPointChanged = _inputs.onSelectedPointChanged;
  auto onSyncChanged = _inputs.onSyncChanged;
  const auto& sorted = result.syncPoints();
  if (_inputs.selectedPoint >= 1 && static_cast<std::size_t>(_inputs.selectedPoint) <= sorted.size()) {
    // Looks for the edited point by value, since sorting may have moved it, and reports its place
    // counted from 1.
    const auto found = std::find(sorted.begin(), sorted.end(), edited);
    if (found != sorted.end() && onSelectedPointChanged) {
      onSelectedPointChanged(static_cast<int>(found - sorted.begin()) + 1);
    }
  }
  // The selection callback may have reloaded the old points through setInputs(), so the result is
  // put back on screen. It also tidies the text, for example "1500.0" to "1500".
  load(result);
  if (result != before && onSyncChanged) onSyncChanged(result);
  return true;
}

// Swaps the whole list, for reset and restore. Unlike apply() it reports the points even when they
// equal the present ones. An invalid list shows the order error and changes nothing.
void VideoSyncPointsEditor::replace(const VideoSync& sync) {
  const auto map = mapOf(sync);
  if (!map.isValid()) {
    setError(uiTexts(this).syncPointsOrderInvalid());
    return;
  }
  // A copy of its own: sync can refer to _inputs.savedVideoSync, which the callbacks below may
  // overwrite.
  const VideoSync next(map.points());
  const auto& own = _inputs.videoSync.syncPoints();
  const int selected = _inputs.selectedPoint;
  std::optional<SyncPoint> previous;
  if (selected >= 1 && static_cast<std::size_t>(selected) <= own.size()) previous = own[static_cast<std::size_t>(selected) - 1];
  const auto& points = next.syncPoints();
  const int count = static_cast<int>(points.size());
  // The lower bound drops to 0 for an empty list because std::clamp needs low <= high. Selection 3
  // with two points becomes 2, and 0 becomes 1 as soon as there are points.
  int selection = std::clamp(selected, count == 0 ? 0 : 1, count);
  if (previous) {
    // The same point in the new list wins over the clamped number, so the selection follows it to
    // its new place.
    if (const auto found = std::find(points.begin(), points.end(), *previous); found != points.end()) {
      selection = static_cast<int>(found - points.begin()) + 1;
    }
  }
  auto onSelectedPointChanged = _inputs.onSelectedPointChanged;
  auto onSyncChanged = _inputs.onSyncChanged;
  // The selection goes out before the points, as in apply(), so the host already has a number that
  // fits when the new list arrives.
  if (onSelectedPointChanged) onSelectedPointChanged(selection);
  load(next);
  if (onSyncChanged) onSyncChanged(next);
}

}  // namespace quantorium
