// Writes the sample measurements of assets/sample data/ over the shipped configurations of
// assets/configs/: a person of 75 kg who stands still and then walks on the spot, one foot on each
// simulated mat ("simulated_both_mats.tesmar") or only the left foot on the left mat
// ("simulated_left_mat.tesmar"). The readings are those a simulated mat would send for that
// pressure (its zero counts and counts per kPa); a fixed seed makes every run write the same bytes.
// A developer tool, run by hand (tools/make_assets.sh) when the samples are to be made again:
//   make_sample_data <assets folder>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>

#include "analysis/tesmar_adjuster.h"
#include "domain/results_frame.h"
#include "hub/simulated_tesmar_device.h"
#include "recording/tesmar_measurement_serializer.h"
#include "tesmar_files/sensor_configuration_file.h"

using namespace quantorium;

namespace {

constexpr int kRateHz = 100;
constexpr std::int64_t kPeriodUs = 1'000'000 / kRateHz;
constexpr double kBodyWeightN = 75 * 9.81;
constexpr double kStandingS = 2.0;
constexpr double kGaitCycleS = 1.1;
constexpr double kStanceShare = 0.62;  // of a gait cycle; both feet are down around each change
constexpr double kTopKpa = 600;
// 2026-03-02 09:30:00 local time, so the samples sort as one morning's measurements.
constexpr std::int64_t kStartUs = 1'772'443'800'000'000;

enum class Foot { left, right };

// A deterministic generator of its own: the standard distributions may differ between libraries.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : _state(seed) {}
  double unit() {  // [-1, 1)
    _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(_state >> 11) / static_cast<double>(1ULL << 52) - 1.0;
  }

 private:
  std::uint64_t _state;
};

// Regions of the sole in foot coordinates: u from the heel (0) to the toe tip (1), v across from
// the lateral (-1) to the medial (+1) edge.
struct Region {
  double u, v, radiusU, radiusV;
};
constexpr Region kHeel{0.12, 0.0, 0.09, 0.55};
constexpr Region kMidfoot{0.38, -0.55, 0.14, 0.3};
constexpr Region kMetatarsals{0.7, 0.1, 0.07, 0.8};
constexpr Region kHallux{0.9, 0.55, 0.05, 0.3};
constexpr Region kToes{0.88, -0.35, 0.04, 0.45};

struct Loading {
  double forceN = 0;
  double heel = 0, midfoot = 0, forefoot = 0, toes = 0;
};

double bump(double s, double from, double to) {
  if (s <= from || s >= to) return 0;
  return std::sin(std::numbers::pi * (s - from) / (to - from));
}

// The foot's force and how it is spread at time t (seconds from the start).
Loading loadingAt(double t, Foot foot) {
  if (t < kStandingS) {
    // Standing: half the weight on each foot, swaying slowly from one to the other.
    const double sway = 0.06 * std::sin(2 * std::numbers::pi * t / 1.6) * (foot == Foot::left ? 1 : -1);
    return {kBodyWeightN / 2 * (1 + sway), 0.55, 0.12, 0.4, 0.12};
  }
  const double offset = foot == Foot::left ? 0.0 : kGaitCycleS / 2;
  const double cycle = std::fmod(t - kStandingS + offset, kGaitCycleS) / kGaitCycleS;
  if (cycle >= kStanceShare) return {};  // the foot swings
  const double s = cycle / kStanceShare;
  // The two humps of walking: loading and push-off above body weight, mid-stance below it.
  const double force = kBodyWeightN * (1.178 * std::sin(std::numbers::pi * s) + 0.378 * std::sin(3 * std::numbers::pi * s));
  return {std::max(0.0, force), bump(s, -0.05, 0.55), 0.4 * bump(s, 0.15, 0.75), bump(s, 0.3, 1.02),
          0.7 * bump(s, 0.55, 1.02)};
}

double regionWeight(const Region& r, double u, double v) {
  const double du = (u - r.u) / r.radiusU;
  const double dv = (v - r.v) / r.radiusV;
  return std::exp(-(du * du + dv * dv) / 2);
}

// The shape of the sole's pressure at one cell, before it is scaled to the force.
double soleShape(const Loading& loading, double u, double v) {
  if (u < 0 || u > 1) return 0;
  const double halfWidth = u < 0.25 ? 0.75 : u < 0.55 ? 0.55 + 0.25 * (u - 0.25) / 0.3 : 1.0;
  if (std::abs(v) > halfWidth) return 0;
  return loading.heel * regionWeight(kHeel, u, v) + loading.midfoot * regionWeight(kMidfoot, u, v) +
         loading.forefoot * regionWeight(kMetatarsals, u, v) + loading.toes * (regionWeight(kHallux, u, v) + 0.5 * regionWeight(kToes, u, v));
}

struct Mat {
  TesmarConfiguration configuration;
  Foot foot;
};

