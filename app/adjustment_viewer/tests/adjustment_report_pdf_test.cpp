/*
 * Checks the adjustment report in stages, from the pressure it quotes to the finished PDF. The
 * tests build their configurations with withLevels and cover the rounded pressure and its
 * formatting, the letter's texts in English and German, and then the chart capture and the
 * rendered page. The last test writes the PDF into a temporary folder and reads it back with
 * pdfinfo, pdftotext, pdfimages and pdftoppm, so those programs have to be installed where
 * QProcess finds them.
 */
#include "adjustment_viewer/adjustment_report_pdf.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <limits>

#include "mask_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localization_cubit.h"
#include "widget_test_support.h"

namespace quantorium::report_pdf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes one cell per pressure, numbered from 0, with that pressure as its highest level. Above 20
// kPa a second level at half the pressure goes in front, so 487 gives the levels 243.5 and 487.
// NaN fails the comparison and stays a single level.
TesmarConfiguration withLevels(const std::vector<double>& pressures, double cutOff = 25) {
  std::vector<AdjustmentCell> table;
  int id = 0;
  for (const double kpa : pressures) {
    std::vector<TesmarAdjustmentLevel> levels = {{kpa, 400 + 10 * id}};
    if (kpa > 20) levels.insert(levels.begin(), TesmarAdjustmentLevel{kpa / 2, 200 + id});
    table.emplace_back(id++, levels, 100);
  }
  return testing::configurationOn("TM-1", testing::squareGridGeometry(2, 3))
      .withAdjustmentTable(AdjustmentTable(std::move(table)))
      .withPressureCutOffkPa(cutOff);
}

