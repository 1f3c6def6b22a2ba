/*
 * Builds the Lab Streaming Layer screen with its live chart, the settings tile that opens it and a
 * notice for the measure page. A timer makes the page read the service's state into its widgets
 * ten times a second and hand the chart a new model; the lists are rebuilt only when a text key
 * made from their content changes. Asynchronous actions pass through one gate that runs a single
 * action at a time, reports a failure in a snack bar and then starts an inspection put off
 * meanwhile. The page can be destroyed while an action is suspended, so a shared flag is checked
 * afterwards.
 */
#include "lsl_screens/lsl_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/detached_task.h"
#include "lsl_session/lsl_error_text.h"
#include "settings/settings_tiles.h"
#include "shell_interface/root_tree.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A rate always shows a fractional part: 100 reads 100.0.
QString rateText(double rate) {
  QString shown = QString::number(rate, 'g', 15);
  // Text in exponent form is left alone, so 1e+20 does not turn into 1e+20.0.
  if (!shown.contains('.') && !shown.contains('e')) shown += ".0";
  return shown;
}

// A missing library says what to install and where the program looked, not the loader's text.
QString missingLibraryText(const AppLocalizations& texts, const std::vector<std::string>& places) {
  QStringList shown;
  for (const auto& place : places) shown << text(place);
  return texts.lslLibraryMissing(shown.join(", "));
}

// A missing library takes precedence over the status word. A status that matches none of the known
// words is shown as it stands, so a failure's own text reaches the user untranslated.
QString statusText(const AppLocalizations& texts, const lsl::LslSessionService& service) {
  if (const auto& places = service.missingLibrary()) return missingLibraryText(texts, *places);
  const auto& status = service.status();
  if (status == "Off") return texts.lslOff();
  if (status == "Ready") return texts.lslReady();
  if (status == "Receiving") return texts.lslReceiving();
  if (status == "Sending") return texts.lslSending();
  return text(status);
}

