/*
 * Keeps the ids that are on free of repeats and in order. The first selection drops duplicates,
 * and toggling or reconciling builds a new id list from the old one, so a selection held elsewhere
 * stays as it was.
 */
#include "preview_video/archive_tesmar_area_selection.h"

#include <algorithm>

namespace quantorium {
namespace {

bool hasArea(const std::vector<TesmarArea>& areas, const std::string& id) {
  return std::any_of(areas.begin(), areas.end(), [&](const TesmarArea& area) { return area.uuid() == id; });
}

}  // namespace

ArchiveTesmarAreaSelection ArchiveTesmarAreaSelection::initial(const std::vector<TesmarArea>& areas) {
  std::vector<std::string> ids;
  for (const auto& area : areas) {
    if (std::find(ids.begin(), ids.end(), area.uuid()) == ids.end()) ids.push_back(area.uuid());
  }
  return ArchiveTesmarAreaSelection(std::move(ids));
}

bool ArchiveTesmarAreaSelection::isActive(const std::string& id) const {
  return std::find(_ids.begin(), _ids.end(), id) != _ids.end();
}

ArchiveTesmarAreaSelection ArchiveTesmarAreaSelection::toggle(const std::string& id,
                                                              const std::vector<TesmarArea>& areas) const {
  // An id that no area has is refused even when it is still selected; reconcile is what drops it.
  if (!hasArea(areas, id)) return *this;
  auto ids = _ids;
  // With a and b on, toggling a gives b; toggling a again gives b, a.
  if (const auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) {
    ids.erase(at);
  } else {
    ids.push_back(id);
  }
  return ArchiveTesmarAreaSelection(std::move(ids));
}

ArchiveTesmarAreaSelection ArchiveTesmarAreaSelection::reconcile(const std::vector<TesmarArea>& areas) const {
  std::vector<std::string> ids;
  for (const auto& id : _ids) {
    if (hasArea(areas, id)) ids.push_back(id);
  }
  return ArchiveTesmarAreaSelection(std::move(ids));
}

std::vector<TesmarArea> ArchiveTesmarAreaSelection::activeAreas(const std::vector<TesmarArea>& areas) const {
  std::vector<TesmarArea> active;
  // Walks the areas, not the ids, so b, a switched on with areas a, b gives a, b.
  for (const auto& area : areas) {
    if (isActive(area.uuid())) active.push_back(area);
  }
  return active;
}

}  // namespace quantorium
