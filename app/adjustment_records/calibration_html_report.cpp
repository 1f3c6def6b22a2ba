/*
 * Writes calibration and adjustment results as a self-contained HTML page, for one device or for a
 * session with an article per device. Both forms run through the same body function, which calls
 * the section writers in page order; each appends to an HtmlStream and leaves out its section when
 * there is nothing to show. The stream passes text on in chunks, so a file is written without
 * holding the whole document, and it can prefix ids and in-page links so that several articles fit
 * on one page. The asynchronous entry points do this in a worker and write to a temporary file
 * that replaces the target once it is complete. Links and their targets are built in different
 * functions from the same numbering, so these have to change together.
 */
#include "adjustment_records/calibration_html_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "adjustment_records/calibration_curves.h"
#include "core/atomic_file.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

using Writer = AutomaticCalibrationHtmlReportWriter;

// The two spellings that a prefixed stream rewrites. Markup has to use exactly these forms, with
// double quotes, for its ids and in-page links to be found. Text that went through escapeText
// cannot form either, because its quotes are replaced.
constexpr std::string_view kIdPattern = "id=\"";
constexpr std::string_view kHrefPattern = "href=\"#";
// The amount of output gathered before it goes to the sink, 256 KiB. It bounds the memory a
// streamed document needs, whatever its length.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Pairs of selector and declarations, written by head in this order; between rules of equal
// specificity the later one wins, so the order is part of the style.
constexpr std::pair<std::string_view, std::string_view> kStyle[] = {
    {"body", "font-family: \"Segoe UI\", Arial, sans-serif; margin: 24px; color: #1f2937;"},
    {"h1, h2", "margin: 0 0 12px;"},
    {"h3", "margin: 24px 0 12px;"},
    {".meta", "margin: 16px 0 24px;"},
    {".meta div", "margin: 4px 0;"},
    {".toc", "margin: 18px 0 28px; padding: 16px; border: 1px solid #cbd5e1; background: #f8fafc;"},
    {".toc ul", "margin: 8px 0 0; padding-left: 24px;"},
    {".toc li", "margin: 6px 0;"},
    {".generated-files", "margin: 18px 0 28px; padding: 16px; border: 1px solid #cbd5e1; background: #f8fafc;"},
    {".generated-files ul", "margin: 8px 0 0; padding-left: 24px;"},
    {".generated-files li", "margin: 6px 0;"},
    {"a", "color: #0369a1;"},
    {"table", "width: 100%; border-collapse: collapse;"},
    {"th, td", "border: 1px solid #cbd5e1; padding: 8px 10px; text-align: right;"},
    {"th:first-child, td:first-child, th:last-child, td:last-child", "text-align: left;"},
    {"th", "background: #e2e8f0;"},
    {"tr:nth-child(even)", "background: #f8fafc;"},
    {".error-row", "background: #fef2f2;"},
    {".error-value", "color: #dc2626; font-weight: 600;"},
    {".curve-section", "margin: 20px 0 28px; padding: 16px; border: 1px solid #cbd5e1; background: #f8fafc;"},
    {".curve-title", "font-size: 18px; font-weight: 600; margin-bottom: 8px;"},
    {".curve-meta", "margin-bottom: 12px; color: #334155;"},
    {".curve-chart", "width: 100%; border: 1px solid #cbd5e1; background: white;"},
    {".histogram", "margin: 18px 0 4px; padding: 16px; border: 1px solid #cbd5e1; background: #f8fafc;"},
    {".histogram-title", "font-size: 18px; font-weight: 600; margin-bottom: 12px;"},
    {".histogram-chart",
     "display: flex; align-items: end; gap: 8px; min-height: 240px; height: 240px; padding: 12px 8px 28px; border: 1px "
     "solid #cbd5e1; background: white;"},
    {".histogram-bin",
     "flex: 1; display: flex; flex-direction: column; align-items: center; justify-content: end; gap: 8px; height: "
     "100%; min-width: 0;"},
    {".histogram-count", "font-size: 12px; color: #334155;"},
    {".histogram-bar",
     "width: 100%; max-width: 64px; background: linear-gradient(180deg, #2563eb 0%, #1d4ed8 100%); border: 1px solid "
     "#1e40af;"},
    {".histogram-label", "font-size: 11px; color: #334155; text-align: center; line-height: 1.2;"},
    {".cell-maps", "margin: 16px 0 4px; display: flex; gap: 16px; align-items: stretch;"},
    {".cell-map", "flex: 1; min-width: 0; padding: 16px; border: 1px solid #cbd5e1; background: #f8fafc;"},
    {".cell-map-title", "font-size: 18px; font-weight: 600; margin-bottom: 4px;"},
    {".cell-map-meta", "font-size: 12px; color: #475569; margin-bottom: 10px;"},
    {".cell-map-chart",
     "width: 100%; height: 760px; min-height: 760px; border: 1px solid #cbd5e1; background: white;"},
};

// The 17 titles stand in the same order as the cells array in row; a column added, removed or
// moved here needs the same change there.
constexpr std::string_view kColumns[] = {"Direction",      "Valve target kPa", "Manometer Avg. kPa",
                                         "Manometer Std.Dev. kPa", "Frames", "Average AD value",
                                         "Std.Dev. AD value", "Minimum kPa", "Maximum kPa",
                                         "Average kPa",    "Error %",          "Std.Dev. kPa",
                                         "Var.Coeff. %",   "Average Force N",  "Average Area cm^2",
                                         "Hysteresis %",   "Result"};

// Used by position modulo 8 in the legend and for the curves; from the ninth series on, the
// colours repeat with dashed lines.
constexpr std::string_view kCurveColours[] = {"#ef4444", "#2563eb", "#16a34a", "#9333ea",
                                              "#ea580c", "#0891b2", "#be185d", "#475569"};

// Plot area of the curve chart.
constexpr double kLeft = 82;
constexpr double kTop = 26;
// The chart's markup repeats the edges of the plot area as literal text: 82 and 82 + 874 = 956
// across, 358 - 332 = 26 and 358 down. A change to these constants has to be carried over there.
constexpr double kBottom = 358;
constexpr double kPlotWidth = 874;
constexpr double kPlotHeight = 332;

std::string f(double value) { return Writer::number(value); }

std::string integer(long long value) { return std::to_string(value); }

// Inserts the text as it is, so a caller with free text has to escape it first, as row does for
// the result.
std::string errorText(const std::string& text, bool marked) {
  return marked ? "<span class=\"error-value\">" + text + "</span>" : text;
}

std::string errorCell(double value, bool marked) { return errorText(f(value), marked); }

// Expects a value within 0 to 255; the colour functions ensure that by limiting their share of the
// scale to 0..1.
int channel(double value) { return static_cast<int>(roundHalfAwayFromZero(value)); }

