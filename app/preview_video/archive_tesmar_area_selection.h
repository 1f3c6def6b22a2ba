#pragma once
// Which areas of the mask shown on the preview count: a set of area ids in the order they were
// switched on. Every operation gives a new selection; the areas passed in are the mask's areas as
// they are now, so ids of areas that went away drop out and new areas start switched off.

#include <string>
#include <vector>

#include "domain/tesmar_mask.h"

namespace quantorium {

class ArchiveTesmarAreaSelection {
 public:
  // Every area on, in list order; a repeated id once.
  static ArchiveTesmarAreaSelection initial(const std::vector<TesmarArea>& areas);

  const std::vector<std::string>& activeAreaIds() const { return _ids; }
  bool isActive(const std::string& id) const;

  // Off when on, else on at the end; unchanged for an id no area has.
  ArchiveTesmarAreaSelection toggle(const std::string& id, const std::vector<TesmarArea>& areas) const;
  // Only the ids some area still has, in their order.
  ArchiveTesmarAreaSelection reconcile(const std::vector<TesmarArea>& areas) const;
  // The areas switched on, in the order of `areas`.
  std::vector<TesmarArea> activeAreas(const std::vector<TesmarArea>& areas) const;

 private:
  explicit ArchiveTesmarAreaSelection(std::vector<std::string> ids) : _ids(std::move(ids)) {}

  std::vector<std::string> _ids;
};

}  // namespace quantorium
