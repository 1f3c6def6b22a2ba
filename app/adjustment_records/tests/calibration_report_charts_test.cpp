/*
 * Checks what the report writer emits, from single colours and numbers up to whole SVG blocks. The
 * chart tests render a block into an HtmlStream, finish it, cut out the svg element, parse it as
 * XML and query it with XPath, so coordinates, colours and labels are compared as the strings that
 * reach the document. Text around the drawing, such as legends and meta lines, is searched for in
 * the raw block instead. The last tests call the number and escaping functions directly and feed a
 * prefixing stream in pieces.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <limits>
#include <string>
#include <vector>

#include "adjustment_records/calibration_html_report.h"

namespace quantorium::report_charts {
namespace {

using Writer = AutomaticCalibrationHtmlReportWriter;

// Corners run round the outline starting at (x, y), and the cell map test expects the polygon's
// points in this same order.
std::vector<AutomaticCalibrationGeometryPoint> square(double x, double y, double side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// The fixed title comes back in the meta line that the cell map test looks for. An empty result
// means that the writer left the whole block out.
std::string cellMap(const AutomaticCalibrationCellMap& map) {
  HtmlStream out;
  Writer::buildCellMap(out, map, "Average pressure per individual cell [kPa]", "MVP");
  out.finish();
  return out.text();
}

// The writer takes allAreas before passes and levels, this helper takes it last, so a test can
// give the curve alone.
std::string curveSection(const std::vector<AutomaticCalibrationCurvePoint>& curve,
                         const std::vector<AutomaticCalibrationPassCurve>& passes = {},
                         const std::vector<std::vector<double>>& levels = {}, bool allAreas = false) {
  HtmlStream out;
  Writer::buildCalibrationCurveSection(out, curve, allAreas, passes, levels);
  out.finish();
  return out.text();
}

// The SVG element of a block, parsed as XML on its own.
pugi::xml_document svgOf(const std::string& block) {
  const auto begin = block.find("<svg");
  const auto end = block.find("</svg>");
  pugi::xml_document document;
  EXPECT_NE(begin, std::string::npos);
  // The closing tag starts at end, so 6 characters are added to take in "</svg>" itself.
  EXPECT_TRUE(document.load_string(block.substr(begin, end + 6 - begin).c_str())) << block;
  return document;
}

// pugixml gives an empty string for an attribute that a node lacks, so such a node still takes its
// place in the list.
std::vector<std::string> attributes(const pugi::xml_document& svg, const char* xpath, const char* name) {
  std::vector<std::string> values;
  for (const auto& node : svg.select_nodes(xpath)) values.emplace_back(node.node().attribute(name).value());
  return values;
}

// The expected colours are linear mixes by value / scale with rounded channels. The diverging
// scale goes from white to red above zero and to blue below: 1.25 on 2.5 is one half, so red is
// 255 - 35 / 2 = 237.5, written 238, and green 255 - 217 / 2 = 146.5, written 147. The sequential
// scale starts at rgb(239, 246, 255), so 5 on 10 gives 229.5, 142 and 146.5.
TEST(CalibrationReportChartsTest, ColourScales) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    double scale;
    bool diverging;
    const char* colour;
  };
  // Shares beyond the scale stay at its ends: 10 on 2.5 is still full red, and -4 on the
  // sequential scale keeps the start colour. A diverging scale of 1e-6 counts as no scale, so even
  // 3 is white. 0 / 0 and infinity / infinity give NaN, which compares false with any bound, so
  // clamping alone would let it through.
  const std::vector<Case> cases = {
      // Deviations from a reference of 50 with a tolerance of 2.5.
      {52.5 - 50, 2.5, true, "rgb(220, 38, 38)"},
      {60 - 50, 2.5, true, "rgb(220, 38, 38)"},
      {47.5 - 50, 2.5, true, "rgb(37, 99, 235)"},
      {51.25 - 50, 2.5, true, "rgb(238, 147, 147)"},
      {0, 2.5, true, "rgb(255, 255, 255)"},
      {3, 1e-6, true, "rgb(255, 255, 255)"},
      // A sequential scale.
      {10, 10, false, "rgb(220, 38, 38)"},
      {0, 10, false, "rgb(239, 246, 255)"},
      {-4, 10, false, "rgb(239, 246, 255)"},
      {5, 10, false, "rgb(230, 142, 147)"},
      // No number: the colour of nothing, never a cast of NaN.
      {kNaN, 10, false, "rgb(239, 246, 255)"},
      {0, 0, false, "rgb(239, 246, 255)"},
      {kInf, kInf, false, "rgb(239, 246, 255)"},
      {5, kNaN, false, "rgb(239, 246, 255)"},
      {kNaN, 2.5, true, "rgb(255, 255, 255)"},
      {kInf, kInf, true, "rgb(255, 255, 255)"},
      {1, kNaN, true, "rgb(255, 255, 255)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.diverging ? Writer::divergingHeatColor(c.value, c.scale) : Writer::heatColor(c.value, c.scale), c.colour)
        << c.value << " on " << c.scale;
  }
}

TEST(CalibrationReportChartsTest, CellMapsColourByReferenceAndSizeByExtent) {
  // Reference 50, tolerance 2.5: the three cells take full red, full blue and half red.
  AutomaticCalibrationCellMap map{.points = {{1, square(0, 0, 100), 52.5}, {2, square(100, 0, 100), 47.5},
                                             {3, square(0, 100, 100), 51.25}, {4, {{0, 0}, {1, 1}}, 99}},
                                  .referenceValue = 50,
                                  .tolerance = 2.5,
                                  .unit = "kPa"};
  const auto block = cellMap(map);
  const auto svg = svgOf(block);
  EXPECT_EQ(attributes(svg, "//polygon", "fill"),
            (std::vector<std::string>{"rgb(220, 38, 38)", "rgb(37, 99, 235)", "rgb(238, 147, 147)"}))
      << "a cell with fewer than 3 vertices is not drawn";
  // Extent 200: stroke 0.50, font 3.00, a margin of 3 around the outline.
  EXPECT_EQ(svg.child("svg").attribute("viewBox").value(), std::string("-3.00 -3.00 206.00 206.00"));
  EXPECT_EQ(attributes(svg, "//polygon", "stroke-width"), (std::vector<std::string>(3, "0.50")));
  EXPECT_EQ(attributes(svg, "//text", "font-size"), (std::vector<std::string>(3, "3.00")));
  // Labels sit at the middle of their cells: cell 2 runs from 100 to 200, so its text is at 150.
  // The cell that is not drawn gets no label either.
  EXPECT_EQ(attributes(svg, "//text", "x"), (std::vector<std::string>{"50.00", "150.00", "50.00"}));
  EXPECT_EQ(svg.select_node("//polygon").node().attribute("points").value(),
            std::string("0.00,0.00 100.00,0.00 100.00,100.00 0.00,100.00"));
  // The maximum stays 52.50 although cell 4 holds 99, so a cell that is not drawn does not count
  // in the range. The 2.50 for full colour is 5% of the reference 50.
  EXPECT_NE(block.find("<div class=\"cell-map-meta\">Average pressure per individual cell [kPa]; min 47.50, max 52.50; "
                       "reference 50.00; full color at 2.50 kPa (5% level)</div>"),
            std::string::npos)
      << block;

  // Extent 10 draws with the least stroke and font.
  const auto small = svgOf(cellMap({.points = {{1, square(0, 0, 10), 5}}, .unit = "kPa"}));
  // Sizes do not simply follow the extent, which is a twentieth of the one above: the stroke stops
  // at 0.05 instead of 0.50 / 20 = 0.025, and the font at 1.30 instead of 3.00 / 20 = 0.15.
  EXPECT_EQ(attributes(small, "//polygon", "stroke-width"), (std::vector<std::string>{"0.05"}));
  EXPECT_EQ(attributes(small, "//text", "font-size"), (std::vector<std::string>{"1.30"}));
  EXPECT_EQ(attributes(small, "//polygon", "fill"), (std::vector<std::string>{"rgb(220, 38, 38)"}))
      << "without a reference the highest value takes full colour";

  // A reference every value equals, and a tolerance too small to use: all white.
  const auto flat = svgOf(cellMap({.points = {{1, square(0, 0, 10), 50}, {2, square(10, 0, 10), 50}},
                                   .referenceValue = 50,
                                   .tolerance = 1e-9,
                                   .unit = "kPa"}));
  EXPECT_EQ(attributes(flat, "//polygon", "fill"), (std::vector<std::string>(2, "rgb(255, 255, 255)")));

  // A degenerate outline (a horizontal line of cells) still has a usable view box.
  const auto line = svgOf(cellMap({.points = {{1, {{0, 0}, {4, 0}, {8, 0}}, 1}}, .unit = "AD"}));
  // The outline is 8 wide and 0 high. The margin is 1.5% of the larger side, 8 * 0.015 = 0.12, and
  // the height of 0 is taken as 1, which gives 8.24 by 1.24. SVG does not render a view box
  // without height.
  EXPECT_EQ(line.child("svg").attribute("viewBox").value(), std::string("-0.12 -0.12 8.24 1.24"));

  EXPECT_EQ(cellMap({.points = {{1, {{0, 0}, {1, 1}}, 1}}, .unit = "AD"}), "") << "nothing drawable, no block";
}

TEST(CalibrationReportChartsTest, CurveChartAxesAndTicks) {
  // Pressure ticks from the level sets: their labels lose trailing zeros, their data keeps two decimals.
  const std::vector<AutomaticCalibrationCurvePoint> curve = {
      {.pressureKpa = 10, .averageAd = 900, .adValues = {800, 1000}, .cellIds = {}},
      {.pressureKpa = 2.5, .averageAd = 300, .adValues = {200, 400}, .cellIds = {}}};
  // The curve has no point at 0, yet the level set gives it a tick and starts the axis there. The
  // plot runs from x 82 to 956, so 2.5 of 10 kPa lies at 82 + 874 * 0.25 = 300.50.
  const auto block = curveSection(curve, {}, {{0, 2.5, 10}});
  const auto svg = svgOf(block);
  EXPECT_EQ(attributes(svg, "//text[@data-pressure-tick]", "data-pressure-tick"),
            (std::vector<std::string>{"0.00", "2.50", "10.00"}));
  std::vector<std::string> labels;
  for (const auto& node : svg.select_nodes("//text[@data-pressure-tick]")) labels.emplace_back(node.node().text().get());
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "2.5", "10"}));
  EXPECT_EQ(attributes(svg, "//text[@data-pressure-tick]", "x"), (std::vector<std::string>{"82.00", "300.50", "956.00"}));
  // Cells keyed by position, each drawn in pressure order from the lowest A/D (358) to the highest (26).
  EXPECT_EQ(attributes(svg, "//polyline[@data-cell-id]", "data-cell-id"), (std::vector<std::string>{"0", "1"}));
  // The curve lists 10 kPa first, and the lines still start at 2.5. SVG counts y downwards, so A/D
  // 200 lies at 358 and 1000 at 26: 400 comes to 358 - 332 * 200 / 800 = 275, and 800 to 358 - 332
  // * 600 / 800 = 109.
  EXPECT_EQ(attributes(svg, "//polyline[@data-cell-id]", "points"),
            (std::vector<std::string>{"300.50,358.00 956.00,109.00", "300.50,275.00 956.00,26.00"}));
  // Six A/D ticks from 200 to 1000.
  std::vector<std::string> adLabels;
  // The right-aligned texts directly under the root are the A/D labels. The range of 800 is cut
  // into five steps of 160.
  for (const auto& node : svg.select_nodes("/svg/text[@text-anchor='end']")) adLabels.emplace_back(node.node().text().get());
  EXPECT_EQ(adLabels, (std::vector<std::string>{"200.00", "360.00", "520.00", "680.00", "840.00", "1000.00"}));
  // One mean curve without passes.
  EXPECT_EQ(attributes(svg, "//polyline[@data-curve='mean']", "data-pass-number"), (std::vector<std::string>{"0"}));
  // Pass number 0 marks the mean that belongs to no pass, so its title names none.
  EXPECT_EQ(std::string(svg.select_node("//polyline[@data-curve='mean']/title").node().text().get()), "Mean");
  EXPECT_NE(block.find("<div class=\"curve-title\">Calibration curves</div>"), std::string::npos);

  // A flat A/D range: yMax is one above, both ticks label 1000.00 on the bottom line.
  const auto flat = svgOf(curveSection({{.pressureKpa = 50, .averageAd = 1000, .adValues = {1000}, .cellIds = {7}}}));
  // The one added to yMax keeps the span used for scaling above 0.
  EXPECT_EQ(attributes(flat, "/svg/line[@x2='956.00'][@stroke='#e2e8f0']", "y1"),
            (std::vector<std::string>{"358.00", "358.00"}));
  std::vector<std::string> flatLabels;
  for (const auto& node : flat.select_nodes("/svg/text[@text-anchor='end']")) flatLabels.emplace_back(node.node().text().get());
  EXPECT_EQ(flatLabels, (std::vector<std::string>{"1000.00", "1000.00"}));
  // With ids given, the line carries the cell's own id 7 and not its position 0.
  EXPECT_EQ(attributes(flat, "//polyline[@data-cell-id]", "data-cell-id"), (std::vector<std::string>{"7"}));

  EXPECT_EQ(curveSection({}), "") << "no curve, no block";
}

TEST(CalibrationReportChartsTest, PassCurvesTakeThePaletteAndRepeatItDashed) {
  const std::vector<AutomaticCalibrationCurvePoint> curve = {{.pressureKpa = 0, .averageAd = 0, .adValues = {0}, .cellIds = {1}},
                                                             {.pressureKpa = 50, .averageAd = 500, .adValues = {500}, .cellIds = {1}}};
  std::vector<AutomaticCalibrationPassCurve> passes;
  // Nine passes are one more than the palette has colours, and the "<" in each label has to come
  // out escaped in the legend.
  for (int n = 1; n <= 9; ++n) passes.push_back({.passNumber = n, .areaLabel = "A<" + std::to_string(n), .points = curve});
  const auto block = curveSection(curve, passes, {}, true);
  const auto svg = svgOf(block);
  const auto strokes = attributes(svg, "//polyline[@data-curve='mean']", "stroke");
  ASSERT_EQ(strokes.size(), 9u);
  // Index 7 is the last palette colour, and index 8 wraps to 8 % 8 = 0. The dash pattern tells the
  // repeated colour from its first use, in the drawing and in the legend.
  EXPECT_EQ(strokes[0], "#ef4444");
  EXPECT_EQ(strokes[7], "#475569");
  EXPECT_EQ(strokes[8], "#ef4444");
  const auto dashes = attributes(svg, "//polyline[@data-curve='mean']", "stroke-dasharray");
  EXPECT_EQ(dashes[7], "");
  EXPECT_EQ(dashes[8], "6 3");
  EXPECT_NE(block.find("border-top: 3px dashed #ef4444;\"></span> Pass 9 — A&lt;9</span>"), std::string::npos);
  EXPECT_NE(block.find("border-top: 3px solid #ef4444;\"></span> Pass 1 — A&lt;1</span>"), std::string::npos);
  EXPECT_NE(block.find("Calibration curves — all measured areas"), std::string::npos);
  EXPECT_NE(block.find("Colored: mean for each pass"), std::string::npos);

  // Pass curves without points leave no mean series at all.
  for (auto& pass : passes) pass.points.clear();
  // The list still holds nine passes, which differs from an empty list: that one gets the overall
  // mean with pass number 0. Here no mean is drawn, and the caption says so.
  const auto none = curveSection(curve, passes);
  EXPECT_EQ(svgOf(none).select_nodes("//polyline[@data-curve='mean']").size(), 0u);
  EXPECT_NE(none.find("margin-bottom: 12px;\"></div>"), std::string::npos) << "an empty legend";
  EXPECT_NE(none.find("Black: individual cells. Mean omitted: cells have no shared pressure range.</div>"),
            std::string::npos);
}

TEST(CalibrationReportChartsTest, TextForms) {
  struct Case {
    double value;
    const char* two;
    const char* tick;
  };
  // 0.125 is exact in binary and rounds away from zero, where rounding half to even would give
  // 0.12. -0.001 rounds to zero and has to lose its minus sign. The tick form cuts zeros after the
  // point and then a bare point, so 10.00 becomes 10 and not 1.
  for (const auto& c : std::vector<Case>{{12.3, "12.30", "12.3"},
                                         {0, "0.00", "0"},
                                         {0.125, "0.13", "0.13"},
                                         {-0.125, "-0.13", "-0.13"},
                                         {2.675, "2.67", "2.67"},  // just below the tie in binary
                                         {10, "10.00", "10"},
                                         {12.05, "12.05", "12.05"},
                                         {1234567.891, "1234567.89", "1234567.89"},
                                         {-0.001, "0.00", "0"}}) {
    EXPECT_EQ(Writer::number(c.value), c.two) << c.value;
    EXPECT_EQ(Writer::pressureTickLabel(c.value), c.tick) << c.value;
  }
  // Text has both quotes and the slash replaced. In an attribute the slash and the apostrophe pass
  // through, while the double quote, which would end the value, is replaced.
  EXPECT_EQ(Writer::escapeText("a/b <&> \"q\" 'x'"), "a&#47;b &lt;&amp;&gt; &quot;q&quot; &#39;x&#39;");
  EXPECT_EQ(Writer::escapeAttribute("a/b&'\""), "a/b&amp;'&quot;");
  // A component turns the slash into %2F, while the path form keeps slashes and the semicolon. The
  // letter ü is two bytes in UTF-8, hence %C3%BC, and a literal % becomes %25 so that decoding
  // gives it back.
  EXPECT_EQ(Writer::encodeUriComponent("x y/ü(1)*.tesmar"), "x%20y%2F%C3%BC(1)*.tesmar");
  EXPECT_EQ(Writer::encodeUriPath("stage_1/pass 1 100%;ü.tesmar"), "stage_1/pass%201%20100%25;%C3%BC.tesmar");
}

TEST(CalibrationReportChartsTest, PrefixedStreamsRewriteIdsAcrossAppends) {
  std::string written;
  // The prefix goes in after id=" and after href="#, while an href without # stays as it is.
  // data-cell-id=" ends in the same id=" and is prefixed too. The callback writes into a string
  // declared before the stream, which therefore outlives it.
  HtmlStream out([&](std::string_view chunk) { written.append(chunk); }, "device_1-");
  // Patterns split at every place, a near miss and a cell id.
  out << "<h3 i" << "d=\"x\"></h3><a hr" << "ef=\"#x\">" << "<a href=\"y\"><i>id</i>" << "<p data-cell-id=\"3\">"
      << "href=\"";
  // The # arrives in a later append than the href=" before it, so the stream has to carry the
  // match over, or z would stay without its prefix.
  out << "#z";
  out.finish();
  EXPECT_EQ(written,
            "<h3 id=\"device_1-x\"></h3><a href=\"#device_1-x\"><a href=\"y\"><i>id</i><p data-cell-id=\"device_1-3\">"
            "href=\"#device_1-z");
}

}  // namespace
}  // namespace quantorium::report_charts
