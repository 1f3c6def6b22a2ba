/*
 * Builds the gait page from three shared holders and sends the user's changes back through them.
 * Saving the slider updates the time frame holder and saving the dialog updates the settings
 * holder; the mediator listens to both and adds a calculation for either. The calculation's states
 * return to the page, which switches between progress, error and content built anew for each
 * success. The holders can outlive these widgets, so the listeners reach widgets through guarded
 * pointers and the mediator reaches the holders through weak ones.
 */
#include "gait/gait_analysis_page.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/formatting.h"
#include "gait/gait_chart.h"
#include "mask_results/mask_step_results.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  label->setFont(font);
  return label;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Hands back the frame and, through `column`, the layout to fill. The frame owns that layout, so
// the pointer is valid only as long as the card.
QFrame* card(QVBoxLayout*& column) {
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  column = new QVBoxLayout(frame);
  return frame;
}

// A dense tile: its title above its value.
QWidget* tile(const QString& title, const QString& value, QLabel** valueLabel = nullptr) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(0);
  column->addWidget(new QLabel(title));
  auto* shown = new QLabel(value);
  shown->setObjectName("tileValue");
  column->addWidget(shown);
  // The tile keeps ownership of the label; the caller gets the pointer just to change the text
  // later.
  if (valueLabel) *valueLabel = shown;
  return box;
}

QWidget* summaryTile(const QString& label, const QString& value) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->addWidget(new QLabel(label), 1);
  auto* shown = new QLabel(value);
  QFont font = shown->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  shown->setFont(font);
  shown->setObjectName("summaryValue");
  layout->addWidget(shown);
  return row;
}

// Integer division drops the part below a millisecond: 16,667 µs becomes 16 ms.
std::int64_t millisOf(std::chrono::microseconds value) { return value.count() / 1000; }

// Describes one chart, so that a single loop can build them all.
struct ChartRow {
  const char* title;
  const char* unit;
  // A pointer to member: the row names which feature to read, and the loop applies it to the
  // results at hand.
  AnalysisFeature AnalysisResultsForBgaPage::*feature;
  // True leaves the series as calculated; false sends it through the moving average filter.
  bool raw;
  // Empty means the chart is shown for every file type.
  std::optional<AnalysisFileType> onlyFor;
};

// A time frame's start or end tile that follows the holder.
QWidget* frameTile(const QString& title, std::shared_ptr<AnalysisPageCubit> timeFrame, bool start, QWidget* owner,
                   std::vector<Subscription>& subscriptions) {
  QLabel* value = nullptr;
  // Captures `start` by value because the listener below keeps a copy of this lambda after the
  // function has returned.
  auto textOf = [start](const AnalysisPageState& frame) {
    return gaitDurationText(start ? frame.timeFrameStart : frame.timeFrameEnd);
  };
  auto* box = tile(title, textOf(timeFrame->state()), &value);
  box->setObjectName(start ? "StartTimeTile" : "EndTimeTile");
  // Becomes null when the label is destroyed, so a frame that arrives later is ignored.
  QPointer<QLabel> shown = value;
  // The caller's vector owns the subscription and so decides how long the tile follows the holder.
  subscriptions.push_back(timeFrame->stream().listen([shown, textOf](const AnalysisPageState& frame) {
    if (shown) shown->setText(textOf(frame));
  }));
  (void)owner;
  return box;
}

}  // namespace

// Used for settings changes, frame changes and Retry alike, so all three pass the same inputs. The
// four numbers are all int and are matched by position: percentage, lower threshold, maximum
// duration, minimum duration. Swapping two of them would still compile.
CalculateFeatures calculationOf(const std::filesystem::path& file, const GaitMeasurementReader& reader,
                                const BasicGaitAnalysisState& settings, TimeSpan span) {
  return CalculateFeatures{file,
                           reader,
                           settings.averageMaximumForcePercentage,
                           settings.lowerForceThreshold,
                           settings.maximumCycleDuration,
                           settings.minimumCycleDuration,
                           span,
                           settings.devicesListToAnalyze};
}

// --- BasicGaitAnalysisMediator ---------------------------------------------------------------------

