#include "shell/recovery_report.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString lines(const std::vector<std::filesystem::path>& files) {
  QStringList shown;
  for (const auto& file : files) shown << QString::fromStdString(file.string());
  return shown.join('\n');
}

}  // namespace

QString recoveryReportText(const RecoveredRecordings& recovered, const AppLocalizations& texts) {
  QStringList parts;
  if (!recovered.saved.empty()) parts << texts.recoveryReportSaved(lines(recovered.saved));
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
