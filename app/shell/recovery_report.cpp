#include "shell/recovery_report.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "core/measurement_file_names.h"
#include "foundation/formatting.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString lines(const std::vector<std::filesystem::path>& files) {
  QStringList shown;
  for (const auto& file : files) shown << QString::fromStdString(file.string());
  return shown.join('\n');
}

QString shownTime(const DateTime& time, const char* pattern) {
  return QString::fromStdString(formatLocalTime(time.toSystemTime(), pattern));
}

// Its path, then how much of it was kept: a recording cut off by the program's end lost what came
// after its last whole chunk, and the user learns up to when it goes; chunks left out as damaged
// are named by device.
QString savedEntry(const SalvagedRecording& recording, const AppLocalizations& texts) {
  const QString path = QString::fromStdString(recording.file.string());
  if (!recording.start || !recording.end) return path;
  const auto& start = *recording.start;
  const auto& end = *recording.end;
  const bool sameDay = formatLocalTime(start.toSystemTime(), "yyyy-MM-dd") == formatLocalTime(end.toSystemTime(), "yyyy-MM-dd");
  const QString from = shownTime(start, "yyyy-MM-dd HH:mm:ss");
  const QString to = shownTime(end, sameDay ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
  // Whole seconds, rounded as the archive rounds a measurement's length.
  const auto seconds = static_cast<qint64>(roundHalfAwayFromZero(
      static_cast<double>(end.millisecondsSinceEpoch() - start.millisecondsSinceEpoch()) / 1000.0));
  QString kept = recording.cutOff           ? texts.recoveryReportKeptUntilCutOff(from, to, seconds)
                 : recording.leftOut.empty() ? texts.recoveryReportKeptWhole(from, to, seconds)
                                             : texts.recoveryReportKept(from, to, seconds);
  // The span above is the latest device's: each device that ends earlier, or lost a block, says
  // up to when its own frames go.
  const auto timeOf = [&](const DateTime& time) {
    const bool onStartDay = formatLocalTime(start.toSystemTime(), "yyyy-MM-dd") == formatLocalTime(time.toSystemTime(), "yyyy-MM-dd");
    return shownTime(time, onStartDay ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
  };
  for (const auto& device : recording.endedEarlier) {
    kept += '\n' + texts.recoveryReportDeviceKeptUntil(QString::fromStdString(device.device), timeOf(device.end));
  }
  for (const auto& left : recording.leftOut) {
    const auto device = QString::fromStdString(left.device);
    kept += '\n' + (left.after ? texts.recoveryReportLeftOutAfter(device, left.chunks, timeOf(*left.after))
                               : texts.recoveryReportLeftOut(device, left.chunks));
  }
  for (const auto& part : recording.continued) {
    kept += '\n' + texts.recoveryReportContinuedIn(QString::fromStdString(part.device), timeOf(part.from),
                                                   QString::fromStdString(part.file.string()));
  }
  return path + '\n' + kept;
}

}  // namespace

QString recoveryReportText(const RecoveredRecordings& recovered, const AppLocalizations& texts) {
  QStringList parts;
  // Why each was left: the program ended while it recorded, or after its stop, before the user
  // saved or discarded it.
  QStringList recording, stopped;
  for (const auto& one : recovered.saved) (one.stoppedUnsaved ? stopped : recording) << savedEntry(one, texts);
  if (!recording.isEmpty()) parts << texts.recoveryReportSaved(recording.join("\n\n"));
  if (!stopped.isEmpty()) parts << texts.recoveryReportStoppedUnsaved(stopped.join("\n\n"));
  if (!recovered.notSaved.empty()) parts << texts.recoveryReportNotSaved(lines(recovered.notSaved));
  return parts.join("\n\n");
}

void showRecoveryReport(QWidget* window, const RecoveredRecordings& recovered) {
  const auto& texts = uiTexts(window);
  auto* box = new QMessageBox(QMessageBox::Information, texts.recoveryReportTitle(), recoveryReportText(recovered, texts),
                              QMessageBox::NoButton, window);
  box->setObjectName("recoveryReportDialog");
  // Whole paths are long: the user may copy them.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addButton(texts.ok(), QMessageBox::AcceptRole)->setObjectName("ok");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace quantorium
