#pragma once
// The bench's pressure alarms over the window the tree is attached to, and the start-up check of a
// bench an earlier program left under pressure. Each alarm the pressure control raises (a way out
// whose release the valve did not answer) opens the pressure alarm. When the persisted state holds
// the record of a bench left under pressure, the valve is released and the user is told what was
// last set and when: that it is released now, or, when the valve does not answer, the alarm.
//
//   auto watch = BenchPressureWatch::start(root);
//   ...
//   watch->close();   // no dialog after this
//
// Thread contract: the UI event loop.

#include <QString>

#include <memory>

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

 private:
  Subscription _alarms;
  std::shared_ptr<bool> _open = std::make_shared<bool>(true);
};

}  // namespace quantorium
