#pragma once
// The one-page adjustment report of a sensor configuration as PDF: a short letter confirming the
// adjustment up to the table's highest pressure, with the calibration lines of every cell drawn
// below it (the adjustment table chart, captured offscreen at twice its size). The user chooses
// where it goes; the bytes reach that place through a temporary file beside it.
//
//   co_await TesmarConfigPdfExporter::exportReport(configuration, page, "/configs/mat_17.tesmarconfig");

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

#include "domain/tesmar_configuration.h"
#include "foundation/result.h"

namespace quantorium {

class AppLocalizations;

// The largest applied pressure of the table's levels when above 0 (not-a-number when a level is);
// otherwise the configuration's cut-off.
double maxAppliedKpaFrom(const TesmarConfiguration& configuration);
// That pressure rounded to a multiple of 10 kPa (halves away from zero); unchanged when not finite.
double reportPressureKpa(const TesmarConfiguration& configuration);
// The rounded whole number in the locale's decimal format ("1.200" in German); "—" when not finite.
QString formatKpa(double kpa, const QLocale& locale);
QString formatNPerCm2(double kpa, const QLocale& locale);
// "<base name>_adjustment_report.pdf".
QString adjustmentReportFileName(const std::filesystem::path& configurationFile);
// Month name, day and year in the language's order.
QString longDate(const QDate& date, const QLocale& locale);

// Everything the page shows, in the language of `texts`.
struct AdjustmentReportContent {
  QString title;
  QString subject;
  QString author;
  QString dateLine;
  QString fileLine;
  QString greeting;
  QString confirmation;
  QString fileName;
  QString statement;
  QString regards;
  QString generatedBy;
  QString pageOf;
  QImage chart;
  QImage logo;
  QDateTime created;
};
AdjustmentReportContent adjustmentReportContent(const TesmarConfiguration& configuration,
                                                const std::filesystem::path& configurationFile,
                                                const AppLocalizations& texts, const QDateTime& now, QImage chart,
                                                QImage logo);

// One A4 page, 20 pt margins, with title, subject and author in the document information.
Result<std::string, QByteArray> renderAdjustmentReportPdf(const AdjustmentReportContent& content);

// The adjustment table chart of the configuration in a white 1000 x 600 box (20 of padding),
// taken at a pixel ratio of 2; none when the page goes meanwhile.
QCoro::Task<std::optional<QImage>> captureAdjustmentChartImage(TesmarConfiguration configuration,
                                                               QPointer<QWidget> page);

class TesmarConfigPdfExporter {
 public:
  inline static const QString kFolderKey = QStringLiteral("exportAdjustmentReportButton");
  inline static const QString kSaveDialogTitle = QStringLiteral("Save Adjustment Report");

  // Builds the report and lets the user save it; reports every outcome on the page itself.
  static QCoro::Task<> exportReport(TesmarConfiguration configuration, QPointer<QWidget> page,
                                    std::filesystem::path configurationFile);
  // Asks where to save and writes there; a cancelled dialog writes nothing and says nothing.
  static QCoro::Task<> saveGeneratedReport(QByteArray pdf, QPointer<QWidget> page, QString reportFileName);
};

}  // namespace quantorium
