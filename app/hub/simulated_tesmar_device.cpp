/*
 * Acts as a TESMAR device: it makes pressure frames on clock timers, streams them and, outside
 * online mode, records them to a simulated SD card. A start prepares playback, takes the first
 * frame and arms the timers; the values come from pressure hardware, a loaded measurement or a
 * sine wave. While recording, the capture side makes the frames and queues them, and the live side
 * forwards some of that queue; online, the live side makes its own. A stop brings the recording up
 * to date before it cancels the timers and stores the file. The remaining commands read or set
 * plain state, or give fixed answers.
 */
#include "hub/simulated_tesmar_device.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "core/atomic_file.h"
#include "domain/recording_file_name.h"
#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

using namespace std::chrono_literals;

// The sine wave's peak when the configuration is unset, absent from the card, empty, unreadable or
// without a positive pressure level.
constexpr double kDefaultMaxPressureKpa = 600;
// The live stream's timer never fires faster than this; each firing sends every frame due.
constexpr auto kShortestLivePeriod = 5ms;
// This one ends in "/" because configurationPath appends the file name directly; kDataFolder has
// none and its user adds it.
constexpr std::string_view kConfigurationFolder = "/sdcard/configuration/";
constexpr std::string_view kDataFolder = "/sdcard/data";

// Nearest integer, halves away from zero, within [low, high]; a value that is not a number is low.
std::int16_t cellValue(double value, int low, int high) {
  // std::clamp lets a NaN through, and converting a NaN to an integer is undefined, so it is
  // caught first.
  if (std::isnan(value)) return static_cast<std::int16_t>(low);
  return static_cast<std::int16_t>(std::clamp(std::round(value), double(low), double(high)));
}

// The one answer for a missing card folder, a missing card file and a missing local file to
// upload.
SensorControllerFailure cardFailure() { return BluetoothSensorControllerFailure(); }

std::int64_t microsOf(SystemTime time) { return toMicrosecondsSinceEpoch(time); }

}  // namespace

// Depends on the id alone, so the cell pattern derived from it does too. Clearing the top bit
// keeps the result within a signed 32-bit integer: an empty id gives 2166136261 - 2147483648 =
// 18652613.
std::uint32_t SimulatedTesmarDevice::idHash(std::string_view id) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : id) {
    // char may be signed; without the cast a byte above 127 would be sign-extended and flip the
    // upper 24 bits as well.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash & 0x7FFFFFFFu;
}

// Picks the recording rate for a streaming rate: 199 gives 100, 200 and 399 give 200, 400 and
// above give 400. Zero and negative rates count as 1 and give 100.
int SimulatedTesmarDevice::rateClassOf(int streamingRateInHz) {
  const int rate = std::max(streamingRateInHz, 1);
  return rate < 200 ? 100 : rate < 400 ? 200 : 400;
}

std::shared_ptr<SimulatedTesmarDevice> SimulatedTesmarDevice::make(std::string id, std::string ip, std::string name,
                                                                   std::function<void()> onChanged, std::uint64_t seed,
                                                                   Links links) {
  // The coroutines call shared_from_this, which needs a shared_ptr that already owns the device,
  // so the new object is wrapped at once.
  return std::shared_ptr<SimulatedTesmarDevice>(new SimulatedTesmarDevice(
      std::move(id), std::move(ip), std::move(name), std::move(onChanged), seed, std::move(links)));
}

SimulatedTesmarDevice::SimulatedTesmarDevice(std::string id, std::string ip, std::string name,
                                             std::function<void()> onChanged, std::uint64_t seed, Links links)
    : _id(std::move(id)),
      _ip(std::move(ip)),
      _name(std::move(name)),
      _onChanged(std::move(onChanged)),
      _links(std::move(links)),
      _hash(idHash(_id)),
      _random(seed),
      _battery(Battery{0, BatteryLevelState::available, BatteryChargingState::notCharging, {}, 0}) {
  // Clock and files get defaults here and are used without null checks later; debugSettings and
  // pressureHardware may stay null and are tested at each use.
  if (!_links.clock) _links.clock = &Clock::system();
  if (!_links.files) _links.files = diskSimulatedTesmarFiles();
  _cellSensitivityByIndex.resize(kCells);
  _cellOffsetAdcByIndex.resize(kCells);
  _sineGainByIndex.resize(kCells);
  _sineBaseByIndex.resize(kCells);
  const auto& p = _profile;
  // The per-cell factors are worked out once, so a sine frame costs one multiplication and two
  // additions per cell. The draws start at b + 1, b + 10001 and b + 20001 to give each table its
  // own pattern.
  for (int b = 0; b < kCells; ++b) {
    const auto i = static_cast<std::size_t>(b);
    // Maps a draw from [0, 1) to [-1, 1) and scales it by the spread: a draw of 0.75 gives 1 + 0.5
    // x sensitivitySpread.
    _cellSensitivityByIndex[i] = 1 + (2 * pseudoRandomUnit(b + 1) - 1) * p.sensitivitySpread;
    _cellOffsetAdcByIndex[i] = (2 * pseudoRandomUnit(b + 10001) - 1) * p.adcNoise;
    // Cells run row by row: b % kSide is the column and b / kSide the row, each scaled to 0 to 1
    // so that the spot's centre and width are fractions of the mat.
    const double x = (static_cast<double>(b % kSide) / (kSide - 1) - p.spotCenterX) / p.spotWidthX;
    const double y = (static_cast<double>(b / kSide) / (kSide - 1) - p.spotCenterY) / p.spotWidthY;
    // A bell-shaped spot: the factor is 0.92 + 0.16 = 1.08 at the centre and falls towards 0.92
    // far from it.
    const double spot = 0.92 + 0.16 * std::exp(-(x * x + y * y) / 2);
    _sineGainByIndex[i] = p.adcPerKpa * spot * _cellSensitivityByIndex[i];
    // Two offsets of up to adcNoise each add up here, so a cell's base can lie up to twice
    // adcNoise from baseAdc.
    _sineBaseByIndex[i] = p.baseAdc + (2 * pseudoRandomUnit(b + 20001) - 1) * p.adcNoise + _cellOffsetAdcByIndex[i];
  }
}

