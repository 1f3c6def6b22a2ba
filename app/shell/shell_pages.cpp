#include "shell/shell_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/main_page.h"

namespace quantorium {

QWidget* placeholderPage(const QString& title, QWidget* parent) {
  // Without a parent, as in the table's entries below, the caller owns the page.
  auto* page = new QWidget(parent);
  page->setObjectName("placeholderPage");
  auto* column = new QVBoxLayout(page);
  auto* label = new QLabel(title, page);
  label->setObjectName("placeholderTitle");
  label->setAlignment(Qt::AlignCenter);
  QFont large = label->font();
  // A 10 pt default becomes 18 pt.
  large.setPointSizeF(large.pointSizeF() * 1.8);
  label->setFont(large);
  column->addWidget(label, 1);
  return page;
}

ShellPages& shellPages() {
  // Built on the first call and kept, so replaced entries last; entries not named here start empty
  // and throw if called.
  static ShellPages pages{
      .tabContent = [](LeftNavigationMenuState tab, QWidget* parent) { return defaultTabContent(tab, parent); },
      .adjustmentFlowPage = [](const ConnectedDeviceList&, const QString& title,
                               std::optional<AutoCalibrationFlowBootstrap>) { return placeholderPage(title); },
      .startDownloadAll = [](const ConnectedDeviceList&) {},
      .downloadAllMeasurementsPage = [] { return placeholderPage("Download all measurements"); },
      .deviceInformation = [](const std::string&) { return std::optional<DeviceCalibrationInfo>(); },
  };
  return pages;
}

}  // namespace quantorium
