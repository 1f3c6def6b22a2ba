#pragma once
// The firmware update of one connected device, over the shared FirmwareUpdateCubit: the release
// chosen from the catalogue (signed in only) or the one held on the computer is uploaded, then the
// device is restarted into boot mode (or by hand on firmware that cannot answer before it shuts
// down) and the version it reports when it is back is checked.
//
//   UpdateFirmwarePage::Links links{cubit, signedIn, verify, back, closeAfterReboot};
//   navigator->push(new UpdateFirmwarePage(device, /*showFirmwareCatalog=*/true, links));
//
// A verification started here runs on when the page closes; its result is then dropped. The page
// resets the holder's finished or failed upload when it opens and when it closes.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "domain/version_number.h"
#include "firmware/firmware_update_cubit.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"
#include "texts/app_localizations.h"

class QVBoxLayout;

namespace quantorium {

// The version texts of the firmware pages: a configuration version as major.minor, any other as
// all four parts.
QString firmwareVersionText(const VersionNumber& version);
QString firmwareVersionText(const ConfigVersionNumber& version);
// The failure under the page, in the catalogue's words.
QString firmwareFailureText(const AppLocalizations& texts, FirmwareUpdateFailure failure);
// Newer by major, minor, patch, then hotfix.
bool isNewerFirmware(const VersionNumber& candidate, const VersionNumber& installed);

// Whether a user is signed in, and a way to hear of changes.
struct FirmwareSignIn {
  std::function<bool()> isSignedIn;
  // Calls the function after every change; may be empty.
  std::function<Subscription(std::function<void()>)> changes;
};

class UpdateFirmwarePage final : public QWidget {
 public:
  using Verify = std::function<QCoro::Task<std::optional<VersionNumber>>(std::shared_ptr<ConnectedTesmarDevice>)>;
  struct Links {
    std::shared_ptr<FirmwareUpdateCubit> firmware;
    FirmwareSignIn signIn;
    Verify verify;
    // Leaves the page.
    std::function<void()> back;
    // After a restart into boot mode without a check: leaves this page and the one it came from.
    std::function<void()> closeAfterReboot;
  };

  UpdateFirmwarePage(std::shared_ptr<ConnectedTesmarDevice> device, bool showFirmwareCatalog, Links links,
                     QWidget* parent = nullptr);
  ~UpdateFirmwarePage() override;

  const std::shared_ptr<ConnectedTesmarDevice>& device() const { return _device; }
  // The firmware can restart into boot mode on command and answer first.
  bool respondsBeforeShutdown() const;
  // Runs the check of the version after the device comes back (once at a time).
  QCoro::Task<> verifyFirmware();
  void closeAfterReboot();

 private:
  void rebuild();
  QWidget* standardView();
  QWidget* uploadedView();
  QWidget* installStatusView();
  void addVersionSelector(QVBoxLayout* column, QWidget* body, bool busy);
  void addHeldRelease(QVBoxLayout* column, QWidget* body, bool busy);
  std::vector<std::pair<FirmwareUpdateBundle, bool>> listedReleases() const;  // release, from the beta list
  QString installingLabel() const;
  void requestCatalogIfNeeded();
  QCoro::Task<> installSelected();
  QCoro::Task<> showManualBootInstructions(bool verifyAfterwards);
  void onState(const FirmwareUpdateState& state);

  std::shared_ptr<ConnectedTesmarDevice> _device;
  bool _showCatalog;
  Links _links;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QWidget* _body = nullptr;
  QVBoxLayout* _layout = nullptr;
  Subscription _states;
  Subscription _signIns;
  FirmwareUpdateSteps _lastStep;
  std::optional<FirmwareUpdateBundle> _selected;
  bool _selectedIsBeta = false;
  std::optional<FirmwareUpdateBundle> _installing;
  bool _installingBeta = false;
  bool _includeBeta = false;
  bool _catalogRequested = false;
  bool _verifying = false;
  bool _verificationDone = false;
  std::optional<VersionNumber> _verifiedVersion;
};

// "Reboot into boot mode": asks, restarts the page's device into boot mode, then runs the action
// (the check of the version) or, without one, says so and closes the pages.
class RebootToBootmodeButton final : public QPushButton {
 public:
  RebootToBootmodeButton(UpdateFirmwarePage* page, std::function<QCoro::Task<>()> action, QWidget* parent = nullptr);

 private:
  QCoro::Task<> reboot();

  QPointer<UpdateFirmwarePage> _page;
  std::function<QCoro::Task<>()> _action;
};

// The details page's card that opens the firmware page.
QWidget* updateFirmwareTile(const AppLocalizations& texts, std::function<void()> open, QWidget* parent = nullptr);

}  // namespace quantorium