BasicGaitAnalysisMediator::BasicGaitAnalysisMediator(std::filesystem::path file, GaitMeasurementReader reader,
                                                     GaitAnalysisHolders holders, QWidget* child, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes this widget the child's parent, so the child is destroyed along with the
  // mediator.
  layout->addWidget(child);
  // Weak, so that a listener stored in one holder's stream does not keep another holder, or its
  // own, alive.
  std::weak_ptr<BasicGaitAnalysisCalculationBloc> calculation = holders.calculation;
  std::weak_ptr<BasicGaitAnalysisCubit> settings = holders.settings;
  // The span is TimeSpan() whatever frame the time frame holder has at that moment.
  _settings = holders.settings->stream().listen([file, reader, calculation](const BasicGaitAnalysisState& state) {
    if (auto bloc = calculation.lock()) bloc->add(calculationOf(file, reader, state, TimeSpan()));
  });
  // Reads the settings when the frame arrives, not when the mediator was built, so a saved frame
  // is analysed with the latest thresholds. If either holder is gone there is nothing to calculate
  // with and the frame is skipped.
  _timeFrame = holders.timeFrame->stream().listen([file, reader, calculation, settings](const AnalysisPageState& frame) {
    auto bloc = calculation.lock();
    auto current = settings.lock();
    if (!bloc || !current) return;
    bloc->add(calculationOf(file, reader, current->state(),
                            TimeSpan::fromMilliseconds(frame.timeFrameStart, frame.timeFrameEnd)));
  });
}

// --- TimeSliderWithSave ---------------------------------------------------------------------------

TimeSliderWithSave::TimeSliderWithSave(std::int64_t maximum, std::shared_ptr<AnalysisPageCubit> timeFrame,
                                       QWidget* parent)
    : QWidget(parent), _timeFrame(std::move(timeFrame)) {
  setObjectName("TimeSliderWithSave");
  const auto& t = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QHBoxLayout;
  _startText = new QLabel;
  _endText = new QLabel;
  texts->addWidget(_startText);
  texts->addStretch(1);
  texts->addWidget(_endText);
  column->addLayout(texts);
  auto* row = new QHBoxLayout;
  auto* sliders = new QVBoxLayout;
  // QSlider works in int while the duration has 64 bits. A negative maximum becomes 0 and
  // 3,000,000,000 ms becomes 2,147,483,647, where a plain cast could give a wrong or negative
  // range.
  const int top = static_cast<int>(std::clamp<std::int64_t>(maximum, 0, std::numeric_limits<int>::max()));
  // Builds one handle with its value label and stores both in the members passed by reference, so
  // the two rows get the same range and layout.
  auto slider = [&](QSlider*& into, QLabel*& value) {
    auto* line = new QHBoxLayout;
    into = new QSlider(Qt::Horizontal);
    into->setRange(0, top);
    value = new QLabel;
    value->setMinimumWidth(64);
    line->addWidget(into, 1);
    line->addWidget(value);
    sliders->addLayout(line);
  };
  slider(_startSlider, _startValue);
  slider(_endSlider, _endValue);
  _startSlider->setObjectName("gait-slider-start");
  _endSlider->setObjectName("gait-slider-end");
  row->addLayout(sliders, 1);
  row->addSpacing(8);
  auto* saveButton = new QPushButton(t.save());
  saveButton->setObjectName("gait-slider-save");
  row->addWidget(saveButton);
  column->addLayout(row);
  // The start handle stops at the end handle. With _end at 5000, dragging to 6000 stores 5000, and
  // showValues moves the handle back there.
  QObject::connect(_startSlider, &QSlider::valueChanged, this, [this](int value) {
    _start = std::min<double>(value, _end);
    showValues();
  });
  // The mirror case: with _start at 2000, dragging the end to 1500 stores 2000, so a drag can make
  // the frame empty but not reversed.
  QObject::connect(_endSlider, &QSlider::valueChanged, this, [this](int value) {
    _end = std::max<double>(value, _start);
    showValues();
  });
  // Dragging changes just this widget's values; the holder, and with it the calculation, hears of
  // them when Save is clicked.
  QObject::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  // Fills the handles from the frame the holder has now, without waiting for the next change. The
  // sliders and labels must exist by this point, as showValues writes to them.
  takeFrame(_timeFrame->state());
  QPointer<TimeSliderWithSave> self = this;
  _frames = _timeFrame->stream().listen([self](const AnalysisPageState& frame) {
    if (self) self->takeFrame(frame);
  });
}

void TimeSliderWithSave::takeFrame(const AnalysisPageState& frame) {
  // Only a frame that differs from the one taken last resets the handles.
  const std::pair next{frame.timeFrameStart, frame.timeFrameEnd};
  // This protects a drag that is not saved yet. If 0 to 5000 was taken and the user has dragged to
  // 1000 to 4000, another 0 to 5000 leaves the handles alone, while 0 to 6000 replaces them.
  // _taken starts empty and an empty optional equals no pair, so the first frame is always taken.
  if (_taken == next) return;
  _taken = next;
  _start = static_cast<double>(frame.timeFrameStart);
  _end = static_cast<double>(frame.timeFrameEnd);
  showValues();
}