SimulatedTesmarDevice::~SimulatedTesmarDevice() = default;

// Takes the fractional part of a scaled sine as a repeatable draw for n and this device.
// Subtracting the floor keeps it non-negative: -3.25 gives 0.75. It leaves _random alone, so the
// cell tables do not depend on the seed.
double SimulatedTesmarDevice::pseudoRandomUnit(std::int64_t n) const {
  const double x = std::sin(static_cast<double>(n) * 12.9898 + static_cast<double>(_hash) * 0.001) * 43758.5453;
  return x - std::floor(x);
}

nlohmann::json SimulatedTesmarDevice::toJson() const {
  return {{"kind", "simulated_tesmar"}, {"id", _id}, {"name", _name}, {"ip", _ip}};
}

Stream<TesmarFrame> SimulatedTesmarDevice::measurementStream() const {
  // Before the first start there is no controller and the stream is a default one. Later starts
  // reuse the controller, so a listener stays attached from one measurement to the next.
  return _frameController ? _frameController->stream() : Stream<TesmarFrame>();
}

// ---------------------------------------------------------------------------------------------
// Frames

double SimulatedTesmarDevice::maxConfiguredPressureKpa() {
  const auto file = _configFileName ? _sdCard.file(configurationPath()) : nullptr;
  if (!file || file->empty()) {
    _maxPressureFile = nullptr;
    return kDefaultMaxPressureKpa;
  }
  // putFile makes a new object for every upload, so equal pointers mean unchanged content. Holding
  // the pointer also keeps its address from being reused by a newer file.
  if (file == _maxPressureFile) return _maxPressureKpa;
  _maxPressureFile = file;
  // File and default are stored before parsing, so a configuration that cannot be read is parsed
  // and logged once, not for every frame.
  _maxPressureKpa = kDefaultMaxPressureKpa;
  const Bytes bytes = file->joined();
  auto configuration = _links.files->readConfiguration(bytes);
  if (configuration.isFailure()) {
    tesmarCommunicationLog()->debug("Simulated device " + _id + " uses 600 kPa: " + *configuration.failure());
    return _maxPressureKpa;
  }
  double highest = 0.0;
  for (const auto& cell : configuration.value().adjustmentTable().adjustmentCells())
    for (const auto& level : cell.levels()) highest = std::max(highest, level.appliedkPa);
  if (highest > 0) _maxPressureKpa = highest;
  return _maxPressureKpa;
}

std::vector<std::int16_t> SimulatedTesmarDevice::hardwareValues() {
  const auto& p = _profile;
  const double reading = _links.pressureHardware->readPressureKpa();
  const double change = reading - _lastPressureKpa;
  // Rising and steady pressure read slightly high, falling pressure slightly low, which gives the
  // sensor's hysteresis. A NaN change counts as rising.
  const double gain = (change >= 0 || std::isnan(change)) ? 1 + p.hysteresis : 1 - p.hysteresis;
  _lastPressureKpa = reading;
  // zero() leaves one percent behind: zeroed at 50 kPa, a reading of 60 becomes 60 - 50 + 0.5 =
  // 10.5.
  double pressure = reading - _zeroPressureKpa + _zeroResidualKpa;
  // Negative pressure becomes 0, but a NaN passes on purpose: it reaches cellValue, which turns
  // every cell into 0.
  if (!(pressure > 0) && !std::isnan(pressure)) pressure = 0;
  // Read again for each frame, so a change in the debug settings shows in the next one.
  const double fraction = _links.debugSettings ? _links.debugSettings->cellPressureNoiseFraction() : p.cellNoiseFraction;
  const double minimum = _links.debugSettings ? _links.debugSettings->cellPressureNoiseMinKpa() : p.cellNoiseMinKpa;
  // The noise grows with pressure but has a floor: with a fraction of 0.02 and a minimum of 0.5
  // kPa, 10 kPa gets 0.5 and 100 kPa gets 2.
  const double deviation = std::max(pressure * fraction, minimum);

  std::vector<std::int16_t> values(kCells);
  for (std::size_t b = 0; b < values.size(); ++b) {
    double noisy = pressure + _random.gaussian(deviation);
    if (noisy < 0) noisy = 0;
    // Drawn after the Gaussian for each cell; swapping the two would change the frames a given
    // seed produces.
    const double u = _random.uniform();
    // Here the lower limit is 0, so noise can take a cell below baseAdc; sineValues stops at
    // baseAdc.
    values[b] = cellValue(noisy * p.adcPerKpa * _cellSensitivityByIndex[b] * gain + p.baseAdc + _cellOffsetAdcByIndex[b] +
                              (2 * u - 1) * p.adcNoise,
                          0, p.maxAdc);
  }
  return values;
}