QLabel* subtitle(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

// Flattens the live streams into one series per received channel. Times are relative to the
// receive origin, or absolute while there is none.
LslChartModel lslChartModel(const lsl::LslSessionService& service) {
  LslChartModel model;
  const double origin = service.receiveOrigin().value_or(0.0);
  for (const auto& [handle, stream] : service.liveStreams()) {
    if (stream.description.format() != lsl::LslValueFormat::numeric) continue;
    for (std::size_t n = 0; n < stream.channels.size(); ++n) {
      // The channel list holds indices into the description, while a point's values follow the
      // order of that list. With channels 4 and 7, values[0] belongs to channel 4 and values[1] to
      // channel 7, so n must advance even when an index is skipped.
      const auto index = stream.channels[n];
      if (index >= stream.description.channels().size()) continue;
      const auto& channel = stream.description.channels()[index];
      auto unit = std::find(model.units.begin(), model.units.end(), channel.unit);
      // Channels with the same unit share an axis, numbered by first appearance: units uV, uV, C
      // give axes 0, 0, 1.
      if (unit == model.units.end()) unit = model.units.insert(model.units.end(), channel.unit);
      LslChartSeries series{stream.description.name() + " / " + channel.label + " (" + channel.unit + ")",
                            static_cast<std::size_t>(unit - model.units.begin()),
                            {}};
      for (const auto& point : stream.points) {
        const double x = point.timestamp - origin;
        // An empty value ahead of a segment's first point makes the chart lift its pen there, so
        // no line bridges an interruption.
        if (point.startsSegment) series.points.emplace_back(x, std::nullopt);
        if (n < point.values.size()) series.points.emplace_back(x, point.values[n]);
      }
      model.series.push_back(std::move(series));
    }
  }
  return model;
}

// ---- LslLiveChart ----

LslLiveChart::LslLiveChart(QWidget* parent) : QWidget(parent) {
  setObjectName("lslChart");
  setFixedHeight(300);
}

// Takes over new data and schedules a repaint. Unlike QWidget::show, whose name it shares, it does
// not change visibility.
void LslLiveChart::show(LslChartModel model) {
  _model = std::move(model);
  update();
}

// Paints in two passes: the first finds the time range and one value range per axis, the second
// maps the points into the frame. Both ranges must be complete before any point is placed, because
// all series share the time axis and some share a value axis.
void LslLiveChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& texts = uiTexts(this);
  // At least one axis is kept, so an empty model still draws the frame and the time label without
  // indexing an empty list.
  const int axes = std::max<int>(1, static_cast<int>(_model.units.size()));
  const int left = 56, right = axes > 1 ? 56 : 16, top = 12, bottom = 60;
  const QRectF plot(left, top, std::max(10, width() - left - right), std::max(10, height() - top - bottom));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(plot);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRectF(plot.left(), plot.bottom() + 4, plot.width(), 18), Qt::AlignCenter, texts.lslTimeAxis());
  // The first unit stands left of the frame. The others are stacked in the right margin 18 pixels
  // apart, the second at y 12 and the third at y 30.
  for (int a = 0; a < axes; ++a) {
    const QString title = a < static_cast<int>(_model.units.size()) ? text(_model.units[static_cast<std::size_t>(a)]) : "";
    const QRectF place = a == 0 ? QRectF(0, top, left - 4, 18) : QRectF(plot.right() + 4, top + 18 * (a - 1), right - 4, 18);
    painter.drawText(place, a == 0 ? Qt::AlignRight : Qt::AlignLeft, title);
  }
  double xMin = 0, xMax = 1;
  bool any = false;
  std::vector<std::pair<double, double>> ranges(static_cast<std::size_t>(axes), {0.0, 1.0});
  std::vector<bool> seen(static_cast<std::size_t>(axes), false);
  for (const auto& series : _model.series) {
    for (const auto& [x, y] : series.points) {
      if (!y) continue;
      // The first value replaces the 0 to 1 default instead of widening it. Readings between 40
      // and 60 therefore fill the whole height rather than being squeezed into a 0 to 60 scale.
      // The same is done per axis below.
      if (!any) xMin = xMax = x;
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      any = true;
      auto& range = ranges[series.axis];
      if (!seen[series.axis]) range = {*y, *y};
      seen[series.axis] = true;
      range = {std::min(range.first, *y), std::max(range.second, *y)};
    }
  }
  // A single moment has no width, and the mapping divides by the width. A lone point at 5 gets the
  // range 5 to 6 and sits on the left edge.
  if (xMax <= xMin) xMax = xMin + 1;
  for (auto& range : ranges) {
    // A constant signal needs the same care: a flat 3 gets the range 3 to 4 and runs along the
    // bottom edge.
    if (range.second <= range.first) range.second = range.first + 1;
  }
  // The legend below the time axis, one entry per series.
  static const QColor kColours[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44), QColor(214, 39, 40),
                                    QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(23, 190, 207)};
  double legendX = plot.left();
  for (std::size_t s = 0; s < _model.series.size(); ++s) {
    const auto& series = _model.series[s];
    // The palette has eight colours and starts again with the ninth series.
    const QColor colour = kColours[s % std::size(kColours)];
    painter.setPen(QPen(colour, 1.5));
    QPainterPath path;
    bool drawing = false;
    const auto& range = ranges[series.axis];
    for (const auto& [x, y] : series.points) {
      // After a gap the next value begins with moveTo instead of lineTo.
      if (!y) {
        drawing = false;
        continue;
      }
      // Qt's y grows downwards, so the height is subtracted from the bottom. In a range of 40 to
      // 60, the value 50 gives 10 / 20 and lands halfway up.
      const QPointF at(plot.left() + (x - xMin) / (xMax - xMin) * plot.width(),
                       plot.bottom() - (*y - range.first) / (range.second - range.first) * plot.height());
      if (drawing) {
        path.lineTo(at);
      } else {
        path.moveTo(at);
      }
      drawing = true;
    }
    painter.drawPath(path);
    const QString name = text(series.name);
    painter.drawLine(QPointF(legendX, plot.bottom() + 32), QPointF(legendX + 14, plot.bottom() + 32));
    painter.setPen(palette().color(QPalette::WindowText));
    const int nameWidth = painter.fontMetrics().horizontalAdvance(name);
    painter.drawText(QPointF(legendX + 18, plot.bottom() + 36), name);
    // The name starts 18 pixels after the stroke's beginning, so advancing by its width plus 30
    // leaves 12 pixels before the next entry.
    legendX += 30 + nameWidth;
  }
}

