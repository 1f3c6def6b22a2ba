#pragma once
// Places in the root object tree kept for holders whose rooms are not built yet. Each tag stands
// for the holder of the same name; the room that builds the holder replaces its tag in the tree
// (global_dependency_injection.cpp) with the holder itself. Until then the slot reads as null.

namespace quantorium::root_slots {

// State holders.
struct BasicGaitAnalysisCubit {};
struct AnalysisPageCubit {};
struct NetworkOverlapCubit {};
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
// The chart state of the chart page.
struct TesmarChartCubit {};

}  // namespace quantorium::root_slots