std::vector<std::int16_t> SimulatedTesmarDevice::sineValues() {
  // Half a turn apart, the right device is at its peak when a device with phase 0 is at its
  // lowest.
  const double phase = _id == kRightDeviceId ? std::numbers::pi : 0.0;
  // (sin + 1) / 2 runs from 0 to 1, so frame 0 starts at half the maximum, 300 of 600 kPa. A cycle
  // takes 2 x pi / 0.05, about 126 frames, whatever the rate: about 1.26 s at 100 frames per
  // second.
  const double pressure =
      maxConfiguredPressureKpa() * (std::sin(0.05 * static_cast<double>(_frameCounter) + phase) + 1) / 2;
  // One offset for the whole frame, in place of a draw per cell.
  const double frameOffset = (2 * _random.uniform() - 1) * _profile.adcNoise;
  std::vector<std::int16_t> values(kCells);
  for (std::size_t b = 0; b < values.size(); ++b) {
    values[b] = cellValue(pressure * _sineGainByIndex[b] + _sineBaseByIndex[b] + frameOffset,
                          static_cast<int>(_profile.baseAdc), _profile.maxAdc);
  }
  return values;
}

std::vector<std::int16_t> SimulatedTesmarDevice::playbackValues() {
  // Without a loaded measurement, or with one that has no frames for this side, every cell rests
  // at baseAdc.
  if (!_playbackFrames || _playbackFrames->empty()) {
    return std::vector<std::int16_t>(kCells, static_cast<std::int16_t>(_profile.baseAdc));
  }
  const auto recorded = (*_playbackFrames)[_playbackIndex].rawData();
  // Wraps round, so three frames play as 0, 1, 2, 0. Each frame made takes one step, so playback
  // follows the present rate and not the recorded times.
  _playbackIndex = (_playbackIndex + 1) % _playbackFrames->size();
  return {recorded.begin(), recorded.end()};
}

// Chooses the source anew for every frame, hardware first. The counter is not reset by
// startCapture, so frame numbers go on rising from one measurement to the next.
TesmarFrame SimulatedTesmarDevice::nextFrame(DateTime time) {
  std::vector<std::int16_t> values;
  if (hardwareDriven()) {
    values = hardwareValues();
  } else if (_links.debugSettings && _links.debugSettings->measurementSource() == SimulatedMeasurementSource::tesmarFile) {
    values = playbackValues();
  } else {
    values = sineValues();
  }
  return TesmarFrame(time, std::move(values), _frameCounter++);
}

void SimulatedTesmarDevice::clearPlayback() {
  _playbackFrames = nullptr;
  _playbackIndex = 0;
  // Forgetting the path makes the next preparePlayback read the file again.
  _playbackPath = std::nullopt;
}

QCoro::Task<> SimulatedTesmarDevice::preparePlayback() {
  // Keeps the device alive while the file is being read.
  auto self = shared_from_this();
  const auto source = _links.debugSettings ? _links.debugSettings->measurementSource() : SimulatedMeasurementSource::sine;
  if (hardwareDriven() || source == SimulatedMeasurementSource::sine) {
    clearPlayback();
    co_return;
  }
  // The pointer is set here: without debug settings the source is sine, and that case has returned
  // above.
  const auto path = _links.debugSettings->measurementFilePath();
  if (!path) {
    clearPlayback();
    co_return;
  }
  // The same path rewinds the loaded frames without reading the file again. An empty list from a
  // file with no matching side counts as loaded too.
  if (path == _playbackPath && _playbackFrames) {
    _playbackIndex = 0;
    co_return;
  }
  auto reading = _links.files->readMeasurement(*path);
  auto measurement = co_await std::move(reading);
  // Clearing the playback makes playbackValues fall back to frames at baseAdc, so the measurement
  // still runs.
  if (measurement.isFailure()) {
    tesmarCommunicationLog()->warning("Simulated device " + _id + " sends zero frames: " + *measurement.failure());
    clearPlayback();
    co_return;
  }
  // Every id other than the right device's plays the left side.
  const std::string side = _id == kRightDeviceId ? "right" : "left";
  auto frames = std::make_shared<std::vector<TesmarFrame>>();
  bool matched = false;
  for (const auto& [information, deviceFrames] : measurement.value().data()) {
    std::string chirality = information.configuration().sensorGeometry().sensorChirality();
    // Trimmed and lowercased before the comparison, so " Right" matches "right". Text of only
    // whitespace becomes empty and matches neither side.
    const auto first = chirality.find_first_not_of(" \t\r\n");
    const auto last = chirality.find_last_not_of(" \t\r\n");
    chirality = first == std::string::npos ? "" : chirality.substr(first, last - first + 1);
    chirality = asciiLower(chirality);
    if (chirality == side) {
      *frames = deviceFrames;
      matched = true;
      // The first device of the wanted side wins; later ones are ignored.
      break;
    }
  }
  if (!matched) tesmarCommunicationLog()->warning("Simulated device " + _id + " finds no " + side + " device in " + *path);
  // Replaced only once the read is over, so a measurement still running keeps its frames while the
  // new file loads. The index is reset with them, as it must stay below the new size.
  _playbackFrames = std::move(frames);
  _playbackIndex = 0;
  _playbackPath = path;
}

