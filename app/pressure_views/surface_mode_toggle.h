#pragma once
// The vertical toggle of the chart page's picture modes: Isobar, 2D, 3D (when offered) and RAW,
// each label turned to read from bottom to top. Pressing an option reports the choice through
// the three callbacks (3D, isobar, raw, in this order); the page then sets the new flags.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QToolButton;

namespace quantorium {

class SurfaceModeToggleVertical : public QWidget {
 public:
  enum class Mode { isobar, pressure2d, mesh3d, raw };

  struct Config {
    bool isMesh3d = false;
    bool isIsobar = false;
    bool isRaw = false;
    bool isMesh3dAvailable = true;
    std::function<void(bool)> onMesh3dChanged;
    std::function<void(bool)> onIsobarChanged;
    std::function<void(bool)> onRawChanged;
  };

  explicit SurfaceModeToggleVertical(Config config, QWidget* parent = nullptr);

  // Rebuilds the options and the selection.
  void setConfig(Config config);
  std::vector<Mode> options() const;
  // The button of an option, or null when it is not offered.
  QToolButton* button(Mode mode) const;
  // None when no shown option matches the flags (3D set but not offered).
  std::optional<Mode> selected() const;

 private:
  void rebuild();
  void press(Mode mode);

  Config _config;
  std::vector<std::pair<Mode, QToolButton*>> _buttons;
};

}  // namespace quantorium
