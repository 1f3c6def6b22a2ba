/*
 * Converts the configuration between TOML text and an AppConfig value, in both directions. On
 * loading, the file's text is parsed into an ordered JSON tree, AppConfig::load passes that tree
 * to one loader per section, and the result is stored in the holder. On writing, toMap builds the
 * same tree from the value and the text goes out through an atomic file write. The key strings
 * stand once in the loaders and again in toMap, and the two must match, or a saved value reads
 * back as its default. A file that cannot be read or parsed returns a failure before the holder is
 * changed.
 */
#include "core/app_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/app_config_holder.h"
#include "core/atomic_file.h"
#include "foundation/named_loggers.h"
#include "core/toml_document.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

std::string trim(std::string_view text) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  // The backward search stops at begin, so text of only spaces gives an empty string instead of a
  // crossed range.
  auto end = std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

// Gives the offending value for a warning: a string without JSON quotes, an array or table as JSON
// text. A missing key and a null both read "null".
std::string valueText(const Json* value) {
  if (!value || value->is_null()) return "null";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_float()) return formatDouble(value->get<double>());
  return value->dump();
}

void warnWrongType(Logger& log, std::string_view key, const Json* value) {
  log.warning(std::string(key) + " has wrong type (" + valueText(value) + "). Using default.");
}

// Reads the keys of one table through the entry rules: a missing or wrongly typed key warns and
// takes its default.
class EntryReader {
 public:
  // Keeps references only, so the table and the logger must outlive the reader. The loaders use it
  // as a local for that reason.
  EntryReader(const Json& table, Logger& log) : _table(table), _log(log) {}

  // The result points into the table and is null for a missing key; the typed readers below pass
  // that null on to warnWrongType, which is how a missing key gets its warning.
  const Json* find(std::string_view key) const {
    auto it = _table.find(std::string(key));
    return it == _table.end() ? nullptr : &*it;
  }

