#pragma once
// The mean-pressure mode of every mask view (loaded cells or all cells), persisted under
// "maskCalculationSettings" as {"meanPressureMode": "loadedCells" | "allCells"}. Callers emit a
// new mode on it; a stored form that does not read leaves loadedCells.

#include <memory>

#include "domain/tesmar_frame.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

class MaskCalculationSettingsCubit : public PersistedCubit<MeanPressureMode> {
 public:
  static constexpr const char* kStorageKey = "maskCalculationSettings";

  explicit MaskCalculationSettingsCubit(std::shared_ptr<PersistedStateStore> store);

  using PersistedCubit::emit;
};

}  // namespace quantorium
