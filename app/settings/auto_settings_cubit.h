#pragma once
// What happens after a measurement has been saved: upload it to Google Drive, create its ASCII
// export, upload that export. Stored under "tesmarAsciiAutoSettings"; a stored object without all
// three switches as booleans is refused and the switches start off.
//
// Thread contract: the UI thread.

#include <memory>

#include "foundation/persisted_cubit.h"

namespace quantorium {

struct AutoSettingsState {
  bool isAutoUploadNewMeasurementsEnabled = false;
  bool isAutoCreateAsciiEnabled = false;
  bool isAutoUploadAsciiEnabled = false;

  bool operator==(const AutoSettingsState&) const = default;
};

class AutoSettingsCubit : public PersistedCubit<AutoSettingsState> {
 public:
  static constexpr const char* kStoragePrefix = "tesmarAsciiAutoSettings";

  explicit AutoSettingsCubit(std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<AutoSettingsState> codec();

  void setAutoUploadNewMeasurements(bool enabled);
  void setAutoCreateAscii(bool enabled);
  // Kept as it is when the ASCII export is switched off; the card then shows it disabled.
  void setAutoUploadAscii(bool enabled);

 private:
  void set(bool AutoSettingsState::*field, bool value);
};

}  // namespace quantorium