  std::int64_t integer(std::string_view key, std::int64_t fallback) const {
    const Json* value = find(key);
    // Only integers pass: stream_average = 250.0 is a float, so it warns and gives the fallback.
    if (value && value->is_number_integer()) return value->get<std::int64_t>();
    warnWrongType(_log, key, value);
    return fallback;
  }
  // Refuses integers, unlike number(): pressure_cut_off = 15 warns and stays at the default 20.0,
  // while 15.0 is taken.
  double strictFloat(std::string_view key, double fallback) const {
    const Json* value = find(key);
    if (value && value->is_number_float()) return value->get<double>();
    warnWrongType(_log, key, value);
    return fallback;
  }
  // A float entry that also takes a TOML integer.
  double number(std::string_view key, double fallback) const {
    const Json* value = find(key);
    if (value && value->is_number_float()) return value->get<double>();
    if (value && value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
    warnWrongType(_log, key, value);
    return fallback;
  }
  bool boolean(std::string_view key, bool fallback) const {
    const Json* value = find(key);
    if (value && value->is_boolean()) return value->get<bool>();
    warnWrongType(_log, key, value);
    return fallback;
  }
  std::string text(std::string_view key, const std::string& fallback) const {
    const Json* value = find(key);
    if (value && value->is_string()) return value->get<std::string>();
    warnWrongType(_log, key, value);
    return fallback;
  }
  // An array of floats only; anything else silently gives the default.
  std::vector<double> floatList(std::string_view key, const std::vector<double>& fallback) const {
    const Json* value = find(key);
    if (!value || !value->is_array()) return fallback;
    std::vector<double> list;
    for (const auto& element : *value) {
      // One element of another type drops the whole list, so [0.0, 40] gives the fallback because
      // 40 is an integer. An empty array passes and gives an empty list.
      if (!element.is_number_float()) return fallback;
      list.push_back(element.get<double>());
    }
    return list;
  }

 private:
  const Json& _table;
  Logger& _log;
};

// Finds a section for its loader. A key that holds something other than a table counts as missing,
// and the null result lets the loader return its defaults after this one warning instead of one
// warning per key.
const Json* sectionTable(const Json& map, std::string_view key, std::string_view missingWarning) {
  auto it = map.find(std::string(key));
  if (it == map.end() || !it->is_object()) {
    zelvoLog()->warning(std::string(missingWarning));
    return nullptr;
  }
  return &*it;
}

AdjustmentAppConfig loadAdjustment(const Json& map, Logger& log) {
  // The section loaders keep two values: an untouched one that supplies the fallbacks and a second
  // one that is filled and returned.
  AdjustmentAppConfig defaults;
  const Json* table = sectionTable(map, "adjustment", "No adjustment config found in config file. Using defaults.");
  if (!table) return defaults;
  EntryReader read(*table, log);
  AdjustmentAppConfig config;
  config.streamAverage = read.integer("stream_average", defaults.streamAverage);
  config.predefinedReferencePoints = read.floatList("predefined_reference_points", defaults.predefinedReferencePoints);
  config.pressureCutOff = read.strictFloat("pressure_cut_off", defaults.pressureCutOff);
  config.pressureResolution = read.strictFloat("pressure_resolution", defaults.pressureResolution);
  return config;
}

// A template, so that the root directory and the subdirectories, which have different entry types,
// follow the same rules.
template <class Entry>
Entry loadStorageEntry(const Json& storage, std::string_view key, const Entry& defaults, Logger& log) {
  auto it = storage.find(std::string(key));
  if (it == storage.end() || !it->is_object()) {
    zelvoLog()->warning("No config found for key \"" + std::string(key) + "\". Using default value.");
    return defaults;
  }
  EntryReader read(*it, log);
  // Starts from a copy of the defaults, so that whatever the type holds besides the two fields
  // read here, such as the subDir that toMap later uses, is kept.
  Entry entry = defaults;
  entry.useDefault = read.boolean("use_default", defaults.useDefault);
  entry.customPath = read.text("custom_path", defaults.customPath);
  return entry;
}

StorageAppConfig loadStorage(const Json& map, Logger& log) {
  StorageAppConfig defaults;
  const Json* table = sectionTable(map, "storage", "No storage config found in config file. Using defaults.");
  if (!table) return defaults;
  DirEntry root = loadStorageEntry(*table, "root_dir", defaults.root(), log);
  // Indexed by the enumerator's value, not by the position in kZelvoSubDirs, so each value there
  // must lie within 0 to 9. A further subdirectory needs a larger array.
  std::array<SubDirEntry, 10> entries;
  for (auto subDir : kZelvoSubDirs) {
    entries[static_cast<std::size_t>(subDir)] = loadStorageEntry(*table, storageKey(subDir), defaults.entry(subDir), log);
  }
  return StorageAppConfig(std::move(root), entries);
}

// Takes integers as well as floats and falls back without a warning. A width out of range is
// replaced, not clamped: a border_width of 12 gives the default 1.0, not 10.
double boundedWidth(const Json* value, double fallback) {
  if (!value || !value->is_number()) return fallback;
  return validatedDisplayBorderWidth(value->get<double>(), fallback);
}

DisplaySettingsAppConfig loadDisplay(const Json& map, Logger& log) {
  DisplaySettingsAppConfig d;
  const Json* table = sectionTable(map, "display_settings", "No display config found in config file. Using defaults.");
  if (!table) return d;
  EntryReader read(*table, log);
  DisplaySettingsAppConfig c;
  c.fractionDigitsPressure = read.integer("fraction_digits_pressure", d.fractionDigitsPressure);
  c.fractionDigitsForce = read.integer("fraction_digits_force", d.fractionDigitsForce);
  c.fractionDigitsArea = read.integer("fraction_digits_area", d.fractionDigitsArea);
  c.chartMaxForce = read.number("chart_max_force", d.chartMaxForce);
  c.chartMaxPressure = read.number("chart_max_pressure", d.chartMaxPressure);
  c.chartMaxArea = read.number("chart_max_area", d.chartMaxArea);
  c.showLiveCharts = read.boolean("show_live_charts", d.showLiveCharts);
  c.smoothedPressureColors = read.boolean("smoothed_pressure_colors", d.smoothedPressureColors);
  c.shouldDrawColoredBorder = read.boolean("should_draw_colored_border", d.shouldDrawColoredBorder);
  c.borderWidth = boundedWidth(read.find("border_width"), d.borderWidth);
  c.maskBorderWidth = boundedWidth(read.find("mask_border_width"), d.maskBorderWidth);
  const Json* color = read.find("cell_border_color_argb");
  // The default goes in first, so a colour that is missing, of another type or out of range leaves
  // it in place without a warning.
  c.cellBorderColorArgb = d.cellBorderColorArgb;
  if (color && color->is_number_integer()) {
    const auto argb = color->get<std::int64_t>();
    // The range is checked before narrowing, since the cast keeps only the low 32 bits:
    // 0x100000000 would become 0, a fully transparent black.
    if (argb >= 0 && argb <= 0xFFFFFFFFll) c.cellBorderColorArgb = static_cast<std::uint32_t>(argb);
  }
  c.swapLeftRightColors = read.boolean("swap_left_right_colors", d.swapLeftRightColors);
  c.showIsobars = read.boolean("show_isobars", d.showIsobars);
  c.show3dMesh = read.boolean("show_3d_mesh", d.show3dMesh);
  const std::string mode = read.text("pressure_3d_mode", std::string(modeName(d.pressure3dMode)));
  // Any text other than the name of columns selects surface, without a warning. A missing key
  // warns in text() and arrives here as the default's name.
  c.pressure3dMode = mode == modeName(Pressure3DMode::columns) ? Pressure3DMode::columns : Pressure3DMode::surface;
  c.pressure3dSurfaceEdgeColor = read.integer("pressure_3d_surface_edge_color", d.pressure3dSurfaceEdgeColor);
  return c;
}

ExternalPressureControlAppConfig loadExternalPressure(const Json& map, Logger& log) {
  ExternalPressureControlAppConfig d;
  const Json* table = sectionTable(map, "external_pressure_control",
                                   "No external pressure control config found in config file. Using defaults.");
  if (!table) return d;
  EntryReader read(*table, log);
  ExternalPressureControlAppConfig c;
  c.enabled = read.boolean("enabled", d.enabled);
  // Ports are trimmed on loading, so a value of only spaces becomes empty and counts as no port.
  c.valveSerialPort = trim(read.text("valve_serial_port", d.valveSerialPort));
  // Not checked against the valve sizes here: 5.0 is loaded and saved as it is, and
  // isValveConfigured() then answers false.
  c.valveMaxPressureBar = read.number("valve_max_pressure_bar", d.valveMaxPressureBar);
  c.manometerSerialPort = trim(read.text("manometer_serial_port", d.manometerSerialPort));
  return c;
}

MeasurementAppConfig loadMeasurement(const Json& map, Logger& log) {
  MeasurementAppConfig d;
  const Json* table = sectionTable(map, "measurement", "No measurement config found in config file. Using defaults.");
  if (!table) return d;
  EntryReader read(*table, log);
  MeasurementAppConfig c;
  // A missing key warns in text() and yields the default's own config text, which maps back to the
  // default without a second warning. An unknown text gets through text() and is warned about by
  // the conversion instead.
  c.samplingRateMode = samplingRateModeFromConfigValue(read.text("sampling_rate_mode", std::string(configText(d.samplingRateMode))), log);
  c.samplingRateValue = read.integer("sampling_rate_value", d.samplingRateValue);
  return c;
}

// The writing counterpart of loadStorageEntry. The custom path is written even while use_default
// is true, so it survives being switched off.
Json entryMap(bool useDefault, const std::string& customPath) {
  Json entry = Json::object();
  entry["use_default"] = useDefault;
  entry["custom_path"] = customPath;
  return entry;
}

// Builds one text for both the log and the returned failure. The path follows directly, so what
// must end with its own space.
std::string failureText(std::string_view what, const std::filesystem::path& path, const std::string& error) {
  return std::string(what) + path.string() + "\n" + error + "\n" + "StackTrace" + "\n" + StackTrace::current().toString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string SemanticVersion::toString() const {
  // The suffix carries its own "-" or "+", so no separator is added and a parsed version prints as
  // it was written.
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

// major.minor.patch without leading zeros, then an optional "-pre-release" and "+build" of
// [0-9A-Za-z.-]. Read by hand: a regular expression recurses per character and a long version
// text in the configuration file overflowed the stack at start-up.
std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // The shared cursor: the lambdas below read from it and move it on, so the order in which they
  // are called is the grammar.
  std::size_t at = 0;
  const auto number = [&]() -> std::optional<int> {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t length = at - start;
    // The limit of ten digits keeps std::stoll from throwing on a long run. Ten digits can still
    // exceed an int, so 2147483648 passes here and is refused by the check on the value. "0" is
    // allowed, "01" is not.
    if (length == 0 || (length > 1 && text[start] == '0') || length > 10) return std::nullopt;
    const long long value = std::stoll(std::string(text.substr(start, length)));
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
  };
  // Steps over the dot only when there is one; the comma expression moves the cursor and yields
  // true.
  const auto dot = [&] { return at < text.size() && text[at] == '.' && (++at, true); };
  const auto major = number();
  if (!major || !dot()) return std::nullopt;
  const auto minor = number();
  if (!minor || !dot()) return std::nullopt;
  const auto patch = number();
  if (!patch) return std::nullopt;
  // Taken before the sign is consumed, so the stored suffix includes it: "1.2.0-beta.1+build.5"
  // keeps "-beta.1+build.5".
  const std::size_t suffixStart = at;
  // Needs at least one character, so "1.0.0-" fails. A "+" ends the run, which leaves the build
  // part to the next step.
  const auto identifierRun = [&] {
    const std::size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '.' || text[at] == '-')) ++at;
    return at > start;
  };
  if (at < text.size() && text[at] == '-') {
    ++at;
    if (!identifierRun()) return std::nullopt;
  }
  if (at < text.size() && text[at] == '+') {
    ++at;
    if (!identifierRun()) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch, std::string(text.substr(suffixStart))};
}

