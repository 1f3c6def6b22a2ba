// Shows the mask step results card over made-up gait steps: a left and a right mat, two areas
// over both, steps of 0.6 s every second (one of them cut short by a missing frame). The gait
// analysis page hosts the card once it exists; until then this window shows it.
//
//   mask_step_results_host [--language de] [--screenshot card.png]

#include <QApplication>
#include <QCommandLineParser>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_step_results.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"

using namespace quantorium;

namespace {

constexpr std::int64_t kFrames = 1000;  // 10 s at 100 Hz

// Builds a mat of 2 x 2 square cells with sides of 10, numbered row by row: 0 and 1 at y = 0, 2
// and 3 at y = 10. Cell 3, for instance, starts at x = (3 % 2) * 10 = 10 and y = (3 / 2) * 10 =
// 10. The areas in main() are chosen by these numbers, so renumbering the cells moves the areas.
TesmarSensorGeometry gridOf(const std::string& chirality) {
  std::vector<TesmarSensorCell> cells;
  for (int n = 0; n < 4; ++n) {
    const double x = (n % 2) * 10.0;
    const double y = (n / 2) * 10.0;
    cells.emplace_back("", n, std::vector<Point3>{{x, y, 0}, {x + 10, y, 0}, {x + 10, y + 10, 0}, {x, y + 10, 0}}, n,
                       TesmarSensorCellStatus::ok);
  }
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "grid", "1"), chirality,
                              ElectricalInformation(), std::move(cells));
}

TesmarConfiguration configurationOf(const std::string& id, const std::string& chirality) {
  return TesmarConfiguration().withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(id)).withSensorGeometry(gridOf(chirality));
}

// Keeps the geometry's cell order, whatever the order of `numbers`. A number that no cell has is
// ignored, and an empty list gives a part without cells.
TesmarAreaForDevice partOf(const TesmarConfiguration& configuration, std::vector<int> numbers) {
  std::vector<TesmarAreaCell> cells;
  for (const auto& cell : configuration.sensorGeometry().allCells()) {
    if (std::find(numbers.begin(), numbers.end(), cell.scanningOrderNumber()) != numbers.end()) cells.push_back(TesmarAreaCell{cell});
  }
  return TesmarAreaForDevice(configuration.hardwareIdentifiers().tesmarId(), configuration, DeviceGeometryOriginInMaskSpace{},
                             std::move(cells));
}

// A step's load: a double hump over its 0.6 s, scaled per area and step.
double load(std::int64_t frame, double scale, double shift) {
  // With shift 0, frame 215 gives t = 0.15 and p = 0.25, so the sum of sines below is about 0.707
  // + 0.247 = 0.955. At mid-step, p = 0.5, it is 1 - 0.35 = 0.65: the dip between the humps.
  const double t = std::fmod(static_cast<double>(frame) * 0.01 + shift, 1.0);
  if (t > 0.6) return 0;
  const double p = t / 0.6;
  // Each step a little stronger or weaker than the one before, so the band has a width.
  const double strength = 1 + 0.12 * std::sin(static_cast<double>(frame / 100) * 1.7);
  // The integer division in frame / 100 keeps the strength constant through a step that starts on
  // a full second: frames 200 to 260 all give 2, a strength of about 0.97.
  return scale * strength * (std::sin(M_PI * p) + 0.35 * std::sin(3 * M_PI * p));
}

// `missing` is the frame to leave out. Later samples keep their own frame numbers and times, so a
// real gap stays in the series; -1 matches no frame and leaves the series whole.
MaskResultSeries seriesOf(const TesmarArea& area, double scale, double shift, std::int64_t missing) {
  MaskResultSeries series((MaskResultChannel(area)));
  for (std::int64_t f = 0; f < kFrames; ++f) {
    if (f == missing) continue;
    const double force = std::max(0.0, load(f, scale, shift));
    const double peak = force * 0.9;
    series.samples.add({f, static_cast<double>(f) * 0.01, {force, peak, peak * 0.6, force > 0 ? 40.0 : 0.0, peak * 0.3}});
  }
  return series;
}