// ---------------------------------------------------------------------------------------------
// Measuring

DeviceTask<Stream<TesmarFrame>> SimulatedTesmarDevice::startMeasurement(std::optional<std::string>) {
  auto self = shared_from_this();
  // Every start and stop takes a new number. A start that finds another number after the wait has
  // been overtaken and must not arm timers.
  const auto generation = ++_startGeneration;
  auto preparing = preparePlayback();
  co_await std::move(preparing);
  // Made before the number is compared, because the overtaken start returns this stream too.
  if (!_frameController) _frameController = std::make_unique<StreamController<TesmarFrame>>();
  if (generation != _startGeneration) co_return Success(_frameController->stream());  // stopped or restarted meanwhile
  startCapture();
  changed();
  co_return Success(_frameController->stream());
}

// Resets the capture state, takes the first frame and arms the timers. The rates are copied into
// members here, so a later change of rate does not disturb a running capture.
void SimulatedTesmarDevice::startCapture() {
  Clock& clock = *_links.clock;
  // A restart may come without a stop, so the old timers go before the state they use is replaced.
  _liveTimer.cancel();
  _captureTimer.cancel();
  _firstLiveEmission.cancel();
  const bool online = _measurementSettings.dataCollectionMode() == DataCollectionMode::online;
  // Each recording gets a backing file of its own, since its parts are placed from offset 0.
  // Without a card folder the packets stay in memory.
  _recording = online ? nullptr
                      : std::make_unique<SimulatedRawRecording>(
                            _links.cardFolder.empty() ? nullptr : std::make_shared<SdCardBackingFile>(_links.cardFolder));
  _latestFrame.reset();
  _recordingStartUs = microsOf(clock.now());
  _recordingRateClass = rateClassOf(_measurementSettings.streamingRateInHz());
  _recordingName = TesmarObmFilename(1, true, fromMicrosecondsSinceEpoch(*_recordingStartUs),
                                     static_cast<int>(_random.uniform() * 10000), TimeZoneForm::utc)
                       .toString();
  _systemStatus = _systemStatus.withMeasurementStatus(TesmarMeasurementStatus::inProgress);
  // Wall-clock time stamps the frames; the monotonic clock measures how many are due, so setting
  // the system time does not cause a burst or a pause.
  _captureStart = clock.monotonicNow();
  // The first frame is taken right here at time zero; the + 1 in the due counts stands for it.
  _capturedFrames = 1;
  _warnedBehind = false;
  _latestFrame = nextFrame(DateTime::utc(*_recordingStartUs));
  _unsentCaptures.clear();
  _firstUnsentCapture = 0;
  if (_recording) {
    _recording->append(*_latestFrame);
    _unsentCaptures.push_back(*_latestFrame);
    // Rate classes 100, 200 and 400 give 10, 5 and 3 ms, as 2.5 is rounded up. The timer may be
    // slower than the rate, because captureDue makes every frame due and not one per firing.
    const auto period = std::chrono::milliseconds(std::max<int>(std::lround(1000.0 / _recordingRateClass), 1));
    _captureTimer = clock.periodic(period, [this] { captureDue(); });
  }
  // The live stream runs at the streaming rate, as a device sends it, so a recording of it holds
  // the frames its rate promises.
  // While recording it sends every so many of the frames it records, those nearest the rate, so
  // each frame it sends keeps the number and time it was recorded with.
  const int streamingRate = std::max(_measurementSettings.streamingRateInHz(), 1);
  // At class 100 a streaming rate of 30 gives 3.33, so every third capture is sent; 60 gives 1.67
  // and every second one. The lower limit of 1 covers a streaming rate well above the class, where
  // the quotient could round to 0.
  _liveCaptureStep = _recording ? std::max(1, static_cast<int>(std::lround(static_cast<double>(_recordingRateClass) /
                                                                             streamingRate)))
                                : 1;
  // A whole number: 100 / 3 gives 33.
  _liveRateHz = _recording ? std::max(1, _recordingRateClass / _liveCaptureStep) : streamingRate;
  _liveFramesSent = 0;
  // Class 100 with step 3 gives 30 ms. Online at 400 Hz the 2.5 ms are raised to 5 ms, and a
  // firing then sends two frames.
  const auto livePeriod = std::max<Duration>(
      std::chrono::microseconds(1'000'000 * _liveCaptureStep / (_recording ? _recordingRateClass : _liveRateHz)),
      kShortestLivePeriod);
  _liveTimer = clock.periodic(livePeriod, [this] { emitDueLiveFrames(); });
  // Sends the first frame without waiting out a live period.
  _firstLiveEmission = clock.singleShot(Duration(0), [this] { emitDueLiveFrames(); });
}

