#pragma once
// The configuration flows over the root tree's holders: device records, transfers, the local
// archive and storage, the hub's initialisation brackets, and the wrong-device question over the
// active window.
//
// Thread contract: the UI event loop.

#include "device_config/configuration.h"

namespace quantorium {

class RootTree;

ConfigurationContext rootConfigurationContext(RootTree& root);

}  // namespace quantorium
