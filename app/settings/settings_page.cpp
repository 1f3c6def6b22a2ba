/*
 * Assembles the settings tab from whichever holders and card factories it was given. The title or
 * app bar is made once in the constructor, while build() makes the whole list of sections, first
 * at construction and again on each language change. Cards therefore keep nothing of their own
 * across a language change; what must last belongs in the shared holders in _dependencies. The
 * order of the code in build() is the order on the screen.
 */
#include "settings/settings_page.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "hub/ui/specific_ip_list_tile.h"
#include "settings/archive_preview_cards.h"
#include "settings/check_tesmar_file_card.h"
#include "settings/display_settings_panel.h"
#include "settings/external_pressure_control_settings_page.h"
#include "settings/language_page.h"
#include "settings/measurement_identification_page.h"
#include "settings/settings_tiles.h"
#include "settings/simulated_devices_debug_tile.h"
#include "widgets/log_viewer_page.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"

namespace quantorium {

SettingsPage::SettingsPage(SettingsPageDependencies dependencies, bool phoneLayout, QWidget* appBar, QWidget* parent)
    : QWidget(parent), _dependencies(std::move(dependencies)), _phoneLayout(phoneLayout) {
  setObjectName("settingsPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The page owns the bar it is handed, so a bar the phone layout does not use is deleted here;
  // deleting null does nothing. Without a bar the desktop gets the plain title too.
  if (_phoneLayout || !appBar) {
    delete appBar;
    _phoneTitle = new QLabel(uiTexts(this).settings(), this);
    _phoneTitle->setObjectName("settingsTitle");
    _phoneTitle->setContentsMargins(16, 12, 16, 12);
    QFont font = _phoneTitle->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    _phoneTitle->setFont(font);
    column->addWidget(_phoneTitle);
  } else {
    appBar->setParent(this);
    column->addWidget(appBar);
  }
  _scroll = new QScrollArea(this);
  _scroll->setObjectName("settingsList");
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  column->addWidget(_scroll, 1);
  build();
}

// The title stands outside the scroll area and is given its new text in place; the cards are
// replaced by build(). With an app bar _phoneTitle stays null.
void SettingsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  if (_phoneTitle) _phoneTitle->setText(uiTexts(this).settings());
  build();
}

void SettingsPage::build() {
  // takeWidget() hands the old body back to the caller, who must dispose of it. On the first call
  // there is none and it returns null.
  if (QWidget* old = _scroll->takeWidget()) retireWidget(old);
  // These pointers lead to children of the old body, so they are dropped together with it.
  _sections.clear();
  // Made inside the page, so each card finds the texts and the navigator above it.
  auto* body = new QWidget(this);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(16, 16, 16, 16);
  list->setSpacing(0);
  const auto& texts = uiTexts(this);
  const auto& d = _dependencies;
  const bool desktop = !_phoneLayout;
  // Adds the section to the layout and to _sections together, which keeps sections() in the order
  // shown.
  auto section = [&](const QString& title, std::vector<QWidget*> entries) {
    auto* made = new SettingsSection(title, entries, body);
    list->addWidget(made);
    _sections.push_back(made);
  };

  std::vector<QWidget*> general;
  if (d.localization) general.push_back(new LanguageTile(d.localization, body));
  if (d.identification) general.push_back(new MeasurementIdentificationTile(d.identification, body));
  if (d.archivePreview) general.push_back(new ArchivePreviewSettingsCard(d.archivePreview, body));
  // Covers both ways a card can be left out: the factory is not set, or it returns null. Null must
  // not get into the list, as SettingsSection uses each entry unchecked.
  const auto add = [&](std::vector<QWidget*>& to, const std::function<QWidget*(QWidget*)>& make) {
    if (!make) return;
    if (auto* made = make(body)) to.push_back(made);
  };
  if (desktop) add(general, d.archiveCacheTile);
  add(general, d.lslTile);
  if (desktop) add(general, d.folderCard);
  if (desktop && d.logArchive) general.push_back(new LogArchiveDropdown(*d.logArchive, {}, body));
  if (d.staticDevices) {
    auto* byAddress = new ConnectByStaticIp(*d.staticDevices, body);
    byAddress->tile()->setAddressProbe(d.addressProbe);
    general.push_back(byAddress);
  }
  if (desktop && d.simulatedDevices) general.push_back(new SimulatedDevicesDebugTile(d.simulatedDevices, body));
  if (desktop && d.pressureControl) {
    general.push_back(new ExternalPressureControlSettingsTile(d.pressureControl, d.simulatedDevices, body));
  }
  if (d.checkConfigurationFile) general.push_back(new CheckTesmarFileCard(d.checkConfigurationFile, body));
  if (desktop && d.networkCards) {
    for (auto* card : d.networkCards(body)) general.push_back(card);
  }
  // This section is added even if no card was made for it, unlike the optional ones below.
  section(texts.generalSettings(), std::move(general));

  if (desktop && d.videoSynchronization) {
    // The factory runs first, so that a null result leaves no heading without content.
    if (auto* settings = d.videoSynchronization(body)) section(texts.videoSynchronization(), {settings});
  }

  std::vector<QWidget*> clouds;
  add(clouds, d.googleDriveCard);
  // Added without a condition, so this section has at least one card.
  clouds.push_back(new TesmarAutoOptionsCard(d.autoSettings, body));
  section(texts.cloudsAndStorage(), std::move(clouds));

  std::vector<QWidget*> pressureDevices;
  if (desktop && d.firmwareCatalogCard) {
    if (auto* card = d.firmwareCatalogCard(body)) pressureDevices.push_back(card);
  }
  if (d.displaySettings) pressureDevices.push_back(new DisplaySettingsPanel(d.displaySettings, body));
  // On the phone the firmware card is never made, so the display panel is the only possible entry
  // and the section carries its title instead.
  if (!pressureDevices.empty()) section(_phoneLayout ? texts.displaySettings() : texts.hulva(), std::move(pressureDevices));
  if (d.forceDeviceCards && !_phoneLayout) {
    if (auto* cards = d.forceDeviceCards(body)) section(texts.trevanis(), {cards});
  }
  list->addStretch(1);
  // Set only after the layout is filled, since a scroll area expects its widget to have its layout
  // by then. This also moves the body from the page to the scroll area.
  _scroll->setWidget(body);
}

}  // namespace quantorium