// The text stored in the file. The loader accepts exactly these words, so changing one makes
// existing files warn and fall back.
std::string_view configText(SamplingRateMode mode) {
  return mode == SamplingRateMode::averaging ? "averaging" : "sampling_rate_without_averaging";
}

SamplingRateMode samplingRateModeFromConfigValue(std::string_view text, Logger& log) {
  // The comparison is exact and case-sensitive: "Averaging" is an unexpected value.
  if (text == configText(SamplingRateMode::averaging)) return SamplingRateMode::averaging;
  if (text == configText(SamplingRateMode::withoutAveraging)) return SamplingRateMode::withoutAveraging;
  log.warning("sampling_rate_mode has unexpected value (" + std::string(text) + "). Using default.");
  // Read from a fresh section, so the default is defined in one place, the struct.
  return MeasurementAppConfig{}.samplingRateMode;
}

// A different text from configText(); the loader does not recognise it.
std::string toString(SamplingRateMode mode) {
  return mode == SamplingRateMode::averaging ? "SamplingRateMode.averaging" : "SamplingRateMode.withoutAveraging";
}

double validatedDisplayBorderWidth(double width, double fallback) {
  // Both ends are included, so 0 is a valid width. The fallback is returned unchecked, so the
  // caller must pass a valid one.
  return std::isfinite(width) && width >= 0 && width <= 10 ? width : fallback;
}

