/*
 * Shows the state of a StaticDevicesCubit as a switch and one chip per address, and turns clicks
 * into changes of that cubit. The widgets are created once; arrange only moves them between a
 * narrow and a wide layout, while showState rebuilds the chips from each state. Adding and
 * removing run as detached coroutines that wait for a dialog, so they check that the tile still
 * exists before going on. A new address is also probed, and the counter _probes decides which
 * probe may still write the message line. Two small wrappers at the end place the tile with
 * different titles and switch handlers.
 */
#include "hub/ui/specific_ip_list_tile.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>

#include "foundation/detached_task.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The Wi-Fi sign: three arcs over a dot.
QPixmap wifiIcon(const QColor& color) {
  // The arcs share the centre (10, 17). Qt counts angles in sixteenths of a degree, so each runs
  // from 45 to 135 degrees, the upper quarter of its circle. The widest, of radius 12, reaches
  // about 8.5 pixels to either side and so fits the 20 pixel width.
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
  for (int radius : {4, 8, 12}) {
    painter.drawArc(QRectF(10 - radius, 17 - radius, 2 * radius, 2 * radius), 45 * 16, 90 * 16);
  }
  painter.setBrush(color);
  painter.drawEllipse(QPointF(10, 16), 1.6, 1.6);
  return pixmap;
}

// Detaches the widgets of a layout (and of the layouts inside it) and deletes the layouts.
void dropLayout(QLayout* layout) {
  // A widget's layout() is null before the first arrange, so null is accepted.
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QLayout* inner = item->layout()) {
      // For a nested layout the item is the layout object itself, so the recursive call already
      // deletes it; deleting item as well would free it twice.
      dropLayout(inner);
    } else {
      // This frees only the layout's wrapper around the widget. The widget stays a child of the
      // tile, and a layout of its own, such as the chips' flow layout, is not touched.
      delete item;
    }
  }
  delete layout;
}

}  // namespace

// The order matters: arrange places the widgets made above it, and showState fills the chip
// layout. The cubit is held by reference and must outlive the tile.
SpecificIpListTile::SpecificIpListTile(StaticDevicesCubit& cubit, QString title, std::function<void(bool)> onChanged,
                                       QWidget* parent)
    : QWidget(parent), _cubit(cubit), _onChanged(std::move(onChanged)) {
  setObjectName("specificIpListTile");
  const AppLocalizations& texts = uiTexts(this);
  _icon = new QLabel(this);
  _icon->setObjectName("wifiIcon");
  _icon->setPixmap(wifiIcon(palette().color(QPalette::WindowText)));
  _title = new QLabel(title, this);
  _title->setObjectName("title");
  _title->setWordWrap(true);
  _switch = new QCheckBox(texts.searchListedAddresses(), this);
  _switch->setObjectName("activeSwitch");
  _switch->setAccessibleName(title);
  // The title is the switch's label: a click on it toggles the switch, as on a check box's text.
  _title->setBuddy(_switch);
  // The buddy link serves keyboard shortcuts only; the mouse click on the title is handled in
  // eventFilter.
  _title->installEventFilter(this);
  _title->setCursor(Qt::PointingHandCursor);
  _switch->setToolTip(title);
  _add = new QPushButton(texts.add(), this);
  _add->setObjectName("addButton");
  _add->setToolTip(texts.addSpecificIpTitle());
  _chipArea = new QWidget(this);
  _chipArea->setObjectName("chips");
  _chipLayout = new FlowLayout(_chipArea, 8);
  _probeMessage = new QLabel(this);
  _probeMessage->setObjectName("probeMessage");
  _probeMessage->setWordWrap(true);
  _probeMessage->hide();

  connect(_switch, &QCheckBox::clicked, this, [this](bool on) {
    if (_onChanged) _onChanged(on);
    // The switch shows what the holder says, whatever the handler did.
    _switch->setChecked(_cubit.state().isActive());
  });
  connect(_add, &QPushButton::clicked, this, [this] { runDetached(addAddress()); });

  arrange(false);
  showState(_cubit.state());
  _states = _cubit.stream().listen([this](const StaticDevicesCubitState& state) { showState(state); });
}

// Returns a copy of the list, but the chips themselves are replaced on the next state, so the
// pointers should not be kept.
std::vector<QFrame*> SpecificIpListTile::chips() const { return _chips; }

// Acts on the release and only inside the title, so a press that is dragged off it does nothing.
bool SpecificIpListTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _title && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && _title->rect().contains(
          static_cast<QMouseEvent*>(event)->position().toPoint())) {
    // click() emits clicked and so runs the same handler as a press on the switch, which
    // setChecked would not do.
    _switch->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SpecificIpListTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool narrow = event->size().width() < kNarrowWidth;
  // The layout is rebuilt only when the width crosses the limit, not on each resize. A width equal
  // to kNarrowWidth counts as wide.
  if (narrow != _narrow || !_arranged) arrange(narrow);
}