// ---- LslPage ----

LslPage::LslPage(std::shared_ptr<lsl::LslCubit> lsl, QWidget* parent)
    : QWidget(parent), _lsl(std::move(lsl)), _service(_lsl->service()) {
  // The service is taken from the _lsl member because the parameter has already been moved from.
  // This needs _lsl to be declared before _service in the class.
  setObjectName("lslPage");
  const auto& texts = uiTexts(parent ? parent : this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new SettingsPageBar("Lab Streaming Layer", this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 8, 16, 16);

  _send = new QCheckBox(texts.lslSendData(), body);
  _send->setObjectName("lslSend");
  column->addWidget(_send);
  column->addWidget(subtitle(texts.lslSendDescription(), body));
  // The clicked signal is emitted for user input only. With toggled, the setChecked call in
  // refresh could start an action by itself.
  connect(_send, &QCheckBox::clicked, this, [this](bool on) {
    // The action captures what it needs by value and not the page, since it may still be running
    // after the page is gone.
    run([lsl = _lsl, on]() -> QCoro::Task<> { co_await lsl->setSendEnabled(on); });
  });

  _status = new QLabel(body);
  _status->setObjectName("lslStatus");
  _status->setWordWrap(true);  // a failure's text can be a long line
  _counts = subtitle({}, body);
  _counts->setObjectName("lslCounts");
  _interruption = subtitle({}, body);
  _interruption->setObjectName("lslInterruption");
  column->addSpacing(8);
  column->addWidget(_status);
  column->addWidget(_counts);
  column->addWidget(_interruption);

  auto* buttons = new QHBoxLayout;
  _discover = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView), texts.lslDiscover(), body);
  _discover->setObjectName("lslDiscover");
  _stopAll = new QPushButton(texts.lslStopAll(), body);
  _stopAll->setObjectName("lslStopAll");
  buttons->addWidget(_discover);
  buttons->addWidget(_stopAll);
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(_discover, &QPushButton::clicked, this,
          [this] { run([service = _service]() -> QCoro::Task<> { co_await service->discover(); }); });
  connect(_stopAll, &QPushButton::clicked, this,
          [this] { run([service = _service]() -> QCoro::Task<> { co_await service->stopAll(); }); });

  _discovered = new QWidget(body);
  _discoveredList = new QVBoxLayout(_discovered);
  _discoveredList->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_discovered);
  _live = new QWidget(body);
  _liveList = new QVBoxLayout(_live);
  _liveList->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_live);

  _chart = new LslLiveChart(body);
  column->addWidget(_chart);

  _noteRow = new QWidget(body);
  auto* note = new QHBoxLayout(_noteRow);
  note->setContentsMargins(0, 0, 0, 0);
  _note = new QLineEdit(_noteRow);
  _note->setObjectName("lslNote");
  _note->setPlaceholderText(texts.lslMeasurementNote());
  auto* sendNote = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_ArrowRight), {}, _noteRow);
  sendNote->setObjectName("lslSendNote");
  sendNote->setAccessibleName(texts.lslMeasurementNote());
  note->addWidget(_note, 1);
  note->addWidget(sendNote);
  // Inside this scope the plain name sendNote means the button, so the method has to be called
  // through this.
  connect(sendNote, &QPushButton::clicked, this, [this] { this->sendNote(); });
  connect(_note, &QLineEdit::returnPressed, this, [this] { this->sendNote(); });
  column->addWidget(_noteRow);

  auto* heading = new QLabel(texts.lslExternalMarkers(), body);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addSpacing(8);
  column->addWidget(heading);
  column->addWidget(subtitle(texts.lslMarkersDescription(), body));
  _markers = new QWidget(body);
  _markerList = new QVBoxLayout(_markers);
  _markerList->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_markers);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  _refreshTimer.setInterval(100);
  connect(&_refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
  _refreshTimer.start();
  // Fills the page at once instead of after the first interval. It has to come last, as it touches
  // the widgets created above.
  refresh();
}