std::string rgb(double r, double g, double b) {
  return "rgb(" + std::to_string(channel(r)) + ", " + std::to_string(channel(g)) + ", " + std::to_string(channel(b)) +
         ")";
}

std::string timestampOf(SystemTime time) {
  // Keeps the form YYYY-MM-DDTHH:MM:SS, cutting fractions and the zone, and replaces the T at
  // index 10 by a blank.
  auto text = formatIso8601Local(time).substr(0, 19);
  text[10] = ' ';
  return text;
}

// Accepts both separators whatever the platform, as paths may come from either: "out\runs/a.csv"
// gives "a.csv". A path that ends in a separator gives an empty name.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasRows(const std::shared_ptr<const AutomaticCalibrationReport>& report) { return report && report->hasRows(); }

// ---- sections ---------------------------------------------------------------------------------

void executionSummary(HtmlStream& out, const AutomaticCalibrationReport& report) {
  // A report that carries neither a requested count nor a stop reason gets no status section, so
  // its status is not claimed to be complete.
  if (!report.requestedCycleCount && !report.interruptionReason) return;
  out << "  <div class=\"meta\">\n    <div><strong>Execution status:</strong> "
      << (report.interruptionReason ? "Interrupted" : "Completed") << "</div>\n    ";
  // A run completes also when its levels miss their tolerances: the verdict stands beside it.
  if (report.hasRows()) {
    const auto summary = toleranceSummaryOf(report);
    out << "<div><strong>Calibration result:</strong> ";
    if (summary.outside == 0) {
      out << "Within its tolerances at every measured level";
    } else {
      std::string codes;
      // The codes are joined first and escaped once as a whole when written.
      for (const auto& code : summary.codes) codes += (codes.empty() ? "" : ", ") + code;
      out << "Outside its tolerances at " << integer(summary.outside) << " of " << integer(summary.levels)
          << " levels (" << Writer::escapeText(codes) << ")";
    }
    out << "</div>\n    ";
  }
  if (report.requestedCycleCount) {
    // Counts all cycles in the report, including those without rows that the tables leave out.
    out << "<div><strong>Completed cycles:</strong> " << integer(static_cast<long long>(report.cycles.size())) << "/"
        << integer(*report.requestedCycleCount) << "</div>";
  }
  out << "\n    ";
  if (report.interruptionReason) {
    out << "<div><strong>Stop reason:</strong> " << Writer::escapeText(*report.interruptionReason) << "</div>";
  }
  out << "\n  </div>";
}

void identification(HtmlStream& out, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  out << "  <div class=\"meta\">\n    <div><strong>Measurement identification</strong></div>\n    ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << "\n    ";
    out << "<div>" << Writer::escapeText(lines[i]) << "</div>";
  }
  out << "\n  </div>";
}

void generatedFilesSection(HtmlStream& out, const std::vector<std::string>& names) {
  if (names.empty()) return;
  out << "  <section class=\"generated-files\">\n    <h2>Generated files</h2>\n    <ul>";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out << "\n";
    // The names are encoded as a single path segment, so the link points to a file beside the
    // report. A slash in a name would become %2F and not lead into a folder.
    out << "<li><a href=\"" << Writer::encodeUriComponent(names[i]) << "\" target=\"_blank\" rel=\"noopener\">"
        << Writer::escapeText(names[i]) << "</a></li>";
  }
  out << "</ul>\n  </section>";
}

void measurementFilesSection(HtmlStream& out, const MeasurementFileLinks& links) {
  if (links.empty()) return;
  out << "  <section class=\"generated-files\">\n    <h2>Measurement files by mask pass</h2>\n    <ul>";
  bool first = true;
  for (const auto& [text, path] : links) {
    if (!first) out << "\n";
    first = false;
    auto slashed = path;
    // Done before the encoding, which would turn a backslash into %5C and so break the path into
    // something a browser does not treat as folders.
    std::ranges::replace(slashed, '\\', '/');
    // The path encoding leaves an ampersand as it is, so the result still has to be escaped for
    // the attribute.
    out << "<li><a href=\"" << Writer::escapeAttribute(Writer::encodeUriPath(slashed)) << "\">"
        << Writer::escapeText(text) << "</a></li>";
  }
  out << "</ul>\n  </section>";
}

// Collects the links for one kind of report. The ids are assembled here again rather than taken
// from the sections, so they have to match what combinedMaps, cycleSections and levelMaps write.
void addLinks(std::vector<std::string>& links, const AutomaticCalibrationReport& report, std::string_view label,
              std::string_view kind) {
  const std::string k(kind);
  const std::string l(label);
  if (!report.combinedLevelCellMaps.empty()) {
    links.push_back("<li><a href=\"#" + k + "-all-areas\">" + l + ": all measured areas</a></li>");
  }
  int n = 0;
  for (const auto& cycle : report.cycles) {
    // Cycles without rows are passed over without using up a number, just as in cycleSections. If
    // the second of three cycles is empty, the ids end in 1 and 2 in both places; skipping
    // differently would leave links without a target.
    if (cycle.rows.empty()) continue;
    const auto id = k + "-cycle-" + std::to_string(++n);
    links.push_back("<li>" + l + " cycle " + std::to_string(n) + ": <a href=\"#" + id + "-table\">table</a> · <a href=\"#" +
                    id + "-maps\">maps</a></li>");
  }
}

void tableOfContents(HtmlStream& out, const AutomaticCalibrationReport& calibration,
                     const AutomaticCalibrationReport* adjustment) {
  std::vector<std::string> links;
  addLinks(links, calibration, "Calibration", "calibration");
  if (adjustment) addLinks(links, *adjustment, "Adjustment", "adjustment");
  // Reached with no links when neither report has rows or combined maps; the box is then left out.
  if (links.empty()) return;
  out << "  <nav class=\"toc\">\n    <h2>Contents</h2>\n    <ul>";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out << "\n";
    out << links[i];
  }
  out << "</ul>\n  </nav>";
}

void levelMaps(HtmlStream& out, const std::vector<AutomaticCalibrationLevelCellMaps>& levels,
               const std::string& prefix) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto& level = levels[i];
    if (i > 0) out << "\n";
    // Levels are numbered from 1 in list order, and the target pressure in row number i links to
    // level i. The level maps of a cycle therefore have to stand in the same order as its rows for
    // a link to reach its own maps.
    out << "  <h3 id=\"" << prefix << "-level-" << integer(static_cast<long long>(i + 1)) << "\">"
        << level.directionLabel << " " << f(level.targetPressureKpa) << " kPa</h3>\n  <div class=\"cell-maps\">\n    ";
    // A map without a drawable outline writes nothing, while the heading stays and remains a valid
    // link target.
    Writer::buildCellMap(out, level.adMap, "Average raw AD value per individual cell", "Average AD");
    out << "\n    ";
    Writer::buildCellMap(out, level.pressureMap, "Average pressure per individual cell [kPa]", "MVP");
    out << "\n    ";
    Writer::buildCellMap(out, level.deviationMap, "Standard deviation per individual cell [kPa]", "SD");
    out << "\n  </div>";
  }
}