std::vector<TesmarStep> stepsOf(double shift) {
  std::vector<TesmarStep> steps;
  int number = 1;
  for (std::int64_t start = 0; start + 60 < kFrames; start += 100) {
    // The frame of this second at which load() with the same shift has t = 0. Shift 0 gives (0 +
    // 100) % 100 = 0, so steps start at 0, 100, 200; shift 0.25 gives frame 75, where 0.75 + 0.25
    // wraps to 0.
    const auto first = static_cast<std::int64_t>(start + std::lround((1.0 - shift) * 100)) % 100 + start;
    TesmarStep step;
    step.stepNumber = number++;
    // Both ends count, so a step has 61 frames unless the series ends first: with shift 0.25 the
    // last step would run from 975 to 999.
    for (std::int64_t f = first; f <= first + 60 && f < kFrames; ++f) {
      step.frames.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"language", "The catalogue's language.", "code", "en"});
  parser.addOption({"screenshot", "Save the card as PNG and quit.", "file"});
  parser.addHelpOption();
  parser.process(app);

  const auto left = configurationOf("T-0101", "left");
  const auto right = configurationOf("T-0102", "right");
  const TesmarArea heel({partOf(left, {2, 3}), partOf(right, {2, 3})}, "heel", "Heel", 0xFF1E88E5);
  const TesmarArea forefoot({partOf(left, {0, 1}), partOf(right, {0, 1})}, "forefoot", "Forefoot", 0xFFE53935);
  // Frame 215 lies in the third step, frames 200 to 260. stepsOf() still lists it, so that step
  // holds one frame for which the heel has no sample.
  const std::vector<MaskResultSeries> series{seriesOf(heel, 420, 0, 215), seriesOf(forefoot, 310, 0, -1)};
  // The shift must equal the one given to seriesOf() above, or the steps would cut across the
  // humps. Both mats step together because each area spans both and has a single shift.
  const MaskStepsByDevice steps{{TesmarOfflineDeviceInformation(left), stepsOf(0)},
                                {TesmarOfflineDeviceInformation(right), stepsOf(0)}};
  // The keys repeat the ids given to configurationOf(), and 10 ms matches the 0.01 s per frame in
  // seriesOf().
  const std::map<std::string, std::chrono::microseconds> intervals{{"T-0101", std::chrono::milliseconds(10)},
                                                                   {"T-0102", std::chrono::milliseconds(10)}};
  auto reports = calculateMaskStepReports(series, steps, intervals);
  if (reports.isFailure()) {
    qCritical("%s", reports.toString().c_str());
    return 1;
  }

  QWidget window;
  window.setWindowTitle("Mask step results");
  Localizations::install(&window, Locale{parser.value("language").toStdString(), "", ""}, {&AppLocalizations::delegate()});
  MaskCalculationSettingsCubit settings(std::make_shared<InMemoryPersistedStateStore>());
  provideMaskCalculationSettings(&window, &settings);
  auto* column = new QVBoxLayout(&window);
  auto* scroll = new QScrollArea(&window);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* innerColumn = new QVBoxLayout(inner);
  innerColumn->addWidget(new MaskStepResults(std::make_shared<const std::vector<MaskStepReport>>(std::move(reports).value()), inner));
  innerColumn->addStretch(1);
  scroll->setWidget(inner);
  column->addWidget(scroll);
  window.resize(980, 900);
  window.show();
  if (parser.isSet("screenshot")) {
    // This path never enters app.exec(), so the events that show() queued have to be run here
    // before the picture is taken.
    app.processEvents();
    // Grabbing the inner widget instead of the window also takes in what the scroll area would
    // hide below its edge.
    const bool saved = inner->grab().save(parser.value("screenshot"), "PNG");
    settings.close();
    return saved ? 0 : 1;
  }
  const int code = app.exec();
  settings.close();
  return code;
}
