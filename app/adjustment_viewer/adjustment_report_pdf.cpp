/*
 * Builds the adjustment report and brings it to the user's disk. exportReport leads the run: it
 * shows a busy dialog, awaits the offscreen chart picture, gathers the localised texts into one
 * content struct, renders that to PDF bytes and hands them to saveGeneratedReport. Rendering is
 * synchronous and works from the content struct alone. Capture and saving are coroutines during
 * which the page may be destroyed, so they hold it by QPointer and test it after waiting.
 * Rendering failures travel as Result and become exceptions in exportReport, whose catch block
 * logs and shows them.
 */
#include "adjustment_viewer/adjustment_report_pdf.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QCoro/QCoroTimer>

#include <cmath>
#include <limits>

#include "foundation/exception_text.h"
#include "chart_views/adjustment_table_chart.h"
#include "core/atomic_file.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "texts/app_localizations.h"
#include "widgets/file_picker.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr const char* kNoChart = "Failed to capture chart image";
constexpr const char* kErrorPrefix = "Error generating PDF: ";
constexpr const char* kSavedTo = "Report saved to ";
constexpr const char* kAuthor = "Zelvo GmbH";
constexpr double kMargin = 20;
constexpr auto kFrameWait = std::chrono::milliseconds(500);
constexpr auto kCaptureLimit = std::chrono::seconds(10);

QString qText(const std::string& text) { return QString::fromStdString(text); }

// A PDF text string: UTF-16BE with its byte-order mark, as hexadecimal digits.
QByteArray pdfText(const QString& text) {
  // The hexadecimal form needs no escaping of brackets or backslashes. Each QChar is one UTF-16
  // unit and must fill four digits: "é" becomes 00E9, and a character outside the basic plane
  // arrives as two units, just as UTF-16BE wants.
  QByteArray hex = "<FEFF";
  for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  return hex + ">";
}

// offsetFromUtc() gives seconds, split on the absolute value so that the sign is written once:
// 19800 gives +05'30' and -12600 gives -03'30'.
QByteArray pdfDate(const QDateTime& time) {
  const auto offset = time.offsetFromUtc();
  const auto hours = QByteArray::number(std::abs(offset) / 3600).rightJustified(2, '0');
  const auto minutes = QByteArray::number(std::abs(offset) % 3600 / 60).rightJustified(2, '0');
  return "(D:" + time.toString("yyyyMMddHHmmss").toLatin1() + (offset < 0 ? "-" : "+") + hours + "'" + minutes + "')";
}

