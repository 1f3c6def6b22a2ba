#include "shell/archive_tab.h"

#include <QLabel>

#include "archive_browser/local_archive_page.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "core/file_storage_repository.h"
#include "foundation/named_loggers.h"
#include "shell/global_dependency_injection.h"

namespace quantorium {

QWidget* archiveTabBody(QWidget* parent) {
  auto pressure = rootRead<TesmarmeasurementArchiveCubit>(parent);
  auto force = rootRead<LoadMeasurementArchiveCubit>(parent);
  auto storage = rootRead<FileStorageRepository>(parent);
  if (!pressure || !force || !storage) return new QLabel("The archive is not available.", parent);
  LocalArchivePage::Dependencies dependencies{
      .forceArchive = force,
      .pressureArchive = pressure,
      .indexer = rootRead<ArchiveIndexerBloc>(parent),
      .storage = *storage,
      .pendingOpen = nullptr,
      // The measurement preview page is not part of this build yet.
      .openMeasurement = [](const LocalUlmeraxFile&) { zelvoLog()->info("The measurement preview is not available yet"); },
      .openUrl = {},
  };
  return new LocalArchivePage(std::move(dependencies), parent);
}

}  // namespace quantorium
