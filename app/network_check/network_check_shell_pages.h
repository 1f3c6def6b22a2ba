#pragma once
// Puts the network diagnostics into the program: the overlap check into its root slot (the devices
// tab follows it), the Wi-Fi name into the bottom bar, and the settings page's network cards (the
// tile that opens the network check page and the Wi-Fi channel card).
//
//   installNetworkCheckShellPages(inputs, channels);   // after the other rooms have set inputs.fillSlots
//
// Thread contract: the UI thread, at start-up.

#include <QWidget>

#include <memory>

#include "shell/global_dependency_injection.h"

namespace quantorium {

// The overlap check asks for the interfaces over `channels`, which outlive the tree; the URL check
// keeps its addresses in `inputs.store`, which must be set before.
void installNetworkCheckShellPages(RootObjectInputs& inputs, MethodChannelRegistry& channels);

// The network check page for the tree above `from`, with a way back; pushed by the settings tile.
QWidget* makeNetworkCheckRoute(QWidget* from, std::shared_ptr<PersistedStateStore> store);

}  // namespace quantorium
