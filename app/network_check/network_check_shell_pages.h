#pragma once
// Puts the network diagnostics into the program: the overlap check into its root slot (the devices
// tab follows it), the Wi-Fi name into the bottom bar, and the settings page's network cards (the
// tile that opens the network check page and the Wi-Fi channel card).
//
//   installNetworkCheckShellPages(inputs.pages, inputs.fillSlots, inputs.store, *inputs.clock, channels);
//   // after the other rooms have set inputs.fillSlots
//
// Thread contract: the UI thread, at start-up.

#include <QWidget>

#include <functional>
#include <memory>

#include "shell_interface/root_providers.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

class Clock;
class MethodChannelRegistry;
class PersistedStateStore;

// Fills the overlap slot after what `fillSlots` already fills. The overlap check asks for the
// interfaces over `channels`, and reads `clock`: both outlive the tree; the URL check keeps its
// addresses in `store`, which is required.
void installNetworkCheckShellPages(ShellPages& pages, std::function<void(RootProviders&)>& fillSlots,
                                   std::shared_ptr<PersistedStateStore> store, Clock& clock,
                                   MethodChannelRegistry& channels);

// The network check page for the tree above `from`, with a way back; pushed by the settings tile.
QWidget* makeNetworkCheckRoute(QWidget* from, std::shared_ptr<PersistedStateStore> store);

}  // namespace quantorium
