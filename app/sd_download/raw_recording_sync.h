#pragma once
// Raw recordings of one measurement (one file per device, already on the computer) become one
// .tesmar container in which every device keeps the frames it measured, each at its own time, at
// its own interval, numbered from 0, with each device's totals: a device whose card began later,
// ended earlier or lost frames on the way holds only what it has; no frame is made up for the
// time it has none. The raw files are read twice, block by block, in a worker of their own: once
// to learn each device's frames, then while the container is written. Nothing is held whole. The
// main header spans every device's frames, from the first to the end of the last.
//
// A frame time that cannot belong to its recording (outside the span its header gives, or before
// the frame before it: a corrupt stamp) fails the synchronisation with its reason, before
// anything is written.
//
// Devices are kept apart by their place in the list, never by an id the files carry, so two
// recordings naming the same device id stay two devices. A container at the target path that
// belongs to another measurement is never replaced: the new one takes the next free name.
//
// Thread contract: the caller's event loop; the reading runs in a worker.

#include <QCoro/QCoroTask>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"
#include "foundation/result.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {

enum class SyncTesmarFromRawFileStatus { parseFwFile, createMeasurement, syncFile, syncDone };

template <>
struct EnumNames<SyncTesmarFromRawFileStatus> {
  static constexpr std::string_view typeName = "SyncTesmarFromRawFileStatus";
  static constexpr std::array<std::string_view, 4> names = {"parseFwFile", "createMeasurement", "syncFile",
                                                            "syncDone"};
};

using SyncStatusSink = std::function<void(SyncTesmarFromRawFileStatus)>;

// Why a synchronisation failed, as the log and the user see it.
struct RawSyncFailure {
  enum class Kind { unreadableRecording, zeroRate, noCells, writeFailed };
  Kind kind;
  std::string reason;
  std::string subject;  // the raw file's name, when one file is the cause
};

// One label and configuration per raw file, in the same order; a readable configuration inside a
// raw file wins over the one given. The container goes to the dated measurement folder.
QCoro::Task<Result<RawSyncFailure, std::filesystem::path>> syncedTesmarFromRawFilesWithConfigOrNull(
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations, std::shared_ptr<const TesmarMask> mask,
    std::string measurementId, std::vector<std::filesystem::path> rawFiles,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, FileStorageRepository storage,
    SyncStatusSink statusSink = {});

}  // namespace quantorium