void SpecificIpListTile::arrange(bool narrow) {
  _narrow = narrow;
  _arranged = true;
  // The old layout must be gone before the next line, because Qt does not install a second layout
  // on a widget that already has one.
  dropLayout(layout());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(8);
  if (narrow) {
    auto* first = new QHBoxLayout();
    first->addWidget(_icon);
    first->addWidget(_title, 1);
    first->addWidget(_switch);
    column->addLayout(first);
    auto* second = new QHBoxLayout();
    second->addWidget(_add);
    second->addStretch(1);
    column->addLayout(second);
    auto* chips = new QHBoxLayout();
    chips->addWidget(_chipArea, 1);
    column->addLayout(chips);
    _chipLayout->setRowAlignment(FlowLayout::RowAlignment::start);
  } else {
    auto* row = new QHBoxLayout();
    row->addWidget(_icon);
    row->addWidget(_title, 1);
    row->addWidget(_switch);
    row->addWidget(_add);
    column->addLayout(row);
    auto* chips = new QHBoxLayout();
    chips->setContentsMargins(0, 0, 16, 0);
    chips->addWidget(_chipArea, 1);
    column->addLayout(chips);
    _chipLayout->setRowAlignment(FlowLayout::RowAlignment::end);
  }
  column->addWidget(_probeMessage);
  // Takes up spare height, so the rows stay together at the top.
  column->addStretch(1);
}

QFrame* SpecificIpListTile::makeChip(const Endpoint& endpoint) {
  auto* chip = new QFrame(_chipArea);
  chip->setObjectName("chip");
  chip->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(8, 2, 2, 2);
  row->setSpacing(4);
  const QString text = QString::fromStdString(endpoint.toString());
  auto* label = new QLabel(chip);
  label->setObjectName("chipLabel");
  // The text is cut to the same width that limits the label, so the ellipsis stays visible; the
  // tooltip keeps the whole address.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, kChipLabelWidth));
  label->setToolTip(text);
  label->setMaximumWidth(kChipLabelWidth);
  row->addWidget(label);
  auto* remove = new QToolButton(chip);
  remove->setObjectName("removeChip");
  remove->setText(QString::fromUtf8("\u2715"));
  remove->setAccessibleName(text);
  remove->setAutoRaise(true);
  row->addWidget(remove);
  // The endpoint is captured by value, so the button keeps its own address however the cubit's
  // list changes.
  connect(remove, &QToolButton::clicked, this, [this, endpoint] { runDetached(removeAddress(endpoint)); });
  return chip;
}

// The endpoint is taken by value because the coroutine outlasts the click, and the chip that
// started it may be replaced while the question is open.
QCoro::Task<> SpecificIpListTile::removeAddress(Endpoint endpoint) {
  // A press beside the address is easily a slip: the address goes only once the user says so.
  QPointer<SpecificIpListTile> self = this;
  const AppLocalizations& texts = uiTexts(this);
  // The box is a child of the tile and is destroyed with it, hence the guarded pointer and the
  // check after the wait.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Question, texts.remove(),
                      texts.removeAddressQuestion(QString::fromStdString(endpoint.toString())), QMessageBox::NoButton, this);
  box->setObjectName("removeAddressDialog");
  auto* remove = box->addButton(texts.remove(), QMessageBox::AcceptRole);
  remove->setObjectName("removeButton");
  auto* cancel = box->addButton(texts.cancel(), QMessageBox::RejectRole);
  cancel->setObjectName("cancelButton");
  // Return keeps the address: the slip is not repeated by a key press.
  box->setDefaultButton(cancel);
  box->open();
  co_await qCoro(box.data(), &QDialog::finished);
  if (!box) co_return;
  // Closing the box in another way than by the remove button, Escape included, counts as a no. The
  // box does not delete itself on close, so the clicked button can still be read here.
  const bool confirmed = box->clickedButton() == remove;
  box->deleteLater();
  if (self && confirmed) _cubit.removeEndpoint(endpoint);
}

