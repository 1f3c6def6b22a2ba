#pragma once
// Places in the root object tree kept for holders whose rooms are not built yet. Each tag stands
// for the holder of the same name; the room that builds the holder replaces its tag in the tree
// (global_dependency_injection.cpp) with the holder itself. Until then the slot reads as null.

#include <functional>

#include "foundation/stream.h"

class QWidget;

namespace quantorium::root_slots {

// State holders.
struct BasicGaitAnalysisCubit {};
struct AnalysisPageCubit {};
// The network room's overlap check fills this slot; the devices tab follows whether two interface
// subnets overlap and then shows the check's warning page instead of device management.
struct NetworkOverlapCubit {
  virtual ~NetworkOverlapCubit() = default;
  // Calls `follow` with the current finding at once and after every change.
  virtual Subscription followOverlap(std::function<void(const bool&)> follow) = 0;
  virtual QWidget* warningPage(QWidget* parent) = 0;
};
struct DeviceManagerPageCubit {};
// The account room's sign-in state holder (ai_account/account_page_cubit.h) fills this slot; rooms
// below it read whether a user is signed in through this face.
struct AccountPageCubit {
  virtual ~AccountPageCubit() = default;
  virtual bool isLoggedIn() const = 0;
};
struct BasicGaitAnalysisCalculationBloc {};
struct LslCubit {};
struct DriveUploadCubit {};
struct DeviceManagerBloc {};

}  // namespace quantorium::root_slots
