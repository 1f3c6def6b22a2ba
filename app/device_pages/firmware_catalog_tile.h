#pragma once
// The settings page's firmware catalogue card: a signed-in user refreshes the catalogue, downloads
// the newest stable (or, with "Use beta firmware", beta) release ahead of an update, and deletes a
// downloaded one. It only shows the firmware state holder's state and starts its actions.
//
//   auto* tile = new FirmwareCatalogTile(firmware, signIn, parent);
//
// Thread contract: the UI thread.

#include <QFrame>

#include <memory>
#include <optional>

#include "device_pages/update_firmware_page.h"
#include "firmware/firmware_update_cubit.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quantorium {

// A release's version for the tile: its four parts, or for none and 0.0.0.0 "beta" on the beta
// channel and "Unknown version" otherwise.
QString catalogVersionText(const AppLocalizations& texts, const std::optional<FirmwareUpdateBundle>& bundle, bool beta);
// "(Refreshed: 12/14/2026 6:20 PM)" in the language's short date and time; empty without a refresh.
QString refreshedText(const AppLocalizations& texts, const std::optional<SystemTime>& refreshed, const QLocale& locale);

class FirmwareCatalogTile final : public QFrame {
 public:
  enum class Trailing { refresh, progress, download, remove };
  enum class Icon { locked, cloudSync, error, cloudDone, cloudDownload, downloaded };

  FirmwareCatalogTile(std::shared_ptr<FirmwareUpdateCubit> firmware, FirmwareSignIn signIn, QWidget* parent = nullptr);
  ~FirmwareCatalogTile() override;

  QString statusText() const;
  Trailing trailing() const { return _trailing; }
  Icon icon() const { return _icon; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<FirmwareUpdateCubit> _firmware;
  FirmwareSignIn _signIn;
  bool _useBeta = false;
  Subscription _states;
  Subscription _signIns;
  QLabel* _iconLabel;
  QLabel* _status;
  QCheckBox* _beta;
  QPushButton* _refresh;
  QProgressBar* _progress;
  QPushButton* _download;
  QPushButton* _delete;
  Trailing _trailing = Trailing::refresh;
  Icon _icon = Icon::cloudSync;
  std::optional<FirmwareUpdateBundle> _candidate;
};

}  // namespace quantorium