// Clears the flag that suspended runAction coroutines share, so they return without touching the
// page's members when they resume.
LslPage::~LslPage() {
  *_alive = false;
  _refreshTimer.stop();
}

// Starts an action unless another is running; a call made while busy is dropped, not queued. The
// flag is set before refresh so that the controls are disabled before the action begins.
void LslPage::run(std::function<QCoro::Task<>()> action) {
  if (_busy) return;
  _busy = true;
  refresh();
  runDetached(runAction(std::move(action)));
}

// Awaits the action and then brings the page back to idle. The function is taken by value on
// purpose: a lambda coroutine reads its captures from the closure object, which has to live until
// the coroutine ends, and here it lives in this coroutine's frame.
QCoro::Task<> LslPage::runAction(std::function<QCoro::Task<>()> action) {
  // Both guards are copied into the frame before the first suspension, because reading them
  // through this afterwards would already touch a page that may be destroyed.
  auto alive = _alive;
  QPointer<LslPage> page(this);
  std::optional<QString> failure;
  try {
    co_await action();
  } catch (...) {
    // The exception can only be inspected while it is being handled, so its text is made here and
    // shown after the block. The translated message needs a living page for its texts; otherwise
    // the general error text is used.
    if (auto places = lsl::lslMissingLibraryPlaces(std::current_exception()); places && *alive && page) {
      failure = missingLibraryText(uiTexts(page), *places);
    } else {
      failure = text(lsl::currentLslErrorText());
    }
  }
  if (!*alive || !page) co_return;
  if (failure) {
    if (auto* messenger = SnackBarMessenger::of(page)) messenger->showSnackBar(*failure);
  }
  // The flag must be cleared before the postponed inspection starts, or inspectWhenIdle would
  // merely store it again. The exchange empties the slot first, so the same inspection is not
  // repeated when its own action ends.
  page->_busy = false;
  page->refresh();
  if (auto next = std::exchange(page->_inspectNext, std::nullopt)) page->inspectWhenIdle(*next);
}

void LslPage::inspectWhenIdle(const lsl::LslStreamDescription& description) {
  // The full description brings the labels and units the sender published. A tile opened while
  // another action runs is looked at when that one ends, not never.
  if (_busy) {
    // There is one slot, and the latest request wins: if tiles A and B are opened during an
    // action, only B is inspected afterwards.
    _inspectNext = description;
    return;
  }
  run([service = _service, description]() -> QCoro::Task<> { co_await service->inspect(description); });
}

// Sends the note without surrounding blanks and empties the field. A note of blanks alone is
// ignored and the field keeps its text.
void LslPage::sendNote() {
  const auto trimmed = _note->text().trimmed();
  if (trimmed.isEmpty()) return;
  _lsl->note(trimmed.toStdString());
  _note->clear();
}

