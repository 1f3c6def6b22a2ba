#pragma once
// A TESMAR pressure mat without hardware: 64 x 64 cells of 16-bit readings in scanning order, from
// one of three sources:
//   1. while a simulated valve or manometer is attached to the shared pressure hardware, the
//      hardware's pressure (with hysteresis, per-cell gain and offset, and noise of
//      max(minimum, fraction x pressure) from the debug settings);
//   2. otherwise, with the debug source "sine", a spot whose pressure follows a sine wave up to the
//      largest calibrated pressure of the configuration set on the device (600 kPa without one);
//   3. otherwise, with the source "tesmarFile", the recorded frames of the device's side of the
//      chosen .tesmar measurement, played in a loop.
// It keeps a simulated SD card and, when a recording in hybrid or local-storage mode stops, leaves
// the raw recording of the device format in "/sdcard/data".
//
// Timing: the live stream carries frames at the streaming rate (in hybrid and local-storage mode
// the newest recorded frame); a recording captures frames at the rate class of its streaming rate
// (100, 200 or 400 Hz). The capture timer fires every 10, 5 or
// 3 ms and captures as many frames as are due by then, so the recording keeps its true rate
// (400 Hz is not rounded to a 3 ms period) and each frame carries its due time.
//
// Thread contract: the owner's event loop. Made by make() and held in a shared pointer: the file
// transfers keep the device alive across their waits.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_device.h"
#include "foundation/clock.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_raw_recording.h"
#include "hub/simulated_sd_card.h"
#include "hub/simulated_tesmar_files.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "pressure_control/simulation_random.h"

namespace quantorium {

// The constants of the simulation.
struct SimulatedTesmarProfile {
  double baseAdc = 1000.0;
  double adcPerKpa = 10.0;
  int maxAdc = 10000;
  double adcNoise = 6.0;
  double cellNoiseFraction = 0.015;
  double cellNoiseMinKpa = 0.75;
  double hysteresis = 0.025;
  double sensitivitySpread = 0.03;
  double spotCenterX = 0.52;
  double spotCenterY = 0.56;
  double spotWidthX = 0.24;
  double spotWidthY = 0.3;
};

class SimulatedTesmarDevice final : public TesmarDevice,
                                    public JsonWritableTesmarDevice,
                                    public std::enable_shared_from_this<SimulatedTesmarDevice> {
 public:
  static constexpr int kSide = 64;
  static constexpr int kCells = kSide * kSide;
  static constexpr std::string_view kRightDeviceId = "sim-tesmar-right";

  struct Links {
    std::shared_ptr<SimulatedPressureHardwarePair> pressureHardware;
    std::shared_ptr<SimulatedDebugSettings> debugSettings;
    std::shared_ptr<const SimulatedTesmarFiles> files = diskSimulatedTesmarFiles();
    Clock* clock = &Clock::system();
    // Where the card's recordings go while they are made, in files without a name; empty: they
    // stay in memory.
    std::filesystem::path cardFolder;
  };

  // seed: of the device's random draws (the repository gives the id's hash).
  static std::shared_ptr<SimulatedTesmarDevice> make(std::string id, std::string ip, std::string name,
                                                     std::function<void()> onChanged, std::uint64_t seed, Links links);
  ~SimulatedTesmarDevice() override;

  // The fixed hash of an id text that seeds a device and shapes its per-cell pattern.
  static std::uint32_t idHash(std::string_view id);
  // The rate class of a streaming rate: 100 below 200 Hz, 200 below 400 Hz, else 400.
  static int rateClassOf(int streamingRateInHz);

  const std::string& name() const { return _name; }
  const TesmarMeasurementSettings& currentMeasurementSettings() const { return _measurementSettings; }
  // The rate its frames are numbered at: the streaming rate online, the rate class of a recording
  // otherwise (the live stream of a recording passes every so many of them).
  SamplingRateInfo currentSamplingRateInfo() const;
  const TesmarSystemStatus& currentSystemStatus() const { return _systemStatus; }
  const TesmarWifiPower& currentWifiPower() const { return _wifiPower; }
  // The active cells last set (none until a configuration sets them).
  const std::vector<bool>& currentMask() const { return _mask; }
  const SimulatedSdCard& sdCard() const { return _sdCard; }
  std::int64_t frameCounter() const { return _frameCounter; }
  // The name of the current or last recording, also its file name in "/sdcard/data".
  const std::optional<std::string>& recordingName() const { return _recordingName; }

  // {"kind": "simulated_tesmar", "id", "name", "ip"}
  nlohmann::json toJson() const override;

  std::string id() const override { return _id; }
  std::string ip() const override { return _ip; }
  int port() const override { return 3000; }
  std::optional<std::string> hostname() const override { return std::nullopt; }
  int commandPort() const override { return 5000; }
  TesmarState state() const override { return _connected ? TesmarState::connected : TesmarState::available; }
  Stream<TesmarFrame> measurementStream() const override;
  Stream<Battery> batteryStream() const override { return _battery.stream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _health.stream(); }

  // startMeasurement does not use the recording name a caller passes: the device names its
  // recordings itself.
  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_OVERRIDE)