// Also the text stored in the file, which loadDisplay compares with.
std::string_view modeName(Pressure3DMode mode) { return mode == Pressure3DMode::columns ? "columns" : "surface"; }
std::string toString(Pressure3DMode mode) { return "Pressure3DMode." + std::string(modeName(mode)); }

// Trims again although the loader already did, because copyWith() or a direct assignment can bring
// in a port with spaces.
bool ExternalPressureControlAppConfig::hasValveSerialPort() const { return !trim(valveSerialPort).empty(); }

bool ExternalPressureControlAppConfig::isValveConfigured() const {
  static constexpr double kValveSizes[] = {1.0, 3.0, 10.0, 16.0, 30.0};
  // Comparing doubles exactly works here because these whole numbers have exact double values; 10
  // and 10.0 from the file both match, 10.5 does not.
  return enabled && hasValveSerialPort() && std::find(std::begin(kValveSizes), std::end(kValveSizes), valveMaxPressureBar) != std::end(kValveSizes);
}

bool ExternalPressureControlAppConfig::hasManometerSerialPort() const { return !trim(manometerSerialPort).empty(); }
bool ExternalPressureControlAppConfig::isManometerConfigured() const { return enabled && hasManometerSerialPort(); }

// An empty optional keeps the present value. To clear a port, pass an empty string, not
// std::nullopt.
ExternalPressureControlAppConfig ExternalPressureControlAppConfig::copyWith(std::optional<bool> newEnabled,
                                                                            std::optional<std::string> newValvePort,
                                                                            std::optional<double> newValveMax,
                                                                            std::optional<std::string> newManometerPort) const {
  ExternalPressureControlAppConfig copy = *this;
  if (newEnabled) copy.enabled = *newEnabled;
  if (newValvePort) copy.valveSerialPort = std::move(*newValvePort);
  if (newValveMax) copy.valveMaxPressureBar = *newValveMax;
  if (newManometerPort) copy.manometerSerialPort = std::move(*newManometerPort);
  return copy;
}

