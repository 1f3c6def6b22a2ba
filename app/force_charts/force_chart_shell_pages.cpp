/*
 * Connects the shell to the force measurement preview: a factory stored in `pages` builds a new
 * preview for the file it is given, and a lookup through the root tree gathers the actions which
 * that preview offers. The storage and the settings store are captured by copy, so the factory
 * does not depend on the installer's arguments.
 */
#include "force_charts/force_chart_shell_pages.h"

#include "archive_catalog/archive_indexer_bloc.h"
#include "google_drive/google_drive.h"
#include "google_drive/google_drive_state.h"
#include "force_charts/ombrilex_chart_file_reader.h"
#include "force_charts/one_source_chart_page.h"
#include "force_files/ombrilex_io_repository.h"
#include "settings/archive_preview_settings_cubit.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

ForcePreviewActions forcePreviewActionsOf(QWidget* place) {
  ForcePreviewActions actions;
  if (auto settings = rootRead<ArchivePreviewSettingsCubit>(place)) {
    actions.initialWindow = settings->state().initialDuration();
  }
  actions.ascii = rootRead<OmbrilexAsciiConverterCubit>(place);
  const auto* pages = shellPagesOf(place);
  // The function is copied out of the pages, so the action holds its own copy. Without pages or
  // without a gait page the action stays empty.
  if (auto openGait = pages ? pages->openGaitAnalysis : nullptr) {
    actions.openGaitAnalysis = [openGait](QWidget* from, const std::filesystem::path& file) {
      openGait(from, file, std::nullopt, std::nullopt);
    };
  }
  if (auto io = rootRead<OmbrilexIOrepository>(place)) actions.io = io->ombrilexIoMagician;
  if (auto indexer = rootRead<ArchiveIndexerBloc>(place)) {
    actions.refreshIndex = [indexer](std::string path) -> QCoro::Task<> {
      Completer<bool> done;
      // The completer travels with the event, and the caller resumes once it is completed.
      indexer->add(UpsertMetadataInCacheForSingleFile{std::move(path), done});
      co_await done.outcome();
    };
  }
  actions.drive = rootRead<GoogleDrive>(place);
  actions.driveAuth = rootRead<GoogleDriveAuthBloc>(place);
  return actions;
}

void installForceChartShellPages(ShellPages& pages, FileStorageRepository storage,
                                 std::shared_ptr<PersistedStateStore> store) {
  pages.forceMeasurementPage = [storage, store](const std::filesystem::path& file,
                                                const std::filesystem::path& readFrom, std::function<void()> back) {
    // The lookup is passed as a function because no widget to search from exists here yet.
    return new ForceMeasurementPreview(
        ForcePreviewFile{file, readFrom},
        OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(), storage, store},
        std::move(back), ForceMeasurementPreview::ActionsSource(forcePreviewActionsOf));
  };
}

}  // namespace quantorium