// Qt writes only the title and creator into the document information; an incremental update adds
// a complete information dictionary (title, subject, author, creation date) after the file's end.
Result<std::string, QByteArray> withDocumentInformation(QByteArray pdf, const AdjustmentReportContent& content) {
  // The last occurrence counts, since the closing trailer sits at the file's end and the same
  // words could occur earlier in the data.
  const auto startxref = pdf.lastIndexOf("startxref");
  const auto trailer = pdf.lastIndexOf("trailer");
  if (startxref < 0 || trailer < 0) return Failure(std::string("the PDF writer gave no trailer"));
  // Skips the nine letters of startxref; the line after them holds the offset of the existing
  // cross-reference table, which becomes /Prev below.
  const auto previous = pdf.mid(startxref + 9).trimmed().split('\n').value(0).trimmed();
  const auto dictionary = pdf.mid(trailer, startxref - trailer);
  // Cuts one value out of the trailer dictionary: /Size runs to the line's end, a reference up to
  // and including its R, as in "1 0 R". A missing key gives an empty array, which the check below
  // turns into a failure.
  const auto find = [&](const QByteArray& key) -> QByteArray {
    const auto at = dictionary.indexOf(key);
    if (at < 0) return {};
    auto rest = dictionary.mid(at + key.size()).trimmed();
    const auto end = rest.indexOf(key == "/Size" ? QByteArray("\n") : QByteArray("R"));
    return (end < 0 ? rest : rest.left(end + (key == "/Size" ? 0 : 1))).trimmed();
  };
  bool sizeOk = false;
  auto sizeText = find("/Size");
  sizeText = sizeText.left(sizeText.indexOf('/') < 0 ? sizeText.size() : sizeText.indexOf('/')).trimmed();
  const int size = sizeText.toInt(&sizeOk);
  const auto root = find("/Root");
  if (!sizeOk || root.isEmpty() || previous.isEmpty()) return Failure(std::string("the PDF writer gave no trailer"));

  if (!pdf.endsWith('\n')) pdf += '\n';
  const auto objectAt = pdf.size();
  // /Size is one more than the highest object number, so it is the first free one: with /Size 12
  // the new dictionary becomes object 12 and the new trailer says 13.
  pdf += QByteArray::number(size) + " 0 obj\n<<\n/Title " + pdfText(content.title) + "\n/Subject " +
         pdfText(content.subject) + "\n/Author " + pdfText(content.author) + "\n/Creator " +
         pdfText(content.generatedBy) + "\n/CreationDate " + pdfDate(content.created) + "\n>>\nendobj\n";
  const auto xrefAt = pdf.size();
  // The added table has a single entry, for the new object. An entry must be exactly 20 bytes,
  // hence the ten-digit offset, the five-digit generation and the space before the line break.
  // /Prev leads readers to the older table for the other objects, and /Root is carried over
  // because a reader starts from this last trailer.
  pdf += "xref\n" + QByteArray::number(size) + " 1\n" + QByteArray::number(objectAt).rightJustified(10, '0') +
         " 00000 n \ntrailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Root " + root + "\n/Info " +
         QByteArray::number(size) + " 0 R\n/Prev " + previous + "\n>>\nstartxref\n" + QByteArray::number(xrefAt) +
         "\n%%EOF\n";
  return Success(std::move(pdf));
}

QFont fontOf(double points, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Draws wrapped text at the top of the rest of the page and moves below it.
void paragraph(QPainter& painter, double& y, double width, const QString& text, int flags = Qt::AlignLeft) {
  // The box is far taller than a page so that measuring yields the full wrapped height. Measuring
  // and drawing must share flags and width, or the text would break differently from the height
  // reserved for it.
  const QRectF box(0, y, width, 10000);
  const auto used = painter.boundingRect(box, flags | Qt::TextWordWrap, text);
  painter.drawText(QRectF(0, y, width, used.height()), flags | Qt::TextWordWrap, text);
  y += used.height();
}

// Takes up 8 units of height with the line in their middle; save and restore keep the grey pen
// from colouring text drawn afterwards.
void divider(QPainter& painter, double& y, double width) {
  painter.save();
  painter.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 0.8));
  painter.drawLine(QPointF(0, y + 4), QPointF(width, y + 4));
  painter.restore();
  y += 8;
}

void buildHeader(QPainter& painter, double& y, double width, const AdjustmentReportContent& content) {
  painter.setFont(fontOf(24, true));
  paragraph(painter, y, width, content.title);
  y += 10;
  painter.setFont(fontOf(12));
  const double row = painter.fontMetrics().height();
  painter.drawText(QRectF(0, y, width / 2, row), Qt::AlignLeft | Qt::AlignVCenter, content.dateLine);
  painter.drawText(QRectF(width / 2, y, width / 2, row), Qt::AlignRight | Qt::AlignVCenter, content.fileLine);
  y += row;
  divider(painter, y, width);
}

// Its height is 8 for the divider plus 20 for the row, which footerHeight in
// renderAdjustmentReportPdf has to match. The text starts at 28 whether or not there is a logo.
void buildFooter(QPainter& painter, double y, double width, const AdjustmentReportContent& content) {
  divider(painter, y, width);
  painter.setFont(fontOf(12));
  if (!content.logo.isNull()) painter.drawImage(QRectF(0, y, 20, 20), content.logo);
  painter.drawText(QRectF(28, y, width / 2, 20), Qt::AlignLeft | Qt::AlignVCenter, content.generatedBy);
  painter.drawText(QRectF(width / 2, y, width / 2, 20), Qt::AlignRight | Qt::AlignVCenter, content.pageOf);
}

QString failureText(const std::exception_ptr& error) { return QString::fromStdString(exceptionText(error)); }

