#pragma once
// The basic gait analysis page of one measurement file: the data overview with the analysed time
// frame and its slider, the step summary, the mask step results and one small chart per gait
// parameter; the app bar's settings button opens the step-detection settings. The page reads the
// application-wide holders, so it can be left and opened again.
//
//   auto* page = new BasicGaitAnalysisPage(file, reader, holders, [navigator] { navigator->pop(); });
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "gait/basic_gait_analysis_cubit.h"
#include "gait/gait_analysis_state.h"

class QLabel;
class QLineEdit;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace quantorium {

struct GaitAnalysisHolders {
  std::shared_ptr<BasicGaitAnalysisCubit> settings;
  std::shared_ptr<AnalysisPageCubit> timeFrame;
  std::shared_ptr<BasicGaitAnalysisCalculationBloc> calculation;
};

// A calculation of the file with the settings and devices the holder has now.
CalculateFeatures calculationOf(const std::filesystem::path& file, const GaitMeasurementReader& reader,
                                const BasicGaitAnalysisState& settings, TimeSpan span);

// Shows its child and recalculates when the settings change (over the whole measurement) or the
// time frame changes (over that frame).
class BasicGaitAnalysisMediator : public QWidget {
 public:
  BasicGaitAnalysisMediator(std::filesystem::path file, GaitMeasurementReader reader, GaitAnalysisHolders holders,
                            QWidget* child, QWidget* parent = nullptr);

 private:
  Subscription _settings;
  Subscription _timeFrame;
};

// The analysed frame's start and end, two handles from 0 to the maximum and "Save".
class TimeSliderWithSave : public QWidget {
 public:
  TimeSliderWithSave(std::int64_t maximum, std::shared_ptr<AnalysisPageCubit> timeFrame, QWidget* parent = nullptr);

  double start() const { return _start; }
  double end() const { return _end; }
  // Moves the handles as a drag would.
  void setValues(double start, double end);
  void save();

 private:
  void showValues();
  void takeFrame(const AnalysisPageState& frame);

  std::shared_ptr<AnalysisPageCubit> _timeFrame;
  double _start = 0;
  double _end = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> _taken;
  QSlider* _startSlider = nullptr;
  QSlider* _endSlider = nullptr;
  QLabel* _startText = nullptr;
  QLabel* _endText = nullptr;
  QLabel* _startValue = nullptr;
  QLabel* _endValue = nullptr;
  Subscription _frames;
};

// The "Step detection" dialog; the fields start with the holder's values.
class GaitSettingsDialog : public QDialog {
 public:
  GaitSettingsDialog(const BasicGaitAnalysisState& current, QWidget* parent = nullptr);
  // The four values to save: each field's if it is valid, else the current one.
  BasicGaitAnalysisState valuesOver(const BasicGaitAnalysisState& current) const;
  QLineEdit* field(int index) const { return _fields[static_cast<std::size_t>(index)]; }

 private:
  std::vector<QLineEdit*> _fields;
};

class BasicGaitAnalysisPage : public QWidget {
 public:
  static constexpr const char* kSettingsButton = "gait-settings";
  static constexpr const char* kBackButton = "gait-back";
  static constexpr const char* kRetryButton = "gait-retry";
  static constexpr const char* kProgress = "gait-progress";
  static constexpr const char* kError = "gait-error";
  static constexpr const char* kContent = "gait-content";
  static constexpr const char* kNoSteps = "gait-no-steps";

  BasicGaitAnalysisPage(std::filesystem::path file, GaitMeasurementReader reader, GaitAnalysisHolders holders,
                        std::function<void()> back, QWidget* parent = nullptr);

  // The settings dialog; `answer` stands in for the user in tests (none: the dialog is shown).
  void openSettings(std::function<bool(GaitSettingsDialog&)> answer = {});
  QStackedWidget* views() const { return _views; }

 private:
  void showState(const BasicGaitAnalysisCalculationState& state);
  QWidget* contentOf(const AnalysisResultsForBgaPage& results);

  std::filesystem::path _file;
  GaitMeasurementReader _reader;
  GaitAnalysisHolders _holders;
  QStackedWidget* _views = nullptr;
  QLabel* _errorText = nullptr;
  QWidget* _content = nullptr;
  std::shared_ptr<const AnalysisResultsForBgaPage> _shown;
  Subscription _states;
};

}  // namespace quantorium