void TimeSliderWithSave::setValues(double start, double end) {
  _start = start;
  _end = end;
  showValues();
}

// Writes _start and _end to the sliders and to all four labels; each path that changes the values
// ends here, which keeps the display consistent.
void TimeSliderWithSave::showValues() {
  // Without the blockers, setValue would trigger the valueChanged handlers, which call this method
  // again and would overwrite _start or _end with the slider's value, already limited to its
  // range.
  const QSignalBlocker blockStart(_startSlider);
  const QSignalBlocker blockEnd(_endSlider);
  _startSlider->setValue(static_cast<int>(_start));
  _endSlider->setValue(static_cast<int>(_end));
  _startText->setText(gaitSliderTimeText(_start));
  _endText->setText(gaitSliderTimeText(_end));
  _startValue->setText(gaitSliderTimeText(_start));
  _endValue->setText(gaitSliderTimeText(_end));
}

// Cuts the values to whole milliseconds and writes them to the shared holder. Its stream then
// informs the mediator, which recalculates, as well as the start and end tiles and this slider's
// own takeFrame.
void TimeSliderWithSave::save() {
  _timeFrame->updateTimeFrameStartAndEnd(static_cast<std::int64_t>(_start), static_cast<std::int64_t>(_end));
}

// --- GaitSettingsDialog ---------------------------------------------------------------------------

