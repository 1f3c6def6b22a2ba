#pragma once
// The root object tree as the rooms above the shell see it: its objects found by type, the clock
// its holders run on and the store they persist into. The shell's tree offers this face to
// everything below the main window.
//
//   auto devices = rootRead<DeviceConnectionBloc>(anyWidgetBelow);   // null outside a tree
//
// Thread contract: the UI event loop.

#include <QObject>

#include <memory>
#include <vector>

#include "core/method_channel.h"
#include "core/sample_data.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "shell_interface/root_providers.h"
#include "widgets/widget_tree.h"

namespace quantorium {

class RootTree {
 public:
  virtual ~RootTree() = default;
  virtual RootProviders& providers() = 0;
  // The clock the tree's holders run on.
  virtual Clock& clock() const = 0;
  // Where the runner's bridge and the plug-ins answer.
  virtual MethodChannelRegistry& channels() const = 0;
  // Where the tree's holders keep their state across restarts.
  virtual std::shared_ptr<PersistedStateStore> store() const = 0;
  // The sensor configurations that come with the program; a tree without assets has none.
  virtual std::vector<AssetConfiguration> bundledConfigurations() const { return {}; }

  template <class T>
  std::shared_ptr<T> read() {
    return providers().read<T>();
  }
};

// The object of type T of the tree above `place`; null outside a tree or for an empty slot.
template <class T>
std::shared_ptr<T> rootRead(const QObject* place) {
  auto* root = findInTree<RootTree>(place);
  return root ? root->read<T>() : nullptr;
}

// The channels of the tree above `place`; null outside a tree.
inline MethodChannelRegistry* channelsOf(const QObject* place) {
  auto* root = findInTree<RootTree>(place);
  return root ? &root->channels() : nullptr;
}

// The persisted-state store of the tree above `place`; null outside a tree.
inline std::shared_ptr<PersistedStateStore> storeOf(const QObject* place) {
  auto* root = findInTree<RootTree>(place);
  return root ? root->store() : nullptr;
}

}  // namespace quantorium
