/*
 * Shows pressure alarms as dialogs over the attached window and, at start, reports on a bench
 * whose record is in the store. start() subscribes to the alarms, then either runs the release
 * task or ends the start check at once. Callers wait in afterStartCheck() until StartCheck::end()
 * runs them. The open flag and the check are held by shared pointers, so the listener and the
 * detached task need no pointer to the watch.
 */
#include "shell/bench_pressure_watch.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <optional>
#include <utility>

#include "foundation/detached_task.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/pressure_alarm_dialog.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QWidget* windowOf(QObject* attached) { return qobject_cast<QWidget*>(attached); }

QCoro::Task<> releaseWhatWasLeft(std::shared_ptr<ExternalPressureControlRepository> pressure, QPointer<QObject> place,
                                 std::shared_ptr<bool> open, std::shared_ptr<BenchPressureWatch::StartCheck> check) {
  std::optional<BenchLeftUnderPressure> left;
  try {
    left = co_await pressure->releaseWhatAnEarlierRunLeft();
  } catch (...) {
    // The check ends on this path too, otherwise the callbacks waiting on it would not run.
    check->end();
    throw;
  }
  auto* window = windowOf(place.data());
  // The release is awaited, so by now close() may have cleared the flag or the window may be gone.
  // An empty result means there is nothing to tell.
  if (!left || !*open || !window) {
    check->end();
    co_return;
  }
  const auto& texts = uiTexts(window);
  if (!left->released) {
    co_await pressureAlarmDialog(window, benchLeftUnderPressureText(texts, *left));
    check->end();
    co_return;
  }
  auto* box = new QMessageBox(QMessageBox::Information, texts.benchLeftUnderPressureTitle(),
                              benchLeftUnderPressureText(texts, *left), QMessageBox::NoButton, window);
  box->setObjectName("benchLeftUnderPressureDialog");
  box->addButton(texts.ok(), QMessageBox::AcceptRole)->setObjectName("ok");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box is deleted when it closes, so the waiting notices run only after the user has
  // dismissed it. open() itself returns at once.
  QObject::connect(box, &QObject::destroyed, [check] { check->end(); });
  box->open();
}

}  // namespace

QString benchLeftUnderPressureText(const AppLocalizations& texts, const BenchLeftUnderPressure& left) {
  const QString lastSet = confirmedSetText(left.confirmedKpa, left.unansweredKpa, left.lastSetKpa);
  // The record counts microseconds and Qt takes milliseconds: 1500000 becomes 1500, which is 1.5 s
  // after the epoch.
  const QString setAt = QDateTime::fromMSecsSinceEpoch(left.setAt.microsecondsSinceEpoch() / 1000)
                            .toLocalTime()
                            .toString("yyyy-MM-dd HH:mm:ss");
  QString text;
  if (left.releaseFailedAtQuit) {
    text = left.released ? texts.benchReleaseFailedAtQuitReleased(lastSet, setAt)
                         : texts.benchReleaseFailedAtQuitNotReleased(lastSet, setAt);
  } else {
    text = left.released ? texts.benchLeftUnderPressureReleased(lastSet, setAt)
                         : texts.benchLeftUnderPressureNotReleased(lastSet, setAt);
  }
  return text + laterSetUnansweredText(texts, left.confirmedKpa, left.unansweredKpa);
}

std::shared_ptr<BenchPressureWatch> BenchPressureWatch::start(GlobalDependencyInjection& root) {
  auto watch = std::make_shared<BenchPressureWatch>();
  QPointer<QObject> place(root.attachedTo());
  watch->_alarms = root.pressureAlarms().listen([place, open = watch->_open](const PressureAlarm& alarm) {
    auto* window = windowOf(place.data());
    if (!*open || !window) return;
    runDetached(pressureAlarmDialog(window, pressureAlarmText(uiTexts(window), alarm)));
  });
  // The pressure control is made only for a bench that was left: a start without one drives no valve.
  if (const auto store = root.store(); store && store->read(kBenchUnderPressureKey)) {
    runDetached(releaseWhatWasLeft(root.read<ExternalPressureControlRepository>(), place, watch->_open, watch->_startCheck));
  } else {
    watch->_startCheck->end();
  }
  return watch;
}

void BenchPressureWatch::StartCheck::end() {
  if (over) return;
  over = true;
  // The list is emptied before the calls. A callback that calls afterStartCheck() finds `over` set
  // and runs its argument at once, so the vector being walked does not change.
  for (auto& then : std::exchange(waiting, {})) then();
}

void BenchPressureWatch::afterStartCheck(std::function<void()> then) {
  if (_startCheck->over) {
    then();
    return;
  }
  _startCheck->waiting.push_back(std::move(then));
}

void BenchPressureWatch::close() {
  *_open = false;
  // Waiting callbacks are dropped without being run; a later end() finds none.
  _startCheck->waiting.clear();
  _alarms.cancel();
}

}  // namespace quantorium