GaitSettingsDialog::GaitSettingsDialog(const BasicGaitAnalysisState& current, QWidget* parent) : QDialog(parent) {
  const auto& t = uiTexts(parent);
  setWindowTitle("Step detection");
  setObjectName("gait-settings-dialog");
  auto* column = new QVBoxLayout(this);
  column->addWidget(heading("Step detection"));
  // The order is a contract: valuesOver reads the edits by index 0 to 3, and field(index) exposes
  // the same positions. Reordering the rows means changing those indexes too.
  const std::vector<std::pair<QString, int>> fields = {
      {"Lower force threshold (N)", current.lowerForceThreshold},
      {"Minimum cycle duration (ms)", current.minimumCycleDuration},
      {"Maximum cycle duration (ms)", current.maximumCycleDuration},
      {"Average Maximum Force Percentage Threshold (%)", current.averageMaximumForcePercentage},
  };
  for (const auto& [label, value] : fields) {
    column->addWidget(new QLabel(label));
    auto* edit = new QLineEdit(QString::number(value));
    // Only a hint for input methods such as on-screen keyboards. A physical keyboard can still
    // enter other text, so valuesOver checks what it reads.
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(edit);
    _fields.push_back(edit);
  }
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(t.cancel(), QDialogButtonBox::RejectRole);
  auto* save = buttons->addButton(t.save(), QDialogButtonBox::AcceptRole);
  cancel->setObjectName("gait-settings-cancel");
  save->setObjectName("gait-settings-save");
  // Enter saves the dialog.
  save->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

// Works on a copy, so whatever the dialog does not edit, such as the device list, passes through
// unchanged. With a current threshold of 30, the texts "45", "0" and "abc" give 45, 30 and 30.
BasicGaitAnalysisState GaitSettingsDialog::valuesOver(const BasicGaitAnalysisState& current) const {
  auto next = current;
  // Leaves `into` untouched unless the text is a whole number within the limits, both inclusive.
  // toInt also reports failure for an empty text and for a number too large for int, so these keep
  // the current value as well. An empty `maximum` means no upper limit besides that of int.
  auto take = [this](int index, int& into, int minimum, std::optional<int> maximum) {
    bool ok = false;
    const int value = _fields[static_cast<std::size_t>(index)]->text().trimmed().toInt(&ok);
    if (!ok || value < minimum || (maximum && value > *maximum)) return;
    into = value;
  };
  take(0, next.lowerForceThreshold, 1, std::nullopt);
  take(1, next.minimumCycleDuration, 1, std::nullopt);
  take(2, next.maximumCycleDuration, 1, std::nullopt);
  // Unlike the other three, the percentage may be 0 and has an upper limit: 100 is accepted, 101
  // keeps the current value.
  take(3, next.averageMaximumForcePercentage, 0, 100);
  return next;
}

// --- BasicGaitAnalysisPage ------------------------------------------------------------------------

BasicGaitAnalysisPage::BasicGaitAnalysisPage(std::filesystem::path file, GaitMeasurementReader reader,
                                             GaitAnalysisHolders holders, std::function<void()> back, QWidget* parent)
    : QWidget(parent), _file(std::move(file)), _reader(std::move(reader)), _holders(std::move(holders)) {
  setObjectName("BasicGaitAnalysisPage");
  const auto& t = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget;
  bar->setObjectName("gait-app-bar");
  auto* barLayout = new QHBoxLayout(bar);
  auto* backButton = new QToolButton;
  backButton->setObjectName(kBackButton);
  backButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  backButton->setText(t.back());
  backButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // `back` may be empty; the button then does nothing.
  QObject::connect(backButton, &QToolButton::clicked, this, [back] {
    if (back) back();
  });
  auto* title = new QLabel("Basic gait analysis");
  title->setObjectName("gait-title");
  auto* settingsButton = new QToolButton;
  settingsButton->setObjectName(kSettingsButton);
  settingsButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  settingsButton->setToolTip(t.gaitStepDetectionSettings());
  QObject::connect(settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });
  barLayout->addWidget(backButton);
  barLayout->addWidget(title, 1);
  barLayout->addWidget(settingsButton);
  layout->addWidget(bar);

  _views = new QStackedWidget;
  auto* progress = new QWidget;
  progress->setObjectName(kProgress);
  auto* progressColumn = new QVBoxLayout(progress);
  progressColumn->addStretch(1);
  auto* spinner = new QProgressBar;
  // Equal minimum and maximum make Qt show a busy bar, since there is no progress figure to
  // display.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(240);
  progressColumn->addWidget(spinner, 0, Qt::AlignHCenter);
  progressColumn->addWidget(new QLabel("Detecting steps…"), 0, Qt::AlignHCenter);
  progressColumn->addStretch(1);
  auto* error = new QWidget;
  error->setObjectName(kError);
  auto* errorColumn = new QVBoxLayout(error);
  errorColumn->addStretch(1);
  _errorText = new QLabel;
  _errorText->setObjectName("gait-error-message");
  _errorText->setWordWrap(true);
  _errorText->setAlignment(Qt::AlignCenter);
  errorColumn->addWidget(_errorText);
  auto* retry = new QPushButton("Retry");
  retry->setObjectName(kRetryButton);
  // Retry takes the settings as they are at the click and uses TimeSpan(), not the frame saved in
  // the holder.
  QObject::connect(retry, &QPushButton::clicked, this, [this] {
    _holders.calculation->add(calculationOf(_file, _reader, _holders.settings->state(), TimeSpan()));
  });
  errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
  errorColumn->addStretch(1);
  // The order fixes the indexes showState relies on: 0 is progress and 1 is the error. Content is
  // added after them and selected by pointer.
  _views->addWidget(progress);
  _views->addWidget(error);
  // The mediator wraps the stack and belongs to this page, so changes are turned into calculations
  // only while a page exists.
  layout->addWidget(new BasicGaitAnalysisMediator(_file, _reader, _holders, _views), 1);

  // Shows the holder's present state at once, so a page opened again after a finished calculation
  // starts with its results. _views and _errorText must be set up before this call.
  showState(_holders.calculation->state());
  QPointer<BasicGaitAnalysisPage> self = this;
  _states = _holders.calculation->stream().listen([self](const BasicGaitAnalysisCalculationState& state) {
    if (self) self->showState(state);
  });
}

// Called once by the constructor and then for each state of the calculation. Only a success
// replaces the content; the other states just switch the visible view.
void BasicGaitAnalysisPage::showState(const BasicGaitAnalysisCalculationState& state) {
  if (const auto* failure = std::get_if<BasicGaitAnalysisCalculationFailure>(&state.value)) {
    _errorText->setText(QString::fromStdString(failure->message));
    _views->setCurrentIndex(1);
    return;
  }
  const auto* success = std::get_if<BasicGaitAnalysisCalculationSuccess>(&state.value);
  // Both the initial and the calculating state land here. The previous content stays in the stack,
  // hidden, until the next success replaces it.
  if (!success) {
    _views->setCurrentIndex(0);
    return;
  }
  if (_content) {
    // removeWidget takes the content out of the stack without deleting it, so it has to be
    // released separately. deleteLater waits for the event loop, which lets a handler still
    // running inside the old content finish first.
    _views->removeWidget(_content);
    _content->deleteLater();
  }
  // Must come before contentOf, which takes shared ownership of the mask step reports through
  // _shown.
  _shown = success->results;
  _content = contentOf(*_shown);
  _views->addWidget(_content);
  _views->setCurrentWidget(_content);
}

