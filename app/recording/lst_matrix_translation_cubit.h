#pragma once
// Translations of a sensor's cells onto a regular grid, one per sensor configuration. The state
// comes only from the persisted store ("lstMatrixTranslation"); nothing here edits it. Every
// restored mapping is filed under the empty configuration, so a restored state holds at most one:
// the last valid element.
//
// Thread contract: the UI thread.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

struct CellContribution {
  std::int64_t cellNumber = 0;
  double fraction = 0;
  bool operator==(const CellContribution&) const = default;
};

struct SensorCellMapping {
  // One list of contributions per grid position: cellMapping[outer][inner].
  std::vector<std::vector<std::vector<CellContribution>>> cellMapping;
  std::int64_t height = 0;
  std::int64_t width = 0;

  nlohmann::ordered_json toJson() const;
  // Throws std::invalid_argument on a missing key or a value of another type; numbers are
  // truncated to integers where integers are meant.
  static SensorCellMapping fromJson(const nlohmann::ordered_json& json);
  bool operator==(const SensorCellMapping&) const = default;
};

struct LstMatrixTranslationState {
  // By configuration, compared by value; one entry per configuration.
  std::vector<std::pair<TesmarConfiguration, SensorCellMapping>> mappings;
  bool operator==(const LstMatrixTranslationState&) const = default;
};

class LstMatrixTranslationCubit final : public PersistedCubit<LstMatrixTranslationState> {
 public:
  static constexpr const char* kStoragePrefix = "lstMatrixTranslation";
  explicit LstMatrixTranslationCubit(std::shared_ptr<PersistedStateStore> store);
  static PersistedStateCodec<LstMatrixTranslationState> codec();
};

}  // namespace quantorium