// Waits at most 30 seconds for the program and returns its standard output. A non-zero exit code
// fails the test with the program's error output but doesn't stop it, since EXPECT is non-fatal.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30'000);
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(AdjustmentReportPdfTest, ReportPressureAndItsTexts) {
  struct Case {
    const char* what;
    TesmarConfiguration configuration;
    const char* language;
    const char* kpa;
    const char* nPerCm2;
  };
  // The expected pressure is the highest level rounded to the nearest 10 kPa, and a tenth of it
  // gives N/cm²: 487 becomes 490 and 49. The cut-off takes over, rounded the same way, when no
  // level is above 0 or when one is not a number, even if another is usable: NaN beside 300 with
  // cut-off 60 gives 60, not 300.
  const std::vector<Case> cases = {
      {"487 kPa", withLevels({100, 487, 300}), "en", "490", "49"},
      {"485 kPa, a half away from zero", withLevels({485}), "en", "490", "49"},
      {"346 kPa", withLevels({346}), "en", "350", "35"},
      {"no level above 0: the cut-off", withLevels({0, 0}, 23), "en", "20", "2"},
      {"an empty table: the cut-off", withLevels({}, 41), "en", "40", "4"},
      {"a not-a-number level: the cut-off", withLevels({kNaN, 300}, 60), "en", "60", "6"},
      {"no level and no cut-off", withLevels({}, kNaN), "en", "—", "—"},
      {"German grouping", withLevels({1200}), "de", "1.200", "120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QLocale locale(c.language);
    const double kpa = reportPressureKpa(c.configuration);
    EXPECT_EQ(formatKpa(kpa, locale).toStdString(), c.kpa);
    EXPECT_EQ(formatNPerCm2(kpa, locale).toStdString(), c.nPerCm2);
  }
  EXPECT_EQ(adjustmentReportFileName("/configs/mat_17.tesmarconfig"), "mat_17_adjustment_report.pdf");
}

TEST(AdjustmentReportPdfTest, TheLetterInTheLanguageInForce) {
  // A fixed time keeps the date texts predictable; 09:05 also shows that hours and minutes are
  // padded to two digits.
  const QDateTime now(QDate(2026, 12, 18), QTime(9, 5));
  const auto english = lookupAppLocalizations(localeOfTag("en"));
  const auto content =
      adjustmentReportContent(withLevels({487}), "/configs/mat_17.tesmarconfig", *english, now, QImage(), QImage());
  EXPECT_EQ(content.title, "Adjustment report");
  EXPECT_EQ(content.subject, "Adjustment report for mat_17.tesmarconfig");
  EXPECT_EQ(content.author, "Zelvo GmbH");
  EXPECT_EQ(content.dateLine, "Date: 2026-12-18 09:05");
  EXPECT_EQ(content.fileLine, "File: mat_17.tesmarconfig");
  EXPECT_EQ(content.confirmation,
            "We herewith confirm the correct adjustment, conducted on December 18, 2026, of your sensors. The following "
            "sensors were adjusted:");
  EXPECT_EQ(content.statement,
            "The adjustments were made up to 490 kPa (= 49 N/cm²), the values are within our specifications. Below you "
            "will find the calibration lines of the sensors.");
  EXPECT_EQ(content.pageOf, "Page 1 of 1");

  const auto german = lookupAppLocalizations(localeOfTag("de"));
  const auto de = adjustmentReportContent(withLevels({1200}), "m.tesmarconfig", *german, now, QImage(), QImage());
  EXPECT_TRUE(de.statement.contains("1.200 kPa (= 120 N/cm²)")) << de.statement.toStdString();
  EXPECT_TRUE(de.confirmation.contains("18. Dezember 2026")) << de.confirmation.toStdString();
  EXPECT_EQ(de.generatedBy, "Erstellt von zelvo quantorium");

  // With neither a level nor a cut-off the sentence keeps its shape, and a dash takes the place of
  // each number.
  const auto none = adjustmentReportContent(withLevels({}, kNaN), "m.tesmarconfig", *english, now, QImage(), QImage());
  EXPECT_TRUE(none.statement.startsWith("The adjustments were made up to — kPa (= — N/cm²), the values"));
}

TEST(AdjustmentReportPdfTest, OneA4PageWithItsInformationTextsAndChart) {
  const auto configuration = withLevels({100, 487, 300});
  // The page goes before the capture ends: no image.
  auto* gone = new QWidget;
  // The delete is due after 50 ms, while runTask is still waiting for the capture, which then has
  // to end with an empty optional.
  QTimer::singleShot(50, [gone] { delete gone; });
  EXPECT_FALSE(testing::runTask(captureAdjustmentChartImage(configuration, gone)).has_value());

  QWidget page;
  const auto captured = testing::runTask(captureAdjustmentChartImage(configuration, &page));
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->size(), QSize(2000, 1200));
  // The chart draws something besides its white box.
  int drawn = 0;
  // Probing every 16th pixel both ways reads 125 × 75 = 9375 points instead of 2.4 million; more
  // than 50 that aren't white rule out an empty chart.
  for (int y = 0; y < captured->height(); y += 16) {
    for (int x = 0; x < captured->width(); x += 16) drawn += captured->pixelColor(x, y) != Qt::white;
  }
  EXPECT_GT(drawn, 50);

  // A chart of pure blue, so a pixel probe finds it on the page.
  QImage blue(2000, 1200, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  const auto english = lookupAppLocalizations(localeOfTag("en"));
  const auto content = adjustmentReportContent(configuration, "/configs/mat_17.tesmarconfig", *english,
                                               QDateTime(QDate(2026, 12, 18), QTime(9, 5)), blue,
                                               QImage(":/assets/icons/logo.png"));
  const auto pdf = renderAdjustmentReportPdf(content);
  ASSERT_TRUE(pdf.isSuccess()) << pdf.failure().value_or("");
  testing::TempDir dir;
  const auto file = QString::fromStdString((dir / "report.pdf").string());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pdfinfo opens the file.
  std::ofstream(file.toStdString(), std::ios::binary).write(pdf.value().constData(), pdf.value().size());

  const auto info = run("pdfinfo", {file});
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+Adjustment report\\n")));
  EXPECT_TRUE(info.contains(QRegularExpression("Subject:\\s+Adjustment report for mat_17.tesmarconfig\\n")));
  EXPECT_TRUE(info.contains(QRegularExpression("Author:\\s+Zelvo GmbH\\n")));

  // Ligatures read back as one character each.
  const auto text = run("pdftotext", {"-layout", file, "-"}).simplified().replace(QChar(0xFB01), "fi");
  // simplified() has folded the layout's padding and line breaks into single spaces, so a phrase
  // matches even where the letter wraps it.
  for (const char* part : {"Adjustment report", "Date: 2026-12-18 09:05", "File: mat_17.tesmarconfig",
                           "To whom it may concern,", "490 kPa (= 49 N/cm²)", "With best regards,",
                           "Generated by Zelvo Quantorium", "Page 1 of 1"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  }
  const auto images = run("pdfimages", {"-list", file});
  // The chart is embedded with its full 2000 × 1200 pixels, not scaled down to its size on the
  // page.
  EXPECT_TRUE(images.contains(QRegularExpression("\\b2000\\s+1200\\b"))) << images.toStdString();

  // The chart stands in the lower half, across the middle of the page.
  run("pdftoppm", {"-r", "36", "-png", "-singlefile", file, QString::fromStdString((dir / "page").string())});
  // pdftoppm adds the .png ending to the prefix it was given. At 36 dpi an A4 page is about 298 ×
  // 421 pixels, so the first probe lands near (149, 280), inside the blue chart, and the second
  // near row 8, above the letter.
  const QImage rendered(QString::fromStdString((dir / "page.png").string()));
  ASSERT_FALSE(rendered.isNull());
  const QColor middle = rendered.pixelColor(rendered.width() / 2, rendered.height() * 2 / 3);
  EXPECT_LT(middle.red(), 40);
  EXPECT_GT(middle.blue(), 200);
  const QColor top = rendered.pixelColor(rendered.width() / 2, rendered.height() / 50);
  EXPECT_GT(top.red(), 200) << "the page above the letter stays white";

  // The page with the real chart, as a picture for a person to look at.
  const auto real = renderAdjustmentReportPdf(adjustmentReportContent(
      configuration, "/configs/mat_17.tesmarconfig", *english, QDateTime(QDate(2026, 12, 18), QTime(9, 5)), *captured,
      QImage(":/assets/icons/logo.png")));
  ASSERT_TRUE(real.isSuccess());
  const auto realFile = dir / "real.pdf";
  std::ofstream(realFile, std::ios::binary).write(real.value().constData(), real.value().size());
  // The picture goes beside the test program, not into the temporary folder, so that it can be
  // opened after the run.
  const auto shots = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
  std::filesystem::create_directories(shots);
  run("pdftoppm", {"-r", "100", "-png", "-singlefile", QString::fromStdString(realFile.string()),
                   QString::fromStdString((shots / "adjustment_report_pdf").string())});
}

}  // namespace
}  // namespace quantorium::report_pdf
