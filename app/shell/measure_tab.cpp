/*
 * Builds the measure tab as a column without margins around the measuring page, or a label when
 * the measuring views cannot be had.
 */
#include "shell/measure_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "measuring/live/measuring_page.h"
#include "shell/measuring_adapters.h"
#include "shell/tab_snack_bar.h"

namespace quantorium {

QWidget* measureTabBody(QWidget* parent) {
  auto views = liveMeasuringViewsOf(parent);
  if (!views) return new QLabel("Measuring is not available.", parent);
  // Read now, because the views are moved into the page below.
  const bool phone = views->views.platform(parent).isIosPhone();
  auto* tab = new QWidget(parent);
  tab->setObjectName("tab_measure");
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  provideTabSnackBar(tab, *views->views.clock);
  layout->addWidget(new MeasuringPage(std::move(*views), phone, tab));
  return tab;
}

}  // namespace quantorium
