/*
 * Saves one geometry as a text file at the click of a button. The click starts a detached
 * coroutine that asks for a target, writes a copy of the geometry in a worker and reports the
 * outcome in a snack bar. The widget can be destroyed during either wait, so a guarded pointer is
 * tested before its members are used again. The busy flag, the enabled parameter and the presence
 * of a geometry together decide whether the button can be clicked.
 */
#include "device_config/export_geometry_txt_button.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <filesystem>
#include <stdexcept>

#include "device_config/config_file_lists.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "recording/sensor_geometry_text.h"
#include "widgets/file_picker.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

ExportGeometryTxtButton::ExportGeometryTxtButton(Parameters parameters, QWidget* parent)
    : QWidget(parent), _parameters(std::move(parameters)) {
  const auto& texts = uiTexts(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  const auto icon = style()->standardIcon(QStyle::SP_FileIcon);
  // The icon-only button shows no text, so the tooltip and the accessible name carry its label.
  if (_parameters.iconOnly) {
    auto* button = new QToolButton(this);
    button->setIcon(icon);
    button->setToolTip(texts.exportGeometryTxt());
    button->setAccessibleName(texts.exportGeometryTxt());
    button->setAutoRaise(true);
    _button = button;
  } else {
    _button = new QPushButton(icon, texts.exportGeometryTxt(), this);
  }
  _button->setObjectName(QStringLiteral("exportGeometryTxtButton"));
  row->addWidget(_button);
  connect(_button, &QAbstractButton::clicked, this, [this] { runDetached(reportFailureOf(exportGeometry(), "Geometry export")); });
  refresh();
}

void ExportGeometryTxtButton::setGeometry(std::optional<TesmarSensorGeometry> geometry) {
  _parameters.geometry = std::move(geometry);
  refresh();
}

void ExportGeometryTxtButton::refresh() {
  _button->setEnabled(_parameters.enabled && !_exporting && _parameters.geometry.has_value());
}

void ExportGeometryTxtButton::setExporting(bool exporting) {
  _exporting = exporting;
  // The button is updated before the callback runs, so the callback finds it and isExporting()
  // already in step with its argument.
  refresh();
  if (_parameters.onBusyChanged) _parameters.onBusyChanged(exporting);
}

// "/data/plate.v2.sgm" gives "plate.v2.txt". A fileName that is present but empty does not fall
// back to the article number: it gives "geometry.txt".
QString ExportGeometryTxtButton::suggestedFileName(const std::optional<QString>& fileName,
                                                   const TesmarSensorGeometry& geometry) {
  const QString source = fileName.value_or(QString::fromStdString(geometry.identifiers().sensorGeometrySku()));
  QString base = QFileInfo(source).completeBaseName();
  // completeBaseName keeps every dot but the last: the base name is everything before the last.
  if (source.isEmpty() || base.isEmpty()) base = QStringLiteral("geometry");
  return base + QStringLiteral(".txt");
}

// Lower case serves the comparison only: "Plate.TXT" stays as chosen, while "plate.sgm" becomes
// "plate.sgm.txt".
QString ExportGeometryTxtButton::withTxtExtension(const QString& path) {
  return path.toLower().endsWith(QStringLiteral(".txt")) ? path : path + QStringLiteral(".txt");
}

QCoro::Task<> ExportGeometryTxtButton::exportGeometry() {
  if (_exporting || !_parameters.enabled || !_parameters.geometry) co_return;
  QPointer<ExportGeometryTxtButton> self(this);
  setExporting(true);
  // A copy, so a setGeometry() during the export affects only the next one.
  const auto geometry = *_parameters.geometry;
  // The texts are taken before the first wait: the catalogue belongs to the window.
  const QString title = uiTexts(this).exportGeometryTxt();
  const QString saveFailed = uiTexts(this).saveFailedTitle();
  try {
    const auto suggested = suggestedFileName(_parameters.fileName, geometry);
    const auto chosen =
        co_await filePickerOf(this).saveFile({QStringLiteral("txt")}, _parameters.buttonId, title, suggested);
    // With no path, an empty path or the widget gone, nothing is written and no notice appears.
    if (chosen && !chosen->isEmpty() && self) {
      const auto path = withTxtExtension(*chosen);
      const std::filesystem::path target = path.toStdString();
      // The worker gets its own copies of path and geometry, so the write does not depend on the
      // button staying alive.
      const bool written = co_await runInWorker("geometry export", [target, geometry](const CancellationToken&) {
        return SensorGeometrySerialization::saveTxt(target, geometry);
      });
      // A false result is thrown so that it shares the logging and the notice of the catch block.
      if (!written) throw std::runtime_error(saveFailed.toStdString() + ": " + target.string());
      if (self) {
        if (auto* messenger = SnackBarMessenger::of(this)) {
          messenger->showSnackBar(uiTexts(this).configurationSavedTo(path));
        }
      }
    }
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Could not export geometry TXT: ") + error.what(),
                      {.stackTrace = StackTrace::current()});
    if (self) {
      if (auto* messenger = SnackBarMessenger::of(this)) {
        messenger->showSnackBar(uiTexts(this).errorWithMessage(QString::fromStdString(error.what())));
      }
    }
  }
  if (self) setExporting(false);
}

}  // namespace quantorium
