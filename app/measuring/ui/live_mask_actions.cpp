/*
 * Applies mask changes to one measurement, recognised by its id, and opens the mask pages with the
 * callbacks that do so. While a measurement is live, the pages' changes end in applyLiveMask,
 * which makes its checks before it touches the mask holder. The editor fixes the id when it opens,
 * whereas the selection page's own callbacks pass none and take the running measurement's id at
 * the press. Callbacks hold copies of the views, because a page can stay open while the measuring
 * state moves on.
 */
#include "measuring/ui/live_mask_actions.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_pages/mask_page_host.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_mask_page.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The measuring state's measurement id: the running measurement's or the stopped one's.
std::optional<std::string> currentMeasurementId(const TesmarMeasuringState& state) {
  // Done still has an id, which is what lets a mask be applied after the stop. Other states give
  // none, and none never equals the set id that applyLiveMask compares with.
  if (const auto* measuring = state.measuring()) return measuring->measurementId;
  if (const auto* done = state.as<TesmarMeasuringStateDone>()) return done->measurementId;
  return std::nullopt;
}

}  // namespace

MeasurementConfigurations measurementConfigurationsOf(const TesmarMeasuringStateMeasuring& measuring) {
  MeasurementConfigurations configurations;
  for (const auto& [device, info] : measuring.deviceToMeasuringInfo) configurations.emplace_back(device->id(), info.configuration);
  return configurations;
}

bool isLiveMeasurement(const TesmarMeasuringState& state) {
  const auto* measuring = state.measuring();
  return measuring && !measuring->deviceToMeasuringInfo.empty();
}

bool applyLiveMask(const MeasuringViews& views, std::shared_ptr<const TesmarMask> mask,
                   std::optional<std::filesystem::path> file, std::optional<std::string> measurementId) {
  const auto& state = views.measuring->state();
  std::optional<std::string> id = measurementId;
  // A given id wins. Without one, a measurement must be running: in Done the id stays unset and
  // the call is refused.
  if (!id && state.measuring()) id = state.measuring()->measurementId;
  if (!id) return false;
  // The mapping needs the measuring devices' configurations, which exist here while measuring;
  // after the stop the mask is taken as it is. A null result means that it does not fit.
  if (mask && state.measuring()) {
    mask = maskForMeasurement(mask, measurementConfigurationsOf(*state.measuring()));
    if (!mask) return false;
  }
  if (views.mask->isClosed()) return false;
  // An editor opened for "m1" may still apply once m1 is Done. If "m2" has started meanwhile, "m1"
  // differs from "m2" and nothing changes.
  if (currentMeasurementId(views.measuring->state()) != id) return false;
  // The first change to the holder, so it comes after the checks. It has to run before clear or
  // setMask, while the holder still has the earlier mask.
  views.mask->captureMeasurementBaseline(*id);
  if (!mask) {
    views.mask->clear(*id);
    return true;
  }
  // Without storage the given file is used, or an empty path when there is none.
  const auto path = views.storage ? draftMaskFile(*views.storage, *mask, file) : file.value_or(std::filesystem::path());
  views.mask->setMask(mask, path, *id);
  return true;
}

MaskPagesContext maskPagesContextOf(const MeasuringViews& views) {
  MaskPagesContext context{.storage = views.storage.value_or(FileStorageRepository({}, {}))};
  context.displaySettings = views.displaySettings;
  context.live = views.maskLive;
  // Held weakly so that a page's callbacks do not keep the device state alive. Once it is gone,
  // the list is empty and listening gives an empty subscription.
  std::weak_ptr<StateHolder<DeviceConnectionState>> devices = views.devices;
  auto configurations = views.deviceConfigurations;
  context.connectedConfigurations = [devices, configurations] {
    MaskEditorConfigurations connected;
    const auto held = devices.lock();
    if (!held || !configurations) return connected;
    for (const auto& device : held->state().connectedDevices()) {
      // A device with no entry, or with an entry that has no configuration, is left out of the
      // list.
      const auto entry = configurations->currentEntry(device->id());
      if (entry && entry->configuration) connected.emplace_back(device->id(), *entry->configuration);
    }
    return connected;
  };
  context.listenToConnectedConfigurations = [devices, configurations](std::function<void()> onChange) {
    const auto held = devices.lock();
    if (!held) return Subscription();
    // The result changes when devices come or go and when a configuration is edited, so both
    // sources are followed. The returned subscription's cancel function owns the two and ends them
    // together.
    auto devicesChanged = std::make_shared<Subscription>(held->stream().listen([onChange](const auto&) { onChange(); }));
    auto entriesChanged = std::make_shared<Subscription>(
        configurations ? configurations->changes().listen([onChange](int) { onChange(); }) : Subscription());
    return Subscription([devicesChanged, entriesChanged] {
      devicesChanged->cancel();
      entriesChanged->cancel();
    });
  };
  return context;
}

