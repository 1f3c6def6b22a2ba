#pragma once
// Objects that a widget offers to everything below it: provideInTree(window, &sidebar) makes
// findInTree<Sidebar>(anyDescendant) find it, the nearest provision above winning. A provision
// lives as long as the widget it sits on and does not own the object.

#include <QObject>
#include <typeindex>

namespace quantorium {

namespace detail {
class TreeProvision : public QObject {
 public:
  TreeProvision(QObject* at, std::type_index type, void* object) : QObject(at), type(type), object(object) {}
  std::type_index type;
  void* object;
};

void* findProvision(const QObject* from, std::type_index type);
}  // namespace detail

template <class T>
void provideInTree(QObject* at, T* object) {
  for (QObject* child : at->children()) {
    auto* provision = dynamic_cast<detail::TreeProvision*>(child);
    if (provision && provision->type == std::type_index(typeid(T))) {
      provision->object = object;
      return;
    }
  }
  new detail::TreeProvision(at, typeid(T), object);
}

template <class T>
T* findInTree(const QObject* from) {
  return static_cast<T*>(detail::findProvision(from, typeid(T)));
}

}  // namespace quantorium