// Brings the recording up to the present. The timer, the live stream and the stop all call it; a
// call with nothing new due adds no frame.
void SimulatedTesmarDevice::captureDue() {
  if (!_recording || !_recordingStartUs) return;
  const auto elapsedUs =
      std::chrono::duration_cast<std::chrono::microseconds>(_links.clock->monotonicNow() - _captureStart).count();
  const std::int64_t rate = _recordingRateClass;
  // At 100 frames per second, 25 ms give 2 + 1 = 3 frames due: those at 0, 10 and 20 ms.
  const std::int64_t due = elapsedUs * rate / 1'000'000 + 1;
  // After a stall of more than a second the frames in between are left out, not made in one burst.
  if (due - _capturedFrames > rate) {
    // One warning per capture; later gaps are skipped without another.
    if (!_warnedBehind) {
      _warnedBehind = true;
      tesmarCommunicationLog()->warning("Simulated device " + _id + " fell behind its recording; " +
                                        std::to_string(due - _capturedFrames - rate) + " frames are left out");
    }
    // With 50 captured and 550 due at rate 100, the count jumps to 450: 400 frames are left out
    // and the last 100 are made.
    _capturedFrames = due - rate;
    // The live stream counts captures by their number: none of those kept comes before the gap.
    _unsentCaptures.clear();
    // Keeps the rule that entry i of the queue is capture _firstUnsentCapture + i.
    _firstUnsentCapture = _capturedFrames;
  }
  while (_capturedFrames < due) {
    // The time follows from the frame's number, not from when the timer fired, so frames are
    // evenly spaced: number 250 at rate 100 lies 2.5 s after the start. Multiplying first keeps
    // rounding errors from adding up.
    const std::int64_t timeUs = *_recordingStartUs + _capturedFrames * 1'000'000 / rate;
    _latestFrame = nextFrame(DateTime::utc(timeUs));
    _recording->append(*_latestFrame);
    _unsentCaptures.push_back(*_latestFrame);
    ++_capturedFrames;
  }
  // The live stream looks no further back than a second.
  while (static_cast<std::int64_t>(_unsentCaptures.size()) > rate + 1) {
    // These frames are already in the recording; only the live stream loses them.
    _unsentCaptures.pop_front();
    ++_firstUnsentCapture;
  }
}

void SimulatedTesmarDevice::emitDueLiveFrames() {
  const auto elapsedUs =
      std::chrono::duration_cast<std::chrono::microseconds>(_links.clock->monotonicNow() - _captureStart).count();
  // The settings can change during a measurement. Without a recording there are no captures to
  // forward, so the frames are made here whatever the mode says.
  const bool online = _measurementSettings.dataCollectionMode() == DataCollectionMode::online || !_recording;
  // Serves the online count and the one-second limit. The recording count uses class and step, as
  // a rounded 33 would drift from the captures: at class 100, step 3 and 65 ms it gives 2 + 1 = 3,
  // for captures 0, 3 and 6.
  const std::int64_t rate = _liveRateHz;
  // Recording, frame k of the stream is captured frame k x step, due when it is captured.
  const std::int64_t due = online ? elapsedUs * rate / 1'000'000 + 1
                                  : elapsedUs * _recordingRateClass / (1'000'000 * std::int64_t{_liveCaptureStep}) + 1;
  // Frames that fall due while nobody can receive them are not sent; more than a second behind,
  // only the newest is.
  const bool receiving = _frameController && !_frameController->isClosed() && _connected &&
                         _systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
  // Counting these frames as sent lets the stream resume at the present after a reconnect. The
  // recording goes on through its own timer.
  if (!receiving) {
    _liveFramesSent = due;
    return;
  }
  // At rate 33 with 10 sent and 60 due, the count jumps to 59 and only live frame 59 goes out.
  if (due - _liveFramesSent > rate) _liveFramesSent = due - 1;
  if (!online) {
    captureDue();  // every frame due is recorded by now
    for (; _liveFramesSent < due; ++_liveFramesSent) {
      const std::int64_t capture = _liveFramesSent * _liveCaptureStep;
      // A capture that was left out or dropped from the queue is passed over and counts as sent.
      if (capture < _firstUnsentCapture) continue;
      // A capture that is not there yet ends the loop without being counted, so the next firing
      // tries it again.
      if (capture >= _firstUnsentCapture + static_cast<std::int64_t>(_unsentCaptures.size())) break;
      _frameController->add(_unsentCaptures[static_cast<std::size_t>(capture - _firstUnsentCapture)]);
    }
    // What the stream has passed is not kept.
    const auto passed = std::min<std::int64_t>(_liveFramesSent * _liveCaptureStep - _firstUnsentCapture,
                                                static_cast<std::int64_t>(_unsentCaptures.size()));
    // With two live frames sent at step 3, captures 0 to 5 go and capture 6 stays for the next
    // one. If the queue already starts later, the count is negative and nothing moves.
    for (std::int64_t i = 0; i < passed; ++i) _unsentCaptures.pop_front();
    _firstUnsentCapture += std::max<std::int64_t>(passed, 0);
    return;
  }
  // Online the frames are made only when they are sent, and none is recorded.
  while (_liveFramesSent < due) {
    // Each frame carries its due time, as a device stamps its frames when it takes them.
    const std::int64_t timeUs = _recordingStartUs.value_or(0) + _liveFramesSent * 1'000'000 / rate;
    _latestFrame = nextFrame(DateTime::utc(timeUs));
    _frameController->add(*_latestFrame);
    ++_liveFramesSent;
  }
}