// Brings the widgets in line with the service and the page's own flags. It runs on each timer
// tick, when an action starts or ends and after a channel is clicked, so it must stay cheap when
// nothing has changed.
void LslPage::refresh() {
  const auto& texts = uiTexts(this);
  const auto& service = *_service;
  // The box follows the stored state, not the click, so it falls back to the old value if
  // switching fails.
  _send->setChecked(_lsl->state().sendEnabled);
  _send->setEnabled(!_busy);
  _status->setText(statusText(texts, service));
  _counts->setText(texts.lslCounts(static_cast<qint64>(service.liveStreams().size()), service.unsentChunks()));
  _interruption->setVisible(service.lastInterruption().has_value());
  if (service.lastInterruption()) _interruption->setText(texts.lslInterruption(text(*service.lastInterruption())));
  _discover->setEnabled(!_busy);
  _stopAll->setEnabled(!_busy);
  // This must precede the two loops below, because it may delete the boxes and buttons they go
  // through and put new ones in the lists.
  rebuildDiscovered();
  for (auto* box : _channelBoxes) box->setEnabled(!_busy);
  for (auto* button : _receiveButtons) {
    // Each button carries its stream's uid as a property, which leads to the selection. Without a
    // chosen channel there is nothing to receive and the button stays disabled.
    const auto uid = button->property("uid").toString().toStdString();
    button->setEnabled(!_busy && !_selection[uid].empty());
  }
  rebuildLive();
  _chart->show(lslChartModel(service));
  _noteRow->setVisible(service.isSending());
  rebuildMarkers();
}

// Replaces the tiles only when the key differs from the last one, as rebuilding on every tick
// would destroy boxes under the user's pointer and reset the scroll position. A stream a1 named
// EEG with channel CH1 in uV gives "a1/EEG|CH1/uV|". Open tiles and chosen channels are stored by
// uid, so they survive a rebuild.
void LslPage::rebuildDiscovered() {
  std::string key;
  for (const auto& description : _service->discovered()) {
    key += description.uid() + "/" + description.name() + "|";
    // Opening a tile brings the full description: its channels' labels and units replace CH1...
    for (const auto& channel : description.channels()) key += channel.label + "/" + channel.unit + "|";
  }
  if (key == _discoveredKey) return;
  _discoveredKey = key;
  // The raw pointers are dropped before their widgets are deleted, so the lists hold no dangling
  // entries.
  _channelBoxes.clear();
  _receiveButtons.clear();
  // takeAt hands over the layout item but does not delete the widget it manages, so both are
  // deleted here.
  while (auto* item = _discoveredList->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& description : _service->discovered()) _discoveredList->addWidget(discoveredTile(description));
}