// Builds the whole scrollable view for one result: the overview card, then either the no-steps
// card or the summary, mask steps and charts. The caller puts the returned widget into the stack,
// which then owns it.
QWidget* BasicGaitAnalysisPage::contentOf(const AnalysisResultsForBgaPage& results) {
  const auto& t = uiTexts(this);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(kContent);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(16, 16, 16, 16);
  list->setSpacing(16);

  // The data overview.
  QVBoxLayout* overview = nullptr;
  auto* overviewCard = card(overview);
  overviewCard->setObjectName("gait-data-overview");
  overview->addWidget(heading("Data overview"));
  overview->addWidget(tile("File name", QString::fromStdString(_file.filename().string())));
  QStringList periods;
  // One entry per frame period, so periods of 10,000 and 20,000 µs read "10 ms, 20 ms".
  for (const auto period : results.framePeriods) periods << QString::number(millisOf(period)) + " ms";
  overview->addWidget(tile(t.sampleRate(), periods.join(", ")));
  overview->addWidget(tile("Measurement length", gaitDurationText(millisOf(results.measurementDuration))));
  overview->addWidget(divider());
  // Shared, so that the lambda on the card's destroyed signal can own the list after this method
  // returns.
  auto subscriptions = std::make_shared<std::vector<Subscription>>();
  overview->addWidget(frameTile(t.start(), _holders.timeFrame, true, this, *subscriptions));
  overview->addWidget(frameTile("End", _holders.timeFrame, false, this, *subscriptions));
  overview->addWidget(divider());
  // The range is the length of the whole measurement, not of the analysed frame, so a narrowed
  // frame can be widened again.
  overview->addWidget(new TimeSliderWithSave(millisOf(results.measurementDuration), _holders.timeFrame, scroll));
  // The tiles' subscriptions end with the content.
  QObject::connect(overviewCard, &QObject::destroyed, [subscriptions] { subscriptions->clear(); });
  list->addWidget(overviewCard);

  // Nothing to chart: say so, with the detection that found nothing and the way to change it.
  if (results.numberOfSteps == 0) {
    QVBoxLayout* none = nullptr;
    auto* noneCard = card(none);
    noneCard->setObjectName(kNoSteps);
    none->addWidget(heading(t.gaitNoStepsFound()));
    // The values come from the result itself, since the settings holder may have changed after
    // this calculation began.
    auto* why = new QLabel(t.gaitNoStepsDetection(results.detection.lowerForceThreshold, results.detection.minimumCycleDuration,
                                                  results.detection.maximumCycleDuration));
    why->setObjectName("gait-no-steps-detection");
    why->setWordWrap(true);
    none->addWidget(why);
    auto* change = new QPushButton(t.gaitStepDetectionSettings());
    change->setObjectName("gait-no-steps-settings");
    QObject::connect(change, &QPushButton::clicked, this, [this] { openSettings(); });
    none->addWidget(change, 0, Qt::AlignLeft);
    list->addWidget(noneCard);
    list->addStretch(1);
    scroll->setWidget(body);
    return scroll;
  }

  // The step summary.
  QVBoxLayout* summary = nullptr;
  auto* summaryCard = card(summary);
  summaryCard->setObjectName("gait-step-summary");
  summary->addWidget(heading("Step summary"));
  summary->addWidget(summaryTile("Number of steps", QString::number(results.numberOfSteps)));
  summary->addWidget(summaryTile("Factor of imbalance (" + QString::fromStdString(results.imbalanceSide).toUpper() + ")",
                                 QString::fromStdString(formatFixed(results.factorOfImbalance, 2)) + " %"));
  summary->addWidget(summaryTile("Average cadence (steps/min)", QString::number(results.averageCadence)));
  list->addWidget(summaryCard);

  if (!results.maskStepReports.empty()) {
    // The aliasing constructor of shared_ptr points at the reports but shares ownership of the
    // entire result. Nothing is copied, and the reports stay valid for this widget even after
    // _shown has moved on to a newer result.
    auto* steps = new MaskStepResults(
        std::shared_ptr<const std::vector<MaskStepReport>>(_shown, &_shown->maskStepReports), body);
    steps->setObjectName("gait-mask-step-results");
    list->addWidget(steps);
  }

  // Charts appear in this order. Of the ten rows, one is only for ombrilex and two are only for
  // tesmar, so an ombrilex file gets eight charts and a tesmar file nine.
  const std::vector<ChartRow> rows = {
      {"Average force curve", "N", &AnalysisResultsForBgaPage::averageForceCurve, true, std::nullopt},
      {"Peak force", "N", &AnalysisResultsForBgaPage::peakForce, false, std::nullopt},
      {"Cadence", "steps/min", &AnalysisResultsForBgaPage::cadence, false, std::nullopt},
      {"Swing time", "ms", &AnalysisResultsForBgaPage::swingTime, false, std::nullopt},
      {"Contact time", "ms", &AnalysisResultsForBgaPage::contactTime, false, std::nullopt},
      {"Stride", "ms", &AnalysisResultsForBgaPage::strideTime, false, std::nullopt},
      {"First contact (A/P)", "%", &AnalysisResultsForBgaPage::firstContactStrikeIndex, false, AnalysisFileType::ombrilex},
      {"First contact Anterior-Posterior Direction", "mm", &AnalysisResultsForBgaPage::firstContactApDirection, false,
       AnalysisFileType::tesmar},
      {"First contact Medio-Lateral Direction", "mm", &AnalysisResultsForBgaPage::firstContactMlDirection, false,
       AnalysisFileType::tesmar},
      {"Loading rate", "N/ms", &AnalysisResultsForBgaPage::loadingRate, false, std::nullopt},
  };
  for (const auto& row : rows) {
    if (row.onlyFor && *row.onlyFor != results.fileType) continue;
    const auto& feature = results.*row.feature;
    // Returns a separate list in either case, so the shared results are never altered.
    auto smooth = [&](const StepFeatureList& series) { return row.raw ? series : applyMovingAverageFilter(series); };
    const auto left = smooth(feature.left);
    const auto right = smooth(feature.right);
    // The last value flags a side with exactly one point, as a single point has no second one to
    // draw a line to.
    std::vector<GaitChart::Series> series = {
        {"Left", QColor(Qt::red), left.parameters, left.parameters.size() == 1},
        {"Right", QColor(Qt::blue), right.parameters, right.parameters.size() == 1},
    };
    // `both` is optional; without it the chart has just the left and right series.
    if (feature.both) series.push_back({"Average", QColor(Qt::darkGreen), smooth(*feature.both).parameters, false});
    const QString title = row.title;
    // By default the axis covers the analysed period, so these charts line up with each other even
    // where a series starts late or ends early.
    double xMin = static_cast<double>(millisOf(results.startTime));
    std::optional<double> xMax = static_cast<double>(millisOf(results.endTime));
    // The curve has its own time axis, from 0 to the last point of the combined series; if that
    // series is absent or empty, no end is given. The case is chosen by title, so renaming the row
    // above means changing this text too.
    if (title == "Average force curve") {
      xMin = 0;
      xMax = feature.both && !feature.both->parameters.empty() ? std::optional(feature.both->parameters.back().time)
                                                               : std::nullopt;
    }
    QVBoxLayout* column = nullptr;
    auto* chartCard = card(column);
    chartCard->setObjectName(QString("gait-chart:") + row.title);
    column->addWidget(heading(title + " (" + row.unit + ")"));
    column->addWidget(new GaitChart(title, row.unit, std::move(series), xMin, xMax));
    list->addWidget(chartCard);
  }
  // Takes up spare height so that the cards keep their size at the top.
  list->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

// Runs the dialog modally and saves only if it was accepted; a cancelled dialog leaves the holder
// untouched and starts no calculation.
void BasicGaitAnalysisPage::openSettings(std::function<bool(GaitSettingsDialog&)> answer) {
  // One snapshot both fills the fields and stands in for invalid input, so a rejected entry falls
  // back to the value the dialog opened with.
  const auto current = _holders.settings->state();
  GaitSettingsDialog dialog(current, this);
  const bool yes = answer ? answer(dialog) : dialog.exec() == QDialog::Accepted;
  if (!yes) return;
  const auto next = dialog.valuesOver(current);
  // The parameter order differs from the order of the dialog's fields, so each value is passed by
  // its name in the state. Saving unchanged values still emits a state and therefore recalculates.
  _holders.settings->updateAllSettings(next.averageMaximumForcePercentage, next.lowerForceThreshold,
                                       next.maximumCycleDuration, next.minimumCycleDuration);
}

}  // namespace quantorium