AppConfig AppConfig::appConfigDefaults() { return AppConfig{}; }

// Like the other with-methods, returns a changed copy and leaves this value alone. The holder's
// current() changes only when the caller sets it.
AppConfig AppConfig::withStorage(StorageAppConfig value) const {
  AppConfig copy = *this;
  copy.storage = std::move(value);
  return copy;
}

AppConfig AppConfig::withMeasurement(MeasurementAppConfig value) const {
  AppConfig copy = *this;
  copy.measurement = value;
  return copy;
}

AppConfig AppConfig::withExternalPressureControl(ExternalPressureControlAppConfig value) const {
  AppConfig copy = *this;
  copy.externalPressureControl = std::move(value);
  return copy;
}

// ordered_json keeps insertion order, so the order of the assignments is the order in the file.
nlohmann::ordered_json AppConfig::toMap(const nlohmann::ordered_json& customSets) const {
  Json map = Json::object();
  map["id"] = id;
  map["version"] = version.toString();

  // The reference points into map, whose ordered storage may move when a key is added. Finish each
  // section before adding the next one, and do not use an earlier reference afterwards.
  Json& a = map["adjustment"] = Json::object();
  a["stream_average"] = adjustment.streamAverage;
  a["predefined_reference_points"] = adjustment.predefinedReferencePoints;
  a["pressure_cut_off"] = adjustment.pressureCutOff;
  a["pressure_resolution"] = adjustment.pressureResolution;

  Json& s = map["storage"] = Json::object();
  s["root_dir"] = entryMap(storage.root().useDefault, storage.root().customPath);
  for (const auto& entry : storage.subDirEntries()) {
    s[std::string(storageKey(entry.subDir))] = entryMap(entry.useDefault, entry.customPath);
  }

  const auto& d = displaySettings;
  Json& ds = map["display_settings"] = Json::object();
  ds["fraction_digits_pressure"] = d.fractionDigitsPressure;
  ds["fraction_digits_force"] = d.fractionDigitsForce;
  ds["fraction_digits_area"] = d.fractionDigitsArea;
  ds["chart_max_force"] = d.chartMaxForce;
  ds["chart_max_pressure"] = d.chartMaxPressure;
  ds["chart_max_area"] = d.chartMaxArea;
  ds["show_live_charts"] = d.showLiveCharts;
  ds["smoothed_pressure_colors"] = d.smoothedPressureColors;
  ds["should_draw_colored_border"] = d.shouldDrawColoredBorder;
  ds["border_width"] = d.borderWidth;
  ds["mask_border_width"] = d.maskBorderWidth;
  // The signed 64-bit type holds every 32-bit colour as a positive number: 0xFF000000 is written
  // as 4278190080, which passes the range check on loading.
  ds["cell_border_color_argb"] = static_cast<std::int64_t>(d.cellBorderColorArgb);
  ds["swap_left_right_colors"] = d.swapLeftRightColors;
  ds["show_isobars"] = d.showIsobars;
  ds["show_3d_mesh"] = d.show3dMesh;
  ds["pressure_3d_mode"] = std::string(modeName(d.pressure3dMode));
  ds["pressure_3d_surface_edge_color"] = d.pressure3dSurfaceEdgeColor;

  Json& e = map["external_pressure_control"] = Json::object();
  e["enabled"] = externalPressureControl.enabled;
  e["valve_serial_port"] = externalPressureControl.valveSerialPort;
  e["valve_max_pressure_bar"] = externalPressureControl.valveMaxPressureBar;
  e["manometer_serial_port"] = externalPressureControl.manometerSerialPort;

  Json& m = map["measurement"] = Json::object();
  m["sampling_rate_mode"] = std::string(configText(measurement.samplingRateMode));
  m["sampling_rate_value"] = measurement.samplingRateValue;

  // Anything but a table is written as an empty one, so the key is present in each document.
  map["custom_sets"] = customSets.is_object() ? customSets : Json::object();
  return map;
}

