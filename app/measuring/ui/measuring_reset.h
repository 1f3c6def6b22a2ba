#pragma once
// Back to idle after a finished or failed measurement. A mask change made during the measurement
// is written into its file only when the user says so; that question comes first, and cancelling
// it leaves everything as it was.
//
//   if (co_await resetMeasurementBlocsContext(page, views)) ... // the measuring side is idle
//
// Thread contract: the UI thread.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "measuring/ui/measuring_views.h"

namespace quantorium {

// True when the caller may go on: no decision was open, or it was settled (saved, or not saved to
// the measurement). Cancel, a failed write (an "Error" snack bar) or a page gone meanwhile: false.
QCoro::Task<bool> confirmPendingLiveMaskSaves(QWidget* context, MeasuringViews views);

// The measuring holder, the serializer holder, the live serializer and the download holder back to
// their initial states, in this order.
void resetMeasurementBlocs(const MeasuringViews& views);

// Both of the above; whether it reset.
QCoro::Task<bool> resetMeasurementBlocsContext(QWidget* context, MeasuringViews views);

}  // namespace quantorium