// Builds the tile for one stream and restores its open state and ticked channels. The handlers
// keep copies of the uid or description, because the reference passed in need not outlive this
// call.
QWidget* LslPage::discoveredTile(const lsl::LslStreamDescription& description) {
  const auto& texts = uiTexts(this);
  const auto uid = description.uid();
  auto* tile = new QWidget(_discovered);
  tile->setObjectName(text("lslStream_" + uid));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(0, 4, 0, 4);
  auto* header = new QToolButton(tile);
  header->setObjectName("lslStreamHeader");
  header->setCheckable(true);
  // The state is restored before the toggled handler is connected. Otherwise rebuilding an open
  // tile would request another inspection, although it is often an inspection's result that caused
  // the rebuild.
  header->setChecked(_open.contains(uid));
  header->setToolButtonStyle(Qt::ToolButtonTextOnly);
  header->setText(text(description.name()));
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(header);
  column->addWidget(subtitle(text(description.sourceId()) + "\n" +
                                 texts.lslStreamInfo(text(description.hostname()), text(uid), rateText(description.nominalRate())),
                             tile));
  auto* inside = new QWidget(tile);
  auto* insideColumn = new QVBoxLayout(inside);
  insideColumn->setContentsMargins(16, 0, 0, 0);
  auto* channels = new QScrollArea(inside);
  channels->setFixedHeight(220);
  channels->setWidgetResizable(true);
  auto* list = new QWidget;
  auto* listColumn = new QVBoxLayout(list);
  for (std::size_t i = 0; i < description.channels().size(); ++i) {
    const auto& channel = description.channels()[i];
    auto* box = new QCheckBox(text(channel.label + " " + channel.unit), list);
    box->setObjectName(text("lslChannel_" + std::to_string(i)));
    // The selection holds channel indices in the order they were ticked, and it is passed to
    // receive in that order.
    const auto& chosen = _selection[uid];
    box->setChecked(std::find(chosen.begin(), chosen.end(), i) != chosen.end());
    connect(box, &QCheckBox::clicked, this, [this, box, uid, i](bool on) {
      auto& chosen = _selection[uid];
      auto at = std::find(chosen.begin(), chosen.end(), i);
      if (on && at == chosen.end()) {
        // At the limit the new tick is taken back and the selection stays as it was; unticking
        // another channel makes room again.
        if (chosen.size() < static_cast<std::size_t>(kMaxChannelsPerStream)) {
          chosen.push_back(i);
        } else {
          box->setChecked(false);  // 32 channels of one stream at most
        }
      } else if (!on && at != chosen.end()) {
        chosen.erase(at);
      }
      // Updates the receive button right away instead of on the next tick.
      refresh();
    });
    _channelBoxes.push_back(box);
    listColumn->addWidget(box);
  }
  listColumn->addStretch(1);
  channels->setWidget(list);
  insideColumn->addWidget(channels);
  auto* receive = new QPushButton(texts.lslReceiveSelected(), inside);
  receive->setObjectName("lslReceiveSelected");
  receive->setProperty("uid", text(uid));
  _receiveButtons.push_back(receive);
  connect(receive, &QPushButton::clicked, this, [this, description] {
    // The selection is copied at the click, so later ticks do not alter a request that is already
    // running.
    auto chosen = _selection[description.uid()];
    run([service = _service, description, chosen]() -> QCoro::Task<> { co_await service->receive(description, chosen); });
  });
  insideColumn->addWidget(receive, 0, Qt::AlignLeft);
  inside->setVisible(header->isChecked());
  column->addWidget(inside);
  connect(header, &QToolButton::toggled, this, [this, inside, description](bool open) {
    inside->setVisible(open);
    if (!open) {
      _open.erase(description.uid());
      // Closing a tile withdraws its own waiting inspection but leaves one that belongs to another
      // stream.
      if (_inspectNext && _inspectNext->uid() == description.uid()) _inspectNext.reset();
      return;
    }
    _open.insert(description.uid());
    inspectWhenIdle(description);
  });
  return tile;
}

// Works like rebuildDiscovered, with a key of handle, phase and uncertainty. Handle 3 in phase
// value 1 without an uncertainty gives "3:1:-|". Incoming points are not part of the key, so new
// data alone leaves the tiles and their stop buttons in place.
void LslPage::rebuildLive() {
  const auto& texts = uiTexts(this);
  std::string key;
  for (const auto& [handle, stream] : _service->liveStreams()) {
    key += std::to_string(handle) + ":" + std::to_string(static_cast<int>(stream.phase)) + ":" +
           (stream.uncertainty ? std::to_string(*stream.uncertainty) : "-") + "|";
  }
  if (key == _liveKey) return;
  _liveKey = key;
  while (auto* item = _liveList->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& [handle, stream] : _service->liveStreams()) {
    auto* tile = new QWidget(_live);
    tile->setObjectName(text("lslLive_" + std::to_string(handle)));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 4, 0, 4);
    auto* labels = new QVBoxLayout;
    labels->addWidget(new QLabel(text(stream.description.name()), tile));
    // Every phase other than connected reads as interrupted.
    const QString phase = stream.phase == lsl::LslConnectionPhase::connected ? texts.lslReceiving() : texts.lslInterrupted();
    const QString uncertainty = stream.uncertainty ? QString::number(*stream.uncertainty) : QString::fromUtf8("—");
    labels->addWidget(subtitle(phase + QString::fromUtf8(" · ") + texts.lslUncertainty(uncertainty), tile));
    row->addLayout(labels, 1);
    auto* stop = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_MediaStop), {}, tile);
    stop->setObjectName("lslStopReceiving");
    // The handle is copied into the handler, since the loop's binding refers to an entry of the
    // service that may be gone by the time of the click.
    connect(stop, &QPushButton::clicked, this, [this, handle = handle] {
      run([service = _service, handle]() -> QCoro::Task<> { co_await service->stopReceiving(handle); });
    });
    row->addWidget(stop);
    _liveList->addWidget(tile);
  }
}