DeviceTask<> SimulatedTesmarDevice::stopMeasurement() {
  // Makes a start that is still loading its playback give up.
  ++_startGeneration;
  // Must come before the timers are cancelled, since an active capture timer is the sign that a
  // recording is running.
  if (_captureTimer.isActive()) captureDue();  // the recording reaches up to the stop
  _liveTimer.cancel();
  _captureTimer.cancel();
  _firstLiveEmission.cancel();
  if (_measurementSettings.dataCollectionMode() != DataCollectionMode::online) persistRawRecording();
  _systemStatus = _systemStatus.withMeasurementStatus(TesmarMeasurementStatus::ready);
  changed();
  co_return Success<>::empty();
}

// Without a file name this is just the folder, so callers test _configFileName first.
std::string SimulatedTesmarDevice::configurationPath() const {
  return std::string(kConfigurationFolder) + _configFileName.value_or("");
}

void SimulatedTesmarDevice::persistRawRecording() {
  // Online there is no recording, and before the first start there is no name or start time
  // either; then no file is written.
  if (!_recording || _recording->frameCount() == 0 || !_recordingStartUs || !_recordingName) return;
  SimulatedRawFileHeader header;
  header.recordingName = *_recordingName;
  header.deviceId = _id;
  header.deviceName = _name;
  header.startTimeUs = *_recordingStartUs;
  header.rateHz = _recordingRateClass;  // the rate the frames were captured at
  if (_configFileName) {
    // A name whose file is not on the card leaves the configuration empty, and the recording is
    // stored all the same.
    if (const auto configuration = _sdCard.file(configurationPath())) header.configuration = configuration->joined();
  }
  _sdCard.addFolder(std::string(kDataFolder));
  // The file shares the recording's parts, so storing it copies no sealed packets and a part may
  // still move to disk afterwards. The recording is kept, so another stop before the next start
  // stores it again under the same name.
  _sdCard.putFile(std::string(kDataFolder) + "/" + *_recordingName, _recording->file(header));
}

// Takes the present hardware pressure as the new zero point, or 0 without hardware. Only
// hardwareValues uses it; sine and playback frames stay as they are.
DeviceTask<> SimulatedTesmarDevice::zero() {
  const double pressure = _links.pressureHardware ? _links.pressureHardware->readPressureKpa() : 0.0;
  _zeroPressureKpa = pressure;
  _zeroResidualKpa = 0.01 * pressure;
  co_return Success<>::empty();
}

// ---------------------------------------------------------------------------------------------
// Connection, identity, settings

DeviceTask<ConnectCommandSuccess> SimulatedTesmarDevice::connect() {
  // A repeated connect is a success of its own kind and notifies nobody.
  if (_connected) co_return Success(ConnectCommandSuccess::alreadyConnected);
  _connected = true;
  changed();
  co_return Success(ConnectCommandSuccess::connected);
}

DeviceTask<> SimulatedTesmarDevice::disconnect() {
  auto self = shared_from_this();
  auto stopping = stopMeasurement();
  (void)co_await std::move(stopping);
  _connected = false;
  changed();
  co_return Success<>::empty();
}

DeviceTask<> SimulatedTesmarDevice::startHeartbeat() { co_return Success<>::empty(); }
DeviceTask<std::string> SimulatedTesmarDevice::getName() { co_return Success(_name); }

DeviceTask<> SimulatedTesmarDevice::setName(std::string name) {
  _name = std::move(name);
  changed();
  co_return Success<>::empty();
}

DeviceTask<std::string> SimulatedTesmarDevice::getDeviceId() { co_return Success(_id); }
DeviceTask<std::string> SimulatedTesmarDevice::getPlugId() { co_return Success("SIM-PLUG-" + _id); }
DeviceTask<VersionNumber> SimulatedTesmarDevice::getFirmwareVersion() { co_return Success(VersionNumber(1, 0, 0, 0)); }
DeviceTask<VersionNumber> SimulatedTesmarDevice::getHardwareVersion() { co_return Success(VersionNumber(1, 0, 0, 0)); }
DeviceTask<std::string> SimulatedTesmarDevice::getMacAddress() {
  // The last group is the id's hash modulo 99 in decimal, so an id keeps its address, though two
  // ids can share one.
  co_return Success("00:11:22:33:44:" + std::to_string(_hash % 99));
}
DeviceTask<Battery> SimulatedTesmarDevice::battery() { co_return Success(*_battery.value()); }
DeviceTask<TesmarSystemStatus> SimulatedTesmarDevice::systemStatus() { co_return Success(_systemStatus); }
// Outside online mode this is the rate class, not the rate asked for: 150 is reported as 150
// online and as 100 while recording.
SamplingRateInfo SimulatedTesmarDevice::currentSamplingRateInfo() const {
  const int streaming = std::max(_measurementSettings.streamingRateInHz(), 1);
  const double rate = _measurementSettings.dataCollectionMode() == DataCollectionMode::online ? streaming
                                                                                               : rateClassOf(streaming);
  return {rate, rate, rate};
}