QCoro::Task<> openLiveMaskEditor(QWidget* context, MeasuringViews views, LiveMaskEditorOptions options) {
  const auto& state = views.measuring->state();
  if (!isLiveMeasurement(state)) co_return;
  // Copied before the page opens, since the measuring state can be replaced while the editor is
  // up.
  const std::string measurementId = state.measuring()->measurementId;
  const auto configurations = measurementConfigurationsOf(*state.measuring());
  const auto active = views.mask->state().stored();
  std::shared_ptr<const TesmarMask> mask;
  std::optional<std::filesystem::path> file;
  // For a new mask both stay empty. Otherwise what the options give comes before the active mask.
  if (!options.createNew) {
    mask = options.initialMask ? options.initialMask : (active ? active->mask : nullptr);
    file = options.initialMaskFile ? options.initialMaskFile
                                   : (active ? std::optional(active->file) : std::nullopt);
  }
  // The change stays bound to this measurement, also once it stopped.
  auto* page = new TesmarMaskPage(
      maskPagesContextOf(views),
      {.initialMask = mask,
       .initialMaskFile = file,
       .configurations = configurations,
       .measurementId = measurementId,
       .createNew = options.createNew,
       .onApplyMask = [views, measurementId](std::shared_ptr<const TesmarMask> m,
                                             std::optional<std::filesystem::path> f) -> QCoro::Task<bool> {
         co_return applyLiveMask(views, std::move(m), std::move(f), measurementId);
       },
       .onClearMask = [views, measurementId]() -> QCoro::Task<bool> {
         co_return applyLiveMask(views, nullptr, std::nullopt, measurementId);
       }});
  co_await presentMaskPage(context, page, [page](std::function<void()> close) { page->onClose = std::move(close); });
}

QCoro::Task<> openLiveMaskSelection(QWidget* context, MeasuringViews views) {
  // The opening widget may be destroyed while the page is up; the pointer then turns null and the
  // error message is skipped.
  QPointer<QWidget> origin = context;
  const bool live = isLiveMeasurement(views.measuring->state());
  SelectTesmarMaskPageInputs inputs;
  if (live) inputs.configurations = measurementConfigurationsOf(*views.measuring->state().measuring());
  // Not coroutines themselves: each hands its copies to a coroutine function, whose frame keeps them.
  if (live) {
    inputs.onCreateNewMask = [origin, views] { return openLiveMaskEditor(origin, views, {.createNew = true}); };
    // Passes no id, so a reset pressed after the measurement stopped is refused by applyLiveMask
    // and shown as an error.
    inputs.onResetMask = [origin, views]() -> QCoro::Task<> {
      if (!applyLiveMask(views, nullptr, std::nullopt) && origin) {
        if (auto* messenger = SnackBarMessenger::of(origin)) messenger->showSnackBar(uiTexts(origin).error());
      }
      co_return;
    };
    // With no active mask given, the options stay empty and the editor falls back to the holder's
    // mask, if there is one.
    inputs.onEditMask = [origin, views](StoredTesmarMaskRef active) {
      return openLiveMaskEditor(origin, views,
                                {.initialMask = active ? active->mask : nullptr,
                                 .initialMaskFile = active ? std::optional(active->file) : std::nullopt});
    };
    // Choosing no mask passes null, which clears the mask. A false result tells the page that the
    // choice was not applied.
    inputs.onMaskChosen = [views](StoredTesmarMaskRef choice) -> QCoro::Task<bool> {
      co_return applyLiveMask(views, choice ? choice->mask : nullptr, choice ? std::optional(choice->file) : std::nullopt);
    };
  } else {
    // With nothing live at opening, the editor gets no measurement id and no apply or clear
    // callbacks.
    inputs.onCreateNewMask = [origin, views]() -> QCoro::Task<> {
      auto* page = new TesmarMaskPage(maskPagesContextOf(views), {});
      co_await presentMaskPage(origin, page, [page](std::function<void()> close) { page->onClose = std::move(close); });
    };
    inputs.onResetMask = [views]() -> QCoro::Task<> {
      // Cleared without an id, as there is no measurement to bind the change to.
      views.mask->clear();
      co_return;
    };
  }
  auto* page = new SelectTesmarMaskPage(maskPagesContextOf(views), views.maskLibrary, views.mask, std::move(inputs));
  co_await presentMaskPage(origin, page, [page](std::function<void()> close) { page->onClose = std::move(close); });
}

}  // namespace quantorium