  // The largest calibrated pressure of the configuration set on the device, or 600 kPa. Read once
  // per configuration file, not per frame.
  double maxConfiguredPressureKpa();

 private:
  SimulatedTesmarDevice(std::string id, std::string ip, std::string name, std::function<void()> onChanged,
                        std::uint64_t seed, Links links);

  double pseudoRandomUnit(std::int64_t n) const;
  bool hardwareDriven() const { return _links.pressureHardware && _links.pressureHardware->isInUse(); }
  TesmarFrame nextFrame(DateTime time);
  std::vector<std::int16_t> hardwareValues();
  std::vector<std::int16_t> sineValues();
  std::vector<std::int16_t> playbackValues();
  QCoro::Task<> preparePlayback();
  void clearPlayback();

  void startCapture();
  void captureDue();
  void emitDueLiveFrames();
  void persistRawRecording();
  std::string configurationPath() const;
  void changed() const {
    if (_onChanged) _onChanged();
  }

  const std::string _id;
  const std::string _ip;
  std::string _name;
  std::function<void()> _onChanged;
  Links _links;
  const SimulatedTesmarProfile _profile;
  const std::uint32_t _hash;
  SimulationRandom _random;
  std::vector<double> _cellSensitivityByIndex;
  std::vector<double> _cellOffsetAdcByIndex;
  std::vector<double> _sineGainByIndex;  // 10 x spot x sensitivity, fixed per cell
  std::vector<double> _sineBaseByIndex;  // 1000 + fixed pattern + offset

  TesmarMeasurementSettings _measurementSettings{DataCollectionMode::hybrid, std::nullopt, 30};
  int _sampleRateInHz = 30;  // the fixed sample rate; 0 while averaging governs
  TesmarWifiPower _wifiPower{80, 80, 80};
  std::vector<bool> _mask = std::vector<bool>(kCells, false);
  TesmarSystemStatus _systemStatus;
  ValueStreamController<Battery> _battery;
  StreamController<ConnectionHealth> _health;
  std::unique_ptr<StreamController<TesmarFrame>> _frameController;  // made at the first start
  Timer _liveTimer;
  Timer _captureTimer;
  Timer _firstLiveEmission;

  std::int64_t _frameCounter = 0;
  double _lastPressureKpa = 0;
  double _zeroPressureKpa = 0;
  double _zeroResidualKpa = 0;
  bool _connected = false;

  // The current recording.
  std::unique_ptr<SimulatedRawRecording> _recording;
  std::optional<TesmarFrame> _latestFrame;
  std::optional<std::int64_t> _recordingStartUs;
  std::optional<std::string> _recordingName;
  int _recordingRateClass = 100;
  MonotonicTime _captureStart;
  std::int64_t _capturedFrames = 0;  // of the recording, the first one included
  int _liveRateHz = 30;
  // While recording, the live stream sends every so many captured frames (1 online, where it
  // makes its own frames).
  int _liveCaptureStep = 1;
  std::int64_t _liveFramesSent = 0;  // since the start, those not sent while disconnected included
  // The captured frames the live stream has not passed yet, the first of them numbered thus.
  std::deque<TesmarFrame> _unsentCaptures;
  std::int64_t _firstUnsentCapture = 0;
  bool _warnedBehind = false;

  std::shared_ptr<const std::vector<TesmarFrame>> _playbackFrames;
  std::size_t _playbackIndex = 0;
  std::optional<std::string> _playbackPath;
  std::uint64_t _startGeneration = 0;  // raised by every start and stop

  SimulatedSdCard _sdCard;
  std::optional<std::string> _configFileName;
  bool _settingsSaved = false;
  // The configuration file whose largest pressure is cached, and that pressure.
  std::shared_ptr<const SdCardFile> _maxPressureFile;
  double _maxPressureKpa = 600;

};

}  // namespace quantorium