void SpecificIpListTile::showState(const StaticDevicesCubitState& state) {
  _switch->setChecked(state.isActive());
  for (QFrame* chip : _chips) {
    _chipLayout->removeWidget(chip);
    // deleteLater waits for the event loop, so the old chip is hidden at once and does not show
    // among the new ones.
    chip->hide();
    chip->deleteLater();
  }
  _chips.clear();
  // What was said about an address goes with it.
  if (_probed && std::none_of(state.endpoints().begin(), state.endpoints().end(),
                              [&](const Endpoint& endpoint) { return endpoint == *_probed; })) {
    _probed.reset();
    // Makes a running probe stale: if it holds number 3, the counter is now 4, and its late answer
    // is dropped in probeAddress.
    ++_probes;
    _probeMessage->hide();
  }
  for (const auto& endpoint : state.endpoints()) {
    QFrame* chip = makeChip(endpoint);
    _chipLayout->addWidget(chip);
    _chips.push_back(chip);
  }
  // Tells the surrounding layout to ask for the size again, as more or fewer chips can change the
  // number of rows.
  _chipArea->updateGeometry();
}

QCoro::Task<> SpecificIpListTile::addAddress() {
  QPointer<SpecificIpListTile> self = this;
  auto asking = AddStaticIpDialog::ask(this);
  const auto chosen = co_await std::move(asking);
  // The tile may have gone while the dialog was open, so self is tested before any member is used.
  // No choice means the dialog gave no address.
  if (!self || !chosen) co_return;
  // The dialog takes IPv4 addresses only, so the holder does not refuse it.
  (void)_cubit.addEndpoint(chosen->address, chosen->port);
  // The address joins the list before it is probed, because showState drops the message of an
  // address that the list does not hold.
  co_await probeAddress(Endpoint{chosen->address.toString().toStdString(), chosen->port});
}

// Without a probe function the address is still added, just with no message about it.
QCoro::Task<> SpecificIpListTile::probeAddress(Endpoint endpoint) {
  QPointer<SpecificIpListTile> self = this;
  if (!_probe) co_return;
  // Each probe keeps its own number. If A takes 1 and B takes 2, A finds 1 != 2 when it ends and
  // leaves B's message alone.
  const int probe = ++_probes;
  _probed = endpoint;
  // Formatted before the endpoint is moved into the probe, since the text is needed again for the
  // outcome.
  const QString address = QString::fromStdString(endpoint.toString());
  _probeMessage->setText(uiTexts(this).addressChecking(address));
  // Removes the colour that an earlier failed probe may have left.
  _probeMessage->setStyleSheet({});
  _probeMessage->show();
  revealProbeMessage();
  const auto outcome = co_await _probe(std::move(endpoint));
  // Only the latest address speaks: an earlier probe that ends later says nothing.
  if (!self || probe != _probes) co_return;
  const AppLocalizations& texts = uiTexts(this);
  QString text;
  switch (outcome) {
    case EndpointProbeOutcome::answers: text = texts.addressAnswers(address); break;
    case EndpointProbeOutcome::refused: text = texts.addressRefused(address); break;
    case EndpointProbeOutcome::noAnswer: text = texts.addressTimedOut(address); break;
    case EndpointProbeOutcome::notADevice: text = texts.addressNotADevice(address); break;
    case EndpointProbeOutcome::offNetwork: text = texts.addressOffNetwork(address); break;
  }
  _probeMessage->setText(text);
  _probeMessage->setStyleSheet(outcome == EndpointProbeOutcome::answers ? QString() : QStringLiteral("color: #b3261e;"));
  revealProbeMessage();
}

// Looks upwards for the nearest scroll area and does nothing when there is none.
void SpecificIpListTile::revealProbeMessage() {
  // In a scrolled page the line may sit below the visible part: it is scrolled to once laid out.
  QPointer<QLabel> message = _probeMessage;
  // The zero timer runs the search from the event loop, after the current call has returned. The
  // tile as context cancels it if the tile goes first.
  QTimer::singleShot(0, this, [message] {
    if (!message) return;
    for (QWidget* above = message->parentWidget(); above; above = above->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(above)) {
        area->ensureWidgetVisible(message, 0, 16);
        return;
      }
    }
  });
}

// Here the switch writes straight to the cubit, which the handler holds by reference.
ConnectByStaticIp::ConnectByStaticIp(StaticDevicesCubit& cubit, QWidget* parent) : QFrame(parent) {
  setObjectName("connectByStaticIp");
  setFrameShape(QFrame::StyledPanel);
  // Elevation 2.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _tile = new SpecificIpListTile(cubit, uiTexts(parent).connectBySpecificIp(),
                                 [&cubit](bool on) { cubit.setActive(on); }, this);
  layout->addWidget(_tile);
}

// The caller decides what a switch click does. The tile then shows the cubit's state again, so the
// switch stays in its new position only if onChanged has changed the cubit; with an empty
// onChanged it goes back.
StaticIpDevices::StaticIpDevices(StaticDevicesCubit& cubit, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName("staticIpDevices");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _tile = new SpecificIpListTile(cubit, uiTexts(parent).includeSpecificIpForTcp(), std::move(onChanged), this);
  layout->addWidget(_tile);
}

}  // namespace quantorium
