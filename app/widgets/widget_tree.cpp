/*
 * Climbs from the starting object itself through its parents and looks among the direct children
 * of each for a provision of exactly the type asked for; a base class does not match.
 */
#include "widgets/widget_tree.h"

namespace quantorium::detail {

void* findProvision(const QObject* from, std::type_index type) {
  for (const QObject* object = from; object; object = object->parent()) {
    for (QObject* child : object->children()) {
      auto* provision = dynamic_cast<TreeProvision*>(child);
      if (provision && provision->type == type) return provision->object;
    }
  }
  return nullptr;
}

}  // namespace quantorium::detail