void showMessage(const QPointer<QWidget>& page, const QString& text) {
  if (!page) return;
  if (auto* messenger = SnackBarMessenger::of(page)) messenger->showSnackBar(text);
}

void reportFailure(const QPointer<QWidget>& page, const QString& reason) {
  zelvoLog()->error((kErrorPrefix + reason).toStdString(), {.stackTrace = StackTrace::current()});
  showMessage(page, kErrorPrefix + reason);
}

// A modal box with a busy bar; a press outside it does not close it.
QDialog* showProgress(QWidget* page) {
  // Owned by the window, not by the page, so it can outlive a closed page and the caller has to
  // delete it. show() returns at once, which lets the coroutine go on.
  auto* dialog = new QDialog(page->window(), Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setObjectName("pdfProgressDialog");
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  auto* bar = new QProgressBar(dialog);
  bar->setRange(0, 0);
  layout->addWidget(bar, 0, Qt::AlignCenter);
  dialog->show();
  return dialog;
}

}  // namespace

double maxAppliedKpaFrom(const TesmarConfiguration& configuration) {
  double largest = 0;
  for (const auto& cell : configuration.adjustmentTable().adjustmentCells()) {
    for (const auto& level : cell.levels()) {
      largest = std::isnan(largest) || std::isnan(level.appliedkPa) ? std::numeric_limits<double>::quiet_NaN()
                                                                     : std::max(largest, level.appliedkPa);
    }
  }
  return largest > 0 ? largest : configuration.pressureCutOffkPa();
}

// 1234 gives 123.4, then 123, then 1230; 1235 gives 1240, and a positive pressure below 5 becomes
// 0.
double reportPressureKpa(const TesmarConfiguration& configuration) {
  const double kpa = maxAppliedKpaFrom(configuration);
  return std::isfinite(kpa) ? roundHalfAwayFromZero(kpa / 10) * 10 : kpa;
}

QString formatKpa(double kpa, const QLocale& locale) {
  // Has to come before the cast: turning not-a-number or infinity into an integer is undefined in
  // C++.
  if (!std::isfinite(kpa)) return QStringLiteral("—");
  return locale.toString(static_cast<qlonglong>(roundHalfAwayFromZero(kpa)));
}

// 1 N/cm² is 10 kPa, so 1230 kPa shows as 123. A report pressure is already a multiple of ten and
// loses nothing here.
QString formatNPerCm2(double kpa, const QLocale& locale) { return formatKpa(kpa / 10, locale); }

QString adjustmentReportFileName(const std::filesystem::path& configurationFile) {
  return QString::fromStdString(configurationFile.stem().string()) + "_adjustment_report.pdf";
}

QString longDate(const QDate& date, const QLocale& locale) {
  const auto language = locale.language();
  QString pattern = "MMMM d, yyyy";
  if (language == QLocale::German) pattern = "d. MMMM yyyy";
  // The quotes keep the d of "de" from being read as the day number.
  if (language == QLocale::Spanish) pattern = "d 'de' MMMM 'de' yyyy";
  if (language == QLocale::French) pattern = "d MMMM yyyy";
  if (language == QLocale::Japanese || language == QLocale::Chinese) pattern = "yyyy年M月d日";
  if (language == QLocale::Korean) pattern = "yyyy년 M월 d일";
  return locale.toString(date, pattern);
}

AdjustmentReportContent adjustmentReportContent(const TesmarConfiguration& configuration,
                                                const std::filesystem::path& configurationFile,
                                                const AppLocalizations& texts, const QDateTime& now, QImage chart,
                                                QImage logo) {
  // The locale comes from the texts, not from the system, so that dates and digit grouping match
  // the language of the sentences around them.
  const QLocale locale(qText(texts.localeName()));
  const auto fileName = QString::fromStdString(configurationFile.filename().string());
  const double kpa = reportPressureKpa(configuration);
  return {.title = texts.adjustmentReportTitle(),
          .subject = texts.adjustmentReportSubject(fileName),
          .author = kAuthor,
          .dateLine = texts.adjustmentReportDateLabel() + ": " + locale.toString(now, "yyyy-MM-dd HH:mm"),
          .fileLine = texts.adjustmentReportFileLabel() + ": " + fileName,
          .greeting = texts.adjustmentReportGreeting(),
          .confirmation = texts.adjustmentReportConfirmText(longDate(now.date(), locale)),
          .fileName = fileName,
          .statement = texts.adjustmentReportAdjustmentStatement(formatKpa(kpa, locale), formatNPerCm2(kpa, locale)),
          .regards = texts.adjustmentReportBestRegards(),
          .generatedBy = texts.adjustmentReportGeneratedBy(),
          .pageOf = texts.adjustmentReportPageOf(),
          .chart = std::move(chart),
          .logo = std::move(logo),
          .created = now};
}

