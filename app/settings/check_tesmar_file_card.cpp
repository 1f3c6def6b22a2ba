/*
 * Builds a raised card with one button and passes its click to the function given by the caller.
 */
#include "settings/check_tesmar_file_card.h"

#include <QGraphicsDropShadowEffect>
#include <QStyle>
#include <QVBoxLayout>

#include "settings/settings_tiles.h"
#include "widgets/ui_texts.h"

namespace quantorium {

CheckTesmarFileCard::CheckTesmarFileCard(Check check, QWidget* parent) : QFrame(parent) {
  setObjectName("checkTesmarFileCard");
  setFrameShape(QFrame::StyledPanel);
  // Elevation 2.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(4);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
  // The card may be made without a parent; its own widget then serves for finding the texts.
  const auto& texts = uiTexts(parent ? parent : this);
  auto* button = new SettingsButton(texts.pickConfigurationFile());
  button->setObjectName("pickConfigurationFile");
  _tile = new ResponsiveSettingsActionTile(style()->standardIcon(QStyle::SP_MessageBoxQuestion),
                                           texts.checkTesmarConfigFile(), std::nullopt, button, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_tile);
  connect(button, &QPushButton::clicked, this, [this, check = std::move(check)] {
    // none
    if (check) check(this);
  });
}

}  // namespace quantorium
