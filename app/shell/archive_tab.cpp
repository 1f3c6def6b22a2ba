/*
 * Connects the archive tab and its previews to the objects that can be found from a widget's place
 * in the tree. archiveTabBody builds the list page, whose open callback sorts files by extension
 * and calls openForcePreview or openTesmarPreview; each of these pushes a page on the navigator
 * found from the calling widget. previewDependencies collects what the pressure preview needs, and
 * openTesmarPreview adds gait analysis and Drive upload to it. Optional features stay unset when
 * their object is not found, while a missing navigator stops a preview from opening.
 */
#include "shell/archive_tab.h"

#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

#include <memory>

#include "archive_browser/auto_recovery.h"
#include "archive_browser/local_archive_page.h"
#include "archive_browser/upload_to_drive_button.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "google_drive/google_drive.h"
#include "google_drive/google_drive_state.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "camera/camera_archive_repository.h"
#include "core/file_storage_repository.h"
#include "foundation/named_loggers.h"
#include "multimedia/multimedia_library.h"
#include "shell/global_dependency_injection.h"
#include "shell/mask_tab.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "preview_video/tesmar_chart_pages.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "settings/archive_preview_settings_cubit.h"
#include "sd_download/raw_to_tesmar_page.h"
#include "settings/display_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "shell_interface/zelvo_app_bar.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {

// Mixes two kinds of settings. The chart settings are copied as they stand when the preview opens,
// while the callbacks for identification, display, export and mask duration read the current state
// each time they are called. A change made while the preview is open therefore reaches the
// callbacks but not the copied values.
TesmarMeasurementPreview::Dependencies previewDependencies(const QObject* place) {
  TesmarUiSettings chartSettings;
  chartSettings.deviceNameForLegend = configStyleDeviceNameForLegend;
  // The decimals of the display settings, as the preview opens (the mask legend writes with them).
  if (auto display = rootRead<DisplaySettingsCubit>(place)) {
    chartSettings.fractionDigitsPressure = static_cast<int>(display->state().fractionDigitsPressure);
    chartSettings.fractionDigitsForce = static_cast<int>(display->state().fractionDigitsForce);
    chartSettings.fractionDigitsArea = static_cast<int>(display->state().fractionDigitsArea);
    // The replay's maps and 3D scene in the colours the live ones and the colour bar use.
    chartSettings.smoothedPressureColors = display->state().smoothedPressureColors;
    chartSettings.swapLeftRightColors = display->state().swapLeftRightColors;
    chartSettings.showIsobars = display->state().showIsobars;
    chartSettings.pressure3DMode = display->state().pressure3DMode;
    chartSettings.pressure3DSurfaceEdgeColor = static_cast<std::uint32_t>(display->state().pressure3DSurfaceEdgeColor);
  }
  chartSettings.maskCalculationSettings = rootRead<MaskCalculationSettingsCubit>(place);
  // A long recording opens on its first stretch and prepares its frames within a budget.
  chartSettings.preparationMemoryBudgetBytes = std::int64_t{512} << 20;
  // Ten minutes is the default length; the preview settings below replace it when they name a
  // duration of their own.
  chartSettings.maxDisplayDuration = std::chrono::seconds(600);
  if (auto preview = rootRead<ArchivePreviewSettingsCubit>(place)) {
    chartSettings.showAllOnOpen = preview->state().showAll;
    if (const auto initial = preview->state().initialDuration()) chartSettings.maxDisplayDuration = *initial;
    // Reads the setting at each call, and passes an absent duration on as none instead of using
    // the ten minutes above.
    chartSettings.maskPreviewDuration = [preview]() -> std::optional<std::chrono::microseconds> {
      return preview->state().initialDuration();
    };
  }
  auto storage = rootRead<FileStorageRepository>(place);
  auto cameraArchive = rootRead<CameraArchiveRepository>(place);
  auto display = rootRead<DisplaySettingsCubit>(place);
  // Looked up once and handed to the chart tiles, the timeshift page and the preview, so that all
  // three are given the same turns.
  auto turns = measurementFileTurnsOf(place);
  // The chart settings are moved into the tile factory here, so they must be complete by now and
  // must not be read afterwards. Without a storage the factory stays empty.
  TesmarMeasurementPreview::Dependencies dependencies{
      .chartTile = storage ? visualizationTilePages(std::move(chartSettings), *storage, storeOf(place), turns)
                           : MeasurementChartPageFactory{},
      .refreshIndex = TesmarMeasurementPreview::indexRefreshOf(rootRead<ArchiveIndexerBloc>(place)),
      .appBar = [](std::vector<QWidget*> entries, QWidget* parent) -> QWidget* {
        // The plain bar; openTesmarPreview replaces this callback when Drive is available.
        return new ZelvoAppBar(std::move(entries), parent);
      },
      .clock = nullptr,
  };
  if (const auto* pages = shellPagesOf(place)) dependencies.exportAs = pages->exportMeasurementAs;
  if (auto slots = rootRead<MeasurementIdentificationCubit>(place)) {
    dependencies.identificationSettings = [slots] { return slots->state(); };
  }
  if (display) dependencies.displaySettings = [display] { return display->state(); };
  // Passed on as found, without the guard the callbacks above have, so the preview receives the
  // missing value itself.
  dependencies.maskLibrary = rootRead<TesmarMaskRepository>(place);
  dependencies.maskCalculationSettings = rootRead<MaskCalculationSettingsCubit>(place);
  dependencies.turns = turns;
  // The callback can be called after the widget it was made for is gone, so it holds a guarded
  // pointer. In that case it returns a context whose storage is built from empty arguments.
  dependencies.maskPagesContext = [place = QPointer<const QObject>(place)] {
    return place ? maskPagesContextOf(place) : MaskPagesContext{.storage = FileStorageRepository({}, {})};
  };
  if (cameraArchive) {
    // Both directions use the measurement's id as the key, so videos saved under an id are the
    // ones found for it later. Without a camera archive neither callback is set.
    dependencies.videoPaths = [cameraArchive](const RawTesmarMeasurementInformation& info) {
      return cameraArchive->getVideosForMeasurement(info.id);
    };
    dependencies.saveVideoPaths = [cameraArchive](const std::string& id, std::vector<std::string> paths) {
      cameraArchive->saveVideoForMeasurement(id, std::move(paths));
    };
  }
  // The library is looked up once, now; a player is requested from it for each video path when the
  // callback runs.
  dependencies.videoPlayers = [multimedia = multimediaLibraryOf(place)](
                                  const std::filesystem::path& video) -> std::shared_ptr<PlaybackVideoPlayer> {
    return multimediaVideoPlayer(multimedia, video.string());
  };
  if (storage) {
    dependencies.storage = *storage;
    // The timeshift chart has its own fixed view: a window of 10 seconds, columns, no isobars, and
    // no regard for the archive preview settings. The two colour choices alone follow the display
    // settings, and both are false when there are none.
    TesmarUiSettings timeshift;
    timeshift.smoothedPressureColors = display && display->state().smoothedPressureColors;
    timeshift.swapLeftRightColors = display && display->state().swapLeftRightColors;
    timeshift.maxDisplayDuration = std::chrono::seconds(10);
    timeshift.showAllOnOpen = false;
    timeshift.showIsobars = false;
    timeshift.pressure3DMode = Pressure3DMode::columns;
    timeshift.pressure3DSurfaceEdgeColor = 0xFFFFFFFF;
    timeshift.deviceNameForLegend = configStyleDeviceNameForLegend;
    dependencies.timeshiftChartPage = chartWrapperPages(std::move(timeshift), *storage, storeOf(place), turns);
  }
  if (display) {
    dependencies.exportDisplay = [display] {
      const auto& settings = display->state();
      return VideoExportDisplaySettings{static_cast<int>(settings.fractionDigitsForce),
                                        static_cast<int>(settings.fractionDigitsPressure),
                                        settings.smoothedPressureColors, settings.swapLeftRightColors};
    };
  }
  return dependencies;
}

