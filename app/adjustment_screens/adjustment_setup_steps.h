#pragma once
// The setup steps of the adjustment flow: sensor settings, warm-up and zeroing, reference points,
// and a stand-in for the steps still to come, which carries the flow on with what it already has.
//
// Thread contract: the UI thread.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <filesystem>
#include <functional>
#include <optional>

#include "adjustment_screens/adjustment_flow_page.h"
#include "foundation/clock.h"

class QListWidget;
class QVBoxLayout;

namespace quantorium {

class DisableWidget;

// Keeps only the leading part of a text that matches `^\d+\.?\d{0,decimals}`.
QString leadingDecimal(const QString& text, int decimals);

// The settings a sensor settings step starts from.
struct AdjustmentSettingsValues {
  int amplification = 10;
  double gain = 0.05;
  double offset = -1000;
  double pressureCutOff = 0;
  double pressureResolution = 0;
};
AdjustmentSettingsValues adjustmentSettingsInitialValues(const AdjustmentFlowState& state);
// Amplification 0..120, offset -10000..0, gain 0.02..1, cut-off and resolution above 0.
bool adjustmentSettingsValid(const AdjustmentSettingsValues& values);

class ApplySettings final : public AdjustmentStepPage {
 public:
  // The defaults button takes cut-off and resolution from config's adjustment section.
  ApplySettings(std::shared_ptr<AdjustmentFlowBloc> bloc, const AppConfigHolder* config, QWidget* parent = nullptr);
  const AdjustmentSettingsValues& values() const { return _values; }
  bool isEditing() const { return _editing; }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  void setEditing(bool editing);
  void setValues(const AdjustmentSettingsValues& values, bool writeFields);
  void refresh();

  AdjustmentSettingsValues _values;
  AdjustmentSettingsValues _initial;
  bool _editing = false;
  DisableWidget* _disable = nullptr;
  QPushButton* _adjust = nullptr;
  QPushButton* _continue = nullptr;
  QLabel* _amplificationLabel = nullptr;
  QLabel* _offsetLabel = nullptr;
  QLabel* _gainLabel = nullptr;
  QLineEdit* _amplification = nullptr;
  QLineEdit* _offset = nullptr;
  QLineEdit* _gain = nullptr;
  QLineEdit* _cutOff = nullptr;
  QLineEdit* _resolution = nullptr;
  QSlider* _amplificationSlider = nullptr;
  QSlider* _offsetSlider = nullptr;
  QSlider* _gainSlider = nullptr;
};

// The warm-up count-down of one device: "Warmup starting" until it runs, then the whole seconds
// left plus one.
class CountdownTimer final : public QLabel {
 public:
  CountdownTimer(std::shared_ptr<WarmupCountDown> countDown, Clock& clock, QWidget* parent = nullptr);

 private:
  void tick();
  std::shared_ptr<WarmupCountDown> _countDown;
  Timer _timer;
};

class ZeroDevices final : public AdjustmentStepPage {
 public:
  ZeroDevices(std::shared_ptr<AdjustmentFlowBloc> bloc, Clock& clock, QWidget* parent = nullptr);

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  Clock& _clock;
  QWidget* _columns = nullptr;
};

class CreateReferencePoints final : public AdjustmentStepPage {
 public:
  // The custom sets are config's, saved to configFile (none: the config's file).
  CreateReferencePoints(std::shared_ptr<AdjustmentFlowBloc> bloc, AppConfigHolder* config,
                        std::optional<std::filesystem::path> configFile, QWidget* parent = nullptr);
  double pendingValue() const { return _pending; }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  void addPending();
  QCoro::Task<> loadPressureSet();
  QCoro::Task<> savePressureSet();
  // Finishes the points unless the valve's range cannot reach some of them; then says which.
  QCoro::Task<> finishAdding();
  const std::vector<double>* shownPoints() const;

  AppConfigHolder* _config;  // the root tree's, which outlives every page
  std::optional<std::filesystem::path> _configFile;
  std::optional<std::vector<double>> _listed;
  double _pending = 0;
  QPushButton* _continue = nullptr;
  QPushButton* _toggle = nullptr;
  QPushButton* _finish = nullptr;
  QListWidget* _list = nullptr;
  QLineEdit* _entry = nullptr;
  DisableWidget* _entryDisable = nullptr;
};

}  // namespace quantorium
