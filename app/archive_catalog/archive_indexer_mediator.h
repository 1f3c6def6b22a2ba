#pragma once
// Hands every list of the two archive folders to the indexer while it lives: the pressure
// folder's ".tesmar" files, the force folder's ".load" and then ".pdo" files.
#include <memory>

#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "foundation/stream.h"

namespace quantorium {

class ArchiveIndexerMediator {
 public:
  ArchiveIndexerMediator(std::shared_ptr<ArchiveIndexerBloc> indexer,
                         const std::shared_ptr<MeasurementArchiveRepository>& tesmarRepository,
                         const std::shared_ptr<MeasurementArchiveRepository>& loadRepository);

 private:
  std::shared_ptr<ArchiveIndexerBloc> _indexer;
  Subscription _tesmar;
  Subscription _load;
};

}  // namespace quantorium
