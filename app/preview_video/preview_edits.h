#pragma once
// The preview's edits of a stored measurement: the palette or the whole configuration of one
// device, the identification and the note. Each is a rewrite of the file into itself through
// TesmarFileTransformer, which builds the new file beside it and renames it in only when whole;
// the transforms below decide what changes, everything else (frames included) is copied.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "domain/tesmar_measurement.h"

class QWidget;

namespace quantorium {

// The chosen device's palettes, cut-off and resolution from `configuration`; its cumulative
// results dropped, so they are computed again. Every other device is copied.
TesmarMeasurement transformPalette(const TesmarMeasurementSensorHeader& header, const TesmarConfiguration& configuration,
                                   const TesmarMeasurement& part);
// As transformPalette, with the whole configuration replaced.
TesmarMeasurement transformSensorGeometry(const TesmarMeasurementSensorHeader& header,
                                          const TesmarConfiguration& configuration, const TesmarMeasurement& part);

// The device an edit applies to: "Error" when the summary has none, else a choice by device id
// (the first preselected); none when cancelled.
QCoro::Task<std::optional<TesmarMeasurementSensorHeader>> chooseDeviceToEdit(QWidget* context, QString title,
                                                                             RawTesmarMeasurementInformation info);

// The note as typed (nothing trimmed), or none when cancelled.
QCoro::Task<std::optional<QString>> promptNote(QWidget* context, QString current);

// Object names for tests and tools.
inline constexpr const char* kChooseDeviceDialog = "preview-choose-device";
inline constexpr const char* kChooseDeviceList = "preview-choose-device-list";
inline constexpr const char* kNoDeviceDialog = "preview-no-device";
inline constexpr const char* kEditNoteDialog = "preview-edit-note-dialog";
inline constexpr const char* kEditNoteField = "preview-edit-note-field";

}  // namespace quantorium