bool openTesmarPreview(QWidget* from, const std::filesystem::path& file) {
  auto* navigator = findInTree<PageNavigator>(from);
  if (!navigator) {
    zelvoLog()->warning("No navigator to open the preview of " + file.string());
    return false;
  }
  auto dependencies = previewDependencies(from);
  const auto* pages = shellPagesOf(from);
  auto openGait = pages ? pages->openGaitAnalysis : nullptr;
  auto chooseDevices = pages ? pages->gaitDevicesToAnalyze : nullptr;
  // Both functions are needed together: one passes on the devices, the other opens the analysis.
  // They are copied into the callback, so it does not hold on to the shell pages.
  if (openGait && chooseDevices) {
    // The devices chosen on the preview are the analysis's.
    dependencies.openGaitAnalysis = [openGait, chooseDevices](QWidget* from, const std::filesystem::path& file,
                                                              std::vector<std::string> devices) {
      // openGait is not handed the devices, so the choice has to be passed on before it is called.
      chooseDevices(from, std::move(devices));
      openGait(from, file, std::nullopt, std::nullopt);
    };
  }
  auto drive = rootRead<GoogleDrive>(from);
  auto driveAuth = rootRead<GoogleDriveAuthBloc>(from);
  if (drive) {
    // The file's Drive upload, from the preview's app bar.
    dependencies.appBar = [file, drive, driveAuth](std::vector<QWidget*> entries, QWidget* parent) -> QWidget* {
      // The upload button goes after the preview's own entries. The file is captured by value,
      // because the reference given to this function may be gone when the bar is built.
      entries.push_back(new UploadToDriveButton(file, drive, driveAuth));
      return new ZelvoAppBar(std::move(entries), parent);
    };
  }
  navigator->push(new TesmarMeasurementPreview(file, std::move(dependencies)));
  return true;
}

