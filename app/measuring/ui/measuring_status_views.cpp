#include "measuring/ui/measuring_status_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "measuring/ui/measuring_reset.h"
#include "measuring/ui/warning_on_page.h"
#include "measuring/ui/zero_label.h"
#include "widgets/ui_texts.h"

namespace quantorium {

ErrorAlert::ErrorAlert(MeasuringViews views, QWidget* parent) : QWidget(parent), _views(std::move(views)) {
  setObjectName("errorAlert");
  const auto& texts = uiTexts(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* message = new QLabel(texts.unrecoverableErrorOccurred());
  message->setWordWrap(true);
  column->addWidget(message);
  column->addSpacing(12);
  _reset = new QPushButton(texts.reset());
  _reset->setObjectName("reset");
  _reset->setFlat(true);
  column->addWidget(_reset, 0, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new WarningOnPage(WarningLevel::error, content), 0, Qt::AlignCenter);
  connect(_reset, &QPushButton::clicked, this, [this] { auto reset = resetMeasurementBlocsContext(this, _views); });
}

MeasurementIdleOverviewList::MeasurementIdleOverviewList(MeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)) {
  setObjectName("measurementIdleOverviewList");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (_views.tab) _subscriptions.push_back(_views.tab->stream().listen([this](bool) { follow(); }));
  _subscriptions.push_back(_views.devices->stream().listen([this](const auto&) { rebuildCards(); }));
  follow();
}

int MeasurementIdleOverviewList::deviceCardCount() const { return _cards ? _cards->count() : 0; }

void MeasurementIdleOverviewList::follow() {
  const bool shown = !_views.tab || _views.tab->state();
  if (shown == (_content != nullptr)) return;
  if (!shown) {
    delete _content;
    _content = nullptr;
    _cards = nullptr;
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(8, 8, 8, 8);
  auto* heading = new QLabel(uiTexts(this).connectedDevices());
  QFont title = heading->font();
  title.setPointSizeF(title.pointSizeF() * 1.2);
  title.setWeight(QFont::Medium);
  heading->setFont(title);
  column->addWidget(heading, 0, Qt::AlignLeft);
  column->addSpacing(16);
  _cards = new QVBoxLayout;
  column->addLayout(_cards);
  column->addStretch();
  scroll->setWidget(inner);
  _content = scroll;
  layout()->addWidget(_content);
  rebuildCards();
}

void MeasurementIdleOverviewList::rebuildCards() {
  if (!_cards) return;
  while (auto* item = _cards->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& device : _views.devices->state().connectedDevices()) {
    auto* card = new QFrame;
    card->setObjectName("deviceCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(card);
    auto* name = new QLabel("<b>" + QString::fromStdString(device->name()).toHtmlEscaped() + "</b>  " +
                            QString::fromStdString(device->ip()).toHtmlEscaped());
    row->addWidget(name, 1);
    row->addWidget(new ZeroLabel(device->properties().zeroingState));
    _cards->addWidget(card);
  }
}

}  // namespace quantorium
