#pragma once
// Storing a mask in a .tesmarmask file: the default name of a new mask file, the question whether
// unsaved changes are kept, and the save itself. A new name never replaces an existing mask file
// (the save is refused with the error notice); a mask that already has its file is saved over it.
//
//   const auto decision = co_await askToSaveMask(page);
//   if (decision == MaskSaveDecision::save) auto written = co_await saveMaskFile(page, storage, mask, file);
//
// Thread contract: the UI event loop; existence checks and writing run in workers. Each function
// checks after every wait that the asking page is still there, and stops quietly when it is not.

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_storage_repository.h"
#include "domain/enum_names.h"
#include "domain/tesmar_mask.h"
#include "foundation/formatting.h"

class QWidget;

namespace quantorium {

enum class MaskSaveDecision { save, dontSave, cancel };

template <>
struct EnumNames<MaskSaveDecision> {
  static constexpr std::string_view typeName = "MaskSaveDecision";
  static constexpr std::array<std::string_view, 3> names = {"save", "dontSave", "cancel"};
};

// The mask's trimmed device ids, each once, sorted and joined with "_", then "_" and the local
// time as dd_MM_yyyy-HH_mm_ss.
std::string defaultMaskFileName(const TesmarMask& mask, SystemTime now = std::chrono::system_clock::now());

// The given file, or the mask folder's file of the default name (not created).
std::filesystem::path draftMaskFile(const FileStorageRepository& storage, const TesmarMask& mask,
                                    const std::optional<std::filesystem::path>& file);

// Object names of the dialogs and their controls, for tests and tools that drive them.
inline constexpr const char* kMaskSaveQuestionDialog = "mask-save-question";
inline constexpr const char* kMaskSaveCancelButton = "mask-save-cancel";
inline constexpr const char* kMaskSaveDeclineButton = "mask-save-decline";
inline constexpr const char* kMaskSaveSaveButton = "mask-save-save";
inline constexpr const char* kMaskFilenameDialog = "mask-filename";
inline constexpr const char* kMaskFilenameField = "mask-filename-field";

// "Save mask changes to a mask file?" with "Cancel", "Don’t save mask file" and "Save"; closing
// the dialog any other way answers cancel, and so does a page that goes away meanwhile.
QCoro::Task<MaskSaveDecision> askToSaveMask(QWidget* context);
// The same for "Save mask changes to the measurement file?" / "Don’t save to measurement".
QCoro::Task<MaskSaveDecision> askToSaveMeasurementMask(QWidget* context);

// Writes the mask into its file when that exists, otherwise asks for a name (proposing the file's
// or the default name) in the mask folder. The written file, or none: cancelled, an empty name, a
// name whose file exists (error notice), a failed write (error notice), or the page gone.
QCoro::Task<std::optional<std::filesystem::path>> saveMaskFile(QWidget* context, FileStorageRepository storage,
                                                               std::shared_ptr<const TesmarMask> mask,
                                                               std::optional<std::filesystem::path> file);

}  // namespace quantorium
