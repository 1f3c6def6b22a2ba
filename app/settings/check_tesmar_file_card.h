#pragma once
// The settings card that checks a TESMAR configuration file: a raised card whose button picks a
// file and opens it in the adjustment table viewer. The viewer lies above the settings, so the
// card is given what its button does.
//
// Thread contract: the UI thread.

#include <QFrame>

#include <functional>

namespace quantorium {

class ResponsiveSettingsActionTile;

class CheckTesmarFileCard : public QFrame {
 public:
  using Check = std::function<void(QWidget* from)>;
  explicit CheckTesmarFileCard(Check check, QWidget* parent = nullptr);

  ResponsiveSettingsActionTile* tile() const { return _tile; }

 private:
  ResponsiveSettingsActionTile* _tile;
};

}  // namespace quantorium
