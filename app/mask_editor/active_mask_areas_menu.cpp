/*
 * Builds a drop-down of check boxes, one per mask area, and a button caption that counts the
 * switched-on ones. Both the constructor and setAreas end in rebuild, which brings the caption,
 * the entries and their check marks in line with the stored areas and ids. A click travels the
 * other way: it only reports the area id through the callback, and the display follows at the next
 * setAreas.
 */
#include "mask_editor/active_mask_areas_menu.h"

#include <QCheckBox>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>

#include "mask_model/mask_sides.h"
#include "widgets/ui_texts.h"

namespace quantorium {

ActiveMaskAreasMenu::ActiveMaskAreasMenu(QWidget* parent, ToggleArea onToggleArea)
    : QToolButton(parent), _onToggleArea(std::move(onToggleArea)), _menu(new QMenu(this)) {
  setObjectName("active-mask-areas-menu");
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setArrowType(Qt::DownArrow);
  setMenu(_menu);
  // With no areas yet this gives a "(0/0)" caption and a disabled button until setAreas brings
  // some.
  rebuild();
}

void ActiveMaskAreasMenu::setAreas(std::vector<TesmarArea> areas, std::set<std::string> activeAreaIds, bool enabled) {
  _areas = std::move(areas);
  _activeAreaIds = std::move(activeAreaIds);
  _enabled = enabled;
  rebuild();
}

QString ActiveMaskAreasMenu::areaLabel(const TesmarArea& area, const QString& fallback) {
  const std::string name = trimmedText(area.name().value_or(""));
  const QString base = name.empty() ? fallback : QString::fromStdString(name);
  bool left = false;
  bool right = false;
  for (const auto& part : area.areasForDevices()) {
    // Inactive parts don't count towards the side, so an area whose only left part is inactive
    // gets no "L".
    if (!isActivePart(part)) continue;
    const std::string side = sensorSideOf(part.initialConfiguration());
    left = left || side == "left";
    right = right || side == "right";
  }
  if (!left && !right) return base;
  const QString letters = left && right ? "L/R" : (left ? "L" : "R");
  return "(" + letters + ") " + base;
}

void ActiveMaskAreasMenu::rebuild() {
  const auto& texts = uiTexts(this);
  // Counts areas, not ids: an id in the set that matches no area adds nothing, so three areas and
  // two matching ids read "(2/3)".
  const auto active = std::count_if(_areas.begin(), _areas.end(),
                                    [&](const TesmarArea& area) { return _activeAreaIds.contains(area.uuid()); });
  setText(texts.mask() + " (" + QString::number(active) + "/" + QString::number(_areas.size()) + ")");
  setEnabled(_enabled && !_areas.empty());

  // Entries are reused when the same uuids come in the same order, so a toggle or a rename leaves
  // the boxes of an open menu in place. An added, removed or moved area rebuilds them all.
  const bool sameEntries = _entries.size() == _areas.size() &&
                           std::equal(_areas.begin(), _areas.end(), _entries.begin(), [](const TesmarArea& area, QCheckBox* box) {
                             return box->objectName() == QString::fromStdString("mask-area-" + area.uuid());
                           });
  if (!sameEntries) {
    // Later, not now: a caller may replace the areas from inside an entry's click.
    for (QAction* old : _menu->actions()) {
      _menu->removeAction(old);
      old->deleteLater();
    }
    _entries.clear();
    for (std::size_t i = 0; i < _areas.size(); ++i) {
      const std::string id = _areas[i].uuid();
      auto* action = new QWidgetAction(_menu);
      auto* box = new QCheckBox(_menu);
      box->setObjectName(QString::fromStdString("mask-area-" + id));
      // The check mark shows what the caller says, never the click itself: the caller sets the
      // new state after the switch.
      connect(box, &QCheckBox::clicked, this, [this, box, id] {
        box->setChecked(_activeAreaIds.contains(id));
        if (_enabled && _onToggleArea) _onToggleArea(id);
      });
      action->setDefaultWidget(box);
      _menu->addAction(action);
      _entries.push_back(box);
    }
  }
  // Runs for reused and new entries alike, relying on _entries[i] belonging to _areas[i]. Fallback
  // numbers start at 1.
  for (std::size_t i = 0; i < _areas.size(); ++i) {
    auto* box = _entries[i];
    box->setText(areaLabel(_areas[i], texts.areaNumber(static_cast<qint64>(i + 1))));
    box->setChecked(_activeAreaIds.contains(_areas[i].uuid()));
    box->setEnabled(_enabled);
  }
}

}  // namespace quantorium