Result<std::string, QByteArray> renderAdjustmentReportPdf(const AdjustmentReportContent& content) {
  QByteArray bytes;
  {
    // The writer and buffer fill bytes, so they live in this inner scope and are gone before the
    // array is moved on.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);  // one unit is one point
    writer.setTitle(content.title);
    writer.setCreator(content.generatedBy);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Point));
    QPainter painter;
    if (!painter.begin(&writer)) return Failure(std::string("the PDF page could not be drawn"));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A4 is 595 x 842 points, so the margins leave 555 x 802. Only the size is used, because the
    // painter's origin already lies at the top left corner inside the margins.
    const QRectF area = writer.pageLayout().paintRect(QPageLayout::Point);
    const double width = area.width();
    const double height = area.height();
    double y = 0;
    buildHeader(painter, y, width, content);
    painter.setFont(fontOf(12));
    for (const auto* text : {&content.greeting, &content.confirmation}) {
      y += 10;
      paragraph(painter, y, width, *text);
    }
    y += 10;
    paragraph(painter, y, width, QStringLiteral("•  ") + content.fileName);
    for (const auto* text : {&content.statement, &content.regards}) {
      y += 10;
      paragraph(painter, y, width, *text);
    }
    y += 20;
    const double footerHeight = 28;
    const double footerTop = height - footerHeight;
    // Whatever height the letter leaves, less a gap of 10 above the footer. Long texts can use it
    // up; the height is then held at 0 and the page goes out without a chart.
    const QRectF chartBox(0, y, width, std::max(0.0, footerTop - 10 - y));
    if (!content.chart.isNull() && !chartBox.isEmpty()) {
      // A 2000 x 1200 picture in a 555 x 500 box becomes 555 x 333 and is centred, with 83.5 free
      // above and below.
      const QSizeF fitted = QSizeF(content.chart.size()).scaled(chartBox.size(), Qt::KeepAspectRatio);
      const QRectF target(chartBox.center().x() - fitted.width() / 2, chartBox.center().y() - fitted.height() / 2,
                          fitted.width(), fitted.height());
      painter.drawImage(target, content.chart);
    }
    buildFooter(painter, footerTop, width, content);
    // Ending the painter makes the writer complete the file, including the trailer that
    // withDocumentInformation searches for.
    painter.end();
  }
  return withDocumentInformation(std::move(bytes), content);
}

QCoro::Task<std::optional<QImage>> captureAdjustmentChartImage(TesmarConfiguration configuration,
                                                               QPointer<QWidget> page) {
  // Drawn offscreen, never on the user's screen, at its own size whatever the window's.
  auto box = std::make_unique<QWidget>();
  box->setAttribute(Qt::WA_DontShowOnScreen);
  box->setObjectName("adjustmentReportChartBox");
  box->setAutoFillBackground(true);
  // Printed on white whatever the screen's theme: dark text, and a chart that shows the box.
  QPalette palette = box->style()->standardPalette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::black);
  box->setPalette(palette);
  box->setStyleSheet(QStringLiteral("background-color: white; color: black;"));
  auto* layout = new QVBoxLayout(box.get());
  layout->setContentsMargins(20, 20, 20, 20);
  auto* chart = new AdjustmentTableChart(
      {.adjustmentTable = configuration.adjustmentTable(), .config = configuration, .selectedCell = std::nullopt},
      box.get());
  // The application's style sheet would give the chart the screen's colours otherwise.
  chart->setStyleSheet(QStringLiteral("background-color: transparent; color: black;"));
  chart->setPalette(palette);
  layout->addWidget(chart);
  box->setFixedSize(1000, 600);
  box->show();
  QTimer wait;
  wait.setSingleShot(true);
  wait.start(kFrameWait);
  // The event loop runs during this wait, so pending layout and update events are handled before
  // the picture is taken; the page can also be closed meanwhile.
  co_await wait;
  if (!page) co_return std::nullopt;
  // 2000 x 1200 pixels at a ratio of 2 cover the box's 1000 x 600 units. The ratio must be set
  // before rendering, or the box would fill just the top left quarter.
  QImage image(2000, 1200, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  image.fill(Qt::white);
  box->render(&image);
  co_return image;
}

