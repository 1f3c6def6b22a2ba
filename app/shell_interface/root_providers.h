#pragma once
// The providers of the root object tree: each makes one object findable by its type for the whole
// program. A provider is lazy (made when first read), made at insertion (when the tree is put in
// place), a given value, or an empty slot that a later room fills. Each object is made at most once;
// its creator reads what it needs through the providers, and only from providers listed before its
// own, so the order of the list is the order of dependence. closeAll() closes every object made, the
// last made first, and lets go of it.
//
//   RootProviders providers;
//   providers.provide<BottomBarCubit>("BottomBarCubit", Creation::lazy,
//                                     [](RootProviders&) { return std::make_shared<BottomBarCubit>(); });
//   auto bar = providers.read<BottomBarCubit>();
//
// Thread contract: the UI event loop.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace quantorium {

enum class Creation { lazy, atInsertion, givenValue, slot };

class RootProviders {
 public:
  template <class T>
  using Creator = std::function<std::shared_ptr<T>(RootProviders&)>;
  template <class T>
  using Closer = std::function<void(T&)>;

  RootProviders() = default;
  RootProviders(const RootProviders&) = delete;
  RootProviders& operator=(const RootProviders&) = delete;
  ~RootProviders() { closeAll(); }

  // Appends a provider; a type is provided once. Without a closer the object's close() runs when it
  // has one.
  template <class T>
  void provide(std::string name, Creation creation, Creator<T> create, Closer<T> close = defaultCloser<T>()) {
    Entry entry;
    entry.name = std::move(name);
    entry.creation = creation;
    if (create) {
      entry.create = [create = std::move(create)](RootProviders& providers) -> std::shared_ptr<void> {
        return create(providers);
      };
    }
    if (close) entry.close = [close = std::move(close)](void* object) { close(*static_cast<T*>(object)); };
    add(typeid(T), std::move(entry));
  }

  // A place kept for a holder that is not built yet: reading it gives null.
  template <class T>
  void slot(std::string name) {
    Entry entry;
    entry.name = std::move(name);
    entry.creation = Creation::slot;
    add(typeid(T), std::move(entry));
  }

  // Fills a slot (or replaces a provider not yet read) with a creator.
  template <class T>
  void fill(Creation creation, Creator<T> create, Closer<T> close = defaultCloser<T>()) {
    Entry& entry = entryFor(typeid(T));
    if (entry.object) throw std::logic_error(entry.name + " is already made");
    entry.creation = creation;
    entry.create = [create = std::move(create)](RootProviders& providers) -> std::shared_ptr<void> {
      return create(providers);
    };
    entry.close = close ? std::function<void(void*)>([close](void* object) { close(*static_cast<T*>(object)); })
                        : std::function<void(void*)>();
  }

  // The object, made now if it is not yet; null for an empty slot. Throws std::logic_error for a
  // type nobody provides, and when a creator reads a provider listed after its own.
  template <class T>
  std::shared_ptr<T> read() {
    return std::static_pointer_cast<T>(readErased(typeid(T)));
  }

  // Makes every "at insertion" provider, in list order.
  void insert();
  // Closes and releases every object made, the last made first. Reading afterwards throws.
  void closeAll();

  bool isProvided(std::type_index type) const { return _index.contains(type); }
  bool isMade(std::type_index type) const;
  // The names of the objects made so far, in the order they were made.
  const std::vector<std::string>& creationOrder() const { return _creationOrder; }
  // The names of the empty slots, in list order.
  std::vector<std::string> emptySlots() const;
  // The names of every provider, in list order.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::string name;
    Creation creation = Creation::lazy;
    std::function<std::shared_ptr<void>(RootProviders&)> create;
    std::function<void(void*)> close;
    std::shared_ptr<void> object;
    bool closed = false;
  };

  template <class T>
  static Closer<T> defaultCloser() {
    if constexpr (requires(T& t) { t.close(); }) {
      return [](T& object) { object.close(); };
    } else {
      return {};
    }
  }

  void add(std::type_index type, Entry entry);
  Entry& entryFor(std::type_index type);
  std::shared_ptr<void> readErased(std::type_index type);

  std::vector<Entry> _entries;
  std::map<std::type_index, std::size_t> _index;
  std::vector<std::size_t> _made;      // indexes, in the order made
  std::vector<std::size_t> _creating;  // the creators running now, innermost last
  std::vector<std::string> _creationOrder;
  bool _closed = false;
};

}  // namespace quantorium
