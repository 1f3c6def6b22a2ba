#pragma once
// The steps of the mask creation wizard: choice of configurations, drawing areas, saving the file,
// done. Errors that leave the step as it is go out on errorStream().
//
//   TesmarMaskCreationCubit cubit(storage);
//   co_await cubit.loadSelectedConfigurationFiles(files);  // -> loaded, or an error
//   cubit.cellSelectionDone(mask);                        // -> areaSelectionDone
//   co_await cubit.saveMask(mask, "left_right");           // -> fileCreated
//
// Thread contract: the UI event loop; files are read and written in workers.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/file_storage_repository.h"
#include "domain/tesmar_mask.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "mask_model/mask_editor_history.h"

namespace quantorium {

enum class TesmarMaskCreationStep { initial, loaded, areaSelectionDone, fileCreated };

struct TesmarMaskCreationStateValue {
  TesmarMaskCreationStep step = TesmarMaskCreationStep::initial;
  MaskEditorConfigurations configurations;  // loaded
  std::shared_ptr<const TesmarMask> mask;   // loaded (may be null), areaSelectionDone, fileCreated
  std::filesystem::path file;               // fileCreated
};

// States compare by identity: every publication is a new state, even with equal content.
using TesmarMaskCreationState = std::shared_ptr<const TesmarMaskCreationStateValue>;

enum class TesmarMaskSelectionError { deserialization };

class TesmarMaskCreationCubit : public Cubit<TesmarMaskCreationState> {
 public:
  explicit TesmarMaskCreationCubit(FileStorageRepository storage);
  // A read or write still running stops at its next step.
  ~TesmarMaskCreationCubit() override { *_alive = false; }

  Stream<TesmarMaskSelectionError> errorStream() const { return _errors.stream(); }
  TesmarMaskCreationStep step() const { return state()->step; }

  // Reads every file (path -> file); the first that does not read as a configuration, also one
  // that cannot be read at all, sends an error and leaves the state as it was.
  QCoro::Task<> loadSelectedConfigurationFiles(std::map<std::string, std::filesystem::path> files);
  void loadConfigurations(const MaskEditorConfigurations& configurations);
  void loadExistingMask(std::shared_ptr<const TesmarMask> mask);
  void cellSelectionDone(std::shared_ptr<const TesmarMask> mask);
  // Writes the mask under the mask file kind's path of the name. False, state unchanged, when the
  // write failed or a file of that name exists already (it is never written over).
  QCoro::Task<bool> saveMask(std::shared_ptr<const TesmarMask> mask, std::string fileName);
  void resetWizard();
  void close() override;

 private:
  void publish(TesmarMaskCreationStateValue value);

  FileStorageRepository _storage;
  StreamController<TesmarMaskSelectionError> _errors;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Configurations collected from a mask's parts: later parts replace earlier ones.
MaskEditorConfigurations configurationsOfMask(const TesmarMask& mask);

}  // namespace quantorium
