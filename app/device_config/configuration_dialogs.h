#pragma once
// The dialogs of the configuration flows. Each is a modal QDialog with an object name, so tests
// find and answer it as a user would:
//   "wrongConfigurationDialog" (buttons "importButton", "cancelButton"),
//   "importFailureDialog" and "deviceSearchErrorDialog" (button "okButton"),
//   "saveConfigurationDialog" (field "fileNameField", error "fileNameError", buttons "cancelButton",
//   "saveButton", "saveAndApplyButton").
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "device_config/configuration.h"

namespace quantorium {

// "Problem applying configuration to device"; true when the user chose "Import". Does not close
// on a click outside it.
QCoro::Task<bool> informImportWrongConfigDialog(QPointer<QWidget> context, WrongDeviceQuestion question);

// A dialog with a title, a text and one "OK" button, opened and not waited for.
QPointer<QDialog> showMessageDialog(QWidget* context, const char* objectName, const QString& title, const QString& text);
// The same, waited for until it closes.
QCoro::Task<> showMessageDialogAndWait(QPointer<QWidget> context, const char* objectName, QString title, QString text);

// "Error" / "An unknown error occurred while searching for available devices." over the context,
// waited for: what the automatic application shows after a failed device search.
QCoro::Task<> showDeviceSearchErrorDialog(QPointer<QWidget> context);

enum class SaveChoice { saveAndApply, saveOnly, cancel };

struct SaveConfigurationAnswer {
  SaveChoice choice;
  // Trimmed; never empty nor the default name.
  QString name;
};

// "Save configuration": a file name filled with the default name; the name must differ from it
// and not be empty. Nothing when the dialog is dismissed.
QCoro::Task<std::optional<SaveConfigurationAnswer>> showSaveConfigurationDialog(QPointer<QWidget> context,
                                                                                QString defaultName);

}  // namespace quantorium
