#pragma once
// The button that exports one sensor geometry as a geometry text file (cell outlines and matrix
// mapping): it asks for the target, writes the file in a worker and tells the outcome in a short
// notice. While an export runs the button is disabled and the caller is told through onBusyChanged.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "domain/sensor_geometry.h"

class QAbstractButton;

namespace quantorium {

class ExportGeometryTxtButton final : public QWidget {
 public:
  struct Parameters {
    std::optional<TesmarSensorGeometry> geometry;
    // The file picker remembers the folder under it.
    QString buttonId;
    // A path or name the suggested file name is made from; the geometry's article number without it.
    std::optional<QString> fileName;
    bool iconOnly = false;
    bool enabled = true;
    std::function<void(bool busy)> onBusyChanged;
  };

  explicit ExportGeometryTxtButton(Parameters parameters, QWidget* parent = nullptr);

  void setGeometry(std::optional<TesmarSensorGeometry> geometry);
  QAbstractButton* button() const { return _button; }
  bool isExporting() const { return _exporting; }

  // The base name of fileName (else the geometry's article number) without its extension, or
  // "geometry", followed by ".txt".
  static QString suggestedFileName(const std::optional<QString>& fileName, const TesmarSensorGeometry& geometry);
  // The chosen path with ".txt" appended unless it ends so in any case.
  static QString withTxtExtension(const QString& path);

 private:
  QCoro::Task<> exportGeometry();
  void setExporting(bool exporting);
  void refresh();

  Parameters _parameters;
  bool _exporting = false;
  QAbstractButton* _button = nullptr;
};

}  // namespace quantorium
