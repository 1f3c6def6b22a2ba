#include "network_check/network_overlap_warning_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "network_check/network_overlap.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

NetworkOverlapWarningPage::NetworkOverlapWarningPage(std::shared_ptr<NetworkOverlapCubit> cubit, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)) {
  setObjectName("networkOverlapWarningPage");
  const auto& texts = uiTexts(parent);
  auto* outer = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout();
  auto* card = new QFrame(this);
  card->setObjectName("networkOverlapCard");
  card->setFrameShape(QFrame::StyledPanel);
  // As wide as the page allows, up to 920, in the middle.
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  card->setMaximumWidth(920);
  middle->addStretch(1);
  middle->addWidget(card, 20);
  middle->addStretch(1);
  outer->addStretch(1);
  outer->addLayout(middle);
  outer->addStretch(1);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  auto* title = new QLabel(texts.networkOverlapWarningTitle(), card);
  title->setObjectName("overlapTitle");
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.4);
  large.setBold(true);
  title->setFont(large);
  auto* body = new QLabel(texts.networkOverlapWarningBody(), card);
  body->setWordWrap(true);
  auto* heading = new QLabel(texts.networkOverlapDetectedOverlaps(), card);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(title);
  column->addWidget(body);
  column->addWidget(heading);
  _pairs = new QVBoxLayout();
  column->addLayout(_pairs);
  auto* row = new QHBoxLayout();
  _retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.networkOverlapRetryCheck(), card);
  _retry->setObjectName("retryCheck");
  _status = new QLabel(card);
  _status->setObjectName("overlapStatus");
  row->addWidget(_retry);
  row->addWidget(_status, 1);
  column->addLayout(row);
  connect(_retry, &QPushButton::clicked, this, [this] { runDetached(_cubit->refresh()); });
  _states = _cubit->stream().listen([this](const NetworkOverlapState& state) { show(state); });
  show(_cubit->state());
}

std::vector<QLabel*> NetworkOverlapWarningPage::pairLabels() const {
  std::vector<QLabel*> labels;
  for (int i = 0; i < _pairs->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(_pairs->itemAt(i)->widget())) labels.push_back(label);
  }
  return labels;
}

void NetworkOverlapWarningPage::show(const NetworkOverlapState& state) {
  const auto& texts = uiTexts(this);
  while (auto* item = _pairs->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto add = [this](const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName("overlapPair");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _pairs->addWidget(label);
  };
  for (const auto& pair : state.overlapPairs) {
    add(texts.networkOverlapPair(QString::fromStdString(pair.firstInterface), QString::fromStdString(pair.firstSubnet),
                                 QString::fromStdString(pair.secondInterface),
                                 QString::fromStdString(pair.secondSubnet)));
  }
  if (state.overlapPairs.empty()) {
    add(state.errorMessage ? QString::fromStdString(*state.errorMessage) : texts.networkOverlapNoPairsHint());
  }
  _retry->setEnabled(!state.isChecking);
  _status->setText(state.isChecking ? texts.networkOverlapChecking() : texts.networkOverlapRetryHint());
}

}  // namespace quantorium
