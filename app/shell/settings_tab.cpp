/*
 * Builds the bodies of two tabs out of what the root tree provides. The settings page gets a
 * bundle of dependencies: some holders are read at once, while several cards are passed as
 * functions that look up their holders when the page calls them. Such a function returns null when
 * its holder is missing, which leaves that card out. Where the page sits decides its shape: inside
 * a phone home it gets no app bar, elsewhere it gets the tab's own.
 */
#include "shell/settings_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "adjustment_viewer/adjustment_table_viewer.h"
#include "archive_browser/archive_settings_cards.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "google_drive/google_sign_in.h"
#include "camera/ui/camera_capture_settings.h"
#include "camera/video_synchronization_settings_cubit.h"
#include "core/storage_config_cubit.h"
#include "settings/settings_tiles.h"
#include "texts/localizations.h"
#include "widgets/folder_structure_page.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"
#include "core/logging_archive.h"
#include "foundation/detached_task.h"
#include "link/discovery/ip_scan.h"
#include "settings/settings_page.h"
#include "shell/device_app_bar_groups.h"
#include "shell/global_dependency_injection.h"
#include "shell/phone_layouts.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "widgets/log_viewer_page.h"

namespace quantorium {

namespace {

// The phone homes make their pages inside themselves.
bool onPhoneHome(const QWidget* at) {
  // Starts with `at` itself and climbs to the top window; a null `at` ends the loop at once and
  // counts as not on a phone.
  for (const QWidget* up = at; up; up = up->parentWidget()) {
    if (dynamic_cast<const MobileMainPage*>(up) || dynamic_cast<const IosPhoneMainPage*>(up)) return true;
  }
  return false;
}

}  // namespace

// `parent` must already hang in the widget tree, since both the holders and the phone check are
// found by climbing from it.
QWidget* settingsTabPage(QWidget* parent) {
  SettingsPageDependencies dependencies{
      .localization = rootRead<LocalizationCubit>(parent),
      .identification = rootRead<MeasurementIdentificationCubit>(parent),
      .archivePreview = rootRead<ArchivePreviewSettingsCubit>(parent),
      .logArchive = &loggingArchive(),
      .staticDevices = rootRead<StaticDevicesCubit>(parent),
      .addressProbe = [](Endpoint endpoint) -> QCoro::Task<EndpointProbeOutcome> {
        // The scan is made for this one probe and lives in the coroutine's frame until the probe
        // ends. The endpoint is taken by value for the same reason: a reference could end while
        // the coroutine is suspended. The lambda captures nothing, so the coroutine does not
        // depend on the lambda object staying alive.
        auto scan = std::make_shared<IpScan>();
        co_return co_await scan->probe(std::move(endpoint));
      },
      .simulatedDevices = rootRead<SimulatedDebugSettings>(parent),
      .autoSettings = rootRead<AutoSettingsCubit>(parent),
      .displaySettings = rootRead<DisplaySettingsCubit>(parent),
      .pressureControl = rootRead<ExternalPressureControlSettingsCubit>(parent),
      .checkConfigurationFile = [](QWidget* from) { runDetached(checkTesmarConfigurationFile(from)); },
      .forceDeviceCards = usbScreensOf(parent) ? usbScreensOf(parent)->memoryCloneCard : nullptr,
      .networkCards = shellPagesOf(parent) ? shellPagesOf(parent)->networkCheckCards : nullptr,
      .firmwareCatalogCard = shellPagesOf(parent) ? shellPagesOf(parent)->firmwareCatalogCard : nullptr,
      .lslTile = shellPagesOf(parent) ? shellPagesOf(parent)->lslSettingsTile : nullptr,
  };
  // The inner `parent` is the widget handed over by the settings page and hides the outer one, so
  // the lookup starts from the card's own place.
  dependencies.archiveCacheTile = [](QWidget* parent) -> QWidget* {
    auto indexer = rootRead<ArchiveIndexerBloc>(parent);
    auto storage = rootRead<FileStorageRepository>(parent);
    if (!indexer || !storage) return nullptr;
    return new RecreateArchiveCacheTile(std::move(indexer), *storage, parent);
  };
  dependencies.folderCard = [](QWidget* parent) -> QWidget* {
    auto folders = rootRead<StorageConfigCubit>(parent);
    // Checked before the card is made, so no empty frame is left behind under `parent`.
    if (!folders) return nullptr;
    auto* card = new QFrame(parent);
    card->setObjectName("changeDirectoriesCard");
    card->setFrameShape(QFrame::StyledPanel);
    // The tile's button finds the folders' holder above it; the root tree owns it.
    provideInTree<StorageConfigCubit>(card, folders.get());
    auto* layout = new QVBoxLayout(card);
    // The Save button keeps this weak pointer rather than the holder itself; a click after the
    // root tree has let the folders go does nothing.
    std::weak_ptr<StorageConfigCubit> held = folders;
    layout->addWidget(new FolderStructureListTile(QStringLiteral("font-weight: bold;"), [held](QWidget* page) -> QWidget* {
      // Back, and Save, which writes the folders into the configuration file.
      auto* bar = new QWidget(page);
      auto* row = new QHBoxLayout(bar);
      row->setContentsMargins(0, 0, 0, 0);
      // The stretch of 1 lets the title bar take the free width and pushes Save to the right edge.
      row->addWidget(new SettingsPageBar(uiTexts(page).folderStructure(), page), 1);
      auto* save = new QPushButton(page->style()->standardIcon(QStyle::SP_DialogSaveButton), uiTexts(page).save(), bar);
      save->setObjectName("folderStructureSave");
      QObject::connect(save, &QPushButton::clicked, bar, [held] {
        if (auto folders = held.lock()) folders->save();
      });
      row->addWidget(save);
      return bar;
    }, card));
    return card;
  };
  dependencies.videoSynchronization = [](QWidget* parent) -> QWidget* {
    auto synchronization = rootRead<VideoSynchronizationSettingsCubit>(parent);
    return synchronization ? new VideoSynchronizationSettings(*synchronization, parent) : nullptr;
  };
  dependencies.googleDriveCard = [](QWidget* parent) -> QWidget* {
    auto logIn = rootRead<GoogleLogIn>(parent);
    return logIn ? new GoogleDriveLoginCard(std::move(logIn), parent) : nullptr;
  };
  // Both branches move the dependencies out, but just one of them runs. The `true` goes with the
  // missing app bar on a phone home.
  if (onPhoneHome(parent)) return new SettingsPage(std::move(dependencies), true, nullptr, parent);
  return new SettingsPage(std::move(dependencies), false, tabAppBar({}, parent), parent);
}

QWidget* logReaderTabBody(QWidget* parent) { return new LogViewerPage(loggingArchive(), parent); }

}  // namespace quantorium