// The pressures of the mat's cells in kPa: the foot stands in the middle of the mat, toes towards
// row 0, its big toe on the inner side.
std::vector<double> pressuresAt(const Mat& mat, double t) {
  const auto loading = loadingAt(t, mat.foot);
  const auto& cells = mat.configuration.sensorGeometry().allCells();
  std::vector<double> kPa(cells.size(), 0.0);
  if (loading.forceN <= 0) return kPa;
  constexpr double kFootLengthMm = 260;
  constexpr double kFootHalfWidthMm = 52;
  double minX = 1e100, maxX = -1e100, minY = 1e100, maxY = -1e100;
  for (const auto& cell : cells) {
    minX = std::min(minX, cell.center().x), maxX = std::max(maxX, cell.center().x);
    minY = std::min(minY, cell.center().y), maxY = std::max(maxY, cell.center().y);
  }
  const double centreX = (minX + maxX) / 2;
  const double heelY = (minY + maxY) / 2 + kFootLengthMm / 2;
  const double medial = mat.foot == Foot::left ? 1 : -1;  // seen from above, a left foot's big toe is on its right
  double newtonPerShape = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double u = (heelY - cells[i].center().y) / kFootLengthMm;
    const double v = medial * (cells[i].center().x - centreX) / kFootHalfWidthMm;
    kPa[i] = soleShape(loading, u, v);
    newtonPerShape += kPa[i] * cells[i].areaSqMm() / 1000;  // kPa x mm² / 1000 = N
  }
  if (newtonPerShape <= 0) return std::vector<double>(cells.size(), 0.0);
  const double scale = loading.forceN / newtonPerShape;
  for (auto& p : kPa) p = std::min(kTopKpa, p * scale);
  return kPa;
}

TesmarConfiguration shippedConfiguration(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = TesmarConfigurationDeserializer().deserializeConfigurationRaw(bytes);
  if (read.isFailure()) throw std::runtime_error("cannot read " + file.string() + ": " + read.toString());
  return read.value();
}

QCoro::Task<int> record(std::filesystem::path file, std::vector<Mat> mats, double seconds) {
  const SimulatedTesmarProfile profile;
  const auto frameCount = static_cast<std::int64_t>(seconds * kRateHz);
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<std::vector<TesmarFrame>> frames(mats.size());
  std::vector<TesmarDeviceInput> devices;
  TesmarAdjuster adjuster;
  for (std::size_t m = 0; m < mats.size(); ++m) {
    const auto& configuration = mats[m].configuration;
    const auto cellCount = configuration.sensorGeometry().allCells().size();
    Noise noise(0x5A3D1E00u + m);
    std::vector<double> offsetCounts(cellCount);
    for (auto& offset : offsetCounts) offset = 4 * noise.unit();
    auto totals = CumulativeResult::init(static_cast<std::int64_t>(cellCount));
    for (std::int64_t n = 0; n < frameCount; ++n) {
      const auto kPa = pressuresAt(mats[m], static_cast<double>(n) / kRateHz);
      TesmarFrame::RawValues values(cellCount);
      for (std::size_t i = 0; i < cellCount; ++i) {
        const double counts = profile.baseAdc + offsetCounts[i] + 3 * noise.unit() + kPa[i] * profile.adcPerKpa;
        values[i] = static_cast<std::int16_t>(std::clamp(std::lround(counts), 0L, static_cast<long>(profile.maxAdc)));
      }
      TesmarFrame frame(DateTime::local(kStartUs + n * kPeriodUs), std::move(values), n);
      totals.addFrameResult(tesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration), configuration.sensorGeometry()));
      frames[m].push_back(std::move(frame));
    }
    std::cout << "  " << configuration.hardwareIdentifiers().tesmarId() << ": highest force " << totals.maximumForceN()
              << " N, highest pressure " << totals.maximumPressurekPa() << " kPa\n";
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    devices.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration),
                                                            std::chrono::microseconds(kPeriodUs), {}, std::move(totals)),
                       streams.back()->stream()});
  }
  const auto end = DateTime::local(kStartUs + frameCount * kPeriodUs);
  auto serializer = TesmarMeasurementSerializer::create();
  auto writing = serializer->writeMeasurementToFile(std::move(devices), file, file.stem().string(),
                                                    TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(kStartUs), end),
                                                    nullptr);
  for (std::size_t m = 0; m < mats.size(); ++m) {
    for (const auto& frame : frames[m]) streams[m]->add(frame);
    streams[m]->close();
  }
  const auto written = co_await std::move(writing);
  if (written.isFailure()) {
    std::cerr << "writing " << file << " failed: " << written.toString() << "\n";
    co_return 1;
  }
  std::cout << file.string() << " " << std::filesystem::file_size(file) << " bytes\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: make_sample_data <assets folder>\n";
    return 2;
  }
  const std::filesystem::path assets = argv[1];
  const auto folder = assets / "sample data";
  std::filesystem::create_directories(folder);
  int code = 0;
  auto body = [&]() -> QCoro::Task<> {
    try {
      const auto left = shippedConfiguration(assets / "configs" / "simulated_left_mat.tesmarconfig");
      const auto right = shippedConfiguration(assets / "configs" / "simulated_right_mat.tesmarconfig");
      code |= co_await record(folder / "simulated_left_mat.tesmar", {{left, Foot::left}}, 4);
      code |= co_await record(folder / "simulated_both_mats.tesmar", {{left, Foot::left}, {right, Foot::right}}, 5);
    } catch (const std::exception& e) {
      std::cerr << "failed: " << e.what() << "\n";
      code = 1;
    }
    QCoreApplication::exit(code);
  };
  auto task = body();
  if (!task.isReady()) QCoreApplication::exec();
  return code;
}
