#include "shell_interface/pressure_alarm_dialog.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "pressure_control/external_pressure_control_repository.h"
#include "shell_interface/root_tree.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

class PressureAlarmDialog final : public QDialog {
 public:
  explicit PressureAlarmDialog(QWidget* parent) : QDialog(parent) { qApp->installEventFilter(this); }
  void reject() override {}

 protected:
  // A window shown after the alarm (the page's own notice of the failure, another question) would
  // cover it: the alarm comes back on top until it is acknowledged. Menus and tooltips are left alone.
  // The window system maps and activates a window some time after its Show: the alarm is raised
  // again once the other window is active, and once more a moment later for a late map.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto kind = event->type();
    if ((kind == QEvent::Show || kind == QEvent::WindowActivate) && watched != this && watched->isWidgetType()) {
      const auto* shown = static_cast<QWidget*>(watched);
      const auto type = shown->windowType();
      // Another alarm is left to itself: two raising each other would never settle.
      if (shown->isWindow() && (type == Qt::Dialog || type == Qt::Window) && isVisible() &&
          !dynamic_cast<const PressureAlarmDialog*>(shown)) {
        const auto comeBack = [this] {
          if (!isVisible()) return;
          raise();
          activateWindow();
        };
        QTimer::singleShot(0, this, comeBack);
        if (kind == QEvent::Show) QTimer::singleShot(250, this, comeBack);
      }
    }
    return QDialog::eventFilter(watched, event);
  }
};

}  // namespace

QString pressureAlarmText(const AppLocalizations& texts, std::optional<double> lastSetKpa,
                          std::optional<double> manometerKpa) {
  const QString lastSet = lastSetKpa ? QString::number(*lastSetKpa, 'g', 6) : QStringLiteral("?");
  if (!manometerKpa) return texts.pressureValveStoppedAnsweringNoReading(lastSet);
  return texts.pressureValveStoppedAnswering(lastSet, QString::number(*manometerKpa, 'f', 1));
}

QString confirmedSetText(std::optional<double> confirmedKpa, std::optional<double> unansweredKpa,
                         std::optional<double> fallbackKpa) {
  if (confirmedKpa) return QString::number(*confirmedKpa, 'g', 6);
  if (unansweredKpa) return QStringLiteral("0");
  return fallbackKpa ? QString::number(*fallbackKpa, 'g', 6) : QStringLiteral("?");
}

QString laterSetUnansweredText(const AppLocalizations& texts, std::optional<double> confirmedKpa,
                               std::optional<double> unansweredKpa) {
  if (!unansweredKpa || unansweredKpa == confirmedKpa) return {};
  return " " + texts.pressureLaterSetUnanswered(QString::number(*unansweredKpa, 'g', 6));
}

QString pressureAlarmText(const AppLocalizations& texts, const PressureAlarm& alarm) {
  const QString lastSet = confirmedSetText(alarm.confirmedKpa, alarm.unansweredKpa, alarm.lastSetKpa);
  const QString body = alarm.manometerKpa
                           ? texts.pressureValveStoppedAnswering(lastSet, QString::number(*alarm.manometerKpa, 'f', 1))
                           : texts.pressureValveStoppedAnsweringNoReading(lastSet);
  return body + laterSetUnansweredText(texts, alarm.confirmedKpa, alarm.unansweredKpa);
}

QCoro::Task<> pressureAlarmDialog(QWidget* context, QString body) {
  const AppLocalizations& texts = uiTexts(context);
  // Read before the wait: the page that raised it may be gone by the acknowledgement.
  const auto pressure = rootRead<ExternalPressureControlRepository>(context);
  QPointer<QDialog> dialog = new PressureAlarmDialog(context->window());
  dialog->setObjectName("pressureValveAlarm");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(texts.pressureValveAlarmTitle());
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(dialog->windowTitle(), dialog);
  title->setObjectName("title");
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  title->setStyleSheet("QLabel { color: #b3261e; }");
  auto* text = new QLabel(body, dialog);
  text->setObjectName("body");
  text->setWordWrap(true);
  text->setMinimumWidth(420);
  column->addWidget(title);
  column->addWidget(text);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* acknowledge = buttons->addButton(texts.acknowledge(), QDialogButtonBox::AcceptRole);
  acknowledge->setObjectName("acknowledge");
  acknowledge->setAutoDefault(false);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  column->addWidget(buttons);
  // Told at the click itself, not when this coroutine resumes: a release begun in between (the
  // next way out) was not covered by the acknowledgement and must alarm again.
  if (pressure) {
    auto told = std::make_shared<bool>(false);
    const auto acknowledged = [pressure, told] {
      if (std::exchange(*told, true)) return;
      pressure->alarmAcknowledged();
    };
    QObject::connect(dialog, &QDialog::finished, acknowledged);
    QObject::connect(dialog, &QObject::destroyed, acknowledged);
  }
  dialog->open();
  // Only an alarm on screen tells the user: until now a later failed release still alarms.
  if (pressure) pressure->alarmOnScreen();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

}  // namespace quantorium
