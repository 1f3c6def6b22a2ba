#pragma once
// Puts the gait analysis into the program: its three holders into the root tree (in the places of
// their slots) and its page behind the shell's gait entries, which the previews call.
//
//   inputs.laterRoomHolders.merge(gaitRootHolders());
//   installGaitShellPages(pages);
//
// Thread contract: the UI thread, at start-up.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/persisted_state_store.h"
#include "gait/gait_results.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> gaitRootHolders();

void installGaitShellPages(ShellPages& pages);

// Sets the time frame to the span (the whole measurement without one), starts the first
// calculation and pushes the gait page of `file` on the navigator above `from`, with a way back.
// A pressure file whose devices the stored list names none of is analysed on all its devices.
QCoro::Task<> openBasicGaitAnalysisPage(QPointer<QWidget> from, std::filesystem::path file, TimeSpan span);

struct GaitAnalysisHolders;
class PageNavigator;
// The same with the holders and the navigator given; nothing is pushed once `alive` is gone.
QCoro::Task<> openBasicGaitAnalysisPage(QPointer<QObject> alive, PageNavigator* navigator, GaitAnalysisHolders holders,
                                        std::filesystem::path file, TimeSpan span);

}  // namespace quantorium
