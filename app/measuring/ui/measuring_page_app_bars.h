#pragma once
// The app bars of the measuring page. The desktop bar holds, left to right: the sidebar toggle,
// the timer, the Start and Stop controls, the identification item, the mask group (with the
// areas menu while a measurement runs) and the sampling-rate row, dimmed unless the measuring
// state is Idle, Done or Error. The phone bar is a title with four actions: the mask library, the
// timer, the identification and a bottom sheet with the sampling-rate row.
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <vector>

#include "measuring/ui/measuring_views.h"
#include "texts/app_localizations.h"

class QToolButton;

namespace quantorium {

class ActiveMaskAreasMenu;
class DisableWidget;
class MeasurementControls;
class MeasurementSettingsRow;
class MeasurementTimer;
class MeasurementTimerDriver;
class MeasuringBarItem;

// Asks for the identification of the coming measurement when some slot is enabled, starting from
// the one the measuring state holds, and sends what was entered (unless only blanks).
QCoro::Task<> runIdentificationAction(QWidget* bar, MeasuringViews views);

// The mask item's label: "No active TESMAR mask", the active mask's file name without its
// extension, or "Mask" when that file does not exist (a mask not saved yet).
QString maskItemLabel(const TesmarMaskState& state, const AppLocalizations& texts, bool fileExists);

class MeasuringPageAppBar : public QWidget {
 public:
  static constexpr int kPreferredHeight = 90;

  explicit MeasuringPageAppBar(MeasuringViews views, QWidget* parent = nullptr);
  ~MeasuringPageAppBar() override;
  // One line of groups where they fit; more where the bar is narrower (heightForWidth).
  QSize sizeHint() const override { return {0, std::max(kPreferredHeight, heightForWidth(width()))}; }

  MeasuringBarItem* identificationItem() const { return _identification; }
  MeasuringBarItem* maskItem() const { return _maskItem; }
  // Null while no menu is shown.
  ActiveMaskAreasMenu* areasMenu() const { return _areas; }
  DisableWidget* settingsRowFrame() const { return _settingsFrame; }
  MeasurementSettingsRow* settingsRow() const { return _settingsRow; }
  MeasurementControls* controls() const { return _controls; }
  MeasurementTimer* timer() const { return _timer; }

 private:
  void rebuildMask();
  // Whether the active mask's file exists is asked in a worker; the label follows the answer.
  static QCoro::Task<> checkMaskFile(QPointer<MeasuringPageAppBar> self, std::filesystem::path file);
  void followMeasuring(const TesmarMeasuringState& state);

  MeasuringViews _views;
  MeasurementTimer* _timer;
  MeasurementControls* _controls;
  MeasuringBarItem* _identification;
  MeasuringBarItem* _maskItem;
  ActiveMaskAreasMenu* _areas = nullptr;
  QWidget* _maskItems;
  MeasurementSettingsRow* _settingsRow;
  DisableWidget* _settingsFrame;
  bool _running = false;
  // The last answer for the active mask's file; a file not asked about yet counts as existing.
  std::filesystem::path _maskFile;
  bool _maskFileExists = true;
  std::unique_ptr<MeasurementTimerDriver> _driver;
  std::vector<Subscription> _subscriptions;
};

class PhoneMeasuringPageAppBar : public QWidget {
 public:
  static constexpr int kPreferredHeight = 56;
  static constexpr int kTimerBoxWidth = 88;

  explicit PhoneMeasuringPageAppBar(MeasuringViews views, QWidget* parent = nullptr);
  ~PhoneMeasuringPageAppBar() override;
  QSize sizeHint() const override { return {QWIDGETSIZE_MAX, kPreferredHeight}; }

  QToolButton* maskButton() const { return _mask; }
  QToolButton* identificationButton() const { return _identification; }
  QToolButton* sampleRateButton() const { return _sampleRate; }
  MeasurementTimer* timer() const { return _timer; }

  // The bottom sheet with the sampling-rate row; completes when it is closed.
  QCoro::Task<> openSampleRateSheet();

 private:
  MeasuringViews _views;
  QToolButton* _mask;
  MeasurementTimer* _timer;
  QToolButton* _identification;
  QToolButton* _sampleRate;
  std::unique_ptr<MeasurementTimerDriver> _driver;
};

}  // namespace quantorium