DeviceTask<SamplingRateInfo> SimulatedTesmarDevice::samplingRateInfo() { co_return Success(currentSamplingRateInfo()); }
DeviceTask<int> SimulatedTesmarDevice::getSampleRateInHz() { co_return Success(_sampleRateInHz); }

DeviceTask<> SimulatedTesmarDevice::setSampleRateInHz(int rateInHz) {
  // 0 switches the fixed rate off so that averaging governs, as before an averaging factor is
  // set: the mat keeps streaming at the rate it had instead of at 0 Hz.
  _sampleRateInHz = std::max(rateInHz, 0);
  // Mode and duration are carried over and only the streaming rate changes. A capture under way
  // keeps the rates startCapture copied.
  if (rateInHz > 0) {
    _measurementSettings = TesmarMeasurementSettings(_measurementSettings.dataCollectionMode(),
                                                     _measurementSettings.measurementDuration(), rateInHz);
  }
  changed();
  co_return Success<>::empty();
}

DeviceTask<TesmarMeasurementSettings> SimulatedTesmarDevice::measurementSettings() { co_return Success(_measurementSettings); }

DeviceTask<> SimulatedTesmarDevice::setMeasurementSettings(TesmarMeasurementSettings settings) {
  // New rates apply from the next start, but the mode is read at every live firing and at the
  // stop, where it decides whether the recording is stored.
  _measurementSettings = std::move(settings);
  co_return Success<>::empty();
}

DeviceTask<std::vector<bool>> SimulatedTesmarDevice::mask() { co_return Success(_mask); }
DeviceTask<> SimulatedTesmarDevice::setMask(std::vector<bool> mask) {
  // Kept for mask() to return; the frame sources do not apply it.
  _mask = std::move(mask);
  changed();
  co_return Success<>::empty();
}
// Amplification, averaging and gain play no part in the simulated values: the setters succeed
// without effect and the getters keep answering 0 and 1.
DeviceTask<int> SimulatedTesmarDevice::amplificationLevel() { co_return Success(0); }
DeviceTask<> SimulatedTesmarDevice::setAmplificationLevel(int) { co_return Success<>::empty(); }
DeviceTask<int> SimulatedTesmarDevice::averagingFactor() { co_return Success(1); }
DeviceTask<> SimulatedTesmarDevice::setAveragingFactor(int) { co_return Success<>::empty(); }
DeviceTask<> SimulatedTesmarDevice::setGainAndOffset(double, double) { co_return Success<>::empty(); }

DeviceTask<std::optional<ConfigFileNameResponse>> SimulatedTesmarDevice::getConfigFileName() {
  // No configuration set is a success with an empty value, not a failure.
  if (!_configFileName) co_return Success(std::optional<ConfigFileNameResponse>());
  co_return Success(std::optional<ConfigFileNameResponse>(ConfigFileNameResponse{_settingsSaved, *_configFileName}));
}

DeviceTask<> SimulatedTesmarDevice::setConfigFileName(std::string fileName) {
  _configFileName = std::move(fileName);
  // A new name counts as unsaved until setSaveSettingsToSdCard is called. Whether the card holds
  // such a file is not checked.
  _settingsSaved = false;
  co_return Success<>::empty();
}

DeviceTask<> SimulatedTesmarDevice::setSaveSettingsToSdCard(std::optional<std::string>) {
  _settingsSaved = true;
  co_return Success<>::empty();
}

DeviceTask<TesmarWifiPower> SimulatedTesmarDevice::getWifiTxPower() { co_return Success(_wifiPower); }

DeviceTask<> SimulatedTesmarDevice::setWifiTxPower(SetTesmarWifiPower power) {
  _wifiPower = TesmarWifiPower{power.normalPowerInQdbm, power.normalPowerInQdbm, power.measurementPowerInQdbm};
  changed();
  co_return Success<>::empty();
}

DeviceTask<DateTime> SimulatedTesmarDevice::datetime() {
  co_return Success(DateTime::fromSystemTime(_links.clock->now(), false));
}
// Accepted and dropped: datetime() goes on answering from the clock.
DeviceTask<> SimulatedTesmarDevice::setDatetime(DateTime) { co_return Success<>::empty(); }
DeviceTask<TimeSync> SimulatedTesmarDevice::setTimeSync() { co_return Success(TimeSync{}); }
DeviceTask<TimeSync> SimulatedTesmarDevice::getTimeSync() { co_return Success(TimeSync{}); }
DeviceTask<SdCardSpace> SimulatedTesmarDevice::sdCardInfo() { co_return Success(SdCardSpace{0, 0}); }
// Like the two commands below, it succeeds without touching the connection or a running
// measurement.
DeviceTask<> SimulatedTesmarDevice::restart() { co_return Success<>::empty(); }
DeviceTask<> SimulatedTesmarDevice::restartIntoBootMode() { co_return Success<>::empty(); }
DeviceTask<> SimulatedTesmarDevice::powerOff() { co_return Success<>::empty(); }

