#pragma once
// The application configuration: the TOML file "zelvo_quantorium_config.toml", its in-memory
// value AppConfig, the tolerant loader (a missing or wrong key only warns and takes its default)
// and the writer.
//
// The configuration in effect, its custom sets and the loader's logger are kept by an
// AppConfigHolder (core/app_config_holder.h) that the loader fills and the writer reads.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/result.h"
#include "core/storage_app_config.h"

namespace quantorium {

class AppConfigHolder;
struct AppConfigFileExtras;

inline constexpr std::string_view kAppConfigFileName = "zelvo_quantorium_config.toml";
inline constexpr std::string_view kAppConfigId = "zelvo_quantorium";

// major.minor.patch with an optional pre-release and build suffix kept as written.
struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string suffix;  // "-beta.1+build.5" or empty

  std::string toString() const;
  static std::optional<SemanticVersion> parse(std::string_view text);
  bool operator==(const SemanticVersion&) const = default;
};

inline const SemanticVersion kAppConfigVersion{0, 2, 0, ""};

enum class SamplingRateMode { averaging, withoutAveraging };

// "averaging" or "sampling_rate_without_averaging".
std::string_view configText(SamplingRateMode mode);
// The mode of that text; any other text warns through log and gives withoutAveraging.
SamplingRateMode samplingRateModeFromConfigValue(std::string_view text, Logger& log);
std::string toString(SamplingRateMode mode);

enum class Pressure3DMode { columns, surface };
std::string_view modeName(Pressure3DMode mode);
std::string toString(Pressure3DMode mode);

struct AdjustmentAppConfig {
  std::int64_t streamAverage = 250;
  std::vector<double> predefinedReferencePoints = {0.0,   40.0,  70.0,  100.0, 150.0, 200.0,
                                                   250.0, 300.0, 350.0, 400.0, 500.0, 600.0};
  double pressureCutOff = 20.0;      // kPa
  double pressureResolution = 2.5;   // kPa

  bool operator==(const AdjustmentAppConfig&) const = default;
};

// A finite width within 0 to 10 logical pixels, else the fallback.
double validatedDisplayBorderWidth(double width, double fallback);

struct DisplaySettingsAppConfig {
  std::int64_t fractionDigitsPressure = 1;
  std::int64_t fractionDigitsForce = 2;
  std::int64_t fractionDigitsArea = 2;
  double chartMaxForce = 1000.0;
  double chartMaxPressure = 600.0;
  double chartMaxArea = 300.0;
  bool showLiveCharts = true;
  bool smoothedPressureColors = true;
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1.0;
  double maskBorderWidth = 3.0;
  std::uint32_t cellBorderColorArgb = 0xFF000000u;
  bool swapLeftRightColors = false;
  bool showIsobars = false;
  bool show3dMesh = false;
  Pressure3DMode pressure3dMode = Pressure3DMode::surface;
  std::int64_t pressure3dSurfaceEdgeColor = 0xFFFFFFFFll;

  bool operator==(const DisplaySettingsAppConfig&) const = default;
};

struct ExternalPressureControlAppConfig {
  bool enabled = false;
  std::string valveSerialPort;
  double valveMaxPressureBar = 30.0;
  std::string manometerSerialPort;

  bool hasValveSerialPort() const;
  // Enabled, with a valve port and one of the valve sizes 1, 3, 10, 16 or 30 bar.
  bool isValveConfigured() const;
  bool hasManometerSerialPort() const;
  bool isManometerConfigured() const;

  ExternalPressureControlAppConfig copyWith(std::optional<bool> enabled, std::optional<std::string> valveSerialPort = {},
                                            std::optional<double> valveMaxPressureBar = {},
                                            std::optional<std::string> manometerSerialPort = {}) const;

  bool operator==(const ExternalPressureControlAppConfig&) const = default;
};

struct MeasurementAppConfig {
  SamplingRateMode samplingRateMode = SamplingRateMode::withoutAveraging;
  std::int64_t samplingRateValue = 100;

  bool operator==(const MeasurementAppConfig&) const = default;
};

struct AppConfig {
  std::string id{kAppConfigId};
  SemanticVersion version = kAppConfigVersion;
  AdjustmentAppConfig adjustment;
  StorageAppConfig storage;
  DisplaySettingsAppConfig displaySettings;
  ExternalPressureControlAppConfig externalPressureControl;
  MeasurementAppConfig measurement;

  // The built-in configuration (version 0.2.0, every section at its defaults).
  static AppConfig appConfigDefaults();

  AppConfig withStorage(StorageAppConfig value) const;
  AppConfig withMeasurement(MeasurementAppConfig value) const;
  AppConfig withExternalPressureControl(ExternalPressureControlAppConfig value) const;

  // The document in file order: id, version, the five sections, then the custom sets.
  nlohmann::ordered_json toMap(const nlohmann::ordered_json& customSets) const;

  // Turns a parsed document into a configuration; sets the holder's custom sets and current().
  // Warnings go to the holder's logger.
  static AppConfig load(const nlohmann::ordered_json& map, AppConfigHolder& holder);
  // Reads and loads the file; a missing file gives the defaults. Sets the holder's current() on
  // success.
  static Result<std::string, AppConfig> loadAppConfigFromFilePath(const std::filesystem::path& path,
                                                                  AppConfigHolder& holder);

  bool operator==(const AppConfig&) const = default;
};

// Writes the configuration with the extras' custom sets atomically (temporary file, then rename);
// a saved storage section replaces the configuration's own. Logs "AppConfig saved to <path>" on
// success.
Result<std::string> writeAppConfigToFilePath(const AppConfig& config, const std::filesystem::path& path,
                                             const AppConfigFileExtras& extras);

// The TOML text the writer produces (plain keys before tables; every table in file order).
std::string appConfigToToml(const AppConfig& config, const nlohmann::ordered_json& customSets);

}  // namespace quantorium
