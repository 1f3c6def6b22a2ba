#pragma once
// What the program brings up inside its window, in order: the configuration and the storage
// folders, the persisted state, the bundled configurations, the sample data, the root object tree
// with its mediators and the main page, the restored window, and the measurement named on the
// command line (opened on the archive tab). A configuration or storage problem shows one error
// screen instead.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "core/encrypted_persisted_state_store.h"
#include "foundation/stream.h"
#include "shell/global_dependency_injection.h"
#include "shell/root_mediators.h"
#include "shell/window_state.h"

class QMainWindow;

namespace quantorium {

class RunningApplication {
 public:
  ~RunningApplication();
  // Ends with the log line "Zelvo Quantorium started", or the error screen.
  QCoro::Task<> start(QMainWindow* window, std::vector<std::string> arguments);
  // Closes the tree, then the persisted state.
  void shutDown();
  GlobalDependencyInjection* root() const { return _root.get(); }

 private:
  void showError(QMainWindow* window, const std::string& text);

  std::shared_ptr<EncryptedPersistedStateStore> _store;
  std::unique_ptr<GlobalDependencyInjection> _root;
  std::unique_ptr<RootMediators> _mediators;
  std::shared_ptr<WindowStateStore> _windowStore;
  RestoredWindow _restored;
  Subscription _language;
  bool _down = false;
};

}  // namespace quantorium