AppConfig AppConfig::load(const nlohmann::ordered_json& map, AppConfigHolder& holder) {
  auto sets = map.find("custom_sets");
  // Replaced even when the document has no sets, so that those of an earlier load are not written
  // into this file.
  holder.setCustomSets(sets != map.end() && sets->is_object() ? *sets : Json::object());

  // This shared pointer keeps the logger alive for the whole load, even if setLog() replaces it
  // meanwhile; log is only a reference to it.
  const auto logger = holder.log();
  Logger& log = *logger;
  EntryReader read(map, log);
  AppConfig config;
  config.id = read.text("id", std::string(kAppConfigId));
  // A foreign id is only warned about. It stays in the configuration and is written back by toMap.
  if (config.id != kAppConfigId) log.warning("Unexpected id \"" + config.id + "\" in config file.");
  // A missing version becomes 0.0.0, not the built-in 0.2.0, so it can be told apart from a
  // current file.
  const std::string version = read.text("version", "0.0.0");
  if (auto parsed = SemanticVersion::parse(version)) {
    config.version = *parsed;
  } else {
    log.warning("version has unexpected value (" + version + "). Using default.");
    // Needed because a new AppConfig starts at kAppConfigVersion; without it a malformed version
    // would pass as 0.2.0.
    config.version = SemanticVersion{};
  }
  config.adjustment = loadAdjustment(map, log);
  config.storage = loadStorage(map, log);
  config.displaySettings = loadDisplay(map, log);
  config.externalPressureControl = loadExternalPressure(map, log);
  config.measurement = loadMeasurement(map, log);
  // Set last, so current() keeps the previous configuration until all sections are loaded.
  holder.setCurrent(config);
  return config;
}

Result<std::string, AppConfig> AppConfig::loadAppConfigFromFilePath(const std::filesystem::path& path,
                                                                    AppConfigHolder& holder) {
  const auto log = holder.log();
  std::error_code ec;
  // The error code form does not throw. When the status cannot be determined it returns false,
  // which also leads to the defaults.
  if (!std::filesystem::exists(path, ec)) {
    log->warning("No config file found at " + path.string() + ". Using default values.");
    holder.setCustomSets(Json::object());
    holder.setCurrent(appConfigDefaults());
    return Success(appConfigDefaults());
  }
  std::string text;
  {
    // Binary mode hands the parser the line endings unchanged. The enclosing block closes the file
    // before parsing starts.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    // Some platforms open a directory as a stream without an error, hence the extra check. An
    // empty file is not a failure: inserting nothing sets the fail bit of buffer, not of in.
    if (!in || in.bad() || std::filesystem::is_directory(path, ec)) {
      const std::string failure = failureText("Error reading AppConfig file at ", path, "Cannot read the file");
      log->error(failure);
      return Failure(failure);
    }
    text = buffer.str();
  }
  auto document = parseTomlDocument(text);
  if (document.isFailure()) {
    const std::string failure = failureText("Error parsing AppConfig file at ", path, *document.failure());
    log->error(failure);
    return Failure(failure);
  }
  AppConfig config = load(document.value(), holder);
  log->info("AppConfig loaded from " + path.string());
  return Success(config);
}

std::string appConfigToToml(const AppConfig& config, const nlohmann::ordered_json& customSets) {
  return writeTomlDocument(config.toMap(customSets));
}

Result<std::string> writeAppConfigToFilePath(const AppConfig& config, const std::filesystem::path& path,
                                             const AppConfigFileExtras& extras) {
  const auto& saved = extras.savedStorageForRestart;
  // The saved storage section replaces the one in the written text only; config and the holder's
  // current() keep the directories of this run.
  const std::string text = appConfigToToml(saved ? config.withStorage(*saved) : config, extras.customSets);
  Logger& log = extras.logger();
  auto written = writeFileAtomically(path, text);
  if (written.isFailure()) {
    const std::string failure = failureText("Error writing AppConfig file at ", path, *written.failure());
    log.error(failure);
    return Failure(failure);
  }
  log.info("AppConfig saved to " + path.string());
  return Success<>::empty();
}

}  // namespace quantorium