void combinedMaps(HtmlStream& out, const AutomaticCalibrationReport& report, std::string_view kind) {
  const std::string k(kind);
  out << "  <section id=\"" << k << "-all-areas\">\n    <h2>" << (kind == "adjustment" ? "Adjustment" : "Calibration")
      << " — all measured areas</h2>\n    <div class=\"meta\">\n"
         "      Cell maps combine the latest completed cycle of each successful pass.\n"
         "      Overlapping cells use the latest successful pass. Areas were measured separately.\n"
         "    </div>\n    ";
  // The prefix gives these levels ids such as "calibration-all-areas-level-1", apart from those of
  // the cycles.
  levelMaps(out, report.combinedLevelCellMaps, k + "-all-areas");
  out << "\n  </section>";
}

void histogram(HtmlStream& out, const std::vector<AutomaticCalibrationHistogramBin>& bins) {
  if (bins.empty()) return;
  // Bars are scaled to the fullest bin, not to the total: counts of 5 and 20 give heights of 25%
  // and 100%.
  int reference = 0;
  for (const auto& bin : bins) reference = std::max(reference, bin.count);
  out << "  <div class=\"histogram\">\n    <div class=\"histogram-title\">Pressure distribution at highest level</div>\n"
         "    <div class=\"histogram-chart\">\n      ";
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const auto& bin = bins[i];
    const double height =
        reference == 0 ? 0.0 : std::clamp(static_cast<double>(bin.count) / reference * 100.0, 0.0, 100.0);
    if (i > 0) out << "\n";
    out << "<div class=\"histogram-bin\">\n  <div class=\"histogram-count\">" << integer(bin.count)
        << "</div>\n  <div class=\"histogram-bar\" style=\"height: " << f(height)
        << "%;\"></div>\n  <div class=\"histogram-label\">" << f(bin.lower) << "-" << f(bin.upper)
        << "</div>\n</div>";
  }
  out << "\n    </div>\n  </div>";
}

void row(HtmlStream& out, const AutomaticCalibrationReportRow& r, const std::string& cycleId, std::size_t index) {
  // One raised flag is enough to tint the whole row and mark the result. The cells are marked one
  // by one, with the average and its error percentage sharing averageError.
  const bool any = r.minimumError || r.maximumError || r.averageError || r.variationError || r.hysteresisError;
  const std::string cells[] = {
      Writer::escapeText(r.directionLabel),
      "<a href=\"#" + cycleId + "-level-" + integer(static_cast<long long>(index)) + "\">" + f(r.targetPressureKpa) +
          "</a>",
      f(r.manometerAverageKpa),
      f(r.manometerStdDevKpa),
      integer(r.frameCount),
      f(r.averageAd),
      f(r.stdDevAd),
      errorCell(r.minimumKpa, r.minimumError),
      errorCell(r.maximumKpa, r.maximumError),
      errorCell(r.averageKpa, r.averageError),
      errorCell(r.errorPercent, r.averageError),
      f(r.stdDevKpa),
      errorCell(r.variationPercent, r.variationError),
      f(r.averageForceN),
      f(r.averageAreaCm2),
      r.hysteresisPercent ? errorCell(*r.hysteresisPercent, r.hysteresisError) : std::string("-"),
      errorText(Writer::escapeText(r.result), any),
  };
  out << "<tr class=\"" << (any ? "error-row" : "") << "\">";
  for (const auto& cell : cells) out << "\n  <td>" << cell << "</td>";
  out << "\n</tr>";
}

void cycleSections(HtmlStream& out, const std::vector<AutomaticCalibrationCycleReport>& cycles, std::string_view kind) {
  int n = 0;
  for (const auto& cycle : cycles) {
    if (cycle.rows.empty()) continue;
    if (n > 0) out << "\n";
    // The id comes from the running number of cycles with rows, while the heading shows the
    // report's own cycleNumber. The two differ after a skipped cycle, and the links depend on the
    // running number.
    const auto id = std::string(kind) + "-cycle-" + std::to_string(++n);
    out << "  <h3 id=\"" << id << "-table\">Cycle " << integer(cycle.cycleNumber);
    if (cycle.scopeLabel) out << " — " << Writer::escapeText(*cycle.scopeLabel);
    out << "</h3>\n  <table>\n    <thead>\n      <tr>\n";
    for (const auto title : kColumns) out << "        <th>" << title << "</th>\n";
    out << "      </tr>\n    </thead>\n    <tbody>\n      ";
    for (std::size_t i = 0; i < cycle.rows.size(); ++i) {
      if (i > 0) out << "\n";
      // The index starts at 1 to match the level ids that levelMaps gives.
      row(out, cycle.rows[i], id, i + 1);
    }
    out << "\n    </tbody>\n  </table>\n  ";
    histogram(out, cycle.histogram);
    // An empty element that serves as the target of the contents' maps link, so the link works
    // even when the cycle has no level maps.
    out << "\n  <div id=\"" << id << "-maps\"></div>\n  ";
    levelMaps(out, cycle.levelCellMaps, id);
  }
}

// The pass curves of both reports, one per area key (a later one replacing an earlier), by pass.
std::vector<AutomaticCalibrationPassCurve> passCurvesOf(const AutomaticCalibrationReport& calibration,
                                                        const AutomaticCalibrationReport* adjustment) {
  std::vector<AutomaticCalibrationPassCurve> curves;
  std::map<std::string, std::size_t> byKey;
  const auto take = [&](const AutomaticCalibrationReport& report) {
    for (const auto& curve : report.passCurves) {
      // A curve without an area key is identified by its pass, so pass 3 becomes "pass_3" and
      // replaces an earlier curve of that key.
      const auto key = curve.areaKey.empty() ? "pass_" + std::to_string(curve.passNumber) : curve.areaKey;
      // The map holds the index at which a key's curve stands. The emplace does nothing for a
      // known key, and the curve is then overwritten at its old index, which keeps the stored
      // indexes valid.
      const auto [at, fresh] = byKey.emplace(key, curves.size());
      if (fresh) {
        curves.push_back(curve);
      } else {
        curves[at->second] = curve;
      }
    }
  };
  take(calibration);
  // Taken second, so for the same area the adjustment's curve replaces the calibration's.
  if (adjustment) take(*adjustment);
  // Sorting has to wait until both reports are taken, because it invalidates the indexes in byKey.
  // Curves with equal pass numbers stay in the order in which their keys first appeared.
  std::ranges::stable_sort(curves, {}, &AutomaticCalibrationPassCurve::passNumber);
  return curves;
}