void LslPage::rebuildMarkers() {
  const auto& markers = _service->markers();
  // The key holds just the count and the last marker, so its cost does not grow with the list; it
  // relies on new markers being added at the back. Two markers, the last being "go" at 12.5, give
  // "2:go12.500000".
  const std::string key = std::to_string(markers.size()) + ":" +
                          (markers.empty() ? std::string() : markers.back().text + std::to_string(markers.back().timestamp));
  if (key == _markersKey) return;
  _markersKey = key;
  while (auto* item = _markerList->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const double origin = _service->receiveOrigin().value_or(0.0);
  // Goes backwards so that the newest marker is on top.
  for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
    // A marker at 105.25 with the origin at 100 reads 5.250 s. Without an origin there is nothing
    // to measure from, and 0.000 s is shown.
    const double seconds = _service->receiveOrigin() ? it->timestamp - origin : 0.0;
    auto* tile = new QWidget(_markers);
    tile->setObjectName("lslMarker");
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 2, 0, 2);
    column->addWidget(new QLabel(text(it->text), tile));
    column->addWidget(subtitle(text(it->streamName) + QString::fromUtf8(" · ") + QString::number(seconds, 'f', 3) + " s", tile));
    _markerList->addWidget(tile);
  }
}

// ---- The settings tile ----

QWidget* lslSettingsTile(QWidget* parent) {
  auto lsl = rootRead<lsl::LslCubit>(parent);
  // Without an LslCubit at the root there is no tile, so callers must be ready for a null result.
  if (!lsl) return nullptr;
  auto* tile = new ResponsiveSettingsActionTile(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon),
                                                "Lab Streaming Layer", std::nullopt,
                                                new SettingsButton(uiTexts(parent).open()), parent);
  tile->setObjectName("lslTile");
  tile->actionButton()->setObjectName("openLsl");
  // Each press creates a new page. Passing the tile as context ends the connection with it, so the
  // captured pointer is not used after the tile is deleted.
  QObject::connect(tile->actionButton(), &QPushButton::clicked, tile,
                   [tile, lsl] { pushSettingsPage(tile, new LslPage(lsl, tile)); });
  return tile;
}

// ---- The measure page's notice ----

LslMeasureNotice::LslMeasureNotice(std::shared_ptr<lsl::LslCubit> lsl, QWidget* parent)
    : QLabel(parent), _lsl(std::move(lsl)) {
  setObjectName("lslMeasureNotice");
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setContentsMargins(12, 6, 12, 6);
  setStyleSheet("QLabel { color: #b3261e; }");
  _changes = _lsl->stream().listen([this](const lsl::LslViewState&) { refresh(); });
  // The listener reports changes, so the state at construction is applied explicitly.
  refresh();
}

// The notice appears only when sending is switched on and the library is missing. The places are
// dereferenced only in that case, as the optional is empty otherwise.
void LslMeasureNotice::refresh() {
  const auto& places = _lsl->service()->missingLibrary();
  const bool shown = _lsl->state().sendEnabled && places.has_value();
  if (shown) setText(missingLibraryText(uiTexts(this), *places));
  setVisible(shown);
}

QWidget* lslMeasureNotice(QWidget* parent) {
  auto lsl = rootRead<lsl::LslCubit>(parent);
  // As with the settings tile, the result is null when the root has no LslCubit.
  if (!lsl) return nullptr;
  return new LslMeasureNotice(std::move(lsl), parent);
}

}  // namespace quantorium
