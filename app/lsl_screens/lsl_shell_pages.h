#pragma once
// Puts the LSL output into the program: the state holder in the place of its root slot, made
// when the tree is made (so measurements are followed from start-up, whether or not the LSL page
// is opened), with the session service and its background session under it, the link that hands
// it every running measurement, and the application's return to the foreground.
//
//   inputs.laterRoomHolders.merge(lslRootHolders(channels));
//   installLslShellPages(pages);   // the settings tile that opens the LSL page
//
// Thread contract: the UI thread, at start-up.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/method_channel.h"
#include "foundation/persisted_state_store.h"
#include "lsl/lsl_natives.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

// The background session answers on `channels`, which outlive the tree.
std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> lslRootHolders(
    MethodChannelRegistry& channels, lsl::LslLibrarySettings library = lsl::LslLibrarySettings::fromEnvironment());

void installLslShellPages(ShellPages& pages);

}  // namespace quantorium