void levelSetsOf(std::vector<std::vector<double>>& sets, const AutomaticCalibrationReport& report) {
  // Sets stated by the report take precedence; without them each cycle contributes the targets of
  // its rows. Repeated targets from the up and down directions and empty sets need no care here,
  // as the tick builder removes them.
  if (!report.pressureLevelSets.empty()) {
    sets.insert(sets.end(), report.pressureLevelSets.begin(), report.pressureLevelSets.end());
    return;
  }
  for (const auto& cycle : report.cycles) {
    std::vector<double> targets;
    for (const auto& r : cycle.rows) targets.push_back(r.targetPressureKpa);
    sets.push_back(std::move(targets));
  }
}

void head(HtmlStream& out, std::string_view title) {
  // The title goes in unescaped, which holds as long as callers pass the fixed texts of titleOf.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>" << title
      << "</title>\n  <style>\n";
  for (const auto& [selector, declarations] : kStyle) out << "    " << selector << " { " << declarations << " }\n";
  out << "  </style>\n</head>\n<body>";
}

std::string_view titleOf(const CalibrationHtmlReportInput& input) {
  return hasRows(input.adjustmentReport) ? "Calibration and Adjustment Report" : "Automatic Calibration Report";
}

// Everything between <body> and the closing "</body>": the part an article of the session holds.
void body(HtmlStream& out, const CalibrationHtmlReportInput& input, const std::vector<std::string>& generatedFiles,
          SystemTime generatedAt) {
  // Stands in for a calibration report that is null, so the code below can read it without checks:
  // its name is empty and its sections vanish. It is static because the reference is used
  // throughout the function.
  static const AutomaticCalibrationReport kNone;
  const auto& calibration = input.calibrationReport ? *input.calibrationReport : kNone;
  const auto* adjustment = input.adjustmentReport.get();

  // The calibration's curve is preferred and the adjustment's is the fallback. If both are empty
  // the pointer stays null and the curve section is left out, even if there are pass curves.
  const std::vector<AutomaticCalibrationCurvePoint>* curve = nullptr;
  if (!calibration.calibrationCurve.empty()) {
    curve = &calibration.calibrationCurve;
  } else if (adjustment && !adjustment->calibrationCurve.empty()) {
    curve = &adjustment->calibrationCurve;
  }
  std::vector<std::vector<double>> levelSets;
  levelSetsOf(levelSets, calibration);
  if (adjustment) levelSetsOf(levelSets, *adjustment);
  const bool allAreas =
      !calibration.combinedLevelCellMaps.empty() || (adjustment && !adjustment->combinedLevelCellMaps.empty());

  out << "\n  <h1>" << titleOf(input) << "</h1>\n  <h2>" << Writer::escapeText(input.subtitle) << "</h2>\n  ";
  out << "  <div class=\"meta\">\n    <div><strong>Accuracy</strong></div>\n"
         "    <div>Average: &plusmn;5% Range: &plusmn;10% Variation: &lt;5% Hysteresis: &lt;5%</div>\n  </div>";
  // The configuration's name is shown only once it was written; until then the line says "None",
  // although the name is set and the report's file name is taken from it.
  out << "\n  <div class=\"meta\">\n    <div><strong>Saved configuration:</strong> "
      << (input.configurationWritten ? Writer::escapeText(input.savedConfigurationName) : std::string("None"))
      << "</div>\n    <div><strong>Base configuration:</strong> "
      << Writer::escapeText(input.baseConfigurationName.value_or("Not specified"))
      << "</div>\n    <div><strong>Geometry:</strong> " << Writer::escapeText(calibration.geometryName)
      << "</div>\n    <div><strong>Generated:</strong> " << Writer::escapeText(timestampOf(generatedAt))
      << "</div>\n  </div>\n  ";
  executionSummary(out, calibration);
  out << "\n  ";
  identification(out, input.identificationLines);
  out << "\n  ";
  generatedFilesSection(out, generatedFiles);
  out << "\n  ";
  measurementFilesSection(out, input.measurementFiles);
  out << "\n  ";
  tableOfContents(out, calibration, adjustment);
  out << "\n  ";
  // Pass curves and level sets of both reports go in, whichever of them supplied the cell curves,
  // so that the passes share one chart and one axis.
  if (curve) Writer::buildCalibrationCurveSection(out, *curve, allAreas, passCurvesOf(calibration, adjustment), levelSets);
  out << "\n  ";
  const bool calibrationMaps = !calibration.combinedLevelCellMaps.empty();
  if (calibrationMaps) combinedMaps(out, calibration, "calibration");
  if (adjustment && !adjustment->combinedLevelCellMaps.empty()) {
    if (calibrationMaps) out << "\n";
    combinedMaps(out, *adjustment, "adjustment");
  }
  out << "\n  ";
  if (calibration.hasRows()) {
    out << "<h2>Automatic calibration</h2>";
    cycleSections(out, calibration.cycles, "calibration");
  }
  out << "\n  ";
  if (adjustment && adjustment->hasRows()) {
    out << "  <h2>Adjustment verification</h2>\n  <div class=\"meta\">\n"
           "    Raw adjustment frames recalculated with the saved AD-to-pressure table.\n  </div>\n  ";
    cycleSections(out, adjustment->cycles, "adjustment");
  }
  out << "\n";
}

// Streams a document into a temporary file beside the target, then flushes and renames it.
Result<std::string, std::filesystem::path> streamToFile(const std::filesystem::path& target,
                                                       const std::function<void(HtmlStream&)>& build) {
  // Beside the target means on the same file system, where a rename can replace the target in one
  // step. Until then an existing report stays untouched.
  const auto temporary = temporaryPathBeside(target);
  // Binary mode keeps the line ends as written on every platform.
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return Failure(target.string() + ": " + std::strerror(errno));
  bool failed = false;
  // Holds the errno of the first failure, since later library calls such as closing the file may
  // overwrite errno before the message is made.
  int error = 0;
  {
    HtmlStream out([&](std::string_view chunk) {
      // After a failed write the build still runs to its end, but its output is dropped, as there
      // is no way to stop it from here. Empty chunks come from finish when nothing is left to pass
      // on.
      if (failed || chunk.empty()) return;
      if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
        failed = true;
        error = errno;
      }
    });
    build(out);
    // Hands over the rest that did not fill a chunk; without it the end of the document, up to 256
    // KiB, would be missing.
    out.finish();
  }
  // Closing writes out what the C library still buffers, so a full disk may show up only here. The
  // file also has to be closed before it is removed or renamed.
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) {
    std::filesystem::remove(temporary);
    return Failure(target.string() + ": " + std::strerror(error));
  }
  auto committed = commitTemporaryFile(temporary, target);
  if (committed.isFailure()) return Failure(committed.failure().value_or(target.string()));
  return Success(target);
}

}  // namespace

// ---- the stream ---------------------------------------------------------------------------------

HtmlStream::HtmlStream(Sink sink, std::string prefix) : _sink(std::move(sink)), _prefix(std::move(prefix)) {}

