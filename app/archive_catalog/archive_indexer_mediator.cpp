/*
 * Every list from a folder is reduced to its paths, split into events by that folder's event
 * function, and added to the indexer in the order the function returns them.
 */
#include "archive_catalog/archive_indexer_mediator.h"

namespace quantorium {

namespace {
std::vector<std::string> pathsOf(const std::vector<LocalUlmeraxFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path());
  return paths;
}
}  // namespace

ArchiveIndexerMediator::ArchiveIndexerMediator(std::shared_ptr<ArchiveIndexerBloc> indexer,
                                               const std::shared_ptr<MeasurementArchiveRepository>& tesmarRepository,
                                               const std::shared_ptr<MeasurementArchiveRepository>& loadRepository)
    : _indexer(std::move(indexer)) {
  // The callbacks capture this and use _indexer, which is initialised before both subscriptions
  // and destroyed after them, so a list delivered during listen already finds it.
  _tesmar = tesmarRepository->files().listen([this](const std::vector<LocalUlmeraxFile>& files) {
    for (auto& event : tesmarFolderEvents(pathsOf(files))) _indexer->add(std::move(event));
  });
  _load = loadRepository->files().listen([this](const std::vector<LocalUlmeraxFile>& files) {
    for (auto& event : loadFolderEvents(pathsOf(files))) _indexer->add(std::move(event));
  });
}

}  // namespace quantorium
