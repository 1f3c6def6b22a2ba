/*
 * Settles an open mask decision first and only then resets the measuring side. Both coroutines
 * watch the page through a QPointer across each wait, so a page deleted meanwhile ends them with
 * false.
 */
#include "measuring/ui/measuring_reset.h"

#include "mask_editor/mask_file_saving.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

QCoro::Task<bool> confirmPendingLiveMaskSaves(QWidget* context, MeasuringViews views) {
  const auto pending = views.mask->state().pendingMeasurementId();
  if (!pending) co_return true;
  QPointer<QWidget> page = context;
  const MaskSaveDecision decision = co_await askToSaveMeasurementMask(context);
  if (!page || decision == MaskSaveDecision::cancel) co_return false;
  if (decision == MaskSaveDecision::save) {
    const auto& stored = views.mask->state().stored();
    bool written = false;
    // Without a recording side nothing can be written, so choosing to save ends in the error
    // branch below and the decision stays open.
    if (views.recording) {
      written = co_await views.recording->updateMaskForMeasurement(stored ? stored->mask : nullptr, *pending);
    }
    if (!page || !written) {
      if (page) {
        if (auto* messenger = SnackBarMessenger::of(page)) messenger->showSnackBar(uiTexts(page).error());
      }
      co_return false;
    }
  }
  // Reached for both save and not save, but only after a successful write when saving; marking it
  // earlier would settle a decision whose mask never got into the file.
  if (!views.mask->isClosed()) views.mask->markMeasurementDecisionMade(decision == MaskSaveDecision::save);
  co_return true;
}

void resetMeasurementBlocs(const MeasuringViews& views) {
  views.send(ResetMeasuringState{});
  if (views.recording) {
    views.recording->resetSerializing();
    views.recording->resetLiveSerializer();
    views.recording->resetDownload();
  }
}

QCoro::Task<bool> resetMeasurementBlocsContext(QWidget* context, MeasuringViews views) {
  QPointer<QWidget> page = context;
  const bool confirmed = co_await confirmPendingLiveMaskSaves(context, views);
  if (!confirmed || !page) co_return false;
  resetMeasurementBlocs(views);
  co_return true;
}

}  // namespace quantorium