bool openForcePreview(QWidget* from, const std::filesystem::path& file) {
  auto* navigator = findInTree<PageNavigator>(from);
  // The storage is required here as well, because the repair hand-off below is built from it.
  auto storage = rootRead<FileStorageRepository>(from);
  if (!navigator || !storage) {
    zelvoLog()->warning("No navigator to open the preview of " + file.string());
    return false;
  }
  // A damaged file is offered for repair before its page opens; declined, the gate leaves.
  const auto* pages = shellPagesOf(from);
  // The gate receives the function that makes the force page, not a finished page. Its last
  // callback pops the navigator through a plain pointer, so the navigator has to outlive the gate.
  navigator->push(new CheckNeedsAutoRecovery(file, pages ? pages->forceMeasurementPage : nullptr,
                                             autoRecoveryDialogHandOff(rootRead<OmbrilexIOrepository>(from), *storage),
                                             [navigator] { navigator->pop(); }));
  return true;
}

QWidget* archiveTabBody(QWidget* parent) {
  auto pressure = rootRead<TesmarmeasurementArchiveCubit>(parent);
  auto force = rootRead<LoadMeasurementArchiveCubit>(parent);
  auto storage = rootRead<FileStorageRepository>(parent);
  // All three are needed for the list, so a label takes the page's place when one is missing.
  // Callers get a widget either way.
  if (!pressure || !force || !storage) return new QLabel("The archive is not available.", parent);
  // The page is made after its callback, which finds the navigator from the page.
  auto page = std::make_shared<QPointer<QWidget>>();
  LocalArchivePage::Dependencies dependencies{
      .forceArchive = force,
      .pressureArchive = pressure,
      .indexer = rootRead<ArchiveIndexerBloc>(parent),
      .storage = *storage,
      .pendingOpen = rootRead<PendingArchiveOpenCubit>(parent),
      .openMeasurement =
          [page](const LocalUlmeraxFile& file) {
            // The holder is empty until the page has been made and becomes null again when the
            // page is destroyed; in both states the request is dropped.
            if (!*page) return;
            const auto extension = QString::fromStdString(file.extension());
            // Extensions are compared without a dot and regardless of case, so load and LOAD are
            // the same.
            const bool force = extension.compare("load", Qt::CaseInsensitive) == 0 ||
                               extension.compare("pdo", Qt::CaseInsensitive) == 0;
            if (force && shellPagesOf(*page) && shellPagesOf(*page)->forceMeasurementPage) {
              openForcePreview(*page, file.file());
              return;
            }
            // Force files also arrive here when the shell offers no page for them. A pdo file then
            // fails this comparison too, so it is logged and nothing opens.
            if (QString::fromStdString(file.extension()).compare("tesmar", Qt::CaseInsensitive) != 0) {
              zelvoLog()->info("The preview of force measurements is not available yet");
              return;
            }
            openTesmarPreview(*page, file.file());
          },
      .openUrl = {},
  };
  dependencies.store = storeOf(parent);
  dependencies.displaySettings = rootRead<DisplaySettingsCubit>(parent);
  dependencies.drive = rootRead<GoogleDrive>(parent);
  dependencies.driveAuth = rootRead<GoogleDriveAuthBloc>(parent);
  dependencies.converter = rootRead<LoadConverterCubit>(parent);
  if (const auto* pages = shellPagesOf(parent)) dependencies.exportAscii = pages->exportMeasurementAsAscii;
  // The storage is copied into the callback, and the navigator is looked up from the widget that
  // asks, at the time it asks. Without a navigator the request does nothing.
  dependencies.openRawConversion = [storage = *storage](QWidget* from) {
    if (auto* navigator = findInTree<PageNavigator>(from)) navigator->push(new TesmarRawToTesmarfilePage(storage, from));
  };
  // The callback is set just when the USB screens provide a conversion page, and it keeps its own
  // copy of that function.
  if (const auto* usb = usbScreensOf(parent); usb && usb->dumpConversionPage) {
    dependencies.openDumpConversion = [page = usb->dumpConversionPage](QWidget* from) {
      auto* navigator = findInTree<PageNavigator>(from);
      if (!navigator) return;
      // The function may decline by returning null, and then nothing is pushed.
      if (QWidget* shown = page(from)) navigator->push(shown);
    };
  }
  // The dependencies are moved into the page, so everything has to be filled in before this point.
  auto* archive = new LocalArchivePage(std::move(dependencies), parent);
  *page = archive;
  return archive;
}

}  // namespace quantorium