// Without a prefix the text goes straight to the output. With one it waits in _pending and is
// rewritten in batches of about 4 KiB, which spares a scan for every small piece. The output is
// cleared after each call of the sink, so a sink has to copy or write the chunk before it returns.
// Without a sink the text just accumulates.
HtmlStream& HtmlStream::operator<<(std::string_view text) {
  if (_prefix.empty()) {
    _out.append(text);
  } else {
    _pending.append(text);
    if (_pending.size() >= 4096) drain(false);
  }
  if (_sink && _out.size() >= kChunkBytes) {
    _sink(_out);
    _out.clear();
  }
  return *this;
}

// Moves pending text to the output and puts the prefix behind each pattern: with "device_1-",
// href="#x" becomes href="#device_1-x". With all set, an unfinished pattern at the end is passed
// on as plain text.
void HtmlStream::drain(bool all) {
  std::size_t i = 0;
  const std::size_t size = _pending.size();
  while (i < size) {
    const auto rest = std::string_view(_pending).substr(i);
    // Both patterns begin with one of these letters, so everything before the next one can be
    // copied unseen. A new pattern needs its first letter added here and a case in the choice
    // below.
    const auto next = rest.find_first_of("ih");
    if (next == std::string_view::npos) {
      _out.append(rest);
      i = size;
      break;
    }
    _out.append(rest.substr(0, next));
    i += next;
    const auto at = std::string_view(_pending).substr(i);
    const auto pattern = at.front() == 'i' ? kIdPattern : kHrefPattern;
    if (at.starts_with(pattern)) {
      _out.append(pattern);
      _out.append(_prefix);
      i += pattern.size();
    } else if (!all && at.size() < pattern.size() && pattern.starts_with(at)) {
      break;  // may complete with the next append
    } else {
      // Not the start of a pattern: this one character is copied and the search resumes right
      // behind it.
      _out.push_back(at.front());
      ++i;
    }
  }
  // Keeps an undecided end for the next call, at most six characters since the longer pattern has
  // seven. A text split as "hre" and "f=\"#a" is thereby still recognised.
  _pending.erase(0, i);
}

// Has to be called after the last text, as neither the pending part nor a short chunk goes out by
// itself. The stream can be used again afterwards, which session does with its page stream.
void HtmlStream::finish() {
  if (!_prefix.empty()) drain(true);
  if (_sink) {
    _sink(_out);
    _out.clear();
  }
}

// ---- text forms -----------------------------------------------------------------------------------

std::string Writer::number(double value) {
  // Fast path away from ties: the product's error is far below the distance to a tie.
  if (std::isfinite(value) && std::fabs(value) < 1e9) {
    // Works in hundredths: 12.344 gives 1234.4, rounds to 1234 and is written as "12.34". A value
    // such as 2.345 lands at 234.5, too close to a tie to trust the product, and takes the slow
    // path.
    const double scaled = std::fabs(value) * 100.0;
    const double fraction = scaled - std::floor(scaled);
    if (std::fabs(fraction - 0.5) > 1e-6) {
      const auto hundredths = static_cast<long long>(std::floor(scaled + 0.5));
      char buffer[32];
      char* p = buffer;
      // The sign is left out when the value rounds to zero, so -0.004 becomes "0.00".
      if (value < 0 && hundredths != 0) *p++ = '-';
      // Below 1e9 there are at most ten digits before the point, so sign, point and decimals fit
      // the buffer with room to spare and the conversion cannot fail.
      p = std::to_chars(p, buffer + sizeof buffer, hundredths / 100).ptr;
      *p++ = '.';
      *p++ = static_cast<char>('0' + (hundredths % 100) / 10);
      *p++ = static_cast<char>('0' + hundredths % 10);
      return std::string(buffer, p);
    }
  }
  // Ties, magnitudes from 1e9 on and values that are not finite end up here; the negative zero is
  // replaced to give the same text as the fast path.
  auto text = formatFixed(value, 2);
  if (text == "-0.00") text = "0.00";
  return text;
}

