#pragma once
// The app-bar drop-down that switches the areas of the active mask on and off. It keeps no state
// of its own: the caller gives the areas, the switched-on ids and whether it reacts, and sets them
// again after each switch. Entries are check boxes named "mask-area-<uuid>"; the menu stays open
// while the user switches several areas in a row.
//
//   auto* menu = new ActiveMaskAreasMenu(bar, [&](const std::string& id) { activeMask.toggleArea(id); });
//   menu->setAreas(state.stored()->mask->areas(), state.activeAreaIds(), true);

#include <QToolButton>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "domain/tesmar_mask.h"

class QCheckBox;
class QMenu;

namespace quantorium {

class ActiveMaskAreasMenu : public QToolButton {
 public:
  using ToggleArea = std::function<void(const std::string& areaId)>;

  ActiveMaskAreasMenu(QWidget* parent, ToggleArea onToggleArea);

  void setAreas(std::vector<TesmarArea> areas, std::set<std::string> activeAreaIds, bool enabled);

  // "(L/R) Heel"; the fallback (areaNumber) stands for a blank name.
  static QString areaLabel(const TesmarArea& area, const QString& fallback);

  QMenu* areasMenu() const { return _menu; }

 private:
  void rebuild();

  ToggleArea _onToggleArea;
  QMenu* _menu;
  std::vector<TesmarArea> _areas;
  std::set<std::string> _activeAreaIds;
  bool _enabled = true;
  std::vector<QCheckBox*> _entries;
};

}  // namespace quantorium
