#pragma once
// The adjustment table viewer: one sensor configuration through the configuration viewer, with
// title-bar actions that export its geometry as text, export its adjustment report as PDF and edit
// its colour palettes, cut-off and resolution (saved back into the same file). The settings page
// opens it through its configuration check card; the end of an adjustment opens it without a file.

#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>

#include "domain/tesmar_configuration.h"

class QLabel;
class QToolButton;

namespace quantorium {

class TesmarConfigurationViewer;

// The geometry text export's title-bar button: the geometry, the folder key, and the file whose
// name suggests the text file's. The runner offers the one of the room that writes the export in
// the tree (provideInTree); without one above the viewer it shows the button disabled.
using GeometryExportButtonFactory = std::function<QWidget*(const TesmarSensorGeometry& geometry, const QString& folderKey,
                                                            const std::optional<QString>& path, QWidget* parent)>;

class AdjustmentTableViewerPicker : public QWidget {
 public:
  inline static const QString kGeometryFolderKey = QStringLiteral("exportConfigurationGeometryTxtButton");

  AdjustmentTableViewerPicker(TesmarConfiguration configuration, std::optional<std::filesystem::path> file,
                              QWidget* parent = nullptr);

  // The page built again with a configuration: taken only when it differs from the last one given,
  // so a configuration saved meanwhile stays.
  void setConfiguration(TesmarConfiguration configuration);
  const TesmarConfiguration& configuration() const { return _config; }
  const std::optional<std::filesystem::path>& file() const { return _file; }

  QLabel* titleLabel() const { return _title; }
  QWidget* geometryExportButton() const { return _geometryExport; }
  QToolButton* pdfButton() const { return _pdf; }
  QToolButton* paletteButton() const { return _palette; }
  TesmarConfigurationViewer* viewer() const { return _viewer; }

  // Opens the palette editor over the page.
  void editPalette();
  // Shows the configuration the palette editor wrote.
  void showSaved(TesmarConfiguration configuration);

 private:

  TesmarConfiguration _given;
  TesmarConfiguration _config;
  std::optional<std::filesystem::path> _file;
  QLabel* _title;
  QWidget* _geometryExport;
  QToolButton* _pdf = nullptr;
  QToolButton* _palette = nullptr;
  TesmarConfigurationViewer* _viewer;
};

// The configuration check card's action: picks a .tesmarconfig file, reads it and opens the viewer
// above `from`; an unreadable file is reported there, a cancelled pick does nothing.
QCoro::Task<> checkTesmarConfigurationFile(QPointer<QWidget> from);

}  // namespace quantorium