namespace {

// Text content also escapes quotes and the slash; an attribute value in double quotes needs
// neither the apostrophe nor the slash escaped.
std::string escapeHtml(std::string_view text, bool content) {
  std::string out;
  out.reserve(text.size());
  // Goes byte by byte; the characters replaced are all ASCII, so the bytes of longer UTF-8
  // sequences pass through unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += content ? "&#39;" : "'"; break;
      case '/': out += content ? "&#47;" : "/"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string Writer::escapeText(std::string_view text) { return escapeHtml(text, true); }
std::string Writer::escapeAttribute(std::string_view text) { return escapeHtml(text, false); }

namespace {

// Keeps ASCII letters, digits and what the predicate accepts, and writes other bytes as a percent
// sign and two hex digits: a blank becomes %20. A character of several UTF-8 bytes gives one such
// group per byte.
template <class Keep>
std::string percentEncode(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // With a signed char, bytes from 0x80 on would be negative and the shift would index outside
    // the digit table.
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
    if (alnum || keep(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

// For a single name: slash, colon, ampersand and hash are encoded, so none of them can act as a
// part of the URL's structure.
std::string Writer::encodeUriComponent(std::string_view text) {
  return percentEncode(text, [](char c) { return std::string_view("-_.!~*'()").find(c) != std::string_view::npos; });
}

// For a whole path: slashes and colons stay, while a hash or question mark is encoded so that it
// cannot start a fragment or query. "runs/a b#1.csv" becomes "runs/a%20b%231.csv".
std::string Writer::encodeUriPath(std::string_view text) {
  return percentEncode(text,
                       [](char c) { return std::string_view("-._~/:@!$&'()*+,;=").find(c) != std::string_view::npos; });
}

// ---- figures ------------------------------------------------------------------------------------

namespace {
// The share of the scale, 0..1; NaN (0/0, inf/inf, a NaN value) counts as 0, since std::clamp
// would pass it on into the integer channels.
double shareOfScale(double value, double scale) {
  const double share = value / scale;
  return share > 0 ? std::min(share, 1.0) : 0.0;
}
}  // namespace

// Blends from pale blue, rgb(239, 246, 255) at 0, to red, rgb(220, 38, 38) at the full scale;
// values beyond either end take the colour of that end.
std::string Writer::heatColor(double value, double scale) {
  const double t = shareOfScale(value, scale);
  return rgb(239 - 19 * t, 246 - 208 * t, 255 - 217 * t);
}

// Blends from white at the reference to red above it and blue below it. A deviation of -1 on a
// scale of 2 gives half the blue, rgb(146, 177, 245).
std::string Writer::divergingHeatColor(double deviation, double scale) {
  // The scale is 0 when no tolerance applies and the cells lie exactly on the reference; they are
  // then white. The negated comparison sends NaN the same way.
  if (!(scale > 1e-6)) return "rgb(255, 255, 255)";
  const double t = shareOfScale(std::fabs(deviation), scale);
  const bool above = deviation >= 0;
  const double r = above ? 220 : 37;
  const double g = above ? 38 : 99;
  const double b = above ? 38 : 235;
  return rgb(255 + (r - 255) * t, 255 + (g - 255) * t, 255 + (b - 255) * t);
}

void Writer::buildCellMap(HtmlStream& out, const AutomaticCalibrationCellMap& map, std::string_view description,
                          std::string_view title) {
  // The views refer to outlines owned by the map, so nothing is copied, and the map has to stay
  // unchanged while they are in use.
  std::vector<AutomaticCalibrationCellMapPointView> drawn;
  for (const auto point : map.points) {
    if (point.polygon.size() >= 3) drawn.push_back(point);
  }
  // Writes no frame or title either, so the caller's row of maps simply has one fewer.
  if (drawn.empty()) return;

  double minX = drawn[0].polygon[0].x, maxX = minX, minY = drawn[0].polygon[0].y, maxY = minY;
  double minValue = drawn[0].value, maxValue = minValue;
  for (const auto& point : drawn) {
    for (const auto& vertex : point.polygon) {
      minX = std::min(minX, vertex.x);
      maxX = std::max(maxX, vertex.x);
      minY = std::min(minY, vertex.y);
      maxY = std::max(maxY, vertex.y);
    }
    minValue = std::min(minValue, point.value);
    maxValue = std::max(maxValue, point.value);
  }
  double width = maxX - minX;
  double height = maxY - minY;
  // Keeps the view box from collapsing to zero size when the outlines lie on one line.
  if (std::fabs(width) < 1e-6) width = 1;
  if (std::fabs(height) < 1e-6) height = 1;
  // Line width, margin and font follow the larger dimension, as the view box is in the outlines'
  // own units. A mat of 320 x 200 mm gets a stroke of 0.8 and a margin and font of 4.8; the lower
  // limits apply to very small geometries.
  const double extent = std::max(width, height);
  const double stroke = std::max(extent * 0.0025, 0.05);
  const double pad = extent * 0.015;
  const double font = std::max(pad, 1.3);

  // A usable tolerance sets the scale, so maps with the same tolerance can be compared by colour.
  // Otherwise it is the largest value, or with a reference the largest distance from it: values 48
  // and 53 around 50 give 3.
  double scale = 0;
  if (map.tolerance && *map.tolerance > 1e-6) {
    scale = *map.tolerance;
  } else if (!map.referenceValue) {
    scale = std::max(maxValue, 1e-6);
  } else {
    for (const auto& point : drawn) scale = std::max(scale, std::fabs(point.value - *map.referenceValue));
  }

  out << "    <div class=\"cell-map\">\n      <div class=\"cell-map-title\">" << title
      << "</div>\n      <div class=\"cell-map-meta\">" << description << "; min " << f(minValue) << ", max "
      << f(maxValue);
  if (map.referenceValue) out << "; reference " << f(*map.referenceValue);
  if (map.tolerance) out << "; full color at " << f(*map.tolerance) << " " << map.unit << " (5% level)";
  out << "</div>\n      <svg class=\"cell-map-chart\" viewBox=\"" << f(minX - pad) << " " << f(minY - pad) << " "
      << f(width + 2 * pad) << " " << f(height + 2 * pad) << "\" preserveAspectRatio=\"xMidYMid meet\">\n        ";
  // Formatted once, as the texts are the same for all cells of the map.
  const auto strokeText = f(stroke);
  const auto fontText = f(font);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const auto& point = drawn[i];
    if (i > 0) out << "\n        ";
    const auto fill = map.referenceValue ? divergingHeatColor(point.value - *map.referenceValue, scale)
                                         : heatColor(point.value, scale);
    out << "<polygon points=\"";
    // The label sits at the mean of the corners, which is the centre for a square: (0, 0), (8, 0),
    // (8, 8), (0, 8) give (4, 4).
    double sumX = 0, sumY = 0;
    for (std::size_t v = 0; v < point.polygon.size(); ++v) {
      const auto& vertex = point.polygon[v];
      if (v > 0) out << " ";
      out << f(vertex.x) << "," << f(vertex.y);
      sumX += vertex.x;
      sumY += vertex.y;
    }
    const auto count = static_cast<double>(point.polygon.size());
    out << "\" fill=\"" << fill << "\" stroke=\"#ffffff\" stroke-width=\"" << strokeText << "\" />\n<text x=\""
        << f(sumX / count) << "\" y=\"" << f(sumY / count)
        << "\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-size=\"" << fontText << "\" fill=\"#0f172a\">"
        << f(point.value) << "</text>";
  }
  out << "\n      </svg>\n    </div>";
}

// Six evenly spaced values including both ends, so 0 to 1000 gives steps of 200. Equal ends give
// the same value twice.
std::vector<double> Writer::buildTicks(double lowest, double highest) {
  if (lowest == highest) return {lowest, highest};
  std::vector<double> ticks;
  for (int i = 0; i <= 5; ++i) ticks.push_back(lowest + (highest - lowest) / 5 * i);
  return ticks;
}

std::string Writer::pressureTickLabel(double pressureKpa) {
  auto text = f(pressureKpa);
  // number gives finite values two decimals, so trimming stops at the point at the latest: "12.50"
  // becomes "12.5", "100.00" becomes "100." and then "100". Zeros before the point are thus kept.
  const auto zeros = text.find_last_not_of('0');
  if (zeros != std::string::npos && zeros + 1 < text.size()) {
    text.erase(zeros + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Draws the cells' curves from curve and one mean per pass on top, all on common axes. The ranges
// have to be known before the first coordinate is written, hence the pass over the points at the
// start.
void Writer::buildCalibrationCurveSection(HtmlStream& out, const std::vector<AutomaticCalibrationCurvePoint>& curve,
                                          bool allAreas, const std::vector<AutomaticCalibrationPassCurve>& passCurves,
                                          const std::vector<std::vector<double>>& pressureLevelSets) {
  if (curve.empty()) return;
  auto sorted = curve;
  std::ranges::stable_sort(sorted, {}, &AutomaticCalibrationCurvePoint::pressureKpa);

  double maxPressure = sorted.front().pressureKpa;
  double yMin = std::numeric_limits<double>::infinity();
  double yTop = -std::numeric_limits<double>::infinity();
  const auto visit = [&](const AutomaticCalibrationCurvePoint& point) {
    maxPressure = std::max(maxPressure, point.pressureKpa);
    for (const double ad : point.adValues) {
      yMin = std::min(yMin, ad);
      yTop = std::max(yTop, ad);
    }
    yMin = std::min(yMin, point.averageAd);
    yTop = std::max(yTop, point.averageAd);
  };
  for (const auto& point : sorted) visit(point);
  // The passes count towards the ranges too, since their means are drawn on the same axes and
  // could otherwise leave the plot area.
  for (const auto& passCurve : passCurves) {
    for (const auto& point : passCurve.points) visit(point);
  }
  const auto ticks = buildCalibrationPressureTicks(pressureLevelSets, maxPressure);
  // The level sets may reach beyond the highest measured pressure; the axis then extends to the
  // last tick.
  double xMax = std::max(maxPressure, ticks.empty() ? maxPressure : ticks.back());
  if (xMax == 0) xMax = 1;
  // Equal readings would divide by zero in the scaling; with a range of 1 they are drawn along the
  // bottom edge.
  const double yMax = yTop == yMin ? yMin + 1 : yTop;
  // With an axis up to 200, a pressure of 100 lies at 0.5 * 874 + 82 = 519.
  const auto x = [&](double p) { return f(p / xMax * kPlotWidth + kLeft); };
  // SVG counts y downwards, so the value is subtracted from the bottom: the lowest reading lies at
  // 358, the highest at 26.
  const auto y = [&](double v) { return f(kBottom - (v - yMin) / (yMax - yMin) * kPlotHeight); };
  // The same position as a number, for labels that are shifted from their line before being
  // formatted.
  const auto yValue = [&](double v) { return kBottom - (v - yMin) / (yMax - yMin) * kPlotHeight; };

  struct Series {
    int number;
    std::string label;
    std::vector<std::pair<double, double>> points;
  };
  std::vector<Series> series;
  if (!passCurves.empty()) {
    for (const auto& passCurve : passCurves) {
      series.push_back({passCurve.passNumber,
                        "Pass " + std::to_string(passCurve.passNumber) + " — " + passCurve.areaLabel,
                        buildMeanCalibrationCurve(passCurve.points)});
    }
  } else {
    series.push_back({0, "Mean", buildMeanCalibrationCurve(sorted)});
  }
  // A pass whose cells share no pressure range has no mean and drops out of legend and chart. This
  // has to come before the text below, which explains an empty list, and before colours are given
  // out by position.
  std::erase_if(series, [](const Series& s) { return s.points.empty(); });

  out << "  <div class=\"curve-section\">\n    <div class=\"curve-title\">Calibration curves"
      << (allAreas ? " — all measured areas" : "") << "</div>\n    <div class=\"curve-meta\">Black: individual cells. "
      << (series.empty() ? "Mean omitted: cells have no shared pressure range."
                         : "Colored: mean for each pass, linearly interpolated within that pass's shared pressure range.")
      << "</div>\n    <div class=\"curve-legend\" style=\"display: flex; flex-wrap: wrap; gap: 8px 20px; "
         "margin-bottom: 12px;\">";
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (k > 0) out << " ";
    out << "<span style=\"display: inline-flex; align-items: center; gap: 6px;\"> <span style=\"width: 24px; "
           "border-top: 3px "
        << (k >= 8 ? "dashed" : "solid") << " " << kCurveColours[k % 8] << ";\"></span> "
        << escapeText(series[k].label) << "</span>";
  }
  out << "</div>\n    <svg class=\"curve-chart\" viewBox=\"0 0 980 420\" preserveAspectRatio=\"xMidYMid meet\">\n"
         "      <rect x=\"0\" y=\"0\" width=\"980\" height=\"420\" fill=\"white\" />\n      <g data-axis=\"pressure\">";
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const double p = ticks[i];
    if (i > 0) out << "\n";
    const auto px = x(p);
    out << "<line x1=\"" << px << "\" y1=\"26.0\" x2=\"" << px
        << "\" y2=\"358.00\" stroke=\"#e2e8f0\" stroke-width=\"1\" />\n<text data-pressure-tick=\"" << f(p)
        << "\" x=\"" << px << "\" y=\"396.00\" text-anchor=\"middle\" font-size=\"12\" fill=\"#334155\">"
        << pressureTickLabel(p) << "</text>";
  }
  out << "</g>\n      ";
  // Takes the true top rather than yMax, so that for equal readings the labels show the reading
  // itself and not the value one above it.
  const auto adTicks = buildTicks(yMin, yTop);
  for (std::size_t i = 0; i < adTicks.size(); ++i) {
    const double v = adTicks[i];
    if (i > 0) out << "\n";
    const auto py = y(v);
    out << "<line x1=\"82.0\" y1=\"" << py << "\" x2=\"956.00\" y2=\"" << py
        << "\" stroke=\"#e2e8f0\" stroke-width=\"1\" />\n<text x=\"70.00\" y=\"" << f(yValue(v) + 4)
        << "\" text-anchor=\"end\" font-size=\"12\" fill=\"#334155\">" << f(v) << "</text>";
  }
  out << "\n      <line x1=\"82.0\" y1=\"358.00\" x2=\"956.00\" y2=\"358.00\" stroke=\"#475569\" stroke-width=\"1.5\" />"
         "\n      <line x1=\"82.0\" y1=\"26.0\" x2=\"82.0\" y2=\"358.00\" stroke=\"#475569\" stroke-width=\"1.5\" />\n      ";

  // Cell curves: every key's values in pressure order; a key is the cell id, or the position.
  std::map<int, std::string> vertices;
  for (const auto& point : sorted) {
    const auto px = x(point.pressureKpa);
    for (std::size_t m = 0; m < point.adValues.size(); ++m) {
      // Where a point has ids, it needs one for each of its AD values, as they are read at the
      // same index.
      const int key = point.cellIds.empty() ? static_cast<int>(m) : point.cellIds[m];
      // Adds this pressure's vertex to the cell's line. Because the points are sorted, each line
      // runs from left to right, and a cell without a reading at some pressure is joined straight
      // across the gap.
      auto& line = vertices[key];
      if (!line.empty()) line += ' ';
      line += px;
      line += ',';
      line += y(point.adValues[m]);
    }
  }
  bool first = true;
  for (const auto& [key, line] : vertices) {
    if (!first) out << "\n      ";
    first = false;
    out << "<polyline data-cell-id=\"" << std::to_string(key) << "\" points=\"" << line
        << "\" fill=\"none\" stroke=\"#111111\" stroke-opacity=\"0.18\" stroke-width=\"1\" />";
  }
  out << "\n      ";
  // Written after the cell curves so that the means are painted over them. Colour and dashes
  // depend on k in the same way as in the legend, which is what ties the two together.
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (k > 0) out << "\n      ";
    out << "<polyline data-curve=\"mean\" points=\"";
    for (std::size_t i = 0; i < series[k].points.size(); ++i) {
      if (i > 0) out << " ";
      out << x(series[k].points[i].first) << "," << y(series[k].points[i].second);
    }
    out << "\" data-pass-number=\"" << std::to_string(series[k].number) << "\" fill=\"none\" stroke=\""
        << kCurveColours[k % 8] << "\" stroke-width=\"3\"" << (k >= 8 ? " stroke-dasharray=\"6 3\"" : "")
        << "> <title>" << escapeText(series[k].label) << "</title></polyline>";
  }
  out << "\n      <text x=\"490.00\" y=\"414.00\" text-anchor=\"middle\" font-size=\"16\" fill=\"#334155\">pressure "
         "[kPa]</text>\n      <text x=\"20\" y=\"210.00\" text-anchor=\"middle\" font-size=\"16\" fill=\"#334155\" "
         "transform=\"rotate(-90 20 210.00)\">A/D</text>\n    </svg>\n  </div>";
}

// ---- documents ----------------------------------------------------------------------------------

std::string Writer::reportFileName(const std::string& savedConfigurationName) {
  const auto name = std::filesystem::path(baseName(savedConfigurationName));
  // Drops the folder and the last extension: "device_0.tesmarconfig" gives
  // "device_0_automatic_calibration_report.html", and "a.b.cfg" keeps "a.b".
  return name.stem().string() + "_automatic_calibration_report.html";
}

// Reduces paths to their names and keeps the first of equal ones, so files of the same name in
// different folders appear once. The report's own name comes last unless it was already listed.
std::vector<std::string> Writer::generatedFiles(const CalibrationHtmlReportInput& input) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& file : input.generatedFileNames) {
    auto name = baseName(file);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  const auto own = reportFileName(input.savedConfigurationName);
  if (seen.insert(own).second) names.push_back(own);
  return names;
}

void Writer::buildHtml(HtmlStream& out, const CalibrationHtmlReportInput& input,
                       const std::vector<std::string>& generatedFiles, SystemTime generatedAt) {
  head(out, titleOf(input));
  body(out, input, generatedFiles, generatedAt);
  out << "</body>\n</html>\n";
}

std::string Writer::buildHtml(const CalibrationHtmlReportInput& input, const std::vector<std::string>& generatedFiles,
                              SystemTime generatedAt) {
  // Has no sink, so the whole document stays in memory and is returned as one string.
  HtmlStream out;
  buildHtml(out, input, generatedFiles, generatedAt);
  out.finish();
  return out.text();
}

namespace {

constexpr const char* kNoDevices = "A session report needs at least one device.";

// The first entry with the key counts; a device without one gets null, which the callers take as
// no report.
std::shared_ptr<const AutomaticCalibrationReport> reportOf(const ReportsByDevice& reports, const std::string& key) {
  for (const auto& [k, report] : reports) {
    if (k == key) return report;
  }
  return nullptr;
}

CalibrationHtmlReportInput articleInput(const Writer::SessionInput& input, const std::string& key,
                                        const std::string& fileName) {
  CalibrationHtmlReportInput article{.adjustmentReport = reportOf(input.adjustmentReports, key),
                                     .subtitle = key,
                                     .identificationLines = input.identificationLines,
                                     .calibrationReport = reportOf(input.calibrationReports, key),
                                     .savedConfigurationName = fileName};
  for (const auto& [k, links] : input.measurementFiles) {
    // No early exit, so with repeated keys the last entry's links are used.
    if (k == key) article.measurementFiles = links;
  }
  // Gives the article a calibration report in any case, as the page takes the geometry name from
  // it. The name comes from the adjustment report or, without one, from the device key; having no
  // rows, the report adds no tables.
  if (!article.calibrationReport) {
    article.calibrationReport = std::make_shared<const AutomaticCalibrationReport>(AutomaticCalibrationReport{
        .geometryName = article.adjustmentReport ? article.adjustmentReport->geometryName : key});
  }
  return article;
}

void session(HtmlStream& page, const Writer::SessionInput& input, SystemTime generatedAt,
             const HtmlStream::Sink& sink) {
  std::size_t k = 0;
  for (const auto& [key, fileName] : input.configurationFileNames) {
    const auto article = articleInput(input, key, fileName);
    // The page has a single head, titled after the first device; the later articles carry their
    // own titles as headings.
    if (k == 0) head(page, titleOf(article));
    // The article writes to the sink through its own stream, past the page's buffer. Without this
    // call the head would still be waiting there and end up behind the article.
    page.finish();
    // The article's ids and in-page links carry the device's prefix.
    HtmlStream prefixed(sink, "device_" + std::to_string(k) + "-");
    prefixed << (k == 0 ? "<article>" : "<hr><article>");
    // The list of generated files in an article holds just the device's own configuration file.
    body(prefixed, article, {fileName}, generatedAt);
    prefixed << "</article>";
    // Passes the article's rest on before the next article or the closing tags reach the sink.
    prefixed.finish();
    ++k;
  }
  // Left in the page's buffer; the caller has to finish the page to get it out.
  page << "</body></html>";
}

}  // namespace

Result<std::string, std::string> Writer::buildSession(const SessionInput& input, SystemTime generatedAt) {
  if (input.configurationFileNames.empty()) return Failure(std::string(kNoDevices));
  std::string text;
  const HtmlStream::Sink collect = [&](std::string_view chunk) { text.append(chunk); };
  HtmlStream page(collect);
  // Page and articles both append to the same string, so their order in the text is the order in
  // which they are flushed.
  session(page, input, generatedAt, collect);
  page.finish();
  return Success(std::move(text));
}

QCoro::Task<Result<std::string, std::filesystem::path>> Writer::write(CalibrationHtmlReportInput input,
                                                                      std::filesystem::path folder,
                                                                      SystemTime generatedAt) {
  // The worker's function owns the input and the folder, so they stay valid however long it runs.
  // Its cancellation token is not read: a write that has begun runs to its end.
  co_return co_await runInWorker(
      "calibration report", [input = std::move(input), folder = std::move(folder), generatedAt](const CancellationToken&) {
        const auto target = folder / reportFileName(input.savedConfigurationName);
        const auto files = generatedFiles(input);
        return streamToFile(target, [&](HtmlStream& out) { buildHtml(out, input, files, generatedAt); });
      });
}

QCoro::Task<Result<std::string, std::filesystem::path>> Writer::writeSession(SessionInput input,
                                                                             std::filesystem::path folder,
                                                                             SystemTime generatedAt) {
  // Checked before the worker starts, so an empty session leaves no file behind.
  if (input.configurationFileNames.empty()) co_return Failure(std::string(kNoDevices));
  co_return co_await runInWorker(
      "session report", [input = std::move(input), folder = std::move(folder), generatedAt](const CancellationToken&) {
        // The name is fixed, so a folder holds one session report and a new one takes the place of
        // the last.
        return streamToFile(folder / "session_report.html", [&](HtmlStream& out) {
          // The page and its articles share the file's stream.
          HtmlStream page([&](std::string_view chunk) { out << chunk; });
          // The articles' sink writes to the same stream as the page, which keeps head, articles
          // and closing tags in sequence. That stream has no prefix of its own, so ids are not
          // rewritten twice.
          session(page, input, generatedAt, [&](std::string_view chunk) { out << chunk; });
          page.finish();
        });
      });
}

}  // namespace quantorium