// ---------------------------------------------------------------------------------------------
// The SD card

DeviceTask<TesmarDirectory> SimulatedTesmarDevice::getFolders(std::string path) {
  auto listing = _sdCard.list(path);
  // An empty folder is a success with an empty listing; only an unknown folder fails.
  if (!listing) co_return Failure(cardFailure());
  co_return Success(std::move(*listing));
}

DeviceTask<> SimulatedTesmarDevice::setNewFolder(std::string path) {
  _sdCard.addFolder(path);
  co_return Success<>::empty();
}

DeviceTask<> SimulatedTesmarDevice::deleteFile(std::string path) {
  // Succeeds even if there is no such file. A download under way holds its own pointer and
  // finishes.
  _sdCard.deleteFile(path);
  co_return Success<>::empty();
}

DeviceTask<std::string> SimulatedTesmarDevice::uploadBytes(std::vector<std::uint8_t> bytes, std::string devicePath,
                                                           TransferCancellationToken) {
  // The bytes become a single part in memory, and the answer is the normalised path, which may
  // differ from devicePath.
  co_return Success(_sdCard.putFile(devicePath, SdCardFile(std::move(bytes))));
}

DeviceTask<std::string> SimulatedTesmarDevice::uploadFile(std::filesystem::path localPath, std::string devicePath,
                                                          TransferCancellationToken token) {
  auto self = shared_from_this();
  struct Read {
    bool missing = false;
    std::optional<std::string> error;
    Bytes bytes;
  };
  // The worker gets a copy of the path and returns its result by value, so it touches no state of
  // the device.
  auto read = co_await runInWorker("simulated upload", [localPath](const CancellationToken&) {
    Read out;
    std::error_code error;
    // With an error code this does not throw; a folder, or a path that cannot be examined, counts
    // as missing too.
    if (!std::filesystem::is_regular_file(localPath, error)) {
      out.missing = true;
      return out;
    }
    std::ifstream in(localPath, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the fail bit without end of file, so it is reported and
    // not stored as an empty upload.
    if (!in && !in.eof()) out.error = "Cannot read " + localPath.string();
    return out;
  });
  if (read.missing) co_return Failure(cardFailure());
  if (read.error) co_return Failure(FileManagementSensorControllerFailure("Upload failed", false, *read.error));
  // The card changes only after the local read succeeded, so a failed upload leaves an older file
  // in place.
  auto uploading = uploadBytes(std::move(read.bytes), std::move(devicePath), std::move(token));
  co_return co_await std::move(uploading);
}

DeviceTask<std::filesystem::path> SimulatedTesmarDevice::downloadFile(std::string devicePath,
                                                                      std::filesystem::path localPath,
                                                                      DownloadProgress progress,
                                                                      TransferCancellationToken) {
  auto self = shared_from_this();
  // This pointer keeps the content alive if the card's file is deleted or replaced during the
  // download.
  const auto file = _sdCard.file(devicePath);
  if (!file) co_return Failure(cardFailure());
  // The parts are immutable, so the worker reads them while the card goes on.
  auto written = co_await runInWorker("simulated download", [file, localPath](const CancellationToken&) {
    std::error_code error;
    // An existing folder is no error here; the code is set only when the folder cannot be made.
    if (localPath.has_parent_path()) std::filesystem::create_directories(localPath.parent_path(), error);
    if (error) return std::optional<std::string>("Cannot create " + localPath.parent_path().string() + ": " + error.message());
    // The data goes to a temporary file first, so a download that breaks off leaves no partial
    // file at localPath.
    const auto temporary = temporaryPathBeside(localPath);
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      std::optional<std::string> unread;
      for (const auto& part : file->parts()) {
        // Parts are written one at a time, so a long recording is never joined in memory. A failed
        // write stays in the stream's state and is noticed after the loop.
        unread = part->read([&out](std::span<const std::uint8_t> bytes) {
          out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        });
        if (unread) break;
      }
      // Closing flushes the last buffered bytes and can itself fail, for example on a full disk,
      // so the stream is tested only afterwards.
      out.close();
      if (unread || !out) {
        std::filesystem::remove(temporary, error);
        return std::optional<std::string>(unread ? *unread : "Cannot write " + localPath.string());
      }
    }
    auto committed = commitTemporaryFile(temporary, localPath);
    if (committed.isFailure()) return std::optional<std::string>(*committed.failure());
    return std::optional<std::string>();
  });
  // A value here is the reason of a failure; none means the file is in place.
  if (written) co_return Failure(FileManagementSensorControllerFailure("Download failed", false, *written));
  // Progress is reported once, at the end, with the full size as both numbers.
  if (progress) progress(static_cast<std::int64_t>(file->size()), static_cast<std::int64_t>(file->size()));
  co_return Success(localPath);
}

}  // namespace quantorium
