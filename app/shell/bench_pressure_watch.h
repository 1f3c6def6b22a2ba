#pragma once
// The bench's pressure alarms over the window the tree is attached to, and the start-up check of a
// bench an earlier program left under pressure. Each alarm the pressure control raises (a way out
// whose release the valve did not answer) opens the pressure alarm. When the persisted state holds
// the record of a bench left under pressure, the valve is released and the user is told what was
// last set and when: that it is released now, or, when the valve does not answer, the alarm.
//
// The start's other notices wait for that check: its alarm comes first and stays on top.
//
//   auto watch = BenchPressureWatch::start(root);
//   watch->afterStartCheck([=] { offerSomething(window); });
//   ...
//   watch->close();   // no dialog after this
//
// Thread contract: the UI event loop.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/stream.h"

class QWidget;

namespace quantorium {

class AppLocalizations;
class GlobalDependencyInjection;
struct BenchLeftUnderPressure;

// The start's words on a bench left under pressure.
QString benchLeftUnderPressureText(const AppLocalizations& texts, const BenchLeftUnderPressure& left);

class BenchPressureWatch {
 public:
  static std::shared_ptr<BenchPressureWatch> start(GlobalDependencyInjection& root);
  void close();
  // Runs `then` once the start's check of a bench left under pressure is over and what it showed
  // is closed; at once when there was nothing to check or it is over already.
  void afterStartCheck(std::function<void()> then);

  // The start's check, shared with the task that runs it.
  struct StartCheck {
    bool over = false;
    std::vector<std::function<void()>> waiting;
    void end();
  };

 private:
  Subscription _alarms;
  std::shared_ptr<StartCheck> _startCheck = std::make_shared<StartCheck>();
  std::shared_ptr<bool> _open = std::make_shared<bool>(true);
};

}  // namespace quantorium
