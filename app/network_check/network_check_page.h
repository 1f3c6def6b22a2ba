#pragma once
// The network check page: the disclaimer, the mDNS registry-key row, the URL check, the checker's
// run with its advanced options, and every report as it comes in. The settings tile opens it.
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/stream.h"
#include "network_check/network_checker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class StaticDevicesCubit;
class UrlCheckCubit;
class UrlCheckWidget;

// The command of the helper dialog, exactly as the user pastes it.
extern const char* const kAddMdnsKeyCommand;

// A list of reports with the about button and the line of the step in progress.
class NetworkCheckerResultList final : public QWidget {
 public:
  explicit NetworkCheckerResultList(QWidget* parent = nullptr);
  void show(const StepReports& reports, std::optional<NetworkCheckerStep> current);
  QPushButton* aboutButton() const { return _about; }
  QLabel* progressLine() const { return _progress; }
  std::vector<QLabel*> messages() const;

 private:
  QFrame* _divider;
  QPushButton* _about;
  QVBoxLayout* _rows;
  QWidget* _progressRow;
  QLabel* _progressIcon;
  QLabel* _progress;
};

class NetworkCheckPage final : public QWidget {
 public:
  NetworkCheckPage(std::shared_ptr<NetworkCheckerCubit> checker, std::shared_ptr<UrlCheckCubit> urls,
                   std::shared_ptr<StaticDevicesCubit> staticDevices, QWidget* parent = nullptr);

  QPushButton* checkButton() const { return _check; }
  QPushButton* addKeyButton() const { return _add; }
  QPushButton* helpButton() const { return _help; }
  QCheckBox* firewallSwitch() const { return _firewall; }
  QCheckBox* portSwitch() const { return _usePort; }
  QLineEdit* portField() const { return _port; }
  QPushButton* advancedToggle() const { return _advancedToggle; }
  QWidget* advancedSection() const { return _advanced; }
  UrlCheckWidget* urlCheck() const { return _urlCheck; }
  NetworkCheckerResultList* runResults() const { return _runResults; }
  NetworkCheckerResultList* registryResults() const { return _registryResults; }
  // The UDP port the next run uses: the typed one while the switch is on, else 5000.
  int udpPort() const;
  void showHelperDialog();

 private:
  void show(const NetworkCheckerState& state);
  void syncSpecificDevices();

  std::shared_ptr<NetworkCheckerCubit> _checker;
  std::shared_ptr<UrlCheckCubit> _urls;
  std::shared_ptr<StaticDevicesCubit> _staticDevices;
  QPushButton* _check;
  QPushButton* _add;
  QPushButton* _help;
  QCheckBox* _firewall;
  QCheckBox* _usePort;
  QLineEdit* _port;
  QPushButton* _advancedToggle;
  QWidget* _advanced;
  UrlCheckWidget* _urlCheck;
  NetworkCheckerResultList* _runResults;
  NetworkCheckerResultList* _registryResults;
  QString _lastPortText;
  bool _running = false;
  bool _adding = false;
  Subscription _states;
};

}  // namespace quantorium