// Arguments are taken by value because the coroutine outlives the call that started it, and
// references could dangle across a co_await.
QCoro::Task<> TesmarConfigPdfExporter::exportReport(TesmarConfiguration configuration, QPointer<QWidget> page,
                                                    std::filesystem::path configurationFile) {
  if (!page) co_return;
  QPointer<QDialog> progress = showProgress(page);
  // The window may delete the dialog as its child, hence the QPointer. Running this twice does no
  // harm: a repeat finds the pointer cleared or merely asks for the same deletion again.
  const auto closeProgress = [&] {
    if (progress) progress->deleteLater();
  };
  try {
    // The capture gives up after its own limit rather than hold the dialog.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(kCaptureLimit);
    auto chart = co_await captureAdjustmentChartImage(configuration, page);
    // The window may still be open after the page has gone, so the dialog is removed here too.
    if (!page) {
      closeProgress();
      co_return;
    }
    const QImage logo(QStringLiteral(":/assets/icons/logo.png"));
    if (!chart || chart->isNull() || !limit.isActive()) throw std::runtime_error(kNoChart);
    const auto content = adjustmentReportContent(configuration, configurationFile, uiTexts(page),
                                                 QDateTime::currentDateTime(), std::move(*chart), logo);
    auto pdf = renderAdjustmentReportPdf(content);
    if (pdf.isFailure()) throw std::runtime_error(*pdf.failure());
    // Closed before the file dialog opens, since a modal box would block input to it.
    closeProgress();
    co_await saveGeneratedReport(pdf.value(), page, adjustmentReportFileName(configurationFile));
  } catch (...) {
    closeProgress();
    reportFailure(page, failureText(std::current_exception()));
  }
  closeProgress();
}

QCoro::Task<> TesmarConfigPdfExporter::saveGeneratedReport(QByteArray pdf, QPointer<QWidget> page,
                                                           QString reportFileName) {
  const auto chosen = co_await filePickerOf(page).saveFile({QStringLiteral("pdf")}, kFolderKey, kSaveDialogTitle, reportFileName);
  if (!chosen || !page) co_return;
  const auto path = std::filesystem::path(chosen->toStdString());
  // The worker gets its own copies of path and bytes. QByteArray shares its data by reference
  // count, so this is cheap, and the string_view stays valid as long as the lambda's copy.
  const auto written = co_await runInWorker("adjustment report", [path, pdf](const CancellationToken&) {
    return writeFileAtomically(path, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
  });
  if (written.isSuccess()) {
    showMessage(page, kSavedTo + *chosen);
    co_return;
  }
  zelvoLog()->error("Failed to save PDF via FilePicker: " + written.failure().value_or(""));
  // The system's viewer of a copy in the temporary folder can print or pass it on.
  const auto copy = QDir::temp().filePath(reportFileName).toStdString();
  const auto shared = co_await runInWorker("adjustment report copy", [copy, pdf](const CancellationToken&) {
    return writeFileAtomically(copy, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
  });
  // The viewer is opened only for a copy that was written. If either step fails, the message gives
  // the reason of the first write, to the place the user chose, not that of the copy.
  if (shared.isFailure() || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(copy)))) {
    reportFailure(page, QString::fromStdString(written.failure().value_or("")));
  }
}

}  // namespace quantorium
